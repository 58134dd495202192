#pragma once

// Certificates made with the openssl command for one test run, in a temporary directory that
// goes with the object: a CA, server certificates it signed (good for 127.0.0.1 and localhost,
// issued for another host, expired) and an unrelated CA.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "fakes/local_http_server.hpp"
#include "fakes/local_ws_server.hpp"

namespace quorvex::support {

// A CA made for this test run only, with server certificates for 127.0.0.1 and localhost (good,
// expired) and for another host, and a second CA that signed none of them.
class TestCertificates {
 public:
  TestCertificates() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvex-certs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    m_dir = pattern;
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string sign =
        "openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in server.csr";
    const std::string steps[] = {
        "cd '" + m_dir.string() + "'",
        "printf '[ca]\\ndefault_ca = d\\n[d]\\ndatabase = index.txt\\nnew_certs_dir = .\\n"
        "serial = serial\\ndefault_md = sha256\\npolicy = p\\nunique_subject = no\\n"
        "[p]\\ncommonName = supplied\\n' > ca.cnf",
        "touch index.txt",
        "echo 01 > serial",
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
        "extendedKeyUsage=serverAuth\\n' > good.ext",
        "printf 'subjectAltName=DNS:other.example\\nbasicConstraints=CA:FALSE\\n"
        "extendedKeyUsage=serverAuth\\n' > other.ext",
        "openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Test CA'",
        "openssl req -x509 " + key +
            " -keyout other-ca.key -out other-ca.pem -days 2 -subj '/CN=Other CA'",
        "openssl req " + key + " -keyout server.key -out server.csr -subj '/CN=localhost'",
        sign + " -out good.pem -days 2 -extfile good.ext",
        sign + " -out other-host.pem -days 2 -extfile other.ext",
        sign + " -out expired.pem -startdate 20200101000000Z -enddate 20200102000000Z" +
            " -extfile good.ext",
    };
    std::string commands;
    for (const std::string& step : steps) {
      commands += commands.empty() ? step : " && " + step;
    }
    m_ok = std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) == 0;
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  ~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  bool ok() const { return m_ok; }
  std::string ca_file() const { return path("ca.pem"); }
  std::string other_ca_file() const { return path("other-ca.pem"); }
  fakes::ServerCertificate good() const { return {path("good.pem"), path("server.key")}; }
  fakes::ServerCertificate other_host() const {
    return {path("other-host.pem"), path("server.key")};
  }
  fakes::ServerCertificate expired() const { return {path("expired.pem"), path("server.key")}; }
  // The good certificate, as the HTTP server takes it.
  fakes::TlsIdentity good_identity() const { return {path("good.pem"), path("server.key")}; }

 private:
  std::string path(const char* name) const { return (m_dir / name).string(); }

  std::filesystem::path m_dir;
  bool m_ok = false;
};

}  // namespace quorvex::support

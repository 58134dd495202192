// quorvex-sim: a local DXtrade-compatible web platform, driven by a scenario file, for the
// end-to-end tests and the demo.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform.hpp"
#include "request_log.hpp"
#include "scenario.hpp"
#include "server.hpp"
#include "sim_main.hpp"

namespace {

std::string url_host(const std::string& host) {
  return host.find(':') == std::string::npos ? host : fmt::format("[{}]", host);
}

}  // namespace

int main(int argc, char** argv) {
  quorvex::simcommon::Arguments<quorvex::sim::ServerOptions> arguments;
  CLI::App app{"A local DXtrade-compatible web platform for tests and demos.", "quorvex-sim"};
  quorvex::simcommon::add_common_options(app, arguments,
                                         "Write every request received to this file (JSON lines)");
  auto* certificate = app.add_option("--tls-cert", arguments.server.tls_certificate,
                                     "Certificate chain (PEM): serve HTTPS and WSS")
                          ->check(CLI::ExistingFile);
  auto* key = app.add_option("--tls-key", arguments.server.tls_key, "Private key (PEM)")
                  ->check(CLI::ExistingFile);
  // The two needs() calls together make the pair all-or-nothing: giving only one of --tls-cert and
  // --tls-key is a parse error.
  certificate->needs(key);
  key->needs(certificate);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI::ParseError also covers --help, for which app.exit prints the help and returns 0. That
    // success is passed through, and every other parse failure maps to the usage exit code.
    return app.exit(error) == 0 ? 0 : quorvex::simcommon::k_exit_usage;
  }

  // The server serves the platform, which must outlive it.
  std::optional<quorvex::sim::Platform> platform;
  return quorvex::simcommon::run_simulator(
      "quorvex-sim", arguments, quorvex::sim::load_scenario, quorvex::sim::RequestLog::open,
      [&](quorvex::sim::Scenario scenario, quorvex::sim::RequestLog& log) {
        // The platform is built only when this callback receives a loaded scenario, which is moved
        // into it. The server then gets references to the platform and the request log.
        platform.emplace(std::move(scenario));
        return quorvex::sim::Server::listen(arguments.server, *platform, log);
      },
      [&](const quorvex::sim::Server& server, std::uint16_t port) {
        // The scheme follows whether the server runs TLS, the host is the one given on the command
        // line, and the port is the one this callback is handed.
        return fmt::format("{}://{}:{}", server.tls() ? "https" : "http",
                           url_host(arguments.server.host), port);
      });
}

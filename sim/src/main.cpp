// quorvex-sim: a local DXtrade-compatible web platform, driven by a scenario file, for the
// end-to-end tests and the demo.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform.hpp"
#include "request_log.hpp"
#include "scenario.hpp"
#include "server.hpp"

namespace {

constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

struct Arguments {
  std::string scenario;
  quorvex::sim::ServerOptions server;
  std::optional<std::string> log;
  std::optional<std::string> port_file;
};

void print_error(const std::string& message) {
  std::fputs(fmt::format("quorvex-sim: {}\n", message).c_str(), stderr);
}

// Written under a temporary name and renamed, so that a reader never sees a partial number.
bool write_port_file(const std::string& path, std::uint16_t port) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << port << '\n';
    if (!file.flush()) {
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

std::string url_host(const std::string& host) {
  return host.find(':') == std::string::npos ? host : fmt::format("[{}]", host);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  CLI::App app{"A local DXtrade-compatible web platform for tests and demos.", "quorvex-sim"};
  app.add_option("--scenario", arguments.scenario, "Scenario file (JSON)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--port", arguments.server.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--host", arguments.server.host, "Address to listen on")->capture_default_str();
  auto* certificate = app.add_option("--tls-cert", arguments.server.tls_certificate,
                                     "Certificate chain (PEM): serve HTTPS and WSS")
                          ->check(CLI::ExistingFile);
  auto* key = app.add_option("--tls-key", arguments.server.tls_key, "Private key (PEM)")
                  ->check(CLI::ExistingFile);
  certificate->needs(key);
  key->needs(certificate);
  app.add_option("--log", arguments.log, "Write every request received to this file (JSON lines)");
  app.add_option("--port-file", arguments.port_file, "Write the port to this file once listening");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : k_exit_usage;
  }

  std::expected<quorvex::sim::Scenario, std::string> scenario =
      quorvex::sim::load_scenario(arguments.scenario);
  if (!scenario) {
    print_error(scenario.error());
    return k_exit_usage;
  }
  quorvex::sim::RequestLog log;
  if (arguments.log) {
    std::expected<quorvex::sim::RequestLog, std::string> opened =
        quorvex::sim::RequestLog::open(*arguments.log);
    if (!opened) {
      print_error(opened.error());
      return k_exit_failure;
    }
    log = std::move(*opened);
  }

  quorvex::sim::Platform platform(std::move(*scenario));
  auto server = quorvex::sim::Server::listen(arguments.server, platform, log);
  if (!server) {
    print_error(server.error());
    return k_exit_failure;
  }
  const std::uint16_t port = (*server)->port();
  if (arguments.port_file && !write_port_file(*arguments.port_file, port)) {
    print_error(fmt::format("cannot write port file {}", *arguments.port_file));
    return k_exit_failure;
  }
  std::fputs(fmt::format("listening on {}://{}:{}\n", (*server)->tls() ? "https" : "http",
                         url_host(arguments.server.host), port)
                 .c_str(),
             stdout);
  std::fflush(stdout);

  (*server)->run();
  return 0;
}

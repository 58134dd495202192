// quorvex-sim: a local DXtrade-compatible web platform, driven by a scenario file, for the
// end-to-end tests and the demo.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

#include "platform.hpp"
#include "request_log.hpp"
#include "scenario.hpp"
#include "server.hpp"
#include "sim_main.hpp"

namespace {

using quorvex::simcommon::k_exit_failure;
using quorvex::simcommon::k_exit_usage;
using quorvex::simcommon::write_port_file;
using Arguments = quorvex::simcommon::Arguments<quorvex::sim::ServerOptions>;

void print_error(const std::string& message) {
  std::fputs(fmt::format("quorvex-sim: {}\n", message).c_str(), stderr);
}

std::string url_host(const std::string& host) {
  return host.find(':') == std::string::npos ? host : fmt::format("[{}]", host);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  CLI::App app{"A local DXtrade-compatible web platform for tests and demos.", "quorvex-sim"};
  quorvex::simcommon::add_common_options(app, arguments,
                                         "Write every request received to this file (JSON lines)");
  auto* certificate = app.add_option("--tls-cert", arguments.server.tls_certificate,
                                     "Certificate chain (PEM): serve HTTPS and WSS")
                          ->check(CLI::ExistingFile);
  auto* key = app.add_option("--tls-key", arguments.server.tls_key, "Private key (PEM)")
                  ->check(CLI::ExistingFile);
  certificate->needs(key);
  key->needs(certificate);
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

// quorvex-tws-sim: a local Trader Workstation / IB Gateway speaking the TWS API socket protocol,
// driven by a scenario file, for the Interactive Brokers tests and the demo.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "request_log.hpp"
#include "scenario.hpp"
#include "server.hpp"
#include "sim_main.hpp"

namespace {

using quorvex::simcommon::k_exit_failure;
using quorvex::simcommon::k_exit_usage;
using quorvex::simcommon::write_port_file;
using Arguments = quorvex::simcommon::Arguments<quorvex::twssim::ServerOptions>;

void print_error(const std::string& message) {
  std::fputs(fmt::format("quorvex-tws-sim: {}\n", message).c_str(), stderr);
}

std::string address_text(const std::string& host, std::uint16_t port) {
  return host.find(':') == std::string::npos ? fmt::format("{}:{}", host, port)
                                             : fmt::format("[{}]:{}", host, port);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  CLI::App app{"A local TWS / IB Gateway speaking the TWS API, for tests and demos.",
               "quorvex-tws-sim"};
  quorvex::simcommon::add_common_options(app, arguments,
                                         "Write every message received to this file (JSON lines)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : k_exit_usage;
  }

  std::expected<quorvex::twssim::Scenario, std::string> scenario =
      quorvex::twssim::load_scenario(arguments.scenario);
  if (!scenario) {
    print_error(scenario.error());
    return k_exit_usage;
  }
  quorvex::twssim::RequestLog log;
  if (arguments.log) {
    std::expected<quorvex::twssim::RequestLog, std::string> opened =
        quorvex::twssim::RequestLog::open(*arguments.log);
    if (!opened) {
      print_error(opened.error());
      return k_exit_failure;
    }
    log = std::move(*opened);
  }

  auto server = quorvex::twssim::Server::listen(arguments.server, std::move(*scenario), log);
  if (!server) {
    print_error(server.error());
    return k_exit_failure;
  }
  const std::uint16_t port = (*server)->port();
  if (arguments.port_file && !write_port_file(*arguments.port_file, port)) {
    print_error(fmt::format("cannot write port file {}", *arguments.port_file));
    return k_exit_failure;
  }
  std::fputs(fmt::format("listening on {}\n", address_text(arguments.server.host, port)).c_str(),
             stdout);
  std::fflush(stdout);

  (*server)->run();
  return 0;
}

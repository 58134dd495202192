// quorvex-tws-sim: a local Trader Workstation / IB Gateway speaking the TWS API socket protocol,
// driven by a scenario file, for the Interactive Brokers tests and the demo.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "request_log.hpp"
#include "scenario.hpp"
#include "server.hpp"
#include "sim_main.hpp"

namespace {

std::string address_text(const std::string& host, std::uint16_t port) {
  return host.find(':') == std::string::npos ? fmt::format("{}:{}", host, port)
                                             : fmt::format("[{}]:{}", host, port);
}

}  // namespace

int main(int argc, char** argv) {
  quorvex::simcommon::Arguments<quorvex::twssim::ServerOptions> arguments;
  CLI::App app{"A local TWS / IB Gateway speaking the TWS API, for tests and demos.",
               "quorvex-tws-sim"};
  quorvex::simcommon::add_common_options(app, arguments,
                                         "Write every message received to this file (JSON lines)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11's exit prints the help, version or parse error and returns its exit code; a zero code
    // (as for help) stays 0, and any other parse failure becomes the usage exit code.
    return app.exit(error) == 0 ? 0 : quorvex::simcommon::k_exit_usage;
  }

  // The shared runner gets the scenario loader, the request-log opener, a factory that listens
  // with the parsed server options, and a formatter that turns the bound port into the address
  // text.
  return quorvex::simcommon::run_simulator(
      "quorvex-tws-sim", arguments, quorvex::twssim::load_scenario,
      quorvex::twssim::RequestLog::open,
      [&](quorvex::twssim::Scenario scenario, quorvex::twssim::RequestLog& log) {
        return quorvex::twssim::Server::listen(arguments.server, std::move(scenario), log);
      },
      [&](const quorvex::twssim::Server&, std::uint16_t port) {
        return address_text(arguments.server.host, port);
      });
}

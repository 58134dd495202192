// quorvex-tws-sim: a local Trader Workstation / IB Gateway speaking the TWS API socket protocol,
// driven by a scenario file, for the Interactive Brokers tests and the demo.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "request_log.hpp"
#include "scenario.hpp"
#include "server.hpp"

namespace {

constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

struct Arguments {
  std::string scenario;
  quorvex::twssim::ServerOptions server;
  std::optional<std::string> log;
  std::optional<std::string> port_file;
};

void print_error(const std::string& message) {
  std::fputs(fmt::format("quorvex-tws-sim: {}\n", message).c_str(), stderr);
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

std::string address_text(const std::string& host, std::uint16_t port) {
  return host.find(':') == std::string::npos ? fmt::format("{}:{}", host, port)
                                             : fmt::format("[{}]:{}", host, port);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  CLI::App app{"A local TWS / IB Gateway speaking the TWS API, for tests and demos.",
               "quorvex-tws-sim"};
  app.add_option("--scenario", arguments.scenario, "Scenario file (JSON)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--port", arguments.server.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--host", arguments.server.host, "Address to listen on")->capture_default_str();
  app.add_option("--log", arguments.log,
                 "Write every message received to this file (JSON lines)");
  app.add_option("--port-file", arguments.port_file,
                 "Write the port to this file once listening");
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

#pragma once

// What both simulators' start-up shares: the options that start one, the reading of the scenario
// and the log, the port file through which a test learns where it listens, and the run.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace quorvex::simcommon {

constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

template <typename ServerOptions>
struct Arguments {
  std::string scenario;
  ServerOptions server;
  std::optional<std::string> log;
  std::optional<std::string> port_file;
};

// --scenario, --port, --host, --log (described by `log_help`) and --port-file.
template <typename ServerOptions>
void add_common_options(CLI::App& app, Arguments<ServerOptions>& arguments,
                        const std::string& log_help) {
  app.add_option("--scenario", arguments.scenario, "Scenario file (JSON)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--port", arguments.server.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--host", arguments.server.host, "Address to listen on")->capture_default_str();
  app.add_option("--log", arguments.log, log_help);
  app.add_option("--port-file", arguments.port_file, "Write the port to this file once listening");
}

// Written under a temporary name and renamed, so that a reader never sees a partial number.
inline bool write_port_file(const std::string& path, std::uint16_t port) {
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

// After the options are parsed: loads the scenario (`load`, a scenario error is a usage error),
// opens the log when asked (`open_log`), starts the server (`start`, given the scenario and the
// log), writes the port file and the line `listening(server, port)` on standard output, and
// serves until a signal ends the process. Returns the exit status when starting fails.
template <typename ServerOptions, typename Load, typename OpenLog, typename Start,
          typename Listening>
int run_simulator(std::string_view program, const Arguments<ServerOptions>& arguments, Load load,
                  OpenLog open_log, Start start, Listening listening) {
  const auto fail = [program](const std::string& message, int status) {
    std::fputs(fmt::format("{}: {}\n", program, message).c_str(), stderr);
    return status;
  };
  auto scenario = load(arguments.scenario);
  if (!scenario) {
    return fail(scenario.error(), k_exit_usage);
  }
  typename decltype(open_log(std::string()))::value_type log;
  if (arguments.log) {
    auto opened = open_log(*arguments.log);
    if (!opened) {
      return fail(opened.error(), k_exit_failure);
    }
    log = std::move(*opened);
  }
  auto server = start(std::move(*scenario), log);
  if (!server) {
    return fail(server.error(), k_exit_failure);
  }
  const std::uint16_t port = (*server)->port();
  if (arguments.port_file && !write_port_file(*arguments.port_file, port)) {
    return fail(fmt::format("cannot write port file {}", *arguments.port_file), k_exit_failure);
  }
  std::fputs(fmt::format("listening on {}\n", listening(**server, port)).c_str(), stdout);
  std::fflush(stdout);
  (*server)->run();
  return 0;
}

}  // namespace quorvex::simcommon

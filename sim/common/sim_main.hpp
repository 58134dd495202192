#pragma once

// What both simulators' command lines share: the options that start one, and the port file
// through which a test learns where it listens.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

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

}  // namespace quorvex::simcommon

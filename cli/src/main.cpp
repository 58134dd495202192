// quorvex-cli: one command per run. Reports go to standard output; progress and errors go to
// standard error. Exit status: 0 done, 1 failed, 2 usage error.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "broker.hpp"
#include "config.hpp"
#include "connect.hpp"
#include "debug.hpp"
#include "error.hpp"
#include "probe.hpp"
#include "process.hpp"
#include "reports.hpp"

namespace {

using quorvex::BrokerSession;
using quorvex::Config;
using quorvex::Result;

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

constexpr const char* k_version_text = QUORVEX_VERSION " (" QUORVEX_COMMIT ")";

enum class Command { Status, Positions, Orders, Accounts, ProbeHistory };

struct Invocation {
  Command command = Command::Status;
  std::optional<std::string> config_path;
};

struct CommandSpec {
  const char* name;
  const char* help;
  Command command;
};

constexpr CommandSpec k_commands[] = {
    {"status", "Connect and show account status", Command::Status},
    {"positions", "Connect and show open positions", Command::Positions},
    {"orders", "Connect and show pending orders", Command::Orders},
    {"accounts", "Show accounts", Command::Accounts},
    {"probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)",
     Command::ProbeHistory},
};

// Writes the parser's usage-error message to standard error and gives the usage exit status.
int usage_error(const CLI::App& app, const CLI::Error& error) {
  (void)app.exit(error);
  return k_exit_usage;
}

int missing_command(const CLI::App& app) {
  return usage_error(app, CLI::RequiredError("a subcommand is required but one was not provided",
                                             CLI::ExitCodes::RequiredError));
}

// What to run, or the exit status when the parser already finished the run (help, version,
// usage error). The parser's exceptions stay inside this function.
std::variant<Invocation, int> parse_command_line(int argc, char** argv) {
  CLI::App app("Quorvex Trader CLI", "quorvex-cli");
  app.set_version_flag("-V,--version", k_version_text, "Print version");
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "error: " + CLI::FailureMessage::simple(failed, error);
  });
  app.require_subcommand(1);

  std::string config_path;
  CLI::Option* config_option =
      app.add_option("-c,--config", config_path, "Path to config file")->type_name("CONFIG");

  std::vector<std::pair<CLI::App*, Command>> commands;
  for (const CommandSpec& spec : k_commands) {
    CLI::App* sub = app.add_subcommand(spec.name, spec.help);
    // Lets `quorvex-cli status -c FILE` mean the same as `quorvex-cli -c FILE status`.
    sub->fallthrough();
    commands.emplace_back(sub, spec.command);
  }
  std::string help_topic;
  CLI::App* help =
      app.add_subcommand("help", "Print this message or the help of the given command");
  help->add_option("command", help_topic, "Command to describe");

  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError& error) {
    if (app.get_subcommands().empty()) {
      return missing_command(app);
    }
    return usage_error(app, error);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == static_cast<int>(CLI::ExitCodes::Success) ? k_exit_ok : k_exit_usage;
  }

  if (help->parsed()) {
    // App::help() would describe the selected `help` command itself.
    if (help_topic.empty()) {
      std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return k_exit_ok;
    }
    for (const auto& [sub, command] : commands) {
      if (sub->get_name() == help_topic) {
        std::cout << sub->help(app.get_name());
        return k_exit_ok;
      }
    }
    return usage_error(app, CLI::ExtrasError("unrecognized command '" + help_topic + "'",
                                             CLI::ExitCodes::ExtrasError));
  }

  Invocation invocation;
  if (config_option->count() > 0) {
    invocation.config_path = config_path;
  }
  for (const auto& [sub, command] : commands) {
    if (sub->parsed()) {
      invocation.command = command;
      return invocation;
    }
  }
  return missing_command(app);
}

// Reports read the state as `connect` left it: no broker operation, no stream. Only the probe
// starts the stream and sends a request.
int run_command(Command command, BrokerSession& session) {
  switch (command) {
    case Command::Status:
      quorvex::cli::print_status(session.state, std::cout);
      break;
    case Command::Positions:
      quorvex::cli::print_positions(session.state, std::cout);
      break;
    case Command::Orders:
      quorvex::cli::print_orders(session.state, std::cout);
      break;
    case Command::Accounts:
      quorvex::cli::print_accounts(session.state, std::cout);
      break;
    case Command::ProbeHistory:
      if (const int status = quorvex::cli::run_probe_history(session, std::cout, std::cerr);
          status != k_exit_ok) {
        return status;
      }
      break;
  }
  std::cout.flush();
  if (!std::cout) {
    // A report cut short (full disk, closed pipe) must not look like a finished one.
    quorvex::write_stderr_line("Failed to write the report to standard output");
    return k_exit_failure;
  }
  return k_exit_ok;
}

int run(const Invocation& invocation) {
  Result<Config> config = Config::load(invocation.config_path);
  if (!config) {
    quorvex::stderr_line("Error loading config: {}", config.error().display());
    return k_exit_failure;
  }

  quorvex::stderr_line("Connecting to {}...", config->broker.base_url);
  Result<BrokerSession> session = quorvex::connect(*config);
  if (!session) {
    quorvex::stderr_line("Connection failed: {}", session.error().display());
    return k_exit_failure;
  }

  return run_command(invocation.command, *session);
}

}  // namespace

int main(int argc, char** argv) {
  quorvex::cli::protect_secrets();
  std::variant<Invocation, int> parsed = parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) {
    quorvex::cli::end_process(*status);
  }
  quorvex::cli::end_process(run(std::get<Invocation>(parsed)));
}

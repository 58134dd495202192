// quorvex-cli: one command per run. Reports go to standard output; progress and errors go to
// standard error. Exit status: 0 done, 1 failed, 2 usage error.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "broker.hpp"
#include "config.hpp"
#include "connect.hpp"
#include "debug.hpp"
#include "error.hpp"
#include "probe.hpp"
#include "process.hpp"
#include "report_documents.hpp"
#include "reports.hpp"
#include "watch.hpp"

namespace {

using quorvex::BrokerSession;
using quorvex::Config;
using quorvex::Result;

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

constexpr std::string_view k_watch_needs_terminal =
    "watch needs a terminal; use the reports or --json for scripts";

constexpr const char* k_version_text = QUORVEX_VERSION " (" QUORVEX_COMMIT ")";

enum class Command { Status, Positions, Orders, Accounts, ProbeHistory, Watch };

struct Invocation {
  Command command = Command::Status;
  std::optional<std::string> config_path;
  bool json = false;  // the report as a JSON document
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
    {"watch", "Connect and follow the account live in a full-screen view", Command::Watch},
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

// The command names, "help" included, in the order the help lists them.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const CommandSpec& spec : k_commands) {
    names.emplace_back(spec.name);
  }
  names.emplace_back("help");
  return names;
}

// How many single-character edits turn one text into the other.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word of the command line that is meant as the command, when it is not one: it names
// itself, with the commands and the nearest of them. nullopt when there is none.
std::optional<std::string> unknown_command(int argc, char** argv) {
  const std::vector<std::string_view> names = command_names();
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "-c" || word == "--config") {
      ++i;  // its value
      continue;
    }
    if (word.starts_with("-")) {
      continue;  // the parser judges options
    }
    if (std::find(names.begin(), names.end(), word) != names.end()) {
      return std::nullopt;
    }
    std::string message =
        fmt::format("\"{}\" is not a command; the commands are {}", word, fmt::join(names, ", "));
    const auto nearest = std::min_element(names.begin(), names.end(), [&](auto a, auto b) {
      return edit_distance(word, a) < edit_distance(word, b);
    });
    if (edit_distance(word, *nearest) <= 2) {
      message += fmt::format(". Did you mean \"{}\"?", *nearest);
    }
    return message;
  }
  return std::nullopt;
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
  bool json = false;
  app.add_flag("--json", json,
               "Write the report as one JSON document (status, positions, orders, accounts)");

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

  if (std::optional<std::string> unknown = unknown_command(argc, argv)) {
    return usage_error(app, CLI::ExtrasError(*unknown, CLI::ExitCodes::ExtrasError));
  }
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
  invocation.json = json;
  for (const auto& [sub, command] : commands) {
    if (sub->parsed()) {
      invocation.command = command;
      if (json && command == Command::ProbeHistory) {
        return usage_error(
            app,
            CLI::ValidationError("--json", "probe-history writes JSON already; leave --json out"));
      }
      if (command == Command::Watch && (json || !isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO))) {
        return usage_error(app, CLI::ExtrasError(std::string(k_watch_needs_terminal),
                                                 CLI::ExitCodes::ExtrasError));
      }
      return invocation;
    }
  }
  return missing_command(app);
}

// Flushes the report; a report cut short (full disk, closed pipe) must not look like a finished
// one.
int finish_report() {
  std::cout.flush();
  if (!std::cout) {
    quorvex::write_stderr_line("Failed to write the report to standard output");
    return k_exit_failure;
  }
  return k_exit_ok;
}

// The report as one JSON document and a line feed.
void write_document(Command command, const BrokerSession& session) {
  const std::string broker = session.handle->broker_name();
  std::string document;
  switch (command) {
    case Command::Status:
      document = quorvex::status_document(session.state, broker);
      break;
    case Command::Positions:
      document = quorvex::positions_document(session.state, broker);
      break;
    case Command::Orders:
      document = quorvex::orders_document(session.state, broker);
      break;
    case Command::Accounts:
      document = quorvex::accounts_document(session.state, broker);
      break;
    case Command::ProbeHistory:
    case Command::Watch:
      return;  // refused when parsing
  }
  document.push_back('\n');
  std::cout << document;
}

// Reports read the state as `connect` left it: no broker operation, no stream. Only the probe
// starts the stream and sends a request.
int run_command(const Invocation& invocation, BrokerSession& session, const Config& config) {
  if (invocation.command == Command::Watch) {
    return quorvex::cli::run_watch(session, config);
  }
  if (invocation.json) {
    write_document(invocation.command, session);
    return finish_report();
  }
  switch (invocation.command) {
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
    case Command::Watch:
      break;  // run above
    case Command::ProbeHistory:
      if (const int status = quorvex::cli::run_probe_history(session, std::cout, std::cerr);
          status != k_exit_ok) {
        return status;
      }
      break;
  }
  return finish_report();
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

  return run_command(invocation, *session, *config);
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

// quorvex-cli: the commands of one run. Reports go to standard output; progress and errors go to
// standard error. Exit status: 0 done, 1 failed, 2 usage error, 3 sent without an answer from the
// broker within the wait.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "login.hpp"
#include "probe.hpp"
#include "process.hpp"
#include "quorvex/broker.hpp"
#include "quorvex/config.hpp"
#include "quorvex/connect.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"
#include "quorvex/keyring.hpp"
#include "quorvex/report_documents.hpp"
#include "reports.hpp"
#include "run_diagnostics.hpp"
#include "trade_commands.hpp"
#include "watch.hpp"

namespace {

namespace fs = std::filesystem;
using quorvex::BrokerSession;
using quorvex::Config;
using quorvex::Result;
using quorvex::cli::Command;
using quorvex::cli::Invocation;

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;

// watch takes the reports' client id plus this, so that TWS, which refuses a second connection
// with the same id, lets a report run while watch is open.
constexpr std::int32_t k_watch_client_id_offset = 1000;

// What one command is given to run with; what it does not need stays null.
struct Run {
  const Invocation& invocation;
  Command command;
  const Config* config = nullptr;
  BrokerSession* session = nullptr;
  // The run's sink: every line of the session, and the front end's progress lines.
  std::shared_ptr<quorvex::cli::RunDiagnostics> diagnostics;
};

// What a command needs before it runs.
enum class Needs { Nothing, Config, Session };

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

// One report, as text or as one JSON document and a line feed. Reads the state as `connect` left
// it: no broker operation, no stream.
int run_report(Run& run) {
  const quorvex::AppState& state = run.session->state;
  if (run.invocation.json) {
    const std::string broker = run.session->handle->broker_name();
    std::string document;
    switch (run.command) {
      case Command::Status:
        document = quorvex::status_document(state, broker);
        break;
      case Command::Positions:
        document = quorvex::positions_document(state, broker);
        break;
      case Command::Orders:
        document = quorvex::orders_document(state, broker);
        break;
      default:
        document = quorvex::accounts_document(state, broker);
        break;
    }
    document.push_back('\n');
    std::cout << document;
    return k_exit_ok;
  }
  switch (run.command) {
    case Command::Status:
      quorvex::cli::print_status(state, std::cout);
      break;
    case Command::Positions:
      quorvex::cli::print_positions(state, std::cout);
      break;
    case Command::Orders:
      quorvex::cli::print_orders(state, std::cout);
      break;
    default:
      quorvex::cli::print_accounts(state, std::cout);
      break;
  }
  return k_exit_ok;
}

// The probe starts the stream and sends the history request.
int run_probe(Run& run) {
  return quorvex::cli::run_probe_history(*run.session, std::cout, std::cerr);
}

int run_watch(Run& run) {
  return quorvex::cli::run_watch(*run.session, *run.config, *run.diagnostics);
}

// The trading and look-up commands: one of `run_order`, ... of trade_commands.hpp.
template <int (*Command)(quorvex::cli::TradeRun&)>
int run_trade(Run& run) {
  quorvex::cli::TradeRun trade{*run.session,        run.invocation.trade,
                               run.invocation.json, std::cout,
                               std::cerr,           quorvex::cli::ask_on_terminal};
  return Command(trade);
}

int run_login(Run& run) {
  const quorvex::cli::LoginRequest request{run.invocation.username, run.invocation.password_stdin};
  return quorvex::cli::run_login(request, *run.config, quorvex::default_credential_store(),
                                 run.diagnostics);
}

int run_logout(Run& /*run*/) {
  return quorvex::cli::run_logout(quorvex::default_credential_store());
}

// How each command runs. A new command is a row here and one in command_line.cpp.
struct Runner {
  Command command;
  Needs needs;
  int (*run)(Run& run);
};

constexpr Runner k_runners[] = {
    {Command::Status, Needs::Session, run_report},
    {Command::Positions, Needs::Session, run_report},
    {Command::Orders, Needs::Session, run_report},
    {Command::Accounts, Needs::Session, run_report},
    {Command::Quote, Needs::Session, run_trade<quorvex::cli::run_quote>},
    {Command::Search, Needs::Session, run_trade<quorvex::cli::run_search>},
    {Command::Instrument, Needs::Session, run_trade<quorvex::cli::run_instrument>},
    {Command::Order, Needs::Session, run_trade<quorvex::cli::run_order>},
    {Command::Cancel, Needs::Session, run_trade<quorvex::cli::run_cancel>},
    {Command::Close, Needs::Session, run_trade<quorvex::cli::run_close>},
    {Command::Locate, Needs::Session, run_trade<quorvex::cli::run_locate>},
    {Command::ProbeHistory, Needs::Session, run_probe},
    {Command::Watch, Needs::Session, run_watch},
    {Command::Login, Needs::Config, run_login},
    {Command::Logout, Needs::Nothing, run_logout},
};

const Runner& runner_of(Command command) {
  return *std::find_if(std::begin(k_runners), std::end(k_runners),
                       [command](const Runner& runner) { return runner.command == command; });
}

// The configuration file the run names: -c, else QUORVEX_CONFIG when set and not empty; nullopt
// for the default one.
std::optional<std::string> named_config(const Invocation& invocation) {
  if (invocation.config_path) {
    return invocation.config_path;
  }
  if (const char* named = std::getenv("QUORVEX_CONFIG"); named != nullptr && *named != '\0') {
    return std::string(named);
  }
  return std::nullopt;
}

// The example configuration installed with this program (PREFIX/bin/quorvex-cli beside
// PREFIX/share/doc/quorvex-cli/config.example.toml), when it is there.
std::optional<std::string> installed_example_config() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::nullopt;
  }
  fs::path prefix = program.parent_path();
  for (const auto& part : fs::path(QUORVEX_INSTALL_BINDIR)) {
    (void)part;  // one level up per component of the binary folder
    prefix = prefix.parent_path();
  }
  const fs::path example = prefix / QUORVEX_INSTALL_DOCDIR / "config.example.toml";
  if (!fs::is_regular_file(example, ec)) {
    return std::nullopt;
  }
  return example.lexically_normal().string();
}

// The TWS API client id of this run: --client-id, else the configured one (the default without);
// watch adds its offset, or takes it away when adding would leave the 32-bit range.
std::int32_t client_id_of(const Invocation& invocation, const Config& config) {
  if (invocation.client_id) {
    return *invocation.client_id;
  }
  const std::int32_t reports = config.broker.client_id.value_or(quorvex::k_default_client_id);
  if (invocation.commands.front() != Command::Watch) {
    return reports;
  }
  return reports <= std::numeric_limits<std::int32_t>::max() - k_watch_client_id_offset
             ? reports + k_watch_client_id_offset
             : reports - k_watch_client_id_offset;
}

// Runs the commands one after another on what they need: the configuration loaded once, one
// session for all of them.
int run(const Invocation& invocation) {
  const auto diagnostics =
      std::make_shared<quorvex::cli::RunDiagnostics>(quorvex::debug_enabled(), !invocation.quiet);
  Needs needs = Needs::Nothing;
  for (Command command : invocation.commands) {
    needs = std::max(needs, runner_of(command).needs);
  }
  if (needs == Needs::Nothing) {
    Run nothing{invocation, invocation.commands.front(), nullptr, nullptr, diagnostics};
    return runner_of(nothing.command).run(nothing);
  }

  Result<Config> config = Config::load(
      named_config(invocation), quorvex::default_credential_store(), installed_example_config());
  if (!config) {
    quorvex::stderr_line("Error loading config: {}", config.error().display());
    return k_exit_failure;
  }
  if (needs == Needs::Config) {
    Run configured{invocation, invocation.commands.front(), &*config, nullptr, diagnostics};
    return runner_of(configured.command).run(configured);
  }

  if (config->broker.broker_type == quorvex::BrokerType::Ibkr) {
    config->broker.client_id = client_id_of(invocation, *config);
  }
  quorvex::progress_line(*diagnostics, "Connecting to {}...", config->broker.base_url);
  Result<BrokerSession> session = quorvex::connect(*config, diagnostics);
  if (!session) {
    quorvex::stderr_line("Connection failed: {}", session.error().display());
    if (std::optional<std::string> advice = quorvex::cli::credentials_advice(session.error())) {
      quorvex::write_stderr_line(*advice);
    }
    return k_exit_failure;
  }

  const bool several_texts = invocation.commands.size() > 1 && !invocation.json;
  for (std::size_t i = 0; i < invocation.commands.size(); ++i) {
    if (several_texts && i > 0) {
      std::cout << '\n';  // the reports' own headings follow a blank line
    }
    Run one{invocation, invocation.commands[i], &*config, &*session, diagnostics};
    if (const int status = runner_of(one.command).run(one); status != k_exit_ok) {
      return status;
    }
  }
  return finish_report();
}

std::string default_config_for_help() {
  Result<std::string> path = quorvex::default_config_path();
  return path ? *path : "~/.config/quorvex/config.toml";
}

}  // namespace

int main(int argc, char** argv) {
  quorvex::cli::protect_secrets();
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const quorvex::cli::Terminals terminals{isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1};
  std::variant<Invocation, int> parsed = quorvex::cli::parse_command_line(
      args, terminals, {default_config_for_help()}, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  return run(std::get<Invocation>(parsed));
}

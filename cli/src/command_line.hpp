#pragma once

// The command line: which commands a run performs and with which options. command_line.cpp is the
// one file that uses CLI11. Parsing writes only to the streams it is given, so that tests can read
// what a user would see.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::cli {

enum class Command {
  Status,
  Positions,
  Orders,
  Accounts,
  Quote,
  Search,
  Instrument,
  Order,
  Cancel,
  Close,
  Locate,
  ProbeHistory,
  Watch,
  Login,
  Logout,
};

// What the trading and look-up commands are given, checked: numbers finite and above 0, words
// from their lists. What a command does not take stays as it is here.
struct TradeArgs {
  std::string side;                   // order: "BUY" or "SELL"
  std::vector<std::string> symbols;   // quote: one or more; order, close, instrument, locate: one
  std::string text;                   // search: the text; cancel: the order id
  std::optional<double> quantity;     // order, locate: QUANTITY; close: --quantity
  std::optional<double> limit;        // order --limit
  std::string time_in_force = "DAY";  // order --tif, in capitals
  bool half = false;                  // close --half
  bool yes = false;                   // order, cancel, close, locate --yes
  bool dry_run = false;               // order, close --dry-run
  bool decline = false;               // locate --decline
  std::chrono::milliseconds wait{10'000};  // --wait
};

// What one run does.
struct Invocation {
  // The reports (status, positions, orders, accounts) may come several at once, in the order
  // given, each once; every other command comes alone.
  std::vector<Command> commands;
  std::optional<std::string> config_path;  // -c/--config
  bool json = false;                       // the reports as JSON documents
  bool quiet = false;                      // no progress lines on standard error
  std::optional<std::int32_t> client_id;   // --client-id: the TWS API client id of this run
  std::optional<std::string> username;     // login --username
  bool password_stdin = false;             // login --password-stdin
  TradeArgs trade;
};

// Whether standard input and output are terminals: `watch` needs both, and `login` asks on the
// terminal for what its options do not give.
struct Terminals {
  bool input = false;
  bool output = false;
};

// What the top help says about the configuration's place: the default path (or why there is
// none).
struct HelpContext {
  std::string default_config;
};

// The run `args` (without the program's name) asks for; or the exit status when the parse
// already ended the run: 0 after help or version (written to `out`), 2 after a usage error
// (written to `err`, with what is wrong in its first line).
std::variant<Invocation, int> parse_command_line(std::span<const std::string> args,
                                                 const Terminals& terminals,
                                                 const HelpContext& help, std::ostream& out,
                                                 std::ostream& err);

// Whether `command` is one of the reports that print the state of the login.
bool is_report(Command command);

// Whether `command` sends something that needs the user's yes: order, cancel, close, locate.
bool asks_to_confirm(Command command);

// The command's name on the command line.
std::string_view command_name(Command command);

}  // namespace quorvex::cli

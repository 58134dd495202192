/*
 * Turns the program's argument words into an Invocation (the commands, the global options and
 * checked trade arguments), or into an exit status after printing help, the version or a usage
 * error. One table of command rows creates the CLI11 subcommands and their options. known_options
 * reads those declarations back, so scan_words can reject unknown, repeated or misplaced options
 * and a wrong command word before CLI11 ever parses. parse_command_line then takes out a `help`
 * topic, parses, and maps the parsed subcommands back to Commands. After that it applies refusal
 * for combinations and terminals, and finally read_trade_words checks the raw texts gathered in a
 * shared Words.
 */
#include "command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "quorvex/suggest.hpp"
#include "quorvex/text.hpp"

namespace quorvex::cli {

namespace {

constexpr int k_exit_ok = 0;
// The same status 2 that the help footer lists for usage errors; every refusal returns it.
constexpr int k_exit_usage = 2;

// Built by adjacent string literal concatenation, so QUORVEX_VERSION and QUORVEX_COMMIT must
// expand to string literals at compile time.
constexpr const char* k_version_text = "quorvex-cli " QUORVEX_VERSION " (" QUORVEX_COMMIT ")";

// Returned by refusal when watch lacks a terminal on standard input or on standard output.
constexpr std::string_view k_watch_needs_terminal =
    "watch needs a terminal; use the reports or --json for scripts";
// The help group shared by all top-level options; HelpFormatter reprints the parent's groups under
// each command's own help.
constexpr std::string_view k_global_options = "Global options";

// The words of one run as the parser leaves them, before they are checked.
struct Words {
  // Flags such as --username, --yes or --dry-run are bound straight into this Invocation, so it
  // must outlive parsing.
  Invocation& invocation;
  std::string side;
  std::string operand;                // the symbol, the search text, the order id
  std::vector<std::string> operands;  // quote's symbols
  // Shared by QUANTITY and close's --quantity, which is why read_trade_words asks given() for both
  // names.
  std::string quantity;               // QUANTITY, or close's --quantity
  std::string limit;
  std::string tif;
  // Kept as text and converted only in read_trade_words, so a bad value gets this program's own
  // message.
  std::string wait;
  // The options that fill the texts above, to tell an option left out from one given empty.
  std::vector<CLI::Option*> options;

  // True only for an option pushed into `options` under that name and counted at least once; an
  // option never pushed, such as SIDE or SYMBOL, always reads as not given.
  bool given(std::string_view name) const {
    return std::any_of(options.begin(), options.end(), [name](const CLI::Option* option) {
      return option->get_name() == name && option->count() > 0;
    });
  }
};

// Bound directly to the invocation rather than to Words texts, so nothing here goes through
// given().
void add_login_options(CLI::App& command, Words& words) {
  command
      .add_option("--username", words.invocation.username, "The broker user name (else asked for)")
      ->type_name("NAME");
  command.add_flag("--password-stdin", words.invocation.password_stdin,
                   "Read the password from standard input (else asked for, not shown)");
}

void add_symbol(CLI::App& command, Words& words, std::string_view help) {
  // A required positional: a missing symbol surfaces as a CLI11 RequiredError, which
  // parse_command_line passes on unchanged.
  command.add_option("SYMBOL", words.operand, std::string(help))->required();
}

void add_wait(CLI::App& command, Words& words, std::string_view what) {
  // Registered in `options` so that an absent --wait leaves trade.wait untouched; the default of
  // 10 named in the help is not applied here.
  words.options.push_back(command
                              .add_option("--wait", words.wait,
                                          fmt::format("Seconds to wait for {} (default 10)", what))
                              ->type_name("SECONDS"));
}

void add_yes(CLI::App& command, Words& words, std::string_view what) {
  // Declared separately on each command that takes it, so known_options sees several entries with
  // the same names; scan_words reports them together.
  command.add_flag("-y,--yes", words.invocation.trade.yes,
                   fmt::format("Send {} without asking", what));
}

void add_quote_options(CLI::App& command, Words& words) {
  // Fills the vector instead of `operand`; read_trade_words therefore skips copying `operand` for
  // quote.
  command.add_option("SYMBOL", words.operands, "The symbols, one or more")->required();
  add_wait(command, words, "the first quote of each");
}

void add_search_options(CLI::App& command, Words& words) {
  command.add_option("TEXT", words.operand, "The start of a symbol, or a word of its name")
      ->required();
}

void add_instrument_options(CLI::App& command, Words& words) {
  add_symbol(command, words, "The symbol");
}

void add_order_options(CLI::App& command, Words& words) {
  // SIDE is required and always read for order, so it is not pushed into `options`; QUANTITY is
  // pushed so given("QUANTITY") triggers its check.
  command.add_option("SIDE", words.side, "buy or sell")->required();
  add_symbol(command, words, "The symbol");
  words.options.push_back(
      command.add_option("QUANTITY", words.quantity, "How many, a number above 0")->required());
  words.options.push_back(
      command.add_option("--limit", words.limit, "A LIMIT order at this price (else MARKET)")
          ->type_name("PRICE"));
  words.options.push_back(
      command.add_option("--tif", words.tif, "Time in force: day (default), gtc or ioc")
          ->type_name("TIF"));
  add_yes(command, words, "the order");
  command.add_flag("--dry-run", words.invocation.trade.dry_run,
                   "Show what would be sent, and send nothing");
  add_wait(command, words, "the broker's first word on the order");
}

void add_cancel_options(CLI::App& command, Words& words) {
  // The id ends up in trade.text rather than trade.symbols, like search's text.
  command.add_option("ORDER_ID", words.operand, "The order (DXtrade: its orderChainId)")
      ->required();
  add_yes(command, words, "the cancel");
  add_wait(command, words, "the broker's confirmation");
}

void add_close_options(CLI::App& command, Words& words) {
  add_symbol(command, words, "The symbol of the position");
  words.options.push_back(
      command.add_option("--quantity", words.quantity, "Close this much of the position")
          ->type_name("Q"));
  // Set straight in the trade arguments; read_trade_words refuses it together with --quantity.
  command.add_flag("--half", words.invocation.trade.half,
                   "Close half of the position (rounded down to the quantity increment)");
  add_yes(command, words, "the close");
  command.add_flag("--dry-run", words.invocation.trade.dry_run,
                   "Show what would be sent, and send nothing");
  add_wait(command, words, "the broker's first word on the close");
}

void add_locate_options(CLI::App& command, Words& words) {
  add_symbol(command, words, "The symbol to borrow");
  words.options.push_back(
      command.add_option("QUANTITY", words.quantity, "How many shares, a whole number above 0")
          ->required());
  add_yes(command, words, "the acceptance of the offer");
  // Refused together with --yes; either one also avoids the need for a terminal to ask on.
  command.add_flag("--decline", words.invocation.trade.decline, "Decline the offer");
  add_wait(command, words, "each answer of the platform");
}

// One command of the command line. A new command is a new row, with its own options if it has
// any, and a runner in main.cpp.
struct CommandRow {
  std::string_view name;
  std::string_view help;
  Command command;
  // Why --json is refused with this command; empty when the command writes a JSON document.
  std::string_view no_json;
  // Null for commands that take only the global options.
  void (*add_options)(CLI::App& command, Words& words) = nullptr;
};

// The row order sets both the order of the help listing and of command_names. Every Command passed
// to row_of must have a row here, since row_of dereferences its search result unchecked.
constexpr CommandRow k_commands[] = {
    {"status", "Connect and show account status", Command::Status, {}},
    {"positions", "Connect and show open positions", Command::Positions, {}},
    {"orders", "Connect and show pending orders", Command::Orders, {}},
    {"accounts", "Show accounts", Command::Accounts, {}},
    {"quote", "Show bid, ask and last price of symbols", Command::Quote, {}, add_quote_options},
    {"search", "Find symbols", Command::Search, {}, add_search_options},
    {"instrument",
     "Show an instrument's reference data",
     Command::Instrument,
     {},
     add_instrument_options},
    {"order", "Send a MARKET or LIMIT order (asks first)", Command::Order, {}, add_order_options},
    {"cancel", "Cancel a working order (asks first)", Command::Cancel, {}, add_cancel_options},
    {"close", "Close a position or part of it (asks first)", Command::Close, {}, add_close_options},
    {"locate",
     "Ask for a short locate, then accept or decline the offer (DXtrade)",
     Command::Locate,
     {},
     add_locate_options},
    {"probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)",
     Command::ProbeHistory, "probe-history writes JSON already; leave --json out"},
    {"watch", "Connect and follow the account live in a full-screen view", Command::Watch,
     "watch has no JSON form: it is a full-screen view; for scripts use the reports with --json"},
    {"login", "Store and check the DXtrade user name and password", Command::Login,
     "login writes no document; leave --json out", add_login_options},
    {"logout", "Remove the stored user name and password", Command::Logout,
     "logout writes no document; leave --json out"},
};

// Linear search over the table; the table is small and each Command appears in one row.
const CommandRow& row_of(Command command) {
  return *std::find_if(std::begin(k_commands), std::end(k_commands),
                       [command](const CommandRow& row) { return row.command == command; });
}

// The command names, "help" included, in the order the help lists them.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const CommandRow& row : k_commands) {
    names.push_back(row.name);
  }
  // Added by hand because `help` is created in parse_command_line and not from a table row.
  names.emplace_back("help");
  return names;
}

// An option as the scan of the words before the parser knows it, read from the parser's own
// declarations.
struct KnownOption {
  std::vector<std::string> names;  // "-c", "--config"
  bool takes_value = false;
  std::string command;  // the one command that takes it; empty: every command
};

// Top-level options come first with an empty command, then each subcommand's options under its
// name, so option_of finds a global option before any command's option of the same name.
std::vector<KnownOption> known_options(const CLI::App& app) {
  std::vector<KnownOption> known;
  const auto add = [&](const CLI::App& owner, const std::string& command) {
    for (const CLI::Option* option : owner.get_options()) {
      // Positionals are not words to scan, and each subcommand's own -h/--help is skipped so that
      // the help option appears once, as a global.
      if (!option->nonpositional() || (!command.empty() && option == owner.get_help_ptr())) {
        continue;
      }
      // An option expecting at least one value takes one; a flag such as --yes expects none.
      KnownOption entry{{}, option->get_expected_min() > 0, command};
      for (const std::string& name : option->get_snames()) {
        entry.names.push_back("-" + name);
      }
      for (const std::string& name : option->get_lnames()) {
        entry.names.push_back("--" + name);
      }
      known.push_back(std::move(entry));
    }
  };
  add(app, "");
  // The empty filter returns every subcommand, `help` included.
  for (const CLI::App* command : app.get_subcommands({})) {
    add(*command, command->get_name());
  }
  return known;
}

// The option that `word` gives (its value attached or not), if any; `value_follows` tells
// whether its value is the next word.
const KnownOption* option_of(std::string_view word, const std::vector<KnownOption>& known,
                             bool& value_follows) {
  // The first matching entry wins, so for a name declared by several commands the result is the
  // first declaration; scan_words compares names to find all the owners.
  for (const KnownOption& option : known) {
    for (const std::string& name : option.names) {
      const bool is_short = !name.starts_with("--");
      // An exact name: for "--limit 189.50" the price is the next word, so the caller skips it.
      if (word == name) {
        value_follows = option.takes_value;
        return &option;
      }
      // Attached values: a short name is a bare prefix ("-cFILE"), while a long name needs "="
      // ("--config=FILE"); a short flag never matches by prefix.
      if (option.takes_value && word.starts_with(is_short ? name : name + "=")) {
        value_follows = false;  // "-cFILE", "--config=FILE"
        return &option;
      }
      // A long flag given as "--json=1" is still recognized, with no value word after it.
      if (!option.takes_value && !is_short && word.starts_with(name + "=")) {
        value_follows = false;
        return &option;
      }
    }
  }
  return nullptr;
}

// "-5", "-0.5": a number given where a quantity or a price goes, not an option.
bool is_negative_number(std::string_view word) {
  // A lone "-" is not a number. "-5" and "-0.5" parse to the end and count; "-5x" stops early and
  // does not.
  if (word.size() < 2 || word[0] != '-') {
    return false;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(word.data() + 1, word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

// The words that are neither options nor their values: the commands, and the topic of `help`.
std::vector<std::size_t> operand_positions(std::span<const std::string> args,
                                           const std::vector<KnownOption>& known) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    // Words after "--" are never taken as commands.
    if (word == "--") {
      break;
    }
    bool value_follows = false;
    if (option_of(word, known, value_follows) != nullptr) {
      // Skips an option's separate value word, so in "-c f.toml status" only "status" (position 2)
      // is an operand.
      i += value_follows ? 1 : 0;
    } else if (!(word.starts_with("-") && word.size() > 1) || is_negative_number(word)) {
      positions.push_back(i);
    }
  }
  return positions;
}

// What is wrong with the words before the parser sees them: an option that does not exist, an
// option that takes a value given more than once, an option of another command, or the first
// word meant as a command that is none. Each names the nearest right word when one is close.
// nullopt when the parser may go on.
std::optional<std::string> scan_words(std::span<const std::string> args,
                                      const std::vector<KnownOption>& known) {
  // Every name of every option, used only to suggest the nearest one.
  std::vector<std::string_view> names;
  for (const KnownOption& option : known) {
    names.insert(names.end(), option.names.begin(), option.names.end());
  }
  std::vector<const KnownOption*> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word == "--") {
      break;
    }
    bool value_follows = false;
    const KnownOption* option = option_of(word, known, value_follows);
    if (option != nullptr) {
      // Only options that take a value are refused when repeated, as in "--limit 1 --limit 2"; a
      // repeated flag passes.
      if (option->takes_value && std::find(given.begin(), given.end(), option) != given.end()) {
        return fmt::format("{} is given more than once; give it once",
                           fmt::join(option->names, "/"));
      }
      // Flags are recorded too, because the ownership check below covers them.
      given.push_back(option);
      i += value_follows ? 1 : 0;
      continue;
    }
    // Checked before the dash test, so "order sell AAPL -5" reaches the quantity check instead of
    // being called an unknown option.
    if (is_negative_number(word)) {
      continue;  // an operand; its command says what it must be
    }
    if (word.starts_with("-") && word.size() > 1) {
      // The part before "=" is reported, so "--limt=3" is named "--limt".
      const std::string_view name = word.substr(0, word.find('='));
      std::string message = fmt::format("\"{}\" is not an option", name);
      if (const auto near = nearest_name(name, names)) {
        message += fmt::format(". Did you mean \"{}\"?", *near);
      } else {
        message += "; `quorvex-cli --help` lists them";
      }
      return message;
    }
  }
  const std::vector<std::size_t> operands = operand_positions(args, known);
  if (operands.empty()) {
    return std::nullopt;  // the parser says that a command is missing
  }
  // Later words are more commands or the topic of `help`: the parser judges them.
  const std::string_view word = args[operands.front()];
  // Only the first operand is judged here; for "stauts" the message lists every command and adds
  // the nearest name when nearest_name finds one.
  const std::vector<std::string_view> commands = command_names();
  if (std::find(commands.begin(), commands.end(), word) == commands.end()) {
    std::string message = fmt::format("\"{}\" is not a command; the commands are {}", word,
                                      fmt::join(commands, ", "));
    if (const auto near = nearest_name(word, commands)) {
      message += fmt::format(". Did you mean \"{}\"?", *near);
    }
    return message;
  }
  // Several commands may declare an option of the same name (--yes, --wait).
  for (const KnownOption* option : given) {
    std::vector<std::string_view> owners;
    bool owned = false;
    for (const KnownOption& declared : known) {
      if (declared.names != option->names) {
        continue;
      }
      owned = owned || declared.command.empty() || declared.command == word;
      owners.push_back(declared.command);
    }
    if (!owned) {
      return fmt::format(
          "{} is an option of {} only", option->names.back(),
          owners.size() == 1
              ? std::string(owners.front())
              : fmt::format("{} and {}", fmt::join(owners.begin(), owners.end() - 1, ", "),
                            owners.back()));
    }
  }
  return std::nullopt;
}

// A command's help lists, after its own options, the options every command takes.
class HelpFormatter : public CLI::Formatter {
 public:
  // The top-level help keeps its own footer (top_footer). A command's help gets its parent's
  // option groups, which are the global options, instead.
  std::string make_footer(const CLI::App* app) const override {
    if (app->get_parent() == nullptr) {
      return CLI::Formatter::make_footer(app);
    }
    std::string groups = make_groups(app->get_parent(), CLI::AppFormatMode::Sub);
    // Leading newlines are removed so the groups follow the command's own options directly.
    groups.erase(0, groups.find_first_not_of('\n'));
    return groups + "\n";
  }
};

std::string top_footer(const HelpContext& help) {
  // The default configuration path is the only replacement field; any brace added to this text
  // must be doubled for fmt.
  return fmt::format(
      "Configuration:\n"
      "  {} by default (under $XDG_CONFIG_HOME when it is\n"
      "  set, else ~/.config); -c FILE or QUORVEX_CONFIG=FILE names another.\n"
      "\n"
      "Environment:\n"
      "  QUORVEX_CONFIG         the configuration file, as -c names it\n"
      "  XDG_CONFIG_HOME, HOME  where the default configuration is\n"
      "  QUORVEX_DEBUG          when set, detailed traces on standard error\n"
      "  QUORVEX_KEYRING_SCOPE  keeps the credentials apart from the user's own (tests, demos)\n"
      "  SSL_CERT_FILE          trusted certificates instead of the system's\n"
      "  NO_COLOR, TERM         how watch draws\n"
      "  TZ                     the local day of probe-history\n"
      "\n"
      "Exit status:\n"
      "  0  done; what was sent, the broker accepted\n"
      "  1  loading, connecting, the login check or the probe failed, a report could not be\n"
      "     written, the stream of watch ended, the broker rejected what was sent, or the\n"
      "     answer to the question was not yes\n"
      "  2  usage error\n"
      "  3  sent, but no answer from the broker within --wait\n"
      "\n"
      "Examples:\n"
      "  quorvex-cli status positions orders\n"
      "  quorvex-cli order buy AAPL 10 --limit 189.50\n"
      "  quorvex-cli close TSLA --half --dry-run\n"
      "  quorvex-cli --json positions | jq -r '.positions[] | \"\\(.symbol) \\(.quantity)\"'",
      help.default_config);
}

// app.exit prints the error through failure_message along with any help hint; its own exit code is
// ignored, and every caller gets 2.
int usage_error(const CLI::App& app, const CLI::Error& error, std::ostream& out,
                std::ostream& err) {
  (void)app.exit(error, out, err);
  return k_exit_usage;
}

int usage_error(const CLI::App& app, const std::string& message, std::ostream& out,
                std::ostream& err) {
  // Wraps a message of this program's own in a CLI11 error, so it prints the same way, with the
  // "error: " prefix.
  return usage_error(app, CLI::ExtrasError(message, CLI::ExitCodes::ExtrasError), out, err);
}

// What is wrong with running `commands` (parsed, in order) with these options; nullopt when
// nothing is.
std::optional<std::string> refusal(const std::vector<Command>& commands,
                                   const Invocation& invocation, const Terminals& terminals) {
  // Several commands pass only when all of them are reports. The later checks concern watch, login
  // and rows with a no_json reason, none of which is a report, so they are skipped.
  if (commands.size() > 1) {
    for (Command command : commands) {
      if (!is_report(command)) {
        return fmt::format(
            "{} runs alone; only the reports (status, positions, orders, accounts) run together",
            command_name(command));
      }
    }
    return std::nullopt;
  }
  const Command command = commands.front();
  // Both sides are needed: watch reads keys from standard input and draws on standard output.
  if (command == Command::Watch && !(terminals.input && terminals.output)) {
    return std::string(k_watch_needs_terminal);
  }
  // Every row with a reason in no_json refuses --json, quoting that reason after "--json: ".
  if (invocation.json && !row_of(command).no_json.empty()) {
    return fmt::format("--json: {}", row_of(command).no_json);
  }
  if (command == Command::Login) {
    // Standard input cannot hold both the password and an answer to a user-name question.
    if (invocation.password_stdin && !invocation.username) {
      return std::string(
          "login --password-stdin needs --username NAME: standard input holds the password");
    }
    // With neither --password-stdin nor a terminal, nothing could supply the password.
    if (!invocation.password_stdin && !terminals.input) {
      return std::string(
          "login asks for the password on the terminal; without one, give --username NAME and "
          "the password on standard input with --password-stdin");
    }
  }
  return std::nullopt;
}

// A number as the user wrote it: decimal, finite, nothing else around it.
std::optional<double> number_of(std::string_view text) {
  double value = 0;
  // The fixed format refuses exponents and hex: "1e3" stops at 'e', so the end check fails.
  // Leading spaces or '+' fail too. "-5" passes here and is refused by the callers' above-zero
  // checks.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The isfinite test catches "inf" and "nan", which from_chars accepts whatever the format.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// A word from a short list, in any letter case: its capitals.
std::optional<std::string> one_of(std::string_view word,
                                  std::initializer_list<std::string_view> allowed) {
  std::string upper(word);
  // ASCII-only uppercasing, independent of the locale: "gtc" and "Gtc" both become "GTC", and the
  // capitals are what gets stored.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  for (const std::string_view choice : allowed) {
    if (upper == choice) {
      return upper;
    }
  }
  return std::nullopt;
}

bool has_control_character(std::string_view text) {
  // The cast keeps bytes of 0x80 and above (UTF-8) from comparing as negative, so only C0 controls
  // and DEL are refused.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The commands whose words read_trade_words checks; reports, watch, login and the rest skip it.
bool takes_trade_words(Command command) {
  return command == Command::Quote || command == Command::Search ||
         command == Command::Instrument || asks_to_confirm(command);
}

// The longest wait a command takes: a day.
constexpr double k_longest_wait_seconds = 86'400;

// Reads the words of a trading or look-up command into `trade`; what is wrong with them, or with
// asking for a confirmation without a terminal to ask on, in words; nullopt when all is well.
std::optional<std::string> read_trade_words(Command command, Words& words, TradeArgs& trade,
                                            const Terminals& terminals) {
  const std::string_view name = command_name(command);
  // Single-operand commands copy their operand into the list, so one loop checks quote's symbols
  // and everyone else's.
  if (command != Command::Quote) {
    words.operands = {words.operand};
  }
  for (const std::string& operand : words.operands) {
    if (operand.empty() || has_control_character(operand)) {
      return fmt::format("{}: \"{}\" is not a {}", name, printable(operand),
                         command == Command::Search   ? "search text"
                         : command == Command::Cancel ? "order id"
                                                      : "symbol");
    }
  }
  // Order, close, locate and instrument get a one-element symbol list; search and cancel get plain
  // text.
  if (command == Command::Search || command == Command::Cancel) {
    trade.text = words.operands.front();
  } else {
    trade.symbols = words.operands;
  }
  if (command == Command::Order) {
    const std::optional<std::string> side = one_of(words.side, {"BUY", "SELL"});
    if (!side) {
      return fmt::format("order: SIDE must be buy or sell, not \"{}\"", printable(words.side));
    }
    trade.side = *side;
  }
  // Checked only when given, under the name the user typed. For example, "order buy AAPL 0" gives
  // `order: QUANTITY must be a number above 0, not "0"`.
  if (words.given("QUANTITY") || words.given("--quantity")) {
    const std::string_view label = command == Command::Close ? "--quantity" : "QUANTITY";
    const std::optional<double> quantity = number_of(words.quantity);
    if (!quantity || *quantity <= 0) {
      return fmt::format("{}: {} must be a number above 0, not \"{}\"", name, label,
                         printable(words.quantity));
    }
    // A whole value written with a fraction passes: "10.0" truncates to itself, while "10.5" does
    // not.
    if (command == Command::Locate && std::trunc(*quantity) != *quantity) {
      return fmt::format("locate: QUANTITY must be a whole number of shares, not \"{}\"",
                         printable(words.quantity));
    }
    trade.quantity = quantity;
  }
  // Only order declares --limit, hence the fixed "order:" prefix in the message.
  if (words.given("--limit")) {
    const std::optional<double> limit = number_of(words.limit);
    if (!limit || *limit <= 0) {
      return fmt::format("order: --limit must be a price above 0, not \"{}\"",
                         printable(words.limit));
    }
    trade.limit = limit;
  }
  if (words.given("--tif")) {
    const std::optional<std::string> tif = one_of(words.tif, {"DAY", "GTC", "IOC"});
    if (!tif) {
      return fmt::format("order: --tif must be day, gtc or ioc, not \"{}\"", printable(words.tif));
    }
    trade.time_in_force = *tif;
  }
  if (words.given("--wait")) {
    const std::optional<double> seconds = number_of(words.wait);
    // The upper bound of one day keeps the milliseconds below far inside int64.
    if (!seconds || *seconds <= 0 || *seconds > k_longest_wait_seconds) {
      return fmt::format(
          "{}: --wait must be a number of seconds above 0 and at most {}, not \"{}\"", name,
          k_longest_wait_seconds, printable(words.wait));
    }
    // Rounded up to whole milliseconds: 2.5 gives 2500 ms, and 0.0004 gives 1 ms rather than 0.
    trade.wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*seconds * 1000)));
  }
  // --half is set by the parser and quantity just above, so both are known here.
  if (trade.half && trade.quantity) {
    return std::string("close: --quantity and --half exclude each other; give one");
  }
  if (trade.yes && trade.decline) {
    return std::string("locate: --yes accepts the offer and --decline declines it; give one");
  }
  // Decided before the login: a question nobody can answer would only end the run later.
  if (asks_to_confirm(command) && !trade.yes && !trade.dry_run && !trade.decline &&
      !terminals.input) {
    std::string alternatives = "pass --yes to send without asking";
    // Cancel has no --dry-run, so it is offered only --yes; locate is also offered --decline.
    if (command == Command::Order || command == Command::Close) {
      alternatives += ", or --dry-run to see what would be sent";
    } else if (command == Command::Locate) {
      alternatives += " (or --decline)";
    }
    return fmt::format(
        "{} asks for a yes on the terminal before it sends, and standard input is not a terminal: "
        "{}",
        name, alternatives);
  }
  return std::nullopt;
}

}  // namespace

// The commands that send something to the broker. They take trade words and need a yes, a dry run
// or a decline when there is no terminal.
bool asks_to_confirm(Command command) {
  return command == Command::Order || command == Command::Cancel || command == Command::Close ||
         command == Command::Locate;
}

// The only commands that refusal lets run together in one invocation.
bool is_report(Command command) {
  return command == Command::Status || command == Command::Positions ||
         command == Command::Orders || command == Command::Accounts;
}

std::string_view command_name(Command command) { return row_of(command).name; }

// Returns the Invocation, or an exit status once something has been printed: 0 for help and
// version, 2 for any usage error.
std::variant<Invocation, int> parse_command_line(std::span<const std::string> args,
                                                 const Terminals& terminals,
                                                 const HelpContext& help, std::ostream& out,
                                                 std::ostream& err) {
  Invocation invocation;
  // All subcommands bind into this one Words. Only a single command with options can run at a time
  // (refusal), so only one command's values are read.
  Words given{invocation, {}, {}, {}, {}, {}, {}, {}, {}};
  CLI::App app("Quorvex Trader CLI", "quorvex-cli");
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("-V,--version", k_version_text, "Print version");
  app.get_help_ptr()->group(std::string(k_global_options));
  app.get_option("--version")->group(std::string(k_global_options));
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "error: " + CLI::FailureMessage::simple(failed, error);
  });
  // At least one subcommand and no maximum, which is what lets "status positions orders" run
  // together.
  app.require_subcommand(1, 0);
  app.footer(top_footer(help));

  // Parsed into a local and copied only when given, so an unused -c leaves invocation.config_path
  // unset rather than empty.
  std::string config_path;
  CLI::Option* config_option = app.add_option("-c,--config", config_path, "Path to config file")
                                   ->type_name("CONFIG")
                                   ->group(std::string(k_global_options));
  app.add_flag("--json", invocation.json,
               "Write the result as one JSON document (several reports: one per line)")
      ->group(std::string(k_global_options));
  app.add_flag("-q,--quiet", invocation.quiet, "No progress lines on standard error (errors stay)")
      ->group(std::string(k_global_options));
  // Same pattern as the config path: the invocation gets a client id only when --client-id was
  // actually given.
  std::int32_t client_id = 0;
  CLI::Option* client_id_option =
      app.add_option("--client-id", client_id,
                     "TWS API client id (default: configured or 2001; watch: +1000)")
          ->type_name("N")
          ->group(std::string(k_global_options));

  std::vector<std::pair<CLI::App*, Command>> commands;
  for (const CommandRow& row : k_commands) {
    CLI::App* sub = app.add_subcommand(std::string(row.name), std::string(row.help));
    // Lets `quorvex-cli status -c FILE` mean the same as `quorvex-cli -c FILE status`.
    sub->fallthrough();
    if (row.add_options != nullptr) {
      // Options are added per row, so a command's options exist only under its own subcommand.
      row.add_options(*sub, given);
    }
    commands.emplace_back(sub, row.command);
  }
  std::string help_topic;
  // Takes no operand of its own: the topic is removed from the words before parsing and handled
  // below.
  CLI::App* help_command =
      app.add_subcommand("help", "Print this message or the help of the given command");

  // Read only after every subcommand has its options, otherwise the scan would call their options
  // unknown.
  const std::vector<KnownOption> known = known_options(app);
  // Runs before CLI11 parses, so CLI11's own messages for these cases never appear.
  if (std::optional<std::string> wrong = scan_words(args, known)) {
    return usage_error(app, *wrong, out, err);
  }
  // `help COMMAND`: the parser, which takes several commands in one run, would read COMMAND as
  // one to run, so the topic is taken out first.
  std::vector<std::string> words(args.begin(), args.end());
  // Positions come from the original words and match `words` until this single erase. For "help
  // order", the topic is "order" and the parser sees only "help"; any third operand stays for the
  // parser to judge.
  if (const std::vector<std::size_t> operands = operand_positions(args, known);
      operands.size() > 1 && args[operands[0]] == "help") {
    help_topic = args[operands[1]];
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(operands[1]));
  }
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::RequiredError& error) {
    // No subcommand parsed means the command itself is missing, and that gets a fixed message.
    // Other required errors, such as a missing SYMBOL, pass through unchanged.
    if (app.get_subcommands().empty()) {
      return usage_error(app,
                         CLI::RequiredError("a subcommand is required but one was not provided",
                                            CLI::ExitCodes::RequiredError),
                         out, err);
    }
    return usage_error(app, error, out, err);
  } catch (const CLI::ParseError& error) {
    // --help and --version arrive here as parse errors whose exit code is Success, giving 0; every
    // other parse error gives 2.
    const int status = app.exit(error, out, err);
    return status == static_cast<int>(CLI::ExitCodes::Success) ? k_exit_ok : k_exit_usage;
  }

  if (help_command->parsed()) {
    // App::help() would describe the selected `help` command itself.
    if (help_topic.empty()) {
      out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return k_exit_ok;
    }
    // The topic must exactly match a table command; "help help" is not in this list and is
    // reported as unrecognized.
    for (const auto& [sub, command] : commands) {
      if (sub->get_name() == help_topic) {
        out << sub->help(app.get_name());
        return k_exit_ok;
      }
    }
    return usage_error(app, "unrecognized command '" + help_topic + "'", out, err);
  }

  // Each parsed subcommand is mapped back to its Command through the pairs built from the table.
  for (const CLI::App* parsed : app.get_subcommands()) {
    for (const auto& [sub, command] : commands) {
      if (sub == parsed) {
        invocation.commands.push_back(command);
      }
    }
  }
  // A run whose parsed subcommands match no table row gets the same message as a missing command.
  if (invocation.commands.empty()) {
    return usage_error(app,
                       CLI::RequiredError("a subcommand is required but one was not provided",
                                          CLI::ExitCodes::RequiredError),
                       out, err);
  }
  // Counted only when given, so a configured default elsewhere stays in force otherwise.
  if (config_option->count() > 0) {
    invocation.config_path = config_path;
  }
  if (client_id_option->count() > 0) {
    invocation.client_id = client_id;
  }
  // Runs after the global options are recorded, because it reads --json, --username and
  // --password-stdin.
  if (std::optional<std::string> refused = refusal(invocation.commands, invocation, terminals)) {
    return usage_error(app, *refused, out, err);
  }
  // Only the first command is checked. Once refusal has passed, a run with several commands holds
  // only reports, which take no trade words.
  const Command command = invocation.commands.front();
  if (takes_trade_words(command)) {
    if (std::optional<std::string> wrong =
            read_trade_words(command, given, invocation.trade, terminals)) {
      return usage_error(app, *wrong, out, err);
    }
  }
  return invocation;
}

}  // namespace quorvex::cli

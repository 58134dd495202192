/*
 * Checks parse_command_line from the outside. Each test passes an argument list and a pair of
 * terminal flags through the local parse helper, which captures both output streams. The test then
 * inspects either the Invocation returned or the exit status the parser ended with. The cases
 * cover reports that run together, global options in any position, login's two ways of getting a
 * password, and the exact first line of each usage error. They also cover the checked words of the
 * trading commands, and the version and help texts. The default config path is only a string that
 * the help must echo.
 */
#include "command_line.hpp"

#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

// Both flags are set, so the run behaves as if it had terminals: login may ask for its password
// and order may ask for its yes. k_pipes clears both flags, and parse uses k_pipes unless a case
// says otherwise.
constexpr Terminals k_terminal{true, true};
constexpr Terminals k_pipes{false, false};

// Holds what one parse produced: either an Invocation to run or the exit status the parser ended
// with, plus whatever it wrote to standard output and standard error.
struct Parsed {
  std::variant<Invocation, int> result;
  std::string out;
  std::string err;

  // Null when the parse ended with a status, so tests guard with ASSERT_NE before dereferencing.
  const Invocation* invocation() const { return std::get_if<Invocation>(&result); }
  // Returns -1 for a successful parse instead of throwing from std::get, so a case expecting 2 or
  // 0 fails with a readable mismatch.
  int status() const { return std::holds_alternative<int>(result) ? std::get<int>(result) : -1; }
  // The first line of the usage error.
  std::string error_line() const { return err.substr(0, err.find('\n')); }
};

// Runs the parser with string streams in place of the real outputs and a fixed default config
// path, which the top help must print back.
Parsed parse(const std::vector<std::string>& args, const Terminals& terminals = k_pipes) {
  std::ostringstream out;
  std::ostringstream err;
  Parsed parsed{
      parse_command_line(args, terminals, {"/home/ann/.config/quorvex/config.toml"}, out, err), "",
      ""};
  // Read only after parse_command_line has returned, so the captured text is complete.
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(ParseCommandLine, ReportsRunTogetherInTheOrderGiven) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Command> commands;
  };
  // Each case lists the arguments and the commands expected, in order. The third case shows -c
  // taking the next word as its value between two commands. The fourth shows that a repeated
  // report is kept once, at its first place.
  const Case cases[] = {
      {{"status"}, {Command::Status}},
      {{"status", "positions", "orders"}, {Command::Status, Command::Positions, Command::Orders}},
      {{"accounts", "-c", "f.toml", "status"}, {Command::Accounts, Command::Status}},
      {{"orders", "orders", "status"}, {Command::Orders, Command::Status}},  // each once
      {{"--json", "positions", "accounts"}, {Command::Positions, Command::Accounts}},
  };
  for (const Case& c : cases) {
    // Names the failing case by its argument list in the gtest output, since every case shares one
    // loop body.
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const Parsed parsed = parse(c.args);
    // The parser's error text is streamed after the failure, so a refused case explains itself.
    ASSERT_NE(parsed.invocation(), nullptr) << parsed.err;
    EXPECT_EQ(parsed.invocation()->commands, c.commands);
    // A valid run writes nothing to standard error.
    EXPECT_EQ(parsed.err, "");
  }
}

TEST(ParseCommandLine, ReadsTheGlobalOptionsBeforeOrAfterTheCommand) {
  // The global options follow the command here and mix the short flag, a value in its own word and
  // the --name=value form.
  const Parsed parsed = parse({"status", "-q", "--client-id", "7", "--config=a.toml", "--json"});
  ASSERT_NE(parsed.invocation(), nullptr) << parsed.err;
  const Invocation& invocation = *parsed.invocation();
  EXPECT_EQ(invocation.config_path, "a.toml");
  EXPECT_TRUE(invocation.quiet);
  EXPECT_TRUE(invocation.json);
  EXPECT_EQ(invocation.client_id, 7);

  // Without options, config_path and client_id stay empty instead of taking a default value, and
  // quiet stays false.
  const Parsed plain = parse({"status"});
  ASSERT_NE(plain.invocation(), nullptr);
  EXPECT_EQ(plain.invocation()->config_path, std::nullopt);
  EXPECT_FALSE(plain.invocation()->quiet);
  EXPECT_EQ(plain.invocation()->client_id, std::nullopt);
}

TEST(ParseCommandLine, LoginTakesItsOptionsOrATerminal) {
  // Under pipes, login needs both the username and --password-stdin. With k_terminal it takes
  // neither and leaves both unset.
  const Parsed scripted = parse({"login", "--username", "ann", "--password-stdin"});
  ASSERT_NE(scripted.invocation(), nullptr) << scripted.err;
  EXPECT_EQ(scripted.invocation()->username, "ann");
  EXPECT_TRUE(scripted.invocation()->password_stdin);

  const Parsed asked = parse({"login"}, k_terminal);
  ASSERT_NE(asked.invocation(), nullptr) << asked.err;
  EXPECT_EQ(asked.invocation()->username, std::nullopt);
  EXPECT_FALSE(asked.invocation()->password_stdin);
}

// Every usage error ends the run with 2 and says in its first line what is wrong.
TEST(ParseCommandLine, UsageErrorsSayWhatIsWrong) {
  // Each unknown-command message ends with this list, so the expected lines are built from it with
  // fmt::format.
  constexpr std::string_view k_commands =
      "the commands are status, positions, orders, accounts, quote, search, instrument, order, "
      "cancel, close, locate, probe-history, watch, login, logout, help";
  struct Case {
    std::vector<std::string> args;
    std::string line;
    // Defaults to pipes, like parse. Only the case that needs a terminal sets one.
    Terminals terminals = k_pipes;
  };
  // Misspelt commands and options get a nearest suggestion; --config-file gets none, only a
  // pointer to --help. -c counts as given twice whether written separately, as --config=x or
  // attached. Under pipes, --json watch fails on the terminal first. 2147483648 is one past the
  // largest 32-bit signed int. Quantities and prices refuse zero, negatives, nan, inf and exponent
  // notation such as 1e3. Commands that send ask for --yes under pipes.
  const Case cases[] = {
      {{}, "error: a subcommand is required but one was not provided"},
      {{"statsu"},
       fmt::format("error: \"statsu\" is not a command; {}. Did you mean \"status\"?", k_commands)},
      {{"logot"},
       fmt::format("error: \"logot\" is not a command; {}. Did you mean \"logout\"?", k_commands)},
      {{"--jsno", "status"}, "error: \"--jsno\" is not an option. Did you mean \"--json\"?"},
      {{"status", "--quite"}, "error: \"--quite\" is not an option. Did you mean \"--quiet\"?"},
      {{"status", "--config-file=x"},
       "error: \"--config-file\" is not an option; `quorvex-cli --help` lists them"},
      {{"-c", "a.toml", "status", "-c", "b.toml"},
       "error: -c/--config is given more than once; give it once"},
      {{"--config=a.toml", "status", "-cb.toml"},
       "error: -c/--config is given more than once; give it once"},
      {{"status", "watch"},
       "error: watch runs alone; only the reports (status, positions, orders, accounts) run "
       "together"},
      {{"login", "status"},
       "error: login runs alone; only the reports (status, positions, orders, accounts) run "
       "together"},
      {{"--json", "watch"},
       "error: --json: watch has no JSON form: it is a full-screen view; for scripts use the "
       "reports with --json",
       k_terminal},
      {{"--json", "watch"}, "error: watch needs a terminal; use the reports or --json for scripts"},
      {{"probe-history", "--json"},
       "error: --json: probe-history writes JSON already; leave --json out"},
      {{"logout", "--json"}, "error: --json: logout writes no document; leave --json out"},
      {{"login", "--password-stdin"},
       "error: login --password-stdin needs --username NAME: standard input holds the password"},
      {{"login"},
       "error: login asks for the password on the terminal; without one, give --username NAME "
       "and the password on standard input with --password-stdin"},
      {{"status", "--username", "ann"}, "error: --username is an option of login only"},
      {{"--password-stdin", "logout"}, "error: --password-stdin is an option of login only"},
      {{"--client-id", "2147483648", "status"},
       "error: Could not convert: --client-id = 2147483648"},
      {{"help", "frobnicate"}, "error: unrecognized command 'frobnicate'"},
      {{"order", "hold", "AAPL", "10", "--yes"},
       "error: order: SIDE must be buy or sell, not \"hold\""},
      {{"order", "buy", "AAPL", "0", "--yes"},
       "error: order: QUANTITY must be a number above 0, not \"0\""},
      {{"order", "buy", "AAPL", "-5", "--yes"},
       "error: order: QUANTITY must be a number above 0, not \"-5\""},
      {{"order", "buy", "AAPL", "nan", "--yes"},
       "error: order: QUANTITY must be a number above 0, not \"nan\""},
      {{"order", "buy", "AAPL", "1e3", "--yes"},
       "error: order: QUANTITY must be a number above 0, not \"1e3\""},
      {{"order", "buy", "", "1", "--yes"}, "error: order: \"\" is not a symbol"},
      {{"order", "buy", "AAPL", "1", "--limit", "0", "--yes"},
       "error: order: --limit must be a price above 0, not \"0\""},
      {{"order", "buy", "AAPL", "1", "--limit=inf", "--yes"},
       "error: order: --limit must be a price above 0, not \"inf\""},
      {{"order", "buy", "AAPL", "1", "--tif", "fok", "--yes"},
       "error: order: --tif must be day, gtc or ioc, not \"fok\""},
      {{"order", "buy", "AAPL", "1", "--wait", "0", "--yes"},
       "error: order: --wait must be a number of seconds above 0 and at most 86400, not \"0\""},
      {{"order", "buy", "AAPL", "1", "--stop", "5", "--yes"},
       "error: \"--stop\" is not an option; `quorvex-cli --help` lists them"},
      {{"order", "buy", "AAPL"}, "error: QUANTITY is required"},
      {{"close", "AAPL", "--quantity", "5", "--half", "--yes"},
       "error: close: --quantity and --half exclude each other; give one"},
      {{"locate", "GME", "1.5", "--yes"},
       "error: locate: QUANTITY must be a whole number of shares, not \"1.5\""},
      {{"locate", "GME", "10", "--yes", "--decline"},
       "error: locate: --yes accepts the offer and --decline declines it; give one"},
      {{"cancel", "1", "--dry-run"}, "error: --dry-run is an option of order and close only"},
      {{"status", "--yes"}, "error: --yes is an option of order, cancel, close and locate only"},
      {{"quote", "AAPL", "--limit", "5"}, "error: --limit is an option of order only"},
      {{"order", "buy", "AAPL", "10"},
       "error: order asks for a yes on the terminal before it sends, and standard input is not a "
       "terminal: pass --yes to send without asking, or --dry-run to see what would be sent"},
      {{"cancel", "600001"},
       "error: cancel asks for a yes on the terminal before it sends, and standard input is not a "
       "terminal: pass --yes to send without asking"},
      {{"locate", "GME", "100"},
       "error: locate asks for a yes on the terminal before it sends, and standard input is not a "
       "terminal: pass --yes to send without asking (or --decline)"},
      {{"order", "buy", "AAPL", "10", "--yes", "status"},
       "error: order runs alone; only the reports (status, positions, orders, accounts) run "
       "together"},
  };
  // One loop checks every case the same way, with the terminals each case chose.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const Parsed parsed = parse(c.args, c.terminals);
    // Each usage error ends with 2 and writes nothing to standard output.
    EXPECT_EQ(parsed.status(), 2);
    EXPECT_EQ(parsed.out, "");
    // Only the first line of standard error is compared; the text after it is not checked.
    EXPECT_EQ(parsed.error_line(), c.line);
  }
}

TEST(ParseCommandLine, TradingCommandsTakeTheirWordsChecked) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    TradeArgs trade;
    Terminals terminals = k_pipes;
  };
  // Expected arguments. market is the plain order; the others copy it or start empty and change
  // only what their command sets, so each field they leave alone must keep its default.
  TradeArgs market;
  market.side = "BUY";
  market.symbols = {"AAPL"};
  market.quantity = 10;
  TradeArgs limit = market;
  // The command line gives Sell, so the side is stored in upper case whatever case was typed.
  limit.side = "SELL";
  limit.symbols = {"MSFT"};
  limit.quantity = 2.5;
  limit.limit = 415.3;
  limit.time_in_force = "GTC";
  limit.yes = true;
  // --wait is in seconds: 1.5 becomes 1500 ms.
  limit.wait = std::chrono::milliseconds(1500);
  TradeArgs dry = market;
  dry.dry_run = true;
  TradeArgs cancel;
  cancel.text = "600001";
  cancel.yes = true;
  TradeArgs half;
  half.symbols = {"TSLA"};
  half.half = true;
  half.yes = true;
  TradeArgs part;
  part.symbols = {"AAPL"};
  part.quantity = 30;
  part.dry_run = true;
  TradeArgs quote;
  quote.symbols = {"AAPL", "MSFT", "GME"};
  // --wait 0.0015 is 1.5 ms, which the parser stores as 2 ms.
  quote.wait = std::chrono::milliseconds(2);
  TradeArgs search;
  // A single argument containing a space is kept whole as the search text.
  search.text = "app le";
  TradeArgs locate;
  locate.symbols = {"GME"};
  // locate takes a whole number of shares, unlike order, which accepted 2.5 above.
  locate.quantity = 100;
  locate.decline = true;
  const Case cases[] = {
      // Asked on the terminal: no --yes needed.
      {{"order", "buy", "AAPL", "10"}, Command::Order, market, k_terminal},
      {{"order", "Sell", "MSFT", "2.5", "--limit", "415.3", "--tif=GTC", "-y", "--wait", "1.5"},
       Command::Order,
       limit},
      // A dry run sends nothing, so it asks nothing.
      {{"order", "BUY", "AAPL", "10", "--dry-run"}, Command::Order, dry},
      {{"cancel", "600001", "--yes"}, Command::Cancel, cancel},
      {{"close", "TSLA", "--half", "--yes"}, Command::Close, half},
      {{"close", "AAPL", "--quantity", "30", "--dry-run"}, Command::Close, part},
      {{"quote", "AAPL", "MSFT", "GME", "--wait", "0.0015"}, Command::Quote, quote},
      {{"search", "app le"}, Command::Search, search},
      {{"locate", "GME", "100", "--decline"}, Command::Locate, locate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const Parsed parsed = parse(c.args, c.terminals);
    ASSERT_NE(parsed.invocation(), nullptr) << parsed.err;
    // Each trading command runs alone, so the command list holds exactly one entry.
    EXPECT_EQ(parsed.invocation()->commands, std::vector<Command>{c.command});
    // Compared field by field, so a mismatch names the field that differs.
    const TradeArgs& got = parsed.invocation()->trade;
    EXPECT_EQ(got.side, c.trade.side);
    EXPECT_EQ(got.symbols, c.trade.symbols);
    EXPECT_EQ(got.text, c.trade.text);
    EXPECT_EQ(got.quantity, c.trade.quantity);
    EXPECT_EQ(got.limit, c.trade.limit);
    EXPECT_EQ(got.time_in_force, c.trade.time_in_force);
    EXPECT_EQ(got.half, c.trade.half);
    EXPECT_EQ(got.yes, c.trade.yes);
    EXPECT_EQ(got.dry_run, c.trade.dry_run);
    EXPECT_EQ(got.decline, c.trade.decline);
    EXPECT_EQ(got.wait, c.trade.wait);
  }
}

TEST(ParseCommandLine, VersionNamesTheProgram) {
  const Parsed parsed = parse({"--version"});
  EXPECT_EQ(parsed.status(), 0);
  // regex_match must cover the whole output: the program name, a dotted version, an
  // eight-hex-digit identifier in parentheses and the final newline.
  EXPECT_TRUE(
      std::regex_match(parsed.out, std::regex("quorvex-cli 0\\.9\\.133 \\([0-9a-f]{8}\\)\n")))
      << parsed.out;
}

// The top help holds what the manual's synopsis does; a command's help adds the global options to
// its own.
TEST(ParseCommandLine, HelpShowsTheGlobalOptionsEverywhere) {
  const Parsed top = parse({"--help"});
  // Asking for help is not an error: the status is 0.
  EXPECT_EQ(top.status(), 0);
  // Each piece must appear somewhere in the top help, in any order. The default path is the one
  // parse passes in.
  for (std::string_view part :
       {"-c,--config CONFIG", "--json", "-q,--quiet", "--client-id N", "login", "logout",
        "/home/ann/.config/quorvex/config.toml by default", "QUORVEX_CONFIG", "XDG_CONFIG_HOME",
        "Exit status:", "  2  usage error", "quorvex-cli status positions orders",
        "quorvex-cli --json positions | jq"}) {
    EXPECT_NE(top.out.find(part), std::string::npos) << part;
  }

  // Both spellings of command help must produce the same kind of page.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status", "--help"}, std::vector<std::string>{"help", "status"}}) {
    SCOPED_TRACE(args.front());
    const Parsed command = parse(args);
    EXPECT_EQ(command.status(), 0);
    // The page opens with the command's own description line.
    EXPECT_TRUE(command.out.starts_with("Connect and show account status\n")) << command.out;
    const std::size_t global = command.out.find("Global options:");
    ASSERT_NE(global, std::string::npos) << command.out;
    for (std::string_view part : {"-c,--config CONFIG", "--json", "-q,--quiet", "--client-id"}) {
      // The search starts at the Global options heading, so a match among the command's own
      // options does not count.
      EXPECT_NE(command.out.find(part, global), std::string::npos) << part;
    }
    // A command's page lists no subcommands.
    EXPECT_EQ(command.out.find("Subcommands:"), std::string::npos);
  }

  const Parsed login = parse({"help", "login"});
  // login's help shows its own two options.
  EXPECT_NE(login.out.find("--username NAME"), std::string::npos) << login.out;
  EXPECT_NE(login.out.find("--password-stdin"), std::string::npos) << login.out;
}

}  // namespace
}  // namespace quorvex::cli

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

constexpr Terminals k_terminal{true, true};
constexpr Terminals k_pipes{false, false};

struct Parsed {
  std::variant<Invocation, int> result;
  std::string out;
  std::string err;

  const Invocation* invocation() const { return std::get_if<Invocation>(&result); }
  int status() const { return std::holds_alternative<int>(result) ? std::get<int>(result) : -1; }
  // The first line of the usage error.
  std::string error_line() const { return err.substr(0, err.find('\n')); }
};

Parsed parse(const std::vector<std::string>& args, const Terminals& terminals = k_pipes) {
  std::ostringstream out;
  std::ostringstream err;
  Parsed parsed{
      parse_command_line(args, terminals, {"/home/ann/.config/quorvex/config.toml"}, out, err), "",
      ""};
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(ParseCommandLine, ReportsRunTogetherInTheOrderGiven) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Command> commands;
  };
  const Case cases[] = {
      {{"status"}, {Command::Status}},
      {{"status", "positions", "orders"}, {Command::Status, Command::Positions, Command::Orders}},
      {{"accounts", "-c", "f.toml", "status"}, {Command::Accounts, Command::Status}},
      {{"orders", "orders", "status"}, {Command::Orders, Command::Status}},  // each once
      {{"--json", "positions", "accounts"}, {Command::Positions, Command::Accounts}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const Parsed parsed = parse(c.args);
    ASSERT_NE(parsed.invocation(), nullptr) << parsed.err;
    EXPECT_EQ(parsed.invocation()->commands, c.commands);
    EXPECT_EQ(parsed.err, "");
  }
}

TEST(ParseCommandLine, ReadsTheGlobalOptionsBeforeOrAfterTheCommand) {
  const Parsed parsed = parse({"status", "-q", "--client-id", "7", "--config=a.toml", "--json"});
  ASSERT_NE(parsed.invocation(), nullptr) << parsed.err;
  const Invocation& invocation = *parsed.invocation();
  EXPECT_EQ(invocation.config_path, "a.toml");
  EXPECT_TRUE(invocation.quiet);
  EXPECT_TRUE(invocation.json);
  EXPECT_EQ(invocation.client_id, 7);

  const Parsed plain = parse({"status"});
  ASSERT_NE(plain.invocation(), nullptr);
  EXPECT_EQ(plain.invocation()->config_path, std::nullopt);
  EXPECT_FALSE(plain.invocation()->quiet);
  EXPECT_EQ(plain.invocation()->client_id, std::nullopt);
}

TEST(ParseCommandLine, LoginTakesItsOptionsOrATerminal) {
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
  constexpr std::string_view k_commands =
      "the commands are status, positions, orders, accounts, probe-history, watch, login, logout, "
      "help";
  struct Case {
    std::vector<std::string> args;
    std::string line;
    Terminals terminals = k_pipes;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const Parsed parsed = parse(c.args, c.terminals);
    EXPECT_EQ(parsed.status(), 2);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.error_line(), c.line);
  }
}

TEST(ParseCommandLine, VersionNamesTheProgram) {
  const Parsed parsed = parse({"--version"});
  EXPECT_EQ(parsed.status(), 0);
  EXPECT_TRUE(
      std::regex_match(parsed.out, std::regex("quorvex-cli 0\\.9\\.133 \\([0-9a-f]{8}\\)\n")))
      << parsed.out;
}

// The top help holds what the manual's synopsis does; a command's help adds the global options to
// its own.
TEST(ParseCommandLine, HelpShowsTheGlobalOptionsEverywhere) {
  const Parsed top = parse({"--help"});
  EXPECT_EQ(top.status(), 0);
  for (std::string_view part :
       {"-c,--config CONFIG", "--json", "-q,--quiet", "--client-id N", "login", "logout",
        "/home/ann/.config/quorvex/config.toml by default", "QUORVEX_CONFIG", "XDG_CONFIG_HOME",
        "Exit status:", "  2  usage error", "quorvex-cli status positions orders",
        "quorvex-cli --json positions | jq"}) {
    EXPECT_NE(top.out.find(part), std::string::npos) << part;
  }

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status", "--help"}, std::vector<std::string>{"help", "status"}}) {
    SCOPED_TRACE(args.front());
    const Parsed command = parse(args);
    EXPECT_EQ(command.status(), 0);
    EXPECT_TRUE(command.out.starts_with("Connect and show account status\n")) << command.out;
    const std::size_t global = command.out.find("Global options:");
    ASSERT_NE(global, std::string::npos) << command.out;
    for (std::string_view part : {"-c,--config CONFIG", "--json", "-q,--quiet", "--client-id"}) {
      EXPECT_NE(command.out.find(part, global), std::string::npos) << part;
    }
    EXPECT_EQ(command.out.find("Subcommands:"), std::string::npos);
  }

  const Parsed login = parse({"help", "login"});
  EXPECT_NE(login.out.find("--username NAME"), std::string::npos) << login.out;
  EXPECT_NE(login.out.find("--password-stdin"), std::string::npos) << login.out;
}

}  // namespace
}  // namespace quorvex::cli

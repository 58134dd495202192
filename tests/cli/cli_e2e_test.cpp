// Runs the built quorvex-cli as a child process, in a scratch HOME and with its own credential
// store scope, so that neither the user's configuration nor their stored credentials are seen.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "quorvex/keyring.hpp"
#include "support/text_files.hpp"

namespace {

namespace fs = std::filesystem;
using quorvex::Result;
using quorvex::e2e::RunResult;
using quorvex::support::lines_of;
using quorvex::support::read_text_file;
using quorvex::support::write_text_file;

// A run that has not ended by then has hung: it is killed and fails the test.
constexpr std::chrono::seconds k_run_limit{60};

// The timeout check is an EXPECT, not an ASSERT, so the caller still inspects what a killed run
// printed. input is written to the child's standard input.
RunResult run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& program = QUORVEX_CLI_PATH, std::string_view input = {}) {
  RunResult result = quorvex::e2e::run_program(program, args, env, k_run_limit, input);
  EXPECT_FALSE(result.timed_out) << program << " ran longer than " << k_run_limit.count() << " s";
  return result;
}

// Each test gets a scratch HOME and a credential store scope nobody else uses.
class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR is used only when it is set and not empty.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = fmt::format("{}/quorvex-cli-e2e-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's name.
    // The ASSERT ends SetUp, and the test does not run.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    m_dir = pattern;
    m_home = m_dir / "home";
    fs::create_directories(m_home);
    // The scope joins the process id, a counter shared by all tests in this process, and the
    // unique directory name. Parallel test processes and successive tests therefore never share
    // keyring entries.
    static std::atomic<int> counter{0};
    m_scope = fmt::format("cli-e2e-{}-{}-{}", getpid(), counter++, m_dir.filename().string());
  }

  void TearDown() override {
    // Errors are ignored. Keyring entries are not touched here; ScopedEntries removes those.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  std::vector<std::string> env() const {
    // Tests that need XDG_CONFIG_HOME or QUORVEX_CONFIG add them through run_with.
    std::vector<std::string> entries{"HOME=" + m_home.string(), "QUORVEX_KEYRING_SCOPE=" + m_scope};
    if (const char* path = std::getenv("PATH")) {
      entries.push_back(std::string("PATH=") + path);
    }
    return entries;
  }

  RunResult run(const std::vector<std::string>& args) const { return run_cli(args, env()); }
  RunResult run_with(const std::vector<std::string>& args, const std::vector<std::string>& more_env,
                     std::string_view input = {}) const {
    std::vector<std::string> entries = env();
    // Extra entries go after the base ones.
    entries.insert(entries.end(), more_env.begin(), more_env.end());
    return run_cli(args, entries, QUORVEX_CLI_PATH, input);
  }

  fs::path config_file(std::string_view text) const {
    // The path is always the same, so each call overwrites the previous file. The loop in
    // UnparsableConfigStopsBeforeConnecting relies on this.
    const fs::path path = m_dir / "config.toml";
    write_text_file(path, text);
    return path;
  }

  fs::path m_dir;
  fs::path m_home;
  std::string m_scope;
};

// Texts that HelpDescribesEveryCommand expects in the top-level help, one per command checked.
constexpr std::string_view k_command_help[] = {
    "Connect and show account status",
    "Connect and show open positions",
    "Connect and show pending orders",
    "Show accounts",
    "Probe trade journal and trade history endpoints (dumps raw JSON)",
    "Connect and follow the account live in a full-screen view",
};

// Only the default file gets the advice to copy the example there: a file that -c or
// QUORVEX_CONFIG names is more likely mistyped.
TEST_F(CliRun, MissingConfigSaysWhereItLooked) {
  const std::string named = (m_dir / "absent.toml").string();
  const std::string default_path = (m_home / ".config" / "quorvex" / "config.toml").string();
  // With XDG_CONFIG_HOME set, the default file is looked for under it; otherwise it is looked for
  // under HOME/.config.
  const std::string xdg_path = (m_dir / "xdg" / "quorvex" / "config.toml").string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string error;
  };
  // The first three name the file with -c, with --config after the subcommand, and through
  // QUORVEX_CONFIG, and get the bare message. The last two use the default location and add the
  // copy advice.
  const Case cases[] = {
      {{"-c", named, "status"}, {}, "Config file not found: " + named},
      {{"accounts", "--config", named}, {}, "Config file not found: " + named},
      {{"positions"}, {"QUORVEX_CONFIG=" + named}, "Config file not found: " + named},
      {{"positions"},
       {},
       fmt::format("Config file not found: {}. Copy config.example.toml to {}", default_path,
                   default_path)},
      {{"orders"},
       {"XDG_CONFIG_HOME=" + (m_dir / "xdg").string()},
       fmt::format("Config file not found: {}. Copy config.example.toml to {}", xdg_path,
                   xdg_path)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", fmt::join(c.args, " "), fmt::join(c.env, " ")));
    const RunResult r = run_with(c.args, c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The whole of stderr is this single line: no progress line appears, so nothing was attempted
    // after the load failed.
    EXPECT_EQ(r.err, fmt::format("Error loading config: config error: {}\n", c.error));
  }
}

// -c wins over QUORVEX_CONFIG, which wins over the default file under XDG_CONFIG_HOME: the
// "Connecting to" line shows which file was read.
TEST_F(CliRun, ConfigIsReadFromTheFileTheUserNamed) {
  // Each file points base_url at a different port, so the "Connecting to" line tells which file
  // was read. Nothing listens there, so every run fails with exit code 1.
  const auto file_for = [&](const fs::path& path, int port) {
    write_text_file(path, fmt::format("[broker]\nbase_url = \"http://127.0.0.1:{}\"\n", port));
    return path.string();
  };
  const std::string named = file_for(m_dir / "named.toml", 1);
  const std::string from_env = file_for(m_dir / "env.toml", 2);
  file_for(m_dir / "xdg" / "quorvex" / "config.toml", 3);
  const std::vector<std::string> xdg{"XDG_CONFIG_HOME=" + (m_dir / "xdg").string()};
  std::vector<std::string> both = xdg;
  both.push_back("QUORVEX_CONFIG=" + from_env);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int port;
  };
  // -c over both others, QUORVEX_CONFIG over the XDG file, and the XDG file alone.
  const Case cases[] = {
      {{"-c", named, "status"}, both, 1},
      {{"status"}, both, 2},
      {{"status"}, xdg, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const RunResult r = run_with(c.args, c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with(fmt::format("Connecting to http://127.0.0.1:{}...\n", c.port)))
        << r.err;
  }
}

// Installed into a prefix, the program names the example configuration installed beside it.
TEST_F(CliRun, MissingDefaultConfigNamesTheInstalledExample) {
  const fs::path prefix = m_dir / "prefix";
  fs::create_directories(prefix / "bin");
  // The program runs from this copy rather than QUORVEX_CLI_PATH, so it looks for the example
  // under this prefix.
  fs::copy_file(QUORVEX_CLI_PATH, prefix / "bin" / "quorvex-cli");
  const fs::path example = prefix / "share" / "doc" / "quorvex-cli" / "config.example.toml";
  write_text_file(example, "# example\n");
  const std::string path = (m_home / ".config" / "quorvex" / "config.toml").string();
  const RunResult r = run_cli({"status"}, env(), (prefix / "bin" / "quorvex-cli").string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, fmt::format("Error loading config: config error: Config file not found: {}. "
                               "Copy config.example.toml to {} (the example is installed as {})\n",
                               path, path, example.string()));
}

// Keys the configuration does not define are named once, before anything else, with the key that
// was probably meant; the run goes on without them.
TEST_F(CliRun, UnknownConfigKeysAreNamedWithTheNearestKnownOne) {
  const fs::path path = config_file(
      "[broker]\nbroker_typ = \"ibkr\"\nbase_url = \"http://127.0.0.1:1\"\n[acount]\n"
      "id = \"A\"\n");
  const RunResult r = run({"-c", path.string(), "status"});
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> lines = lines_of(r.err);
  // Two warnings, the progress line, then the failure; nothing in between.
  ASSERT_EQ(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines[0], fmt::format("{}: unknown key `broker.broker_typ` at line 2 is ignored; did "
                                  "you mean `broker.broker_type`?",
                                  path.string()));
  EXPECT_EQ(lines[1], fmt::format("{}: unknown table `acount` at line 4 is ignored; did you mean "
                                  "`account`?",
                                  path.string()));
  EXPECT_EQ(lines[2], "Connecting to http://127.0.0.1:1...");
  EXPECT_TRUE(lines[3].starts_with("Connection failed: ")) << lines[3];
}

TEST_F(CliRun, UnparsableConfigStopsBeforeConnecting) {
  // Each file fails while it is read: one by syntax, one by a missing base_url, one by a broker
  // type the case-sensitive check does not know.
  const std::string_view bad_files[] = {
      "[broker\nbase_url = \"http://127.0.0.1:1\"\n",          // syntax
      "[broker]\nbroker_type = \"dxtrade\"\n",                 // no base_url
      "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"x\"\n",  // unknown broker type
  };
  for (std::string_view text : bad_files) {
    SCOPED_TRACE(text);
    const fs::path path = config_file(text);
    const RunResult r = run({"-c", path.string(), "status"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = lines_of(r.err);
    // One line only: no warning and no progress line, so no connection was tried.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(lines[0].starts_with(
        fmt::format("Error loading config: config error: Failed to parse {}: ", path.string())))
        << lines[0];
  }
}

TEST_F(CliRun, UsageErrorsExitWithTwo) {
  const std::string config = config_file("[broker]\nbase_url = \"http://127.0.0.1:1\"\n").string();
  // No subcommand, only -c, an unknown command, an unknown option before and after the command,
  // extra arguments, -c without a value, and help for an unknown command.
  const std::vector<std::string> cases[] = {
      {},
      {"-c", config},
      {"frobnicate"},
      {"--bogus", "status"},
      {"status", "--bogus"},
      {"status", "watch"},
      {"status", "extra"},
      {"status", "-c"},
      {"help", "frobnicate"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(fmt::format("args: {}", args.empty() ? "(none)" : args.front()));
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    // A usage error stops before any connection is tried.
    EXPECT_EQ(r.err.find("Connecting"), std::string::npos);
  }
  // The first two cases both lack a subcommand and get the same message.
  for (const std::vector<std::string>& args : {cases[0], cases[1]}) {
    EXPECT_NE(run(args).err.find("a subcommand is required but one was not provided"),
              std::string::npos);
  }
}

// A mistyped command, --json where it has no place, and watch without a terminal (the runs here
// write into pipes; watch refuses before it reads the configuration): each is a usage error that
// says what is wrong in its first line.
TEST_F(CliRun, UsageErrorsSayWhatIsWrong) {
  const std::string config = config_file("[broker]\nbase_url = \"http://127.0.0.1:1\"\n").string();
  constexpr std::string_view k_commands =
      "the commands are status, positions, orders, accounts, quote, search, instrument, order, "
      "cancel, close, locate, probe-history, watch, login, logout, help";
  // Refused whether --json comes before or after probe-history.
  const std::string no_json = "error: --json: probe-history writes JSON already; leave --json out";
  const std::string no_terminal =
      "error: watch needs a terminal; use the reports or --json for scripts";
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"statsu"},
       fmt::format("error: \"statsu\" is not a command; {}. Did you mean \"status\"?", k_commands)},
      {{"--json", "-c", config, "postions"},
       fmt::format("error: \"postions\" is not a command; {}. Did you mean \"positions\"?",
                   k_commands)},
      {{"-c", config, "frobnicate"},
       fmt::format("error: \"frobnicate\" is not a command; {}", k_commands)},
      {{"--json", "-c", config, "probe-history"}, no_json},
      {{"-c", config, "probe-history", "--json"}, no_json},
      {{"-c", config, "watch"}, no_terminal},
      {{"--json", "-c", config, "watch"}, no_terminal},
      {{"watch", "-c", "absent.toml"}, no_terminal},
      {{"--jsno", "-c", config, "orders"},
       "error: \"--jsno\" is not an option. Did you mean \"--json\"?"},
      {{"-c", config, "orders", "--config", config},
       "error: -c/--config is given more than once; give it once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // The exact stderr: the first line, then the pointer to --help.
    EXPECT_EQ(r.err, c.first_line + "\nRun with --help for more information.\n");
  }
}

TEST_F(CliRun, VersionNamesProgramPackageAndCommit) {
  for (std::string_view flag : {"-V", "--version"}) {
    SCOPED_TRACE(flag);
    const RunResult r = run({std::string(flag)});
    EXPECT_EQ(r.exit_code, 0);
    // The name, the version and eight lowercase hex digits in parentheses, on one line.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("quorvex-cli 0\\.9\\.133 \\([0-9a-f]{8}\\)\n")))
        << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliRun, HelpDescribesEveryCommand) {
  // The three spellings of top-level help all print to stdout and exit with 0.
  const std::vector<std::string> cases[] = {{"--help"}, {"-h"}, {"help"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    for (std::string_view text :
         {std::string_view("Quorvex Trader CLI"), std::string_view("Path to config file"),
          std::string_view("CONFIG"), std::string_view("probe-history"),
          std::string_view("--json")}) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    for (std::string_view text : k_command_help) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help", "orders"}, std::vector<std::string>{"orders", "--help"}}) {
    SCOPED_TRACE(args.front());
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Connect and show pending orders"), std::string::npos) << r.out;
    // Help for one command names that command and no other.
    EXPECT_EQ(r.out.find("Connect and show open positions"), std::string::npos) << r.out;
    // With the options every command takes.
    const std::size_t global = r.out.find("Global options:");
    ASSERT_NE(global, std::string::npos) << r.out;
    for (std::string_view option : {"-c,--config CONFIG", "--json", "-q,--quiet"}) {
      // The search starts at the heading, so these options must be listed under it and not merely
      // somewhere earlier.
      EXPECT_NE(r.out.find(option, global), std::string::npos) << option;
    }
  }
}

// Nothing listens on ports 1 and 2 of the loopback, so every connect fails quickly.
TEST_F(CliRun, ConnectFailureIsReportedAfterProgressLine) {
  struct Case {
    std::string_view config;
    std::string_view base_url;
  };
  // The progress line repeats base_url verbatim, path and trailing slash included. The third
  // configuration uses https and a gateway address on port 2.
  const Case brokers[] = {
      {"[broker]\nbase_url = \"http://127.0.0.1:1\"\n", "http://127.0.0.1:1"},
      {"[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"http://127.0.0.1:1/trade/\"\n",
       "http://127.0.0.1:1/trade/"},
      {"[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://127.0.0.1:2/portal\"\n"
       "gateway_address = \"127.0.0.1:2\"\nclient_id = 7\n",
       "https://127.0.0.1:2/portal"},
  };
  const std::string_view commands[] = {"status", "positions", "orders", "accounts",
                                       "probe-history"};
  for (const Case& broker : brokers) {
    const fs::path path = config_file(broker.config);
    for (std::string_view command : commands) {
      SCOPED_TRACE(fmt::format("{} {}", broker.base_url, command));
      const RunResult r = run({"-c", path.string(), std::string(command)});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      const std::vector<std::string> lines = lines_of(r.err);
      // Other lines may come between the first and the last; only those two are checked.
      ASSERT_GE(lines.size(), 2u) << r.err;
      EXPECT_EQ(lines.front(), fmt::format("Connecting to {}...", broker.base_url));
      EXPECT_TRUE(lines.back().starts_with("Connection failed: ")) << lines.back();
      // The failure line must carry a reason after the prefix.
      EXPECT_GT(lines.back().size(), std::string_view("Connection failed: ").size());

      // Quiet, the progress lines are left out and the error stays.
      const RunResult quiet = run({"-q", "-c", path.string(), std::string(command)});
      EXPECT_EQ(quiet.exit_code, 1);
      // Under -q, stderr is the failure line alone.
      EXPECT_EQ(quiet.err, lines.back() + "\n");
    }
  }
}

// Removes the scoped entries however the test ends.
class ScopedEntries {
 public:
  // Holds a reference: the store must outlive this object.
  explicit ScopedEntries(quorvex::CredentialStore& store) : m_store(store) {}
  ScopedEntries(const ScopedEntries&) = delete;
  ScopedEntries& operator=(const ScopedEntries&) = delete;
  ~ScopedEntries() {
    // A failed removal is ignored, and a lookup that fails skips the entry.
    for (std::string_view name : {"username", "password"}) {
      if (auto entry = m_store.entry(quorvex::k_keyring_service, name)) {
        (void)(*entry)->remove();  // may never have been written
      }
    }
  }

 private:
  quorvex::CredentialStore& m_store;
};

TEST_F(CliRun, CredentialsMoveFromFileIntoScopedStore) {
  quorvex::KernelKeyring store(m_scope);
  {
    // A throwaway entry is written and removed first. If that cannot be done, the test is skipped
    // rather than failed.
    auto probe = store.entry(quorvex::k_keyring_service, "availability-probe");
    Result<void> written =
        probe ? (*probe)->set_password("probe") : Result<void>(std::unexpected(probe.error()));
    if (!written) {
      GTEST_SKIP() << "kernel keyring unavailable: " << written.error().display();
    }
    (void)(*probe)->remove();
  }
  // Created after the probe, so the entries are removed however the rest of the test ends.
  ScopedEntries cleanup(store);

  const std::string username = "e2e-trader";
  // The space and the quote check that the TOML escape \" is read back and stored as the plain
  // character.
  const std::string password = "e2e pa\"ss";
  const fs::path path = config_file(
      "# my settings\n"
      "[broker]\n"
      "base_url = \"http://127.0.0.1:1\"\n"
      "username = \"e2e-trader\"\n"
      "password = \"e2e pa\\\"ss\"\n");

  // The move is said once, the first time.
  const RunResult r = run({"-c", path.string(), "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with(fmt::format("Moved the credentials into the kernel keyring and rewrote {}\n"
                                    "Connecting to http://127.0.0.1:1...\n",
                                    path.string())))
      << r.err;
  // Part of the password never appears in the output.
  EXPECT_EQ(r.err.find("e2e pa"), std::string::npos) << "password shown: " << r.err;
  const RunResult again = run({"-c", path.string(), "status"});
  // The second run reads credentials from the keyring and prints no move message.
  EXPECT_TRUE(again.err.starts_with("Connecting to http://127.0.0.1:1...\n")) << again.err;

  const std::string rewritten = read_text_file(path);
  EXPECT_NE(rewritten.find("http://127.0.0.1:1"), std::string::npos) << rewritten;
  // The rewrite drops the credential keys, their values and the comment line, while base_url
  // stays.
  for (std::string_view gone : {"username", "password", "e2e-trader", "e2e pa", "# my settings"}) {
    EXPECT_EQ(rewritten.find(gone), std::string::npos) << gone << " in:\n" << rewritten;
  }

  struct Stored {
    std::string_view name;
    std::string value;
  };
  // The stored values equal the unescaped originals.
  for (const Stored& stored : {Stored{"username", username}, Stored{"password", password}}) {
    SCOPED_TRACE(stored.name);
    auto entry = store.entry(quorvex::k_keyring_service, stored.name);
    ASSERT_TRUE(entry) << entry.error().display();
    Result<std::string> secret = (*entry)->get_password();
    ASSERT_TRUE(secret) << secret.error().display();
    EXPECT_EQ(*secret, stored.value);
  }

  // logout removes both, and says whether there were any; a run after it points at login.
  RunResult out = run({"logout"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "Removed the stored user name and password from the kernel keyring.\n");
  EXPECT_EQ(out.err, "");
  for (std::string_view name : {"username", "password"}) {
    // After removal, get_password fails. The dereference assumes entry() itself still succeeds.
    EXPECT_FALSE((*store.entry(quorvex::k_keyring_service, name))->get_password()) << name;
  }
  // A second logout still succeeds and reports that nothing was stored.
  out = run({"logout"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "No user name or password was stored.\n");

  // With the file rewritten and the keyring emptied, the failure names the scoped entry and points
  // to login.
  const RunResult missing = run({"-c", path.string(), "status"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            fmt::format("Connecting to http://127.0.0.1:1...\n"
                        "Connection failed: config error: Failed to load username from keyring: "
                        "no keyring entry \"quorvex/{}:username\" for this user (kernel keyring "
                        "entries do not survive a reboot and expire after a few days unused). Run "
                        "`quorvex-cli login` to store the user name and password again.\n",
                        m_scope));
}

// With Interactive Brokers the login happens in TWS: login stores nothing and says so.
TEST_F(CliRun, LoginForInteractiveBrokersStoresNothing) {
  const fs::path path = config_file(
      "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"tws://x\"\ngateway_address = "
      "\"127.0.0.1:2\"\n");
  // The password is read from stdin. Even with a user name and password given, nothing is written
  // and the exit code is 0.
  const RunResult r =
      run_with({"-c", path.string(), "login", "--username", "ann", "--password-stdin"}, {}, "pw\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Interactive Brokers needs no user name or password here: the login happens in TWS or "
            "IB Gateway, which quorvex-cli connects to. Nothing was stored.\n");
  quorvex::KernelKeyring store(m_scope);
  // No ScopedEntries is needed here, since the expectation is that no entry was ever written.
  EXPECT_FALSE((*store.entry(quorvex::k_keyring_service, "username"))->get_password());
}

}  // namespace

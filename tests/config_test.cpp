/*
 * Exercises Config::load against TOML files written into a fresh temporary directory, with an
 * in-memory keyring as the credential store, and also checks default_config_path and
 * Config::to_toml. Each test writes text, calls load, and then compares one of three things: the
 * returned Config, the rendered error, or what load printed on standard error. Loading does more
 * than parse. When both username and password are present, it moves them into the keyring and
 * rewrites the file in a fixed key order, so several tests read the file back afterwards.
 * Table-driven tests reuse one path, while tests that watch the keyring or the rewrite build a new
 * directory for each case.
 */
#include "quorvex/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/memory_keyring.hpp"
#include "support/scoped_env.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::MemoryKeyring;

// Owns a unique directory under the system temporary path for the life of one test, and deletes it
// with all its contents on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorvex-config-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
    // handed over through data().
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Opening without an explicit mode truncates, so each call replaces the whole file; the table
// loops depend on this to reuse one path. Binary mode writes the bytes with no newline
// translation.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the file's exact bytes, so a rewrite can be compared byte for byte with the expected
// text.
std::string read_file(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// Smallest file that loads: only the required broker.base_url. It ends inside [broker] with a
// newline, so text appended after it lands in that table.
constexpr std::string_view k_minimal = "[broker]\nbase_url = \"https://demo.example.com\"\n";

// Every case compares whole Configs for equality, so any missing default, or any unknown key that
// altered state, fails the case.
TEST(ConfigLoad, FillsDefaultsAndIgnoresUnknownKeys) {
  TempDir dir;
  MemoryKeyring store;
  struct Case {
    std::string_view text;
    Config want;
  };
  // A default-constructed Config with only base_url set is what k_minimal must yield, so the
  // defaults come from Config's own initialisers.
  Config minimal;
  minimal.broker.base_url = "https://demo.example.com";
  Config no_hotkeys = minimal;
  // An explicit empty hotkeys array must give an empty list rather than the defaults; the default
  // list applies only when the key is absent.
  no_hotkeys.hotkeys.clear();
  Config full = minimal;
  full.broker.broker_type = BrokerType::Ibkr;
  full.broker.gateway_address = "127.0.0.1:4002";
  // The lowest 32-bit value, spelled this way because the literal 2147483648 does not fit in int.
  // The text's -2147483648 is therefore the accepted lower bound, and the failure test below
  // rejects 2147483648.
  full.broker.client_id = -2147483647 - 1;
  full.account = {.id = "ACC-1", .allow_live = true};
  // Zero is an accepted refresh period; the failure test rejects -1.
  full.tui = {.refresh_ms = 0, .debug_log = "/tmp/q.log"};
  // The TOML integer 3 becomes 3.0, so integers count as numbers here. The second hotkey omits
  // quantity and price_offset, which leaves both unset.
  full.hotkeys = {{"F1", "buy", 3.0, -0.5}, {"F2", "sell", std::nullopt, std::nullopt}};
  full.theme = "dark";
  const Case cases[] = {
      {k_minimal, minimal},
      {"[broker]\nbase_url = \"https://demo.example.com\"\n[tui]\ndebug_log = \"/tmp/q.log\"\n",
       [&] {
         // An immediately invoked lambda builds a variant of minimal inside the array initialiser.
         Config c = minimal;
         c.tui.debug_log = "/tmp/q.log";
         return c;
       }()},
      {"hotkeys = []\n[broker]\nbase_url = \"https://demo.example.com\"\n", no_hotkeys},
      {R"(theme = "dark"
port = 1
[broker]
broker_type = "ibkr"
base_url = "https://demo.example.com"
gateway_address = "127.0.0.1:4002"
client_id = -2147483648
port = 443
[account]
id = "ACC-1"
allow_live = true
extra = [1, 2]
[tui]
refresh_ms = 0
debug_log = "/tmp/q.log"
[misc]
x = 1
[[hotkeys]]
key = "F1"
action = "buy"
quantity = 3
price_offset = -0.5
note = "integers count as numbers"
[[hotkeys]]
key = "F2"
action = "sell"
)",
       full},
  };
  // SCOPED_TRACE tags each failure with the case's text, because every case writes to the same
  // file name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir.path() / "config.toml", c.text);
    auto config = Config::load((dir.path() / "config.toml").string(), store);
    // ASSERT before dereferencing, so a failed load prints its error instead of reading an empty
    // expected.
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(*config, c.want);
  }
}

TEST(ConfigLoad, ReadsTheExampleFile) {
  TempDir dir;
  MemoryKeyring store;
  // QUORVEX_EXAMPLE_CONFIG names the example file that ships with the program; the copy keeps the
  // original untouched.
  const fs::path example = QUORVEX_EXAMPLE_CONFIG;
  fs::copy_file(example, dir.path() / "config.toml");
  auto config = Config::load((dir.path() / "config.toml").string(), store);
  ASSERT_TRUE(config) << config.error().display();
  Config want;
  want.broker.base_url = "https://trader.example.com";
  // The example must decode to the defaults apart from base_url, so giving any other key a
  // non-default value there means changing this expectation.
  EXPECT_EQ(*config, want);
}

// Errors name the key by its dotted path, including the hotkey array index, and give the 1-based
// line of the offending value. Missing keys carry no line, and neither does the unknown broker
// type, which is matched case-sensitively, so "IBKR" is refused.
TEST(ConfigLoad, ReportsEachFailure) {
  TempDir dir;
  MemoryKeyring store;
  const std::string path = (dir.path() / "config.toml").string();
  struct Case {
    std::string_view text;
    // display() adds "config error: " in front of this whole message, as the comparison below
    // shows.
    std::string_view problem;  // after "Failed to parse {path}: "
  };
  const Case cases[] = {
      {"", "missing table `broker`"},
      {"broker = 1\n", "`broker` at line 1: expected a table, found an integer"},
      {"[broker]\n", "missing key `broker.base_url`"},
      {"[broker]\nbase_url = 5\n",
       "`broker.base_url` at line 2: expected a string, found an integer"},
      {"[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n",
       "`broker.broker_type`: unknown broker type \"IBKR\", expected \"dxtrade\" or \"ibkr\""},
      {"[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
       "`broker.client_id` at line 3: expected a 32-bit signed integer, found 2147483648"},
      {"[broker]\nbase_url = \"u\"\nclient_id = \"7\"\n",
       "`broker.client_id` at line 3: expected a 32-bit signed integer, found a string"},
      {"[broker]\nbase_url = \"u\"\nusername = 1\n",
       "`broker.username` at line 3: expected a string, found an integer"},
      {"account = \"x\"\n[broker]\nbase_url = \"u\"\n",
       "`account` at line 1: expected a table, found a string"},
      {"[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
       "`account.allow_live` at line 4: expected a boolean, found a string"},
      {"[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
       "`tui.refresh_ms` at line 4: expected a non-negative integer, found -1"},
      {"[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 1.5\n",
       "`tui.refresh_ms` at line 4: expected a non-negative integer, found a float"},
      {"theme = 1\n[broker]\nbase_url = \"u\"\n",
       "`theme` at line 1: expected a string, found an integer"},
      {"hotkeys = 1\n[broker]\nbase_url = \"u\"\n",
       "`hotkeys` at line 1: expected an array, found an integer"},
      {"hotkeys = [1]\n[broker]\nbase_url = \"u\"\n",
       "`hotkeys[0]` at line 1: expected a table, found an integer"},
      {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\n",
       "missing key `hotkeys[0].action`"},
      {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"buy\"\nquantity = "
       "\"1\"\n",
       "`hotkeys[0].quantity` at line 6: expected a number, found a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto config = Config::load(path, store);
    // ASSERT_FALSE comes first because error() may only be called on an expected that holds an
    // error.
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().display(),
              "config error: Failed to parse " + path + ": " + std::string(c.problem));
  }
}

// Duplicate keys, a repeated table header and an unclosed header are all caught by the TOML
// parser. Only the message prefix and the line of the fault are pinned, so the parser's own
// wording and column can change.
TEST(ConfigLoad, ReportsTomlSyntaxErrorsWithTheirPlace) {
  TempDir dir;
  MemoryKeyring store;
  const std::string path = (dir.path() / "config.toml").string();
  struct Case {
    std::string_view text;
    std::string_view place;
  };
  const Case cases[] = {
      {"[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n", " at line 3, column"},  // given twice
      {"[broker]\nbase_url = \"u\"\n[broker]\n", " at line 3, column"},
      {"[broker\n", " at line 1, column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto config = Config::load(path, store);
    ASSERT_FALSE(config);
    // message() lacks the "config error: " prefix that display() adds, hence the starts_with check
    // on the bare text.
    const std::string& message = config.error().message();
    EXPECT_TRUE(message.starts_with("Failed to parse " + path + ": ")) << message;
    EXPECT_NE(message.find(c.place), std::string::npos) << message;
  }
}

// Read failures compare whole Error values with Error::config, which pins both the kind and the
// exact message.
TEST(ConfigLoad, ReportsFilesItCannotRead) {
  TempDir dir;
  MemoryKeyring store;
  // The extra "nope" directory guarantees the file cannot exist.
  const std::string missing = (dir.path() / "nope" / "config.toml").string();
  const std::string folder = dir.path().string();
  const std::string binary = (dir.path() / "binary.toml").string();
  // A 0xFF byte can never occur in UTF-8, so this file reads but fails decoding.
  write_file(binary, "theme = \"\xff\"\n");
  struct Case {
    std::string path;
    std::string message;
  };
  // A named file that is missing gets no advice to copy the example there: the name is more
  // likely mistyped.
  const Case cases[] = {
      {missing, "Config file not found: " + missing},
      {"", "Config file not found: "},
      {folder, "Failed to read " + folder + ": Is a directory"},
      {binary, "Failed to read " + binary + ": the file is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto config = Config::load(c.path, store);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), Error::config(c.message));
  }
}

// XDG_CONFIG_HOME wins when it is set to an absolute path. Otherwise HOME plus .config is used. A
// trailing slash on either does not double up. A HOME that is not valid UTF-8 counts as unusable,
// as does an unset HOME with no usable XDG value.
TEST(DefaultConfigPath, JoinsXdgConfigHomeOrHome) {
  struct Case {
    const char* home;
    const char* xdg;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/home/ann", nullptr, "/home/ann/.config/quorvex/config.toml"},
      {"/home/ann/", nullptr, "/home/ann/.config/quorvex/config.toml"},
      {"/home/ann", "/srv/ann-config", "/srv/ann-config/quorvex/config.toml"},
      {nullptr, "/srv/ann-config/", "/srv/ann-config/quorvex/config.toml"},
      // Empty and relative values are not valid base directories: HOME decides.
      {"/home/ann", "", "/home/ann/.config/quorvex/config.toml"},
      {"/home/ann", "relative/config", "/home/ann/.config/quorvex/config.toml"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative", std::nullopt},
      {"/home/\xff", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // The label spells out unset variables, since a null pointer cannot be streamed as a string.
    SCOPED_TRACE(::testing::Message()
                 << (c.home ? c.home : "unset") << " " << (c.xdg ? c.xdg : "unset"));
    // Both objects live for one iteration only, so each case sets or clears the two variables
    // afresh; a null value is the unset case.
    support::ScopedEnv home("HOME", c.home);
    support::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    auto path = default_config_path();
    if (c.path) {
      EXPECT_EQ(path, *c.path);
    } else {
      EXPECT_EQ(path, std::unexpected(Error::config("Cannot determine home directory")));
      MemoryKeyring store;
      // With no path given, load resolves the default path itself, and its failure passes through
      // with the same message.
      EXPECT_EQ(Config::load(std::nullopt, store).error().message(),
                "Cannot determine home directory");
    }
  }
}

// Only a load that fell back to the default path advises copying the example, and the advice names
// that resolved path twice.
TEST(ConfigLoad, MissingDefaultFileAdvisesCopyingTheExample) {
  TempDir dir;
  MemoryKeyring store;
  support::ScopedEnv home("HOME", dir.path().c_str());
  // XDG_CONFIG_HOME is cleared so HOME alone decides the path.
  support::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const std::string path = (dir.path() / ".config" / "quorvex" / "config.toml").string();
  const std::string advice =
      fmt::format("Config file not found: {}. Copy config.example.toml to {}", path, path);
  EXPECT_EQ(Config::load(std::nullopt, store).error(), Error::config(advice));
  // The optional third argument names where the example is installed, and it is appended to the
  // advice in parentheses.
  EXPECT_EQ(
      Config::load(std::nullopt, store, "/opt/q/share/doc/quorvex-cli/config.example.toml").error(),
      Error::config(advice + " (the example is installed as "
                             "/opt/q/share/doc/quorvex-cli/config.example.toml)"));
}

// A key or table that the configuration does not define changes nothing but is named once on
// standard error, with the known key it was probably meant to be.
TEST(ConfigLoad, NamesUnknownKeysWithTheNearestKnownOne) {
  TempDir dir;
  MemoryKeyring store;
  const std::string path = (dir.path() / "config.toml").string();
  // Warnings appear once per unknown key, in file order, each prefixed by the path. A suggestion
  // appears only for some names: broker.port and tui.refresh get none, and hotkey suggestions keep
  // the array index.
  struct Case {
    std::string_view text;
    bool loads;
    std::vector<std::string> lines;  // after "{path}: "
  };
  const Case cases[] = {
      {"[broker]\nbroker_typ = \"ibkr\"\nbase_url = \"u\"\n",
       true,
       {"unknown key `broker.broker_typ` at line 2 is ignored; did you mean "
        "`broker.broker_type`?"}},
      {"them = \"dark\"\n[broker]\nbase_url = \"u\"\nport = 1\n[acount]\nid = \"A\"\n"
       "[tui]\nrefresh = 5\n[[hotkeys]]\nkey = \"F1\"\naction = \"buy\"\nquantty = 1\n",
       true,
       {"unknown key `them` at line 1 is ignored; did you mean `theme`?",
        "unknown key `broker.port` at line 4 is ignored",
        "unknown table `acount` at line 5 is ignored; did you mean `account`?",
        "unknown key `tui.refresh` at line 8 is ignored",
        "unknown key `hotkeys[0].quantty` at line 12 is ignored; did you mean "
        "`hotkeys[0].quantity`?"}},
      // Named even when reading fails: the misspelt table is why `broker` is missing.
      {"[brokers]\nbase_url = \"u\"\n",
       false,
       {"unknown table `brokers` at line 1 is ignored; did you mean `broker`?"}},
      {k_minimal, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    ::testing::internal::CaptureStderr();
    auto config = Config::load(path, store);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Unknown keys never decide success on their own; the third case fails only because the broker
    // table is missing.
    EXPECT_EQ(config.has_value(), c.loads);
    std::string want;
    for (const std::string& line : c.lines) {
      // An empty lines list builds an empty want, so a clean file must print nothing.
      want += fmt::format("{}: {}\n", path, line);
    }
    EXPECT_EQ(err, want);
  }
}

// Credentials move only when both are non-empty. One non-empty and one empty or absent prints the
// explanation. Both empty count as not given and print nothing. Whatever happens, the returned
// Config never carries them.
TEST(ConfigLoad, MovesCredentialsOnlyWhenBothAreGiven) {
  struct Case {
    std::string_view lines;
    bool moved;
    bool half_given;  // one of the two, which is said on standard error
  };
  const Case cases[] = {
      {"username = \"ann\"\npassword = \"pw\"\n", true, false},
      {"username = \"ann\"\n", false, true},
      {"password = \"pw\"\n", false, true},
      {"username = \"\"\npassword = \"pw\"\n", false, true},
      {"username = \"ann\"\npassword = \"\"\n", false, true},
      {"username = \"\"\npassword = \"\"\n", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // A new directory and keyring per case, because a move rewrites the file and fills the store.
    TempDir dir;
    MemoryKeyring store;
    const fs::path path = dir.path() / "config.toml";
    // Appending after k_minimal places these lines in [broker].
    const std::string text = std::string(k_minimal) + std::string(c.lines);
    write_file(path, text);

    ::testing::internal::CaptureStderr();
    auto config = Config::load(path.string(), store);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config) << config.error().display();
    std::string want_err;
    if (c.moved) {
      want_err = fmt::format("Moved the credentials into the kernel keyring and rewrote {}\n",
                             path.string());
    } else if (c.half_given) {
      want_err = fmt::format(
          "The credentials in {} stay there: [broker] needs both username and password to move "
          "them into the keyring. `quorvex-cli login` stores them without the file.\n",
          path.string());
    }
    EXPECT_EQ(err, want_err);
    EXPECT_EQ(config->broker.username, std::nullopt);
    EXPECT_EQ(config->broker.password, std::nullopt);
    if (c.moved) {
      using Secrets = decltype(store.secrets);
      EXPECT_EQ(store.secrets,
                (Secrets{{{"quorvex", "password"}, "pw"}, {{"quorvex", "username"}, "ann"}}));
      // Searching for the values rather than the key names shows the secrets themselves left the
      // file.
      EXPECT_EQ(read_file(path).find("ann"), std::string::npos);
      EXPECT_EQ(read_file(path).find("pw"), std::string::npos);
    } else {
      EXPECT_TRUE(store.secrets.empty());
      // When nothing moves, the file stays byte-identical.
      EXPECT_EQ(read_file(path), text);
    }
  }
}

// The store is asked for the username before the password, and a failure stops the move without
// undoing earlier steps. If the password fails, the username already saved stays in the store. The
// file is never rewritten, yet load still succeeds and drops both fields from the Config.
TEST(ConfigLoad, FailingStoreLeavesTheFileAlone) {
  struct Case {
    // The failing sets make MemoryKeyring refuse to open (entries) or to store (writes) the named
    // secret, as the reason texts show.
    std::set<std::string, std::less<>> failing_entries;
    std::set<std::string, std::less<>> failing_writes;
    bool username_kept;
    std::string_view reason;
  };
  const Case cases[] = {
      {{"username"}, {}, false, "Failed to save username to keyring: no entry for username"},
      {{}, {"username"}, false, "Failed to save username to keyring: cannot store username"},
      {{"password"}, {}, true, "Failed to save password to keyring: no entry for password"},
      {{}, {"password"}, true, "Failed to save password to keyring: cannot store password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.failing_entries.size() << c.username_kept);
    TempDir dir;
    MemoryKeyring store;
    store.failing_entries = c.failing_entries;
    store.failing_writes = c.failing_writes;
    const fs::path path = dir.path() / "config.toml";
    const std::string text =
        std::string(k_minimal) + "username = \"ann\"\npassword = \"pw\"\n# keep me\n";
    write_file(path, text);

    ::testing::internal::CaptureStderr();
    auto config = Config::load(path.string(), store);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config) << config.error().display();
    // The failure appears only as a line on standard error, not as a load error.
    EXPECT_EQ(err, fmt::format("Could not move the credentials into the keyring: {}\n", c.reason));
    EXPECT_EQ(config->broker.username, std::nullopt);
    EXPECT_EQ(config->broker.password, std::nullopt);
    // Even the comment survives, which shows the file was left as written.
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(store.secrets.size(), c.username_kept ? 1U : 0U);
    EXPECT_FALSE(store.secrets.contains({"quorvex", "password"}));
  }
}

TEST(ConfigLoad, RewritesTheFileInFixedOrderWithDefaults) {
  TempDir dir;
  MemoryKeyring store;
  const fs::path path = dir.path() / "config.toml";
  write_file(path, R"(# my settings
misc_key = 1
theme = "dark"

[broker]
base_url = "https://demo.example.com"
username = "ann"
password = "pw"
port = 443
client_id = 7
broker_type = "ibkr"
gateway_address = "127.0.0.1:4002"

[account]
id = "ACC-1"

[misc]
x = 1
)");
  // The rewrite drops comments, unknown keys and unknown tables. It writes theme, broker, account,
  // tui and hotkeys in that order, and spells out defaults such as allow_live false, refresh_ms
  // 100 and the six default hotkeys. Floats always carry a decimal point, and unset optional
  // values are left out.
  const std::string_view want = R"(theme = "dark"

[broker]
broker_type = "ibkr"
base_url = "https://demo.example.com"
gateway_address = "127.0.0.1:4002"
client_id = 7

[account]
id = "ACC-1"
allow_live = false

[tui]
refresh_ms = 100

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 1.0

[[hotkeys]]
key = "Shift+@"
action = "limit_buy"
quantity = 2.0

[[hotkeys]]
key = "Alt+1"
action = "limit_sell"
quantity = 1.0
price_offset = 0.05

[[hotkeys]]
key = "Alt+2"
action = "limit_sell"
quantity = 2.0
price_offset = 0.05

[[hotkeys]]
key = "Shift+C"
action = "close_half"

[[hotkeys]]
key = "Shift+X"
action = "close_position"
)";
  auto first = Config::load(path.string(), store);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(read_file(path), want);

  // Clearing the store lets the check at the end prove that the second load, which finds no
  // credentials, stored nothing and left the file as it was.
  store.secrets.clear();
  auto second = Config::load(path.string(), store);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(path), want);
  EXPECT_TRUE(store.secrets.empty());
}

TEST(ConfigLoad, RewrittenFileReadsBackTheSame) {
  // Each text holds both credentials, so the first load rewrites the file. The cases cover
  // escapes, non-ASCII text, a literal string holding a backslash, the largest signed 64-bit
  // integer, a control character, 1e300, -0.0 and -inf. The first case shows an explicit empty
  // hotkeys array must survive the rewrite, or the defaults would return on the second read.
  const std::string_view cases[] = {
      "hotkeys = []\n[broker]\nbase_url = \"u\"\nusername = \"ann\"\npassword = \"pw\"\n",
      "theme = \"gr\u00fcn \\\"quoted\\\" \\\\ \\t tab\"\n"
      "[broker]\nbase_url = 'C:\\path'\nusername = \"ann\"\npassword = \"pw\"\n"
      "[tui]\nrefresh_ms = 9223372036854775807\ndebug_log = \"a\\u0001b\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"ann\"\npassword = \"pw\"\n"
      "[[hotkeys]]\nkey = \"k\"\naction = \"a\"\nquantity = 0.1\nprice_offset = 1e300\n"
      "[[hotkeys]]\nkey = \"k2\"\naction = \"a\"\nquantity = -0.0\nprice_offset = -inf\n",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    MemoryKeyring store;
    const fs::path path = dir.path() / "config.toml";
    write_file(path, text);

    auto first = Config::load(path.string(), store);
    ASSERT_TRUE(first) << first.error().display();
    const std::string rewritten = read_file(path);
    // No password in the output confirms the rewrite actually ran.
    ASSERT_EQ(rewritten.find("password"), std::string::npos) << rewritten;
    auto second = Config::load(path.string(), store);
    ASSERT_TRUE(second) << second.error().display() << "\n" << rewritten;
    EXPECT_EQ(*second, *first) << rewritten;
    EXPECT_EQ(read_file(path), rewritten);
  }
}

// The rewrite goes through a symbolic link to its target. The link stays a link, the target keeps
// its mode, and nothing else is left in the target's directory.
TEST(ConfigLoad, RewriteKeepsPermissionsAndSymlinks) {
  TempDir dir;
  MemoryKeyring store;
  fs::create_directory(dir.path() / "dotfiles");
  const fs::path real = dir.path() / "dotfiles" / "config.toml";
  const fs::path link = dir.path() / "config.toml";
  write_file(real, std::string(k_minimal) + "username = \"ann\"\npassword = \"pw\"\n");
  // Mode 0640 is set explicitly so that keeping it can be told apart from a freshly created file's
  // mode.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink(real, link);

  ASSERT_TRUE(Config::load(link.string(), store));

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real).find("password"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  // The 07777 mask keeps the permission and special bits and drops the file-type bits.
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

// TOML integers are signed 64-bit, so any refresh period above 9223372036854775807 cannot be
// written, and to_toml returns an error instead of output.
TEST(ConfigToToml, RefusesRefreshPeriodBeyondTomlIntegers) {
  Config config;
  config.broker.base_url = "u";
  config.tui.refresh_ms = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(config.to_toml(),
            std::unexpected(Error::config("Failed to serialize config: `tui.refresh_ms` "
                                          "18446744073709551615 is too large for a TOML integer")));
}

}  // namespace
}  // namespace quorvex

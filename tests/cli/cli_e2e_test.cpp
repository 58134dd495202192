// Runs the built quorvex-cli as a child process, in a scratch HOME and with its own credential
// store scope, so that neither the user's configuration nor their stored credentials are seen.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "keyring.hpp"

namespace {

namespace fs = std::filesystem;
using quorvex::Result;

struct RunResult {
  int exit_code = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

// Drains both pipes together so that a child filling one of them never blocks.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      ADD_FAILURE() << "poll failed: " << std::strerror(errno);
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

RunResult run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv_text{QUORVEX_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (std::string& entry : env_text) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  RunResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawn_error != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawn_error);
    return result;
  }
  read_both(out_pipe[0], err_pipe[0], result.out, result.err);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Each test gets a scratch HOME and a credential store scope nobody else uses.
class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = fmt::format("{}/quorvex-cli-e2e-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    m_dir = pattern;
    m_home = m_dir / "home";
    fs::create_directories(m_home);
    static std::atomic<int> counter{0};
    m_scope = fmt::format("cli-e2e-{}-{}-{}", getpid(), counter++, m_dir.filename().string());
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  std::vector<std::string> env() const {
    std::vector<std::string> entries{"HOME=" + m_home.string(), "QUORVEX_KEYRING_SCOPE=" + m_scope};
    if (const char* path = std::getenv("PATH")) {
      entries.push_back(std::string("PATH=") + path);
    }
    return entries;
  }

  RunResult run(const std::vector<std::string>& args) const { return run_cli(args, env()); }

  fs::path config_file(std::string_view text) const {
    const fs::path path = m_dir / "config.toml";
    write_file(path, text);
    return path;
  }

  fs::path m_dir;
  fs::path m_home;
  std::string m_scope;
};

constexpr std::string_view k_command_help[] = {
    "Connect and show account status",
    "Connect and show open positions",
    "Connect and show pending orders",
    "Show accounts",
    "Probe trade journal and trade history endpoints (dumps raw JSON)",
    "Connect and follow the account live in a full-screen view",
};

TEST_F(CliRun, MissingConfigNamesThePathTwice) {
  const std::string explicit_path = (m_dir / "absent.toml").string();
  const std::string default_path = (m_home / ".config" / "quorvex" / "config.toml").string();
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  const Case cases[] = {
      {{"-c", explicit_path, "status"}, explicit_path},
      {{"accounts", "--config", explicit_path}, explicit_path},
      {{"positions"}, default_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("Error loading config: config error: Config file not found: {}. "
                                 "Copy config.example.toml to {}\n",
                                 c.path, c.path));
  }
}

TEST_F(CliRun, UnparsableConfigStopsBeforeConnecting) {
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
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(lines[0].starts_with(
        fmt::format("Error loading config: config error: Failed to parse {}: ", path.string())))
        << lines[0];
  }
}

TEST_F(CliRun, UsageErrorsExitWithTwo) {
  const std::string config = config_file("[broker]\nbase_url = \"http://127.0.0.1:1\"\n").string();
  const std::vector<std::string> cases[] = {
      {},
      {"-c", config},
      {"frobnicate"},
      {"--bogus", "status"},
      {"status", "--bogus"},
      {"status", "orders"},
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
    EXPECT_EQ(r.err.find("Connecting"), std::string::npos);
  }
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
      "the commands are status, positions, orders, accounts, probe-history, watch, help";
  const std::string no_json = "error: --json: probe-history writes JSON already; leave --json out";
  const std::string no_terminal =
      "error: watch needs a terminal; use the reports or --json for scripts";
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"statsu"},
       fmt::format("error: \"statsu\" is not a command; {}. Did you mean \"status\"?", k_commands)},
      {{"--json", "-c", config, "order"},
       fmt::format("error: \"order\" is not a command; {}. Did you mean \"orders\"?", k_commands)},
      {{"-c", config, "frobnicate"},
       fmt::format("error: \"frobnicate\" is not a command; {}", k_commands)},
      {{"--json", "-c", config, "probe-history"}, no_json},
      {{"-c", config, "probe-history", "--json"}, no_json},
      {{"-c", config, "watch"}, no_terminal},
      {{"--json", "-c", config, "watch"}, no_terminal},
      {{"watch", "-c", "absent.toml"}, no_terminal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.first_line + "\nRun with --help for more information.\n");
  }
}

TEST_F(CliRun, VersionNamesPackageAndCommit) {
  for (std::string_view flag : {"-V", "--version"}) {
    SCOPED_TRACE(flag);
    const RunResult r = run({std::string(flag)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("0\\.9\\.133 \\([0-9a-f]{8}\\)\n"))) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliRun, HelpDescribesEveryCommand) {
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
    EXPECT_EQ(r.out.find("Connect and show open positions"), std::string::npos) << r.out;
  }
}

// Nothing listens on ports 1 and 2 of the loopback, so every connect fails quickly.
TEST_F(CliRun, ConnectFailureIsReportedAfterProgressLine) {
  struct Case {
    std::string_view config;
    std::string_view base_url;
  };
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
      ASSERT_GE(lines.size(), 2u) << r.err;
      EXPECT_EQ(lines.front(), fmt::format("Connecting to {}...", broker.base_url));
      EXPECT_TRUE(lines.back().starts_with("Connection failed: ")) << lines.back();
      EXPECT_GT(lines.back().size(), std::string_view("Connection failed: ").size());
    }
  }
}

// Removes the scoped entries however the test ends.
class ScopedEntries {
 public:
  explicit ScopedEntries(quorvex::CredentialStore& store) : m_store(store) {}
  ScopedEntries(const ScopedEntries&) = delete;
  ScopedEntries& operator=(const ScopedEntries&) = delete;
  ~ScopedEntries() {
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
    auto probe = store.entry(quorvex::k_keyring_service, "availability-probe");
    Result<void> written =
        probe ? (*probe)->set_password("probe") : Result<void>(std::unexpected(probe.error()));
    if (!written) {
      GTEST_SKIP() << "kernel keyring unavailable: " << written.error().display();
    }
    (void)(*probe)->remove();
  }
  ScopedEntries cleanup(store);

  const std::string username = "e2e-trader";
  const std::string password = "e2e pa\"ss";
  const fs::path path = config_file(
      "# my settings\n"
      "[broker]\n"
      "base_url = \"http://127.0.0.1:1\"\n"
      "username = \"e2e-trader\"\n"
      "password = \"e2e pa\\\"ss\"\n");

  const RunResult r = run({"-c", path.string(), "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Connecting to http://127.0.0.1:1...\n")) << r.err;
  EXPECT_EQ(r.err.find("e2e pa"), std::string::npos) << "password shown: " << r.err;

  const std::string rewritten = read_file(path);
  EXPECT_NE(rewritten.find("http://127.0.0.1:1"), std::string::npos) << rewritten;
  for (std::string_view gone : {"username", "password", "e2e-trader", "e2e pa", "# my settings"}) {
    EXPECT_EQ(rewritten.find(gone), std::string::npos) << gone << " in:\n" << rewritten;
  }

  struct Stored {
    std::string_view name;
    std::string value;
  };
  for (const Stored& stored : {Stored{"username", username}, Stored{"password", password}}) {
    SCOPED_TRACE(stored.name);
    auto entry = store.entry(quorvex::k_keyring_service, stored.name);
    ASSERT_TRUE(entry) << entry.error().display();
    Result<std::string> secret = (*entry)->get_password();
    ASSERT_TRUE(secret) << secret.error().display();
    EXPECT_EQ(*secret, stored.value);
  }
}

}  // namespace

// `watch` as a user sees it: the built quorvex-cli in a pseudo-terminal, read through a headless
// terminal emulator, against both simulators (their demo scenarios). The simulators push an
// update on SIGUSR1 and end the stream on SIGUSR2.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/pty_session.hpp"
#include "e2e/scoped_credentials.hpp"

namespace quorvex::e2e {
namespace {

using std::chrono::milliseconds;

constexpr int k_refresh_ms = 200;
// What a screen must show once an update was pushed: one refresh period, and room for a loaded
// machine.
constexpr milliseconds k_update_limit{10'000};

Json read_json(const fs::path& path) { return Json::parse(read_text_file(path)); }

struct BrokerCase {
  const char* name;
  const char* account;       // what the header shows of the account
  const char* pushed_row;    // the start of the orders row that the SIGUSR1 update changes
  const char* pushed_text;   // what that row then shows
  const char* orders_title;  // the orders pane before the update
};

void PrintTo(const BrokerCase& c, std::ostream* out) { *out << c.name; }

const BrokerCase k_brokers[] = {
    {"dxtrade", "10001 (DEMO-10001)", " NVDA ", "77.0", "Orders (3)"},
    {"ibkr", "DU1234567 (DU1234567)", " AAPL ", "FILLED", "Orders (3)"},
};

std::string broker_name(const ::testing::TestParamInfo<BrokerCase>& param) {
  return param.param.name;
}

class WatchE2e : public ::testing::TestWithParam<BrokerCase> {
 protected:
  void SetUp() override {
    QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
    ASSERT_FALSE(m_dir.path().empty());
    m_home = m_dir.path() / "home";
    fs::create_directories(m_home);
    m_credentials = std::make_unique<ScopedCredentials>(
        fmt::format("watch-{}-{}", getpid(), m_dir.path().filename().string()));
    const fs::path sim_dir = m_dir.path() / "sim";
    fs::create_directories(sim_dir);
    const bool dxtrade = std::string_view(GetParam().name) == "dxtrade";
    if (dxtrade) {
      if (Result<void> stored = m_credentials->store("username", "demo"); !stored) {
        GTEST_SKIP() << "kernel keyring unavailable: " << stored.error().display();
      }
      ASSERT_TRUE(m_credentials->store("password", "demo"));
      m_sim = std::make_unique<SimulatorProcess>(QUORVEX_SIM_PATH, sim_dir, dxtrade_scenario());
    } else {
      m_sim = std::make_unique<SimulatorProcess>(QUORVEX_TWS_SIM_PATH, sim_dir, tws_scenario());
    }
    ASSERT_TRUE(m_sim->started());
    const std::string broker =
        dxtrade ? fmt::format("broker_type = \"dxtrade\"\nbase_url = \"http://127.0.0.1:{}\"\n",
                              m_sim->port())
                : fmt::format(
                      "broker_type = \"ibkr\"\nbase_url = \"tws://sim\"\n"
                      "gateway_address = \"127.0.0.1:{}\"\n",
                      m_sim->port());
    m_config = m_dir.path() / "config.toml";
    write_text_file(m_config,
                    fmt::format("[broker]\n{}\n[tui]\nrefresh_ms = {}\n", broker, k_refresh_ms));
  }

  // The demo platform; SIGUSR1 pushes the account's orders with one more, a new NVDA order.
  static Json dxtrade_scenario() {
    Json scenario = read_json(QUORVEX_SIM_SCENARIOS "/demo.json");
    Json orders = scenario["accounts"][0]["orders"];
    Json added = orders[0];
    added["orderId"] = 500999;
    added["orderChainId"] = 500999;
    added["orderCode"] = "DX-500999";
    added["instruments"] = Json{{"NVDA", Json{{"id", 4242}, {"symbol", "NVDA"}}}};
    added["legs"][0]["instrument"] = "NVDA";
    added["legs"][0]["quantity"] = 77;
    added["legs"][0]["price"] = 131.25;
    added["quantity"] = 77;
    orders.push_back(added);
    scenario["onSignal"] = Json::array({Json{{"type", "ORDERS"}, {"body", orders}}});
    return scenario;
  }

  // The demo TWS without its timed changes; SIGUSR1 fills order 17.
  static Json tws_scenario() {
    Json scenario = read_json(QUORVEX_TWS_SIM_SCENARIOS "/demo.json");
    scenario.erase("schedule");
    scenario["onSignal"] = Json::array({Json{{"order", Json{{"orderId", 17},
                                                            {"status", "Filled"},
                                                            {"filled", "50"},
                                                            {"remaining", "0"},
                                                            {"avgFillPrice", "175.5"},
                                                            {"lastFillPrice", "175.5"}}}}});
    return scenario;
  }

  std::unique_ptr<PtySession> start_watch(std::vector<std::string> extra_env = {}) {
    PtyProgram program;
    program.argv = {QUORVEX_CLI_PATH, "-c", m_config.string(), "watch"};
    program.env = client_environment(
        {"HOME=" + m_home.string(), "QUORVEX_KEYRING_SCOPE=" + m_credentials->scope()});
    program.env.insert(program.env.end(), extra_env.begin(), extra_env.end());
    program.stderr_file = m_dir.path() / "watch.err";
    program.rows = 30;
    program.cols = 100;
    auto session = std::make_unique<PtySession>(std::move(program));
    EXPECT_TRUE(session->started());
    return session;
  }

  // Waits for the first screen: the account in the header, the orders pane filled.
  void expect_first_screen(PtySession& watch) {
    ASSERT_TRUE(watch.wait_for([&](const Screen& screen) {
      return screen.alternate && screen.contains(GetParam().account) &&
             screen.contains(GetParam().orders_title) && screen.contains("q quit");
    })) << watch.describe();
    EXPECT_FALSE(watch.screen().cursor_visible);
  }

  // Waits until the update pushed on SIGUSR1 shows in the orders table.
  bool wait_for_pushed_update(PtySession& watch) {
    return watch.wait_for(
        [&](const Screen& screen) {
          return std::any_of(screen.lines.begin(), screen.lines.end(),
                             [&](const std::string& line) {
                               return line.starts_with(GetParam().pushed_row) &&
                                      line.find(GetParam().pushed_text) != std::string::npos;
                             });
        },
        k_update_limit);
  }

  // After the user quit: the normal screen and the cursor are back.
  void expect_terminal_restored(PtySession& watch, int exit_code) {
    EXPECT_EQ(watch.wait_exit(), exit_code) << watch.describe();
    const Screen screen = watch.screen();
    EXPECT_FALSE(screen.alternate);
    EXPECT_TRUE(screen.cursor_visible);
  }

  std::string stderr_text() const { return read_text_file(m_dir.path() / "watch.err"); }

  TempDir m_dir;
  fs::path m_home;
  fs::path m_config;
  std::unique_ptr<ScopedCredentials> m_credentials;
  std::unique_ptr<SimulatorProcess> m_sim;
};

TEST_P(WatchE2e, FollowsTheAccountUntilTheUserQuits) {
  auto watch = start_watch();
  expect_first_screen(*watch);
  // The login's lines went to standard error before the screen opened.
  EXPECT_TRUE(stderr_text().starts_with("Connecting to ")) << stderr_text();

  m_sim->signal(SIGUSR1);
  EXPECT_TRUE(wait_for_pushed_update(*watch)) << watch->describe();

  // Narrower than the orders table: the columns on the right go, nothing wraps.
  ASSERT_TRUE(watch->resize(20, 50));
  EXPECT_TRUE(watch->wait_for([](const Screen& screen) {
    return screen.lines.size() == 20 && screen.contains(" Symbol     Side") &&
           !screen.contains("Status") && screen.lines.back().starts_with(" q quit");
  })) << watch->describe();

  ASSERT_TRUE(watch->send_keys("q"));
  expect_terminal_restored(*watch, 0);
}

TEST_P(WatchE2e, AnEndedStreamIsShownWithTheLastStateAndExitsWithOne) {
  auto watch = start_watch();
  expect_first_screen(*watch);
  m_sim->signal(SIGUSR2);
  EXPECT_TRUE(watch->wait_for(
      [](const Screen& screen) {
        return screen.lines.size() == 30 &&
               screen.lines.front().find("stream ended") != std::string::npos &&
               screen.contains("  stream ended");
      },
      std::chrono::seconds(40)))
      << watch->describe();
  EXPECT_TRUE(watch->screen().contains(GetParam().orders_title)) << watch->describe();
  ASSERT_TRUE(watch->send_keys("\x03"));  // Ctrl-C quits like q
  expect_terminal_restored(*watch, 1);
}

INSTANTIATE_TEST_SUITE_P(Brokers, WatchE2e, ::testing::ValuesIn(k_brokers), broker_name);

// Diagnostics while the screen is open never reach it: they go to the debug log, or wait for the
// screen to close.
class WatchDiagnosticsE2e : public WatchE2e {};

TEST_P(WatchDiagnosticsE2e, GoToTheDebugLogOrWaitForTheScreenToClose) {
  auto watch = start_watch({"QUORVEX_DEBUG=1"});
  expect_first_screen(*watch);
  m_sim->signal(SIGUSR1);
  ASSERT_TRUE(wait_for_pushed_update(*watch)) << watch->describe();
  ASSERT_TRUE(watch->send_keys("q"));
  expect_terminal_restored(*watch, 0);
  EXPECT_EQ(watch->output().find("[ws]"), std::string::npos);
  EXPECT_EQ(watch->output().find("[ibkr]"), std::string::npos);
  // Traces of the stream, written after the screen closed (DXtrade's stream thread traces every
  // message; the Interactive Brokers threads their updates).
  const std::string err = stderr_text();
  EXPECT_NE(err.find(GetParam().name == std::string_view("dxtrade") ? "ORDERS" : "[ibkr]"),
            std::string::npos)
      << err;
}

// The log is named from the home directory, and was readable by others before.
TEST_P(WatchDiagnosticsE2e, DebugLogIsAppendedWithOwnerOnlyAccess) {
  const fs::path log = m_home / "watch-debug.log";
  write_text_file(log, "earlier run\n");
  ASSERT_EQ(chmod(log.c_str(), 0644), 0);
  write_text_file(m_config, read_text_file(m_config) + "debug_log = \"~/watch-debug.log\"\n");
  auto watch = start_watch({"QUORVEX_DEBUG=1"});
  expect_first_screen(*watch);
  // From here on standard error gets nothing: the screen is open.
  const std::string err_before = stderr_text();
  m_sim->signal(SIGUSR1);
  ASSERT_TRUE(wait_for_pushed_update(*watch)) << watch->describe();
  ASSERT_TRUE(watch->send_keys("q"));
  expect_terminal_restored(*watch, 0);
  EXPECT_EQ(stderr_text(), err_before);
  struct stat info {};
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string written = read_text_file(log);
  EXPECT_TRUE(written.starts_with("earlier run\n")) << written;
  EXPECT_GT(written.size(), std::string_view("earlier run\n").size());
}

INSTANTIATE_TEST_SUITE_P(Brokers, WatchDiagnosticsE2e, ::testing::ValuesIn(k_brokers), broker_name);

// TWS refuses a second connection with a client id in use: watch takes the reports' id plus 1000,
// so that a report runs while it is open, and --client-id picks either.
class WatchBesideReportsE2e : public WatchE2e {};

TEST_P(WatchBesideReportsE2e, AReportRunsWhileWatchIsOpen) {
  auto watch = start_watch();
  expect_first_screen(*watch);
  EXPECT_NE(stderr_text().find(fmt::format("[ibkr] connecting to 127.0.0.1:{} with client_id=3001",
                                           m_sim->port())),
            std::string::npos)
      << stderr_text();

  const std::vector<std::string> env = client_environment(
      {"HOME=" + m_home.string(), "QUORVEX_KEYRING_SCOPE=" + m_credentials->scope()});
  const auto report = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"-c", m_config.string(), "status"});
    return run_program(QUORVEX_CLI_PATH, options, env, std::chrono::seconds(60));
  };
  const RunResult beside = report({});
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_NE(beside.err.find("with client_id=2001\n"), std::string::npos) << beside.err;
  EXPECT_TRUE(beside.out.starts_with("=== Account Status ===\n")) << beside.out;

  // The id watch holds, asked for on purpose: TWS refuses it.
  const RunResult taken = report({"--client-id", "3001"});
  EXPECT_EQ(taken.exit_code, 1);
  EXPECT_NE(taken.err.find("with client_id=3001\n"), std::string::npos) << taken.err;
  EXPECT_NE(taken.err.find("client id is already in use"), std::string::npos) << taken.err;

  // On a tiny terminal no row of a table fits: the titles say how many there are, and the header
  // ends in an ellipsis.
  ASSERT_TRUE(watch->resize(8, 25));
  EXPECT_TRUE(watch->wait_for([](const Screen& screen) {
    return screen.lines.size() == 8 && screen.contains("Positions 0 of 2") &&
           screen.lines.front().ends_with("…");
  })) << watch->describe();

  ASSERT_TRUE(watch->send_keys("q"));
  expect_terminal_restored(*watch, 0);
}

INSTANTIATE_TEST_SUITE_P(Ibkr, WatchBesideReportsE2e, ::testing::Values(k_brokers[1]), broker_name);

// On a terminal, --json with watch is refused for what it is: watch has no JSON form.
TEST(WatchUsageE2e, JsonOnATerminalSaysWatchHasNoJsonForm) {
  QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  PtyProgram program;
  program.argv = {QUORVEX_CLI_PATH, "--json", "watch"};
  program.env = client_environment({"HOME=" + dir.path().string()});
  program.stderr_file = dir.path() / "watch.err";
  PtySession watch(std::move(program));
  ASSERT_TRUE(watch.started());
  EXPECT_EQ(watch.wait_exit(), 2) << watch.describe();
  EXPECT_EQ(read_text_file(dir.path() / "watch.err"),
            "error: --json: watch has no JSON form: it is a full-screen view; for scripts use the "
            "reports with --json\nRun with --help for more information.\n");
}

// curses is opened by `watch` alone, before the screen is taken. When it cannot be, the run says
// which library and why, ends with 1, and leaves the terminal as it was. (With Interactive
// Brokers: a DXtrade login would stop at the HTTP library first.)
class WatchWithoutCursesE2e : public WatchE2e {};

TEST_P(WatchWithoutCursesE2e, SaysWhichLibraryIsMissingAndLeavesTheTerminalAlone) {
  auto watch = start_watch({"LD_LIBRARY_PATH=" QUORVEX_STAND_IN_LIBRARIES});
  EXPECT_EQ(watch->wait_exit(), 1) << watch->describe();
  EXPECT_FALSE(watch->screen().alternate);
  const std::string err = stderr_text();
  EXPECT_NE(err.find(fmt::format(
                "\nwatch cannot start: error while loading shared libraries: {}/libncursesw.so.",
                QUORVEX_STAND_IN_LIBRARIES)),
            std::string::npos)
      << err;
  EXPECT_TRUE(err.ends_with(": undefined symbol: newterm\n")) << err;
}

INSTANTIATE_TEST_SUITE_P(Brokers, WatchWithoutCursesE2e, ::testing::Values(k_brokers[1]),
                         broker_name);

}  // namespace
}  // namespace quorvex::e2e

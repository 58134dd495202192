// The question before an order, a cancel or a close, as a user at a terminal meets it: the built
// quorvex-cli in a pseudo-terminal read by a headless terminal emulator. Only a yes sends; the
// simulators' logs show what went out.

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/pty_session.hpp"
#include "e2e/scoped_credentials.hpp"

namespace quorvex::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

Json tws_scenario() {
  return Json::parse(R"({
    "managedAccounts": ["DU1234567", "U7654321"],
    "nextValidId": 100,
    "placeOrder": {"steps": [{"afterMs": 0, "status": "Submitted"}]}
  })");
}

struct Prompted {
  int exit_code = -1;
  Screen screen;
  std::string err;
  std::vector<CellRun> account_row;  // the cells of the line that names the account
};

// Runs quorvex-cli with `args` in a terminal, waits for the question and types `keys`.
Prompted answer(const fs::path& dir, const std::vector<std::string>& args, std::string_view keys,
                std::vector<std::string> env, std::string_view question) {
  // The arguments follow the program path, and HOME points at the home directory that SetUp
  // creates. Standard error goes to a file, so that it stays apart from what the terminal shows.
  PtyProgram program;
  program.argv = {QUORVEX_CLI_PATH};
  program.argv.insert(program.argv.end(), args.begin(), args.end());
  env.push_back("HOME=" + (dir / "home").string());
  program.env = client_environment(std::move(env));
  program.stderr_file = dir / "run.err";
  program.cols = 120;
  PtySession session(std::move(program));
  Prompted prompted;
  // If the program does not start or the question never shows, the test fails here. The result
  // keeps exit_code -1, so the caller's own checks fail as well.
  if (!session.started()) {
    ADD_FAILURE() << "not started";
    return prompted;
  }
  if (!session.wait_for_text(question)) {
    ADD_FAILURE() << session.describe();
    return prompted;
  }
  // The screen is read when the question appears and before any key is typed. The colors are kept
  // from the last row that starts with "Account:".
  const Screen asked = session.screen();
  for (int row = 0; row < static_cast<int>(asked.lines.size()); ++row) {
    if (asked.lines[static_cast<std::size_t>(row)].starts_with("Account:")) {
      prompted.account_row = session.colors(row);
    }
  }
  // The keys go first; the run waits at the question, so waiting for its exit before answering
  // would wait until the session gives up.
  EXPECT_TRUE(session.send_keys(keys));
  prompted.exit_code = session.wait_exit();
  prompted.screen = session.screen();
  // The error file is read only after the exit, so it holds all that the run wrote.
  prompted.err = read_text_file(dir / "run.err");
  return prompted;
}

class TradingPromptE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    fs::create_directories(m_dir.path() / "home");
  }

  // `account` goes into the [account] table as it stands, so callers pass whole lines such as `id
  // = "..."` or `allow_live = true`. Each call overwrites the same ibkr.toml.
  fs::path ibkr_config(const TwsSimulator& sim, std::string_view account) {
    const fs::path path = m_dir.path() / "ibkr.toml";
    write_text_file(path, fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"tws://sim\"\n"
                                      "gateway_address = \"{}\"\n[account]\n{}\n",
                                      sim.address(), account));
    return path;
  }

  TempDir m_dir;
  int m_sims = 0;

  // The counter gives each simulator its own directory (sim-0, sim-1, ...), so the simulators of
  // one test keep separate logs.
  fs::path fresh_dir() {
    const fs::path dir = m_dir.path() / fmt::format("sim-{}", m_sims++);
    fs::create_directories(dir);
    return dir;
  }
};

TEST_F(TradingPromptE2e, OnlyAYesSendsTheOrder) {
  QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
  struct Case {
    std::string_view keys;
    int exit_code;
    std::size_t orders;
  };
  // Each case gives the keys typed, the exit code expected and how many placeOrder messages the
  // simulator must log.
  const Case cases[] = {
      {"y\r", 0, 1},    {"YES\r", 0, 1}, {"n\r", 1, 0}, {"\r", 1, 0},  // the default is no
      {"sure\r", 1, 0},                                                // only y or yes
      {"\x03", 1, 0},                                                  // Ctrl-C
      {"\x04", 1, 0},                                                  // the end of the input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    // A new simulator for each case, so the count of orders starts at zero.
    TwsSimulator sim(fresh_dir(), tws_scenario());
    ASSERT_TRUE(sim.started());
    const Prompted prompted = answer(m_dir.path(),
                                     {"-c", ibkr_config(sim, "id = \"DU1234567\"").string(), "-q",
                                      "order", "buy", "AAPL", "10", "--limit", "180.5"},
                                     c.keys, {}, "Send this order? [y/N]");
    EXPECT_EQ(prompted.exit_code, c.exit_code) << prompted.err;
    EXPECT_TRUE(prompted.screen.contains("Order:    BUY 10 AAPL LIMIT 180.5 DAY"))
        << prompted.screen.text();
    EXPECT_TRUE(prompted.screen.contains("Account:  DU1234567, Paper")) << prompted.screen.text();
    EXPECT_EQ(sim.messages("placeOrder").size(), c.orders);
    if (c.orders == 0) {
      // A declined order writes exactly one line to standard error, and the simulator logs no
      // trading message at all.
      EXPECT_EQ(prompted.err, "Not sent.\n");
      EXPECT_THAT(sim.message_log().trading(), IsEmpty());
    } else {
      // The order takes its number from the scenario's nextValidId of 100. The Submitted status
      // that the scenario sends shows as WORKING.
      EXPECT_TRUE(prompted.screen.contains("Order 100 WORKING")) << prompted.screen.text();
    }
  }
}

// A live account, allowed: the question says LIVE in bold reverse video.
TEST_F(TradingPromptE2e, ALiveAccountStandsOut) {
  QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
  TwsSimulator sim(fresh_dir(), tws_scenario());
  ASSERT_TRUE(sim.started());
  const Prompted asked =
      answer(m_dir.path(),
             {"-c", ibkr_config(sim, "id = \"U7654321\"\nallow_live = true").string(), "-q",
              "cancel", "100"},
             "n\r", {}, "Send this cancel? [y/N]");
  EXPECT_EQ(asked.exit_code, 1);
  EXPECT_TRUE(asked.screen.contains("Account:  U7654321, LIVE (real money)"))
      << asked.screen.text();
  // The account row is split into runs of cells that share attributes; the word LIVE must be a run
  // of its own.
  const auto live = std::find_if(asked.account_row.begin(), asked.account_row.end(),
                                 [](const CellRun& run) { return run.text == "LIVE"; });
  ASSERT_NE(live, asked.account_row.end());
  EXPECT_TRUE(live->bold);
  EXPECT_TRUE(live->inverse);
  EXPECT_THAT(sim.message_log().trading(), IsEmpty());
}

// DXtrade: the same question, declined; the platform gets no cancel.
TEST_F(TradingPromptE2e, ADeclinedCancelSendsNothingToThePlatform) {
  QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
  // The scope is built from the process id and the temporary directory's name, so that runs in
  // parallel use different keyring entries.
  const std::string scope = fmt::format("prompt-{}-{}", getpid(), m_dir.path().filename().string());
  ScopedCredentials credentials(scope);
  // The first store also tests whether the keyring can be used at all; if not, the test is skipped
  // rather than failed.
  if (Result<void> stored = credentials.store("username", "demo"); !stored) {
    GTEST_SKIP() << "kernel keyring unavailable: " << stored.error().display();
  }
  ASSERT_TRUE(credentials.store("password", "demo"));
  Json scenario = Json::parse(read_text_file(fs::path(QUORVEX_SIM_SCENARIOS) / "trading.json"));
  // The first account gets a single working MSFT order, 500101, which the cancel below names and
  // the question describes.
  scenario["accounts"][0]["orders"] = Json::parse(R"([{"orderId": 500101, "orderChainId": 500101,
      "type": "LIMIT", "instrument": "MSFT", "side": "BUY", "status": "WORKING", "quantity": 5,
      "limitPrice": 400.0, "tif": "GTC"}])");
  Simulator sim(fresh_dir(), scenario);
  ASSERT_TRUE(sim.started());
  const fs::path config = m_dir.path() / "dx.toml";
  // Unlike ibkr_config, this config gives no broker_type, only the simulator's base URL.
  write_text_file(config, fmt::format("[broker]\nbase_url = \"{}\"\n", sim.base_url()));
  const Prompted prompted =
      answer(m_dir.path(), {"-c", config.string(), "-q", "cancel", "500101"}, "no\r",
             {"QUORVEX_KEYRING_SCOPE=" + scope}, "Send this cancel? [y/N]");
  EXPECT_EQ(prompted.exit_code, 1) << prompted.err;
  EXPECT_TRUE(
      prompted.screen.contains("Cancel:   order 500101: BUY 5 MSFT LIMIT 400 GTC (WORKING)"))
      << prompted.screen.text();
  EXPECT_TRUE(prompted.screen.contains("Account:  10001 (PAPER-10001), Paper"));
  EXPECT_THAT(prompted.err, HasSubstr("Not sent.\n"));
  // Only requests that trade are checked; the login and the reads that build the question are
  // still logged.
  EXPECT_THAT(sim.request_log().trading(), IsEmpty());
}

}  // namespace
}  // namespace quorvex::e2e

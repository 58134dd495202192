// The built quorvex-cli against quorvex-sim: every run logs in for real, with the login's own
// waits, so each test takes a few seconds; ctest runs them side by side.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/scoped_credentials.hpp"
#include "support/test_certificates.hpp"

namespace quorvex::e2e {
namespace {

constexpr std::string_view k_username = "e2e-user";
constexpr std::string_view k_password = "e2e-pass";
constexpr std::string_view k_csrf_token = "csrf-e2e-1";

// Generous: a login waits about 8 s, 11 s with a second push channel, more under sanitizers.
constexpr std::chrono::seconds k_run_limit{90};

// Two paper accounts and a live one. Account 10001 is current, has no stock route of its own in
// the user settings and no platform default route; 10002 has both and its own short-locate
// destinations, but no short-locate requests.
Json base_scenario() {
  return Json::parse(R"({
    "credentials": {"username": "e2e-user", "password": "e2e-pass"},
    "loginPage": {"csrfToken": "csrf-e2e-1", "setCookies": ["LB=node-1; Path=/"]},
    "switch": {"setCookies": ["SWITCHED=1; Path=/"]},
    "currentAccount": "10001",
    "accounts": [
      {"id": "10001", "accountCode": "PAPER-1", "paperMoney": true, "currency": "USD",
       "tradeAssetTypes": ["STOCK", "ETF"],
       "metrics": {"equity": 101312.5, "cashWithoutLoan": 72781.25, "availableFunds": 84250.75,
                   "openPl": -1312.5, "initialMargin": 8531.25},
       "positions": [
         {"accountId": "10001", "positionKey": {"instrumentId": 3468, "positionCode": "10001-AAPL"},
          "quantity": 100, "cost": 17250.0, "costBasis": 172.5},
         {"accountId": "10001", "positionKey": {"instrumentId": 9999, "positionCode": "10001-XYZ"},
          "quantity": -40, "cost": -7120.0, "costBasis": 178.0}
       ],
       "orders": [
         {"orderId": 500101, "orderChainId": 500101, "type": "LIMIT", "instrument": "MSFT",
          "side": "BUY", "status": "WORKING", "quantity": 50,
          "legs": [{"instrument": "MSFT", "price": 405.0, "quantity": 50}]},
         {"orderId": 500102, "orderChainId": 500102, "type": "MARKET", "instrument": "TSLA",
          "side": "SELL", "status": "WORKING", "quantity": 40}
       ]},
      {"id": "10002", "accountCode": "PAPER-2", "paperMoney": true, "currency": "EUR",
       "tradeAssetTypes": ["STOCK"], "metrics": {"equity": 24915.0},
       "shortLocate": {"destinations": ["ETB-POOL"]}},
      {"id": "20001", "accountCode": "LIVE-1", "paperMoney": false, "currency": "USD",
       "tradeAssetTypes": ["STOCK"]}
    ],
    "instruments": [{"id": 3468, "symbol": "AAPL", "type": "STOCK"},
                    {"id": 3489, "symbol": "MSFT", "type": "STOCK"}],
    "userSettings": {"DEFAULT_ORDER_ROUTE_10002 STOCK": "ARCA"},
    "defaultRoutes": {"10002": {"STOCK": "ARCA"}, "20001": {"STOCK": "SMART"}},
    "shortLocate": {
      "destinations": ["HTB-DESK", "ETB-POOL"],
      "requests": [{"orderId": 900017, "accountId": "10001", "symbol": "TSLA",
                    "state": "LOCATE_OFFER_RECEIVED", "requestedQuantity": 200,
                    "createdTime": 1717436000000}]
    },
    "push": {"heartbeatMs": 100}
  })");
}

constexpr std::string_view k_status_10001 =
    "=== Account Status ===\n"
    "Account:  10001 (PAPER-1)\n"
    "Type:     Paper\n"
    "Currency: USD\n"
    "\n"
    "--- Metrics ---\n"
    "Equity:             101312.50\n"
    "Cash Balance:        72781.25\n"
    "Available Funds:     84250.75\n"
    "Open P&L:            -1312.50\n"
    "Initial Margin:       8531.25\n"
    "\n"
    "Positions: 2\n"
    "Orders:    2\n";

// The always-written lines of a login that stays on the reported account 10001.
constexpr std::string_view k_connect_lines_10001 =
    "[connect] Account switch: target=10001, current=Some(\"10001\"), needs_new_ws=false\n"
    "[connect] Pre-drain short locate: 2 destinations, 1 requests\n"
    "[connect] Post-drain short locate: 2 destinations, 1 requests\n"
    "[connect] Final short locate: 2 destinations, 1 requests\n";

// What a run says after the platform refused the stored credentials.
constexpr std::string_view k_login_advice =
    "Run `quorvex-cli login` to store the right user name and password.";

constexpr std::string_view k_save_smart_route =
    R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_10001 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})";

std::vector<std::string> lines_starting(std::string_view text, std::string_view prefix) {
  std::vector<std::string> found;
  for (std::string& line : lines_of(text)) {
    if (line.starts_with(prefix)) {
      found.push_back(std::move(line));
    }
  }
  return found;
}

// Fixture for every test below. Each test gets its own temporary directory, which holds a fake
// home, the config file and one directory per simulator. It also gets a keyring scope made from
// the process id and that directory's name, so tests that ctest runs side by side never read each
// other's stored credentials.
class ConnectE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT that fails in SetUp ends SetUp, and gtest then skips the test body.
    ASSERT_FALSE(m_dir.path().empty()) << "no temporary directory";
    m_home = m_dir.path() / "home";
    fs::create_directories(m_home);
    // The scope string looks like "e2e-<pid>-<temp dir name>". run_args passes it to the client as
    // QUORVEX_KEYRING_SCOPE, so the client reads exactly these entries.
    m_credentials = std::make_unique<ScopedCredentials>(
        fmt::format("e2e-{}-{}", getpid(), m_dir.path().filename().string()));
    // The first store also tells whether the kernel keyring works at all. If it does not, the test
    // is skipped rather than failed, because the keyring belongs to the host and not to the code
    // under test.
    if (Result<void> stored = m_credentials->store("username", k_username); !stored) {
      GTEST_SKIP() << "kernel keyring unavailable: " << stored.error().display();
    }
    // The password goes in only after the user name, so a keyring failure is reported once, as a
    // skip.
    ASSERT_TRUE(m_credentials->store("password", k_password));
  }

  // Tests call this to remove one stored entry, so that the client has to report the missing
  // credential. The ASSERT fails the test, but it returns only from this helper.
  void forget(std::string_view name) { ASSERT_TRUE(m_credentials->forget(name)); }

  // A simulator of this test; each start gets a directory of its own.
  std::unique_ptr<Simulator> start(const Json& scenario,
                                   const std::optional<Simulator::Tls>& tls = {}) {
    // m_sims numbers the directories sim-0, sim-1 and so on. Tests that start several simulators
    // (the case loops, the redirect test) therefore keep their files apart.
    const fs::path dir = m_dir.path() / fmt::format("sim-{}", m_sims++);
    fs::create_directories(dir);
    auto sim = std::make_unique<Simulator>(dir, scenario, tls);
    // This is EXPECT and not ASSERT because the function returns a value. Callers check started()
    // again with ASSERT before they use the simulator.
    EXPECT_TRUE(sim->started());
    return sim;
  }

  // A configuration for the base URL; `account` is the body of an [account] table.
  fs::path config(const std::string& base_url, std::string_view account = {}) {
    // Every call writes the same config.toml and replaces the one before it. A test that calls
    // config twice, as the refused-switch test does, therefore runs against the latest text.
    const fs::path path = m_dir.path() / "config.toml";
    std::string text =
        fmt::format("[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"{}\"\n", base_url);
    // An empty account body means no [account] table at all. A body with several lines, such as
    // "id = \"30001\"\nallow_live = true", is written unchanged.
    if (!account.empty()) {
      text += fmt::format("\n[account]\n{}\n", account);
    }
    write_text_file(path, text);
    return path;
  }

  RunResult run(std::string_view command, const fs::path& config_file,
                const std::vector<std::string>& extra_env = {}) const {
    // The config option comes before the command here. Tests that need another order of options
    // call run_args directly.
    return run_args({"-c", config_file.string(), std::string(command)}, extra_env);
  }

  RunResult run_args(const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env = {},
                     std::string_view input = {}) const {
    // HOME points into the temporary directory, so the client sees none of the user's real files.
    // The keyring scope chosen in SetUp is passed along as well.
    std::vector<std::string> env = client_environment(
        {"HOME=" + m_home.string(), "QUORVEX_KEYRING_SCOPE=" + m_credentials->scope()});
    // The test's own variables, such as QUORVEX_DEBUG=1, SSL_CERT_FILE or LD_LIBRARY_PATH, are
    // appended after the base entries.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // input is fed to the client's standard input. The login test uses it for --password-stdin.
    RunResult result = run_program(QUORVEX_CLI_PATH, args, env, k_run_limit, input);
    // A run that hits the 90 s limit is reported here. The caller still gets the partial result
    // and makes its own checks.
    EXPECT_FALSE(result.timed_out) << "still running after " << k_run_limit.count() << " s";
    return result;
  }

  // Expects a failed run: the progress line, then one error line starting as given.
  void expect_connection_failure(const Simulator& sim, const RunResult& r,
                                 std::string_view error_start) {
    // This is the shape every connection failure must have. The exit code is 1, standard output is
    // empty, and standard error holds the "Connecting to" line and then exactly one "Connection
    // failed:" line.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = fmt::format("Connecting to {}...\n", sim.base_url());
    // ASSERT, because substr below assumes that the head is there.
    ASSERT_TRUE(r.err.starts_with(head)) << r.err;
    const std::string rest = r.err.substr(head.size());
    EXPECT_TRUE(rest.starts_with(fmt::format("Connection failed: {}", error_start))) << rest;
    EXPECT_TRUE(rest.ends_with("\n")) << rest;
    // With exactly one newline after the head, an error message that spreads over several lines,
    // or a second message, fails the test.
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
  }

  TempDir m_dir;
  fs::path m_home;
  std::unique_ptr<ScopedCredentials> m_credentials;
  int m_sims = 0;
};

// One report command together with the exact standard output it must produce for account 10001.
struct ReportCase {
  // Also the name suffix of the test instance, through the generator passed to
  // INSTANTIATE_TEST_SUITE_P.
  const char* command;
  std::string_view out;
};

// gtest finds this PrintTo by argument-dependent lookup, so a failure message shows only the
// command instead of a byte dump of the struct.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.command; }

class ReportE2e : public ConnectE2e, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportE2e, PrintsWhatTheLoginGathered) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // The base URL is given with a trailing "//". The progress line repeats it as written, yet the
  // request targets checked below still come out as /api/auth/login and /api/accounts/switch.
  const RunResult r = run(GetParam().command, config(sim->base_url() + "//"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err,
            fmt::format("Connecting to {}//...\n{}", sim->base_url(), k_connect_lines_10001));

  // One push channel; the switch to the reported account carries the page's token; the missing
  // stock route goes out on the push channel as SMART, the platform having no route for 10001.
  const auto logins = sim->requests("http", "POST", "/api/auth/login");
  // There is exactly one login per run. Its JSON body lists the members alphabetically, password
  // before username.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, R"({"password":"e2e-pass","username":"e2e-user"})");
  // One upgrade request means one push channel. Because the account stays on 10001, no second
  // channel is opened.
  EXPECT_EQ(sim->requests("upgrade").size(), 1u);
  const auto switches = sim->requests("http", "POST", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  // The switch is sent even though 10001 is already current. The account goes in the query string
  // and the CSRF token from the login page goes in the header.
  EXPECT_EQ(switches[0].target, "/api/accounts/switch?accountId=10001");
  EXPECT_EQ(switches[0].header_values("X-CSRF-Token"), std::vector<std::string>{"csrf-e2e-1"});
  // requests_eventually is used for the push-channel write, asking for the one write expected.
  // That write is the SMART route, because 10001 has no route in userSettings and no entry in
  // defaultRoutes.
  const auto writes = sim->requests_eventually("ws", 1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].body, k_save_smart_route);
  // No PUT was made, so the REST fallback for the route was not used.
  EXPECT_TRUE(sim->requests("http", "PUT").empty());
}

// There are four reports, all from the same scenario. In positions, instrument 9999 has no entry
// in "instruments", so its row shows the position code 10001-XYZ. In orders, the TSLA market order
// has no legs, so it shows 0.0 and 0.00 even though the scenario gives it a quantity of 40. In
// accounts, the "*" marks the current account.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportE2e,
    ::testing::Values(ReportCase{"status", k_status_10001},
                      ReportCase{"positions",
                                 "Symbol     Qty      Cost         Cost Basis  \n"
                                 "----------------------------------------------\n"
                                 "AAPL          100.0     17250.00       172.50\n"
                                 "10001-XYZ     -40.0     -7120.00       178.00\n"},
                      ReportCase{"orders",
                                 "Symbol     Side   Type     Qty      Price      Status    \n"
                                 "----------------------------------------------------------\n"
                                 "MSFT       BUY    LIMIT        50.0     405.00 WORKING   \n"
                                 "TSLA       SELL   MARKET        0.0       0.00 WORKING   \n"},
                      ReportCase{"accounts",
                                 "=== Accounts ===\n"
                                 "  10001 (PAPER-1) - Paper STOCK, ETF *\n"
                                 "  10002 (PAPER-2) - Paper STOCK\n"
                                 "  20001 (LIVE-1) - Live STOCK\n"}),
    [](const ::testing::TestParamInfo<ReportCase>& param) {
      // The command names are plain words, so they work as gtest instance names, for example
      // Reports/ReportE2e.PrintsWhatTheLoginGathered/status.
      return std::string(param.param.command);
    });

// Each report as a JSON document, the four runs side by side: the same login, the same lines on
// standard error, one compact line on standard output.
TEST_F(ConnectE2e, JsonDocumentsCarryWhatTheTextReportsShow) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  const fs::path config_file = config(sim->base_url());
  // Expected documents for three of the reports. Note that instrumentId comes out as a string
  // ("3468") even though the scenario gives a number, that quantities become floating point (100
  // becomes 100.0), and that fields the platform did not send are present as null.
  const std::vector<std::pair<std::string, Json>> expected{
      {"status", Json::parse(R"({
        "schema": "quorvex.status/1", "broker": "dxtrade",
        "account": {"id": "10001", "accountCode": "PAPER-1", "paperMoney": true, "currency": "USD"},
        "metrics": {"availableFunds": 84250.75, "openPl": -1312.5, "equity": 101312.5,
                    "initialMargin": 8531.25, "maintenanceMargin": null, "netLiquidation": null,
                    "cashWithoutLoan": 72781.25, "stockBuyingPower": null, "settledFunds": null,
                    "dayClosedPl": null, "dayNetPl": null, "dayOpenPl": null},
        "positionCount": 2, "orderCount": 2})")},
      {"positions", Json::parse(R"({
        "schema": "quorvex.positions/1", "broker": "dxtrade",
        "positions": [
          {"uid": null, "accountId": "10001",
           "positionKey": {"instrumentId": "3468", "positionCode": "10001-AAPL"},
           "quantity": 100.0, "cost": 17250.0, "costBasis": 172.5, "openCost": null,
           "marginRate": null, "time": null, "modifiedTime": null, "userLogin": null,
           "takeProfit": null, "stopLoss": null, "symbol": "AAPL"},
          {"uid": null, "accountId": "10001",
           "positionKey": {"instrumentId": "9999", "positionCode": "10001-XYZ"},
           "quantity": -40.0, "cost": -7120.0, "costBasis": 178.0, "openCost": null,
           "marginRate": null, "time": null, "modifiedTime": null, "userLogin": null,
           "takeProfit": null, "stopLoss": null, "symbol": null}]})")},
      {"accounts", Json::parse(R"({
        "schema": "quorvex.accounts/1", "broker": "dxtrade",
        "accounts": [
          {"id": "10001", "accountCode": "PAPER-1", "cashType": null,
           "tradeAssetTypes": ["STOCK", "ETF"], "currency": "USD", "paperMoney": true,
           "current": true},
          {"id": "10002", "accountCode": "PAPER-2", "cashType": null, "tradeAssetTypes": ["STOCK"],
           "currency": "EUR", "paperMoney": true, "current": false},
          {"id": "20001", "accountCode": "LIVE-1", "cashType": null, "tradeAssetTypes": ["STOCK"],
           "currency": "USD", "paperMoney": false, "current": false}]})")},
  };
  // There are four slots: the three runs compared whole, and then the orders run in the last slot,
  // which is checked field by field.
  std::vector<RunResult> results(expected.size() + 1);
  {
    // Each jthread joins when this block ends. All four processes have therefore finished before
    // results is read, and each thread writes only its own slot.
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // --json after the command for one of them: the option is global.
      std::vector<std::string> args{"-c", config_file.string(), "--json", expected[i].first};
      // For i == 1 (positions) the swap turns the arguments into "-c", file, "positions",
      // "--json", which shows that --json is accepted after the command too.
      if (i == 1) {
        std::swap(args[2], args[3]);
      }
      // args is captured by value because it goes out of scope each time round the loop, while the
      // thread still needs it.
      runs.emplace_back([this, &results, i, args] { results[i] = run_args(args); });
    }
    // The orders run uses a third placement, --json first and -c last.
    runs.emplace_back([&] {
      results.back() = run_args({"--json", "orders", "-c", config_file.string()});
    });
  }
  // Every run logs in to the same simulator and stays on 10001, so every run's standard error must
  // equal the same four connect lines.
  const std::string connect_lines =
      fmt::format("Connecting to {}...\n{}", sim->base_url(), k_connect_lines_10001);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    const RunResult& r = results[i];
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, connect_lines);
    ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
    // A single trailing newline means the document is printed compactly on one line, not
    // pretty-printed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // Parsing with exceptions turned off means that output which is not JSON fails this
    // comparison, showing r.out, instead of throwing out of the test.
    EXPECT_EQ(Json::parse(r.out, nullptr, false), expected[i].second) << r.out;
  }

  // Orders in the order JSON form; an order without legs has "legs": null and no quantity from
  // them.
  const RunResult& orders = results.back();
  EXPECT_EQ(orders.exit_code, 0) << orders.err;
  EXPECT_EQ(orders.err, connect_lines);
  const Json document = Json::parse(orders.out, nullptr, false);
  ASSERT_TRUE(document.is_object()) << orders.out;
  EXPECT_EQ(document["schema"], "quorvex.orders/1");
  EXPECT_EQ(document["broker"], "dxtrade");
  ASSERT_EQ(document["orders"].size(), 2u) << orders.out;
  const Json& limit = document["orders"][0];
  // 23 members means the order object lists every field it knows about, with null where the
  // platform sent nothing.
  EXPECT_EQ(limit.size(), 23u);
  EXPECT_EQ(limit["orderId"], "500101");
  EXPECT_EQ(limit["instrument"], "MSFT");
  EXPECT_EQ(limit["side"], "BUY");
  EXPECT_EQ(limit["type"], "LIMIT");
  EXPECT_EQ(limit["status"], "WORKING");
  // The limit order's quantity of 50 comes out as 50.0, and its one leg keeps the price 405.
  EXPECT_EQ(limit["quantity"], 50.0);
  EXPECT_EQ(limit["legs"][0]["price"], 405.0);
  const Json& market = document["orders"][1];
  EXPECT_EQ(market["orderId"], "500102");
  EXPECT_EQ(market["instrument"], "TSLA");
  // The market order has no limit price in the scenario, and the member is present as null rather
  // than left out.
  EXPECT_TRUE(market["limitPrice"].is_null());
}

// A failed run writes nothing on standard output, so a pipe into a JSON reader fails cleanly.
TEST_F(ConnectE2e, AFailedJsonRunWritesNothingOnStandardOutput) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // With the password gone, the run fails while it loads credentials, before any document could be
  // written.
  forget("password");
  const RunResult r = run_args({"--json", "-c", config(sim->base_url()).string(), "positions"});
  expect_connection_failure(*sim, r, "config error: Failed to load password from keyring: ");
}

TEST_F(ConnectE2e, ConfiguredReportedAccountKeepsOnePushChannel) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // Configuring the account that is already current gives the same result as configuring none: one
  // push channel and the usual four connect lines.
  const RunResult r = run("status", config(sim->base_url(), "id = \"10001\""));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, k_status_10001);
  EXPECT_EQ(r.err, fmt::format("Connecting to {}...\n{}", sim->base_url(), k_connect_lines_10001));
  EXPECT_EQ(sim->requests("upgrade").size(), 1u);
}

// 10002 differs from the current 10001, so the switch needs a new push channel. QUORVEX_DEBUG=1
// adds the connect lines that trace how short-locate data crosses over to that channel.
TEST_F(ConnectE2e, OtherConfiguredAccountOpensSecondChannelAndKeepsShortLocates) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  const RunResult r =
      run("accounts", config(sim->base_url(), "id = \"10002\""), {"QUORVEX_DEBUG=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The "*" now sits on 10002, the configured account, and not on the one the platform first
  // reported.
  EXPECT_EQ(r.out,
            "=== Accounts ===\n"
            "  10001 (PAPER-1) - Paper STOCK, ETF\n"
            "  10002 (PAPER-2) - Paper STOCK *\n"
            "  20001 (LIVE-1) - Live STOCK\n");
  // The new channel reports its own destinations, which stay, and no requests, which come over
  // from the first channel. 10002 has its stock route, so nothing is written.
  const std::vector<std::string> expected{
      "[connect] Account switch: target=10002, current=Some(\"10001\"), needs_new_ws=true",
      "[connect] Pre-drain short locate: 2 destinations, 1 requests",
      "[connect] Post-drain short locate: 2 destinations, 1 requests",
      "[connect] Saved 2 destinations and 1 locates before new WS",
      "[connect] New WS handshake: 1 destinations, 0 requests",
      "[connect] Merging 1 saved short locate requests from pre-switch WS",
      "[connect] Final short locate: 1 destinations, 1 requests",
      "[connect] default_stock_route=Some(\"ARCA\") user_has_stock_route=true",
  };
  // Only lines starting with [connect] are compared, so any other debug output may vary.
  EXPECT_EQ(lines_starting(r.err, "[connect]"), expected) << r.err;

  const auto upgrades = sim->requests("upgrade");
  ASSERT_EQ(upgrades.size(), 2u);
  // The second channel goes with the cookies of the switch.
  const auto cookies = upgrades[1].header_values("Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_NE(cookies[0].find("SWITCHED=1"), std::string::npos) << cookies[0];
  EXPECT_EQ(upgrades[0].header_values("Cookie")[0].find("SWITCHED"), std::string::npos);
  // Nothing is written on either channel, because 10002 already has ARCA for STOCK in
  // userSettings.
  EXPECT_TRUE(sim->requests("ws").empty());
}

TEST_F(ConnectE2e, RefusedSwitchIsReportedAndLoginGoesOn) {
  Json scenario = base_scenario();
  // A 403 with body "denied" for the switch. The login still succeeds on 10001, and the refusal
  // appears as one [auth] line between the pre-drain and post-drain lines.
  scenario["switch"] = Json{{"status", 403}, {"body", "denied"}};
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const RunResult r = run("status", config(sim->base_url()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, k_status_10001);
  EXPECT_EQ(r.err, fmt::format("Connecting to {}...\n"
                               "[connect] Account switch: target=10001, current=Some(\"10001\"), "
                               "needs_new_ws=false\n"
                               "[connect] Pre-drain short locate: 2 destinations, 1 requests\n"
                               "[auth] switch_account got 403 for account 10001: denied\n"
                               "[connect] Post-drain short locate: 2 destinations, 1 requests\n"
                               "[connect] Final short locate: 2 destinations, 1 requests\n",
                               sim->base_url()));
}

TEST_F(ConnectE2e, PageWithoutCsrfTokenSendsItEmpty) {
  Json scenario = base_scenario();
  // Without a token on the login page, the switch still carries exactly one X-CSRF-Token header,
  // with an empty value.
  scenario["loginPage"].erase("csrfToken");
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const RunResult r = run("status", config(sim->base_url()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, k_status_10001);
  const auto switches = sim->requests("http", "POST", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].header_values("X-CSRF-Token"), std::vector<std::string>{""});
}

TEST_F(ConnectE2e, RefusedLoginShowsTheAnswer) {
  // name labels the trace, login replaces the scenario's "login" member, and error is the exact
  // text that must follow "Connection failed: ".
  struct Case {
    const char* name;
    Json login;  // the scenario's "login"
    std::string error;
  };
  // Each refused body is shown in full, pretty-printed with two-space indents and with members
  // sorted: the second case puts alpha, loginInfoTO and zeta in that order. The string "true" in
  // the third case does not count as success. An array body is shown too.
  const Case cases[] = {
      {"wrong password", Json{{"answer", "check"}},
       "login failed: Login failed: {\n"
       "  \"loginInfoTO\": {\n"
       "    \"errorMessage\": \"Invalid username or password\",\n"
       "    \"successful\": false\n"
       "  }\n"
       "}"},
      {"members sorted", Json::parse(R"({"answer": "failure",
                       "body": {"zeta": [1, 2.5], "loginInfoTO": {"successful": false}, "alpha": null}})"),
       "login failed: Login failed: {\n"
       "  \"alpha\": null,\n"
       "  \"loginInfoTO\": {\n"
       "    \"successful\": false\n"
       "  },\n"
       "  \"zeta\": [\n"
       "    1,\n"
       "    2.5\n"
       "  ]\n"
       "}"},
      {"successful as text", Json::parse(R"({"answer": "raw", "contentType": "application/json",
                       "body": "{\"loginInfoTO\":{\"successful\":\"true\"}}"})"),
       "login failed: Login failed: {\n"
       "  \"loginInfoTO\": {\n"
       "    \"successful\": \"true\"\n"
       "  }\n"
       "}"},
      {"array", Json::parse(R"({"answer": "raw", "body": "[true]"})"),
       "login failed: Login failed: [\n  true\n]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json scenario = base_scenario();
    // The simulator now expects a different password from the one stored, so every case's login is
    // refused.
    scenario["credentials"]["password"] = "not-the-stored-one";
    scenario["login"] = c.login;
    auto sim = start(scenario);
    ASSERT_TRUE(sim->started());
    const RunResult r = run("status", config(sim->base_url()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // After the single error line, the advice to run login again is printed as a second line.
    EXPECT_EQ(r.err, fmt::format("Connecting to {}...\nConnection failed: {}\n{}\n",
                                 sim->base_url(), c.error, k_login_advice));
    // A refused login opens no push channel.
    EXPECT_TRUE(sim->requests("upgrade").empty());
  }
}

// login stores what it is given, then logs in once with it and says whether the platform took it.
// A refused password stays stored, so that the next login offers the user name it was given.
TEST_F(ConnectE2e, LoginStoresTheCredentialsAndChecksThem) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // Both entries are removed first, so whatever is read back afterwards was stored by the login
  // command itself.
  forget("username");
  forget("password");
  const fs::path file = config(sim->base_url());
  const std::vector<std::string> args{"-c",         file.string(), "login",
                                      "--username", "e2e-user",    "--password-stdin"};
  // Reads an entry straight from the kernel keyring under the test's scope and the client's
  // service name. A missing secret reads as "(none)".
  const auto stored = [&](std::string_view name) {
    auto entry = KernelKeyring(m_credentials->scope()).entry(k_keyring_service, name);
    auto secret = (*entry)->get_password();
    return secret ? *secret : std::string("(none)");
  };

  // The password comes on standard input. The stored value is "not-it" without the newline, so the
  // trailing newline is stripped.
  const RunResult refused = run_args(args, {}, "not-it\n");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with(
      fmt::format("Stored the user name and password in the kernel keyring; logging in to check "
                  "them\nConnecting to {}...\nConnection failed: login failed: Login failed: ",
                  sim->base_url())))
      << refused.err;
  // "}}" is the fmt escape for a single "}", the end of the refusal body, which is followed by the
  // advice line.
  EXPECT_TRUE(refused.err.ends_with(fmt::format("}}\n{}\n", k_login_advice))) << refused.err;
  EXPECT_EQ(stored("username"), "e2e-user");
  // The refused password is still stored, next to the user name.
  EXPECT_EQ(stored("password"), "not-it");

  const RunResult accepted = run_args(args, {}, "e2e-pass\n");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_EQ(accepted.out, fmt::format("Logged in to {} as e2e-user.\n", sim->base_url()));
  // The accepted password never appears on standard error.
  EXPECT_EQ(accepted.err.find("e2e-pass"), std::string::npos) << accepted.err;
  EXPECT_EQ(stored("password"), "e2e-pass");
  const auto logins = sim->requests("http", "POST", "/api/auth/login");
  // There are two logins in all, one for each login command. The second sent the accepted
  // password.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].body, R"({"password":"e2e-pass","username":"e2e-user"})");
}

// Several reports in one run log in once and print each in the order given; with --json, one
// document per line. The two runs go side by side.
TEST_F(ConnectE2e, SeveralReportsShareOneLogin) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  const fs::path file = config(sim->base_url());
  RunResult text;
  RunResult json;
  {
    // Both processes run together. The jthreads join when the block ends, before either result is
    // read.
    std::jthread text_run([&] {
      text = run_args({"-c", file.string(), "accounts", "status", "positions"});
    });
    std::jthread json_run([&] {
      json = run_args({"-q", "--json", "-c", file.string(), "orders", "accounts"});
    });
  }
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // The reports appear in the order given, each followed by a blank line. k_status_10001 ends with
  // a newline, and the "\n" after it makes that report's blank line.
  EXPECT_EQ(text.out, fmt::format("=== Accounts ===\n"
                                  "  10001 (PAPER-1) - Paper STOCK, ETF *\n"
                                  "  10002 (PAPER-2) - Paper STOCK\n"
                                  "  20001 (LIVE-1) - Live STOCK\n"
                                  "\n{}\n"
                                  "Symbol     Qty      Cost         Cost Basis  \n"
                                  "----------------------------------------------\n"
                                  "AAPL          100.0     17250.00       172.50\n"
                                  "10001-XYZ     -40.0     -7120.00       178.00\n",
                                  k_status_10001));
  EXPECT_EQ(text.err,
            fmt::format("Connecting to {}...\n{}", sim->base_url(), k_connect_lines_10001));

  // Quiet: no progress line at all.
  EXPECT_EQ(json.exit_code, 0) << json.err;
  // -q removes even the "Connecting to" line, so standard error is empty.
  EXPECT_EQ(json.err, "");
  const std::vector<std::string> documents = lines_of(json.out);
  ASSERT_EQ(documents.size(), 2u) << json.out;
  EXPECT_EQ(Json::parse(documents[0])["schema"], "quorvex.orders/1");
  EXPECT_EQ(Json::parse(documents[1])["schema"], "quorvex.accounts/1");

  // Two logins for five reports: each process logs in once, however many reports it prints.
  EXPECT_EQ(sim->requests("http", "POST", "/api/auth/login").size(), 2u);  // one per run
}

TEST_F(ConnectE2e, MissingCredentialsStopBeforeAnyRequest) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  const fs::path file = config(sim->base_url());
  const std::string description = fmt::format("quorvex/{}", m_credentials->scope());

  // Only the password is missing at first, so the error names the password entry as
  // quorvex/<scope>:password.
  forget("password");
  RunResult r = run("status", file);
  expect_connection_failure(*sim, r, "config error: Failed to load password from keyring: ");
  EXPECT_NE(r.err.find(description + ":password"), std::string::npos) << r.err;

  // Now both entries are missing and the error names the user name, so the user name is loaded
  // first.
  forget("username");
  r = run("status", file);
  expect_connection_failure(*sim, r, "config error: Failed to load username from keyring: ");
  EXPECT_NE(r.err.find(description + ":username"), std::string::npos) << r.err;

  // In neither run did anything reach the simulator: credentials are checked before the first
  // request.
  EXPECT_TRUE(sim->requests().empty());
}

// A way for the guard to see the current account as something other than paper.
struct GuardCase {
  const char* name;
  // An empty pointer becomes JSON null in the scenario.
  const char* current_account;  // nullptr: the platform reports none
  // When true, paperMoney is removed from the first account (10001), so the platform reports
  // neither paper nor live for it.
  bool drop_paper_money;
  std::string_view error;
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class LiveAccountGuardE2e : public ConnectE2e, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(LiveAccountGuardE2e, RefusesAccountNotKnownAsPaper) {
  const GuardCase& c = GetParam();
  Json scenario = base_scenario();
  // Json() is null, so the scenario reports no current account at all.
  scenario["currentAccount"] = c.current_account != nullptr ? Json(c.current_account) : Json();
  if (c.drop_paper_money) {
    scenario["accounts"][0].erase("paperMoney");
  }
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  // With allow_live = false and no configured id, the guard checks the account the platform
  // reports.
  const RunResult r = run("status", config(sim->base_url(), "allow_live = false"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_FALSE(lines.empty());
  // Only the last line of standard error is checked. The lines before it may vary between cases.
  EXPECT_EQ(lines.back(), fmt::format("Connection failed: live account guard: {}", c.error));
  // Refused before the stock route is looked at.
  EXPECT_TRUE(sim->requests("ws").empty());
  EXPECT_TRUE(sim->requests("http", "PUT").empty());
}

// The three texts show how the account's paperMoney value is reported: Some(false) for a live
// account, None when the field is absent, and "unknown" as the id when there is no current
// account.
INSTANTIATE_TEST_SUITE_P(
    Guard, LiveAccountGuardE2e,
    ::testing::Values(
        GuardCase{"LiveAccount", "20001", false,
                  "account 20001 is not a paper account (paperMoney=Some(false)). Set allow_live "
                  "= true to trade on live accounts."},
        GuardCase{"PaperMoneyAbsent", "10001", true,
                  "account 10001 is not a paper account (paperMoney=None). Set allow_live = true "
                  "to trade on live accounts."},
        GuardCase{"NoCurrentAccount", nullptr, false,
                  "account unknown is not a paper account (paperMoney=None). Set allow_live = "
                  "true to trade on live accounts."}),
    [](const ::testing::TestParamInfo<GuardCase>& param) { return std::string(param.param.name); });

TEST_F(ConnectE2e, ARefusedSwitchLeavesNoWayToALiveConfiguredAccount) {
  Json scenario = base_scenario();
  scenario["switch"] = Json{{"status", 403}, {"body", "denied"}};
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  // The platform stays on the paper account 10001; the handle would address the configured one.
  const RunResult r = run("status", config(sim->base_url(), "id = \"20001\""));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "Connection failed: live account guard: account 20001 is not a paper account "
            "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.");
  // A configured paper account that the switch could not reach passes.
  const RunResult paper = run("accounts", config(sim->base_url(), "id = \"10002\""));
  EXPECT_EQ(paper.exit_code, 0) << paper.err;
}

// The platform answers the switch to an id it does not have with 404 and stays where it was; no
// report of that account follows, and no advice to allow live accounts.
TEST_F(ConnectE2e, AConfiguredAccountThePlatformDoesNotHaveEndsTheRun) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // allow_live = true is set, so the only reason left to stop is that the account is unknown. The
  // error lists every account as "id (code)" in the platform's order.
  const RunResult r =
      run("positions", config(sim->base_url(), "id = \"30001\"\nallow_live = true"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "Connection failed: config error: Account 30001 is not among the accounts of this "
            "login: 10001 (PAPER-1), 10002 (PAPER-2), 20001 (LIVE-1)");
  // The guard's advice must not appear anywhere in standard error, because the guard is not what
  // stopped the run.
  EXPECT_EQ(r.err.find("allow_live"), std::string::npos) << r.err;
  // Nothing more after the refusal: no second push channel, no route written.
  EXPECT_EQ(sim->requests("upgrade").size(), 1u);
  EXPECT_TRUE(sim->requests("ws").empty());
  EXPECT_TRUE(sim->requests("http", "PUT").empty());
}

// The current account is the live 20001, and allow_live = true lets the run through.
TEST_F(ConnectE2e, AllowLiveLetsLiveAccountThrough) {
  Json scenario = base_scenario();
  scenario["currentAccount"] = "20001";
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const RunResult r = run("status", config(sim->base_url(), "allow_live = true"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // 20001 has no metrics in the scenario, so the metrics block is left out, and it has no
  // positions or orders.
  EXPECT_EQ(r.out,
            "=== Account Status ===\n"
            "Account:  20001 (LIVE-1)\n"
            "Type:     Live\n"
            "Currency: USD\n"
            "\n"
            "Positions: 0\n"
            "Orders:    0\n");
  // The platform's own default route for 20001 is what gets written.
  const auto writes = sim->requests_eventually("ws", 1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(
      writes[0].body,
      R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_20001 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
}

TEST_F(ConnectE2e, PlatformDefaultRouteIsWritten) {
  Json scenario = base_scenario();
  // With defaultRoutes for 10001 holding both STOCK and ETF, only the STOCK route is written.
  scenario["defaultRoutes"]["10001"] = Json{{"STOCK", "NSDQ"}, {"ETF", "ARCA"}};
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const RunResult r = run("status", config(sim->base_url()), {"QUORVEX_DEBUG=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, k_status_10001);
  const auto writes = sim->requests_eventually("ws", 1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(
      writes[0].body,
      R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_10001 STOCK":"NSDQ"}},"type":"SAVE_USER_SETTINGS"})");
  const std::vector<std::string> tail{
      "[connect] default_stock_route=Some(\"NSDQ\") user_has_stock_route=false",
      "[connect] USER_SETTINGS missing STOCK route \u2014 setting DEFAULT_ORDER_ROUTE_10001 "
      "STOCK=NSDQ",
      "[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route",
  };
  std::vector<std::string> lines = lines_starting(r.err, "[connect]");
  ASSERT_GE(lines.size(), tail.size()) << r.err;
  // This keeps only the last tail.size() lines. For example, with 12 [connect] lines the first 9
  // are erased and the final 3 are compared with tail.
  lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(tail.size()));
  EXPECT_EQ(lines, tail);
  // The debug output also shows the exact body written on the push channel, once.
  EXPECT_EQ(
      lines_starting(r.err, "[ws] Writing user settings: "),
      std::vector<std::string>{fmt::format(
          "[ws] Writing user settings: {}",
          R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_10001 STOCK":"NSDQ"}},"type":"SAVE_USER_SETTINGS"})")});
}

TEST_F(ConnectE2e, ExistingStockRouteIsLeftAlone) {
  Json scenario = base_scenario();
  // 10001 now has its own STOCK route, EDGX, so nothing is written on either path.
  scenario["userSettings"]["DEFAULT_ORDER_ROUTE_10001 STOCK"] = "EDGX";
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const RunResult r = run("status", config(sim->base_url()), {"QUORVEX_DEBUG=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, k_status_10001);
  EXPECT_TRUE(sim->requests("ws").empty());
  EXPECT_TRUE(sim->requests("http", "PUT").empty());
  const std::vector<std::string> lines = lines_starting(r.err, "[connect]");
  ASSERT_FALSE(lines.empty());
  // default_stock_route is None because defaultRoutes has no entry for 10001. It is not needed,
  // since the user's route exists.
  EXPECT_EQ(lines.back(), "[connect] default_stock_route=None user_has_stock_route=true");
}

// A platform that closes every push channel at once: with the guard on, nothing is known about
// the account; with a configured account and live accounts allowed, the login goes through and
// the stock route, which the closed channel cannot take, goes out as a REST call.
TEST_F(ConnectE2e, PushChannelClosingAtOnce) {
  Json scenario = base_scenario();
  // Every upgrade is closed at once, so no account data arrives over the push channel.
  scenario["push"]["upgrade"] = "close";
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());

  // With no configured account and the guard on, the account is unknown, so the run is refused.
  RunResult r = run("status", config(sim->base_url()));
  expect_connection_failure(*sim, r, "live account guard: account unknown is not a paper account");

  r = run("status", config(sim->base_url(), "id = \"10001\"\nallow_live = true"),
          {"QUORVEX_DEBUG=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The report has no account lines and no metrics, only the counts, because nothing came over the
  // closed channel.
  EXPECT_EQ(r.out, "=== Account Status ===\n\nPositions: 0\nOrders:    0\n");
  std::vector<std::string> lines = lines_starting(r.err, "[connect]");
  // The run must write exactly ten [connect] lines. Only the ones checked below have fixed text.
  ASSERT_EQ(lines.size(), 10u) << r.err;
  // current=None, because the channel gave no current account, so a new push channel is judged
  // necessary.
  EXPECT_EQ(lines[0], "[connect] Account switch: target=10001, current=None, needs_new_ws=true");
  EXPECT_EQ(lines[3], "[connect] Saved 0 destinations and 0 locates before new WS");
  EXPECT_EQ(lines[4], "[connect] New WS handshake: 0 destinations, 0 requests");
  EXPECT_EQ(lines[6], "[connect] default_stock_route=None user_has_stock_route=false");
  EXPECT_TRUE(lines[8].starts_with("[connect] WS settings write failed: WebSocket error: "))
      << lines[8];
  EXPECT_TRUE(lines[8].ends_with(" \u2014 trying REST fallback")) << lines[8];
  EXPECT_EQ(lines[9], R"([connect] userSettings REST response: {"status":"OK"})");

  // The fallback PUT carries only the settings object, without the {"type":...} wrapper used on
  // the push channel. It also carries the page's CSRF token and the session cookie, and has no
  // X-Requested-With header.
  const auto puts = sim->requests("http", "PUT", "/api/userSettings");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"settings":{"DEFAULT_ORDER_ROUTE_10001 STOCK":"SMART"}})");
  EXPECT_EQ(puts[0].header_values("Content-Type"),
            std::vector<std::string>{"application/json; charset=UTF-8"});
  EXPECT_EQ(puts[0].header_values("X-CSRF-Token"), std::vector<std::string>{"csrf-e2e-1"});
  ASSERT_FALSE(puts[0].header_values("Cookie").empty());
  EXPECT_NE(puts[0].header_values("Cookie")[0].find("JSESSIONID="), std::string::npos);
  EXPECT_TRUE(puts[0].header_values("X-Requested-With").empty());
}

TEST_F(ConnectE2e, HostileLoginAnswersEndInOneErrorLine) {
  struct Case {
    const char* name;
    Json login;
    std::string_view error_start;
  };
  // Each bad login answer has to end in the one-line failure shape. The first three cases fail
  // while reading the JSON, and the 503 fails as an HTTP error.
  const Case cases[] = {
      {"html page",
       Json::parse(R"({"answer": "raw", "body": "<html><body>Maintenance</body></html>"})"),
       "IO error: Failed to read JSON: "},
      {"empty", Json::parse(R"({"answer": "raw", "body": ""})"), "IO error: Failed to read JSON: "},
      {"deeply nested", Json::parse(R"({"answer": "nested", "depth": 100000})"),
       "IO error: Failed to read JSON: "},
      {"server error", Json::parse(R"({"answer": "failure", "status": 503})"),
       "HTTP error: HTTP 503 from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json scenario = base_scenario();
    scenario["login"] = c.login;
    auto sim = start(scenario);
    ASSERT_TRUE(sim->started());
    const RunResult r = run("status", config(sim->base_url()));
    expect_connection_failure(*sim, r, c.error_start);
    // After any of these failures, no push channel is opened.
    EXPECT_TRUE(sim->requests("upgrade").empty());
  }
}

// The whole answer is shown, however large: it is what the platform said.
TEST_F(ConnectE2e, HugeLoginAnswerIsShownWhole) {
  Json scenario = base_scenario();
  // The body sent back is 8 * 1024 * 1024 = 8388608 bytes of refusal with padding.
  scenario["login"] = Json{{"answer", "huge"}, {"bytes", 8 * 1024 * 1024}};
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const RunResult r = run("status", config(sim->base_url()));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // "{{" and "}}" are fmt escapes for literal braces. The pretty-printed body begins with
  // loginInfoTO and then the long "padding" string.
  const std::string head = fmt::format(
      "Connecting to {}...\n"
      "Connection failed: login failed: Login failed: {{\n"
      "  \"loginInfoTO\": {{\n"
      "    \"successful\": false\n"
      "  }},\n"
      "  \"padding\": \"xxxx",
      sim->base_url());
  EXPECT_TRUE(r.err.starts_with(head)) << r.err.substr(0, 400);
  EXPECT_TRUE(r.err.ends_with(fmt::format("xxxx\"\n}}\n{}\n", k_login_advice)));
  // More than 8 MiB less 100 bytes of standard error shows that the padding was printed in full
  // and not cut short.
  EXPECT_GT(r.err.size(), std::size_t{8 * 1024 * 1024} - 100);
}

TEST_F(ConnectE2e, HostilePushChannelsEndInOneErrorLine) {
  struct Case {
    const char* upgrade;
    // The number of upgrade requests the simulator must record for each way the push channel
    // misbehaves.
    std::size_t upgrades;  // upgrade requests the client sends
  };
  // A 200 answer and a wrong accept key each stop the client after one upgrade. A redirect loop is
  // followed until four upgrade requests have gone out, and then the client gives up.
  const Case cases[] = {{"http200", 1}, {"badAccept", 1}, {"redirectLoop", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upgrade);
    Json scenario = base_scenario();
    scenario["push"]["upgrade"] = c.upgrade;
    auto sim = start(scenario);
    ASSERT_TRUE(sim->started());
    const RunResult r = run("status", config(sim->base_url()));
    expect_connection_failure(*sim, r, "WebSocket error: ");
    EXPECT_EQ(sim->requests("upgrade").size(), c.upgrades);
  }
}

TEST_F(ConnectE2e, BaseUrlsThatWouldExposeThePasswordAreRefusedBeforeAnyRequest) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  const std::string host_and_port = fmt::format("127.0.0.1:{}", sim->port());
  constexpr std::string_view k_allowed =
      "(plain http:// is accepted only for 127.0.0.1, ::1 and localhost)";
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {host_and_port,
       fmt::format("base_url \"{0}\" has no scheme, so the password could go out unencrypted: "
                   "write https://{0} {1}",
                   host_and_port, k_allowed)},
      {"http://trader.example.com",
       fmt::format("base_url \"http://trader.example.com\" would send the password unencrypted: "
                   "write https://trader.example.com {}",
                   k_allowed)},
      {"ws://" + host_and_port,
       fmt::format("base_url \"ws://{}\" must begin with https:// {}", host_and_port, k_allowed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const RunResult r = run("status", config(c.url));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("Connecting to {}...\nConnection failed: config error: {}\n",
                                 c.url, c.error));
  }
  // Every URL was refused while the config was being checked, so the simulator saw no request at
  // all.
  EXPECT_TRUE(sim->requests().empty());
}

// The HTTP library is opened by the login, the first to need it. When it cannot be, the login
// fails there, naming the library as the dynamic loader would, and nothing is sent.
TEST_F(ConnectE2e, AnHttpLibraryThatCannotBeLoadedFailsTheLoginBeforeAnyRequest) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // LD_LIBRARY_PATH makes the dynamic loader take libcurl from the directory named by the build
  // macro. The library there lacks curl_global_init, which the expected message shows.
  const RunResult r =
      run("status", config(sim->base_url()), {"LD_LIBRARY_PATH=" QUORVEX_STAND_IN_LIBRARIES});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(fmt::format(
      "Connecting to {}...\nConnection failed: HTTP error: error while loading shared libraries: "
      "{}/libcurl.so.",
      sim->base_url(), QUORVEX_STAND_IN_LIBRARIES)))
      << r.err;
  // The loader's own wording ends the single error line.
  EXPECT_TRUE(r.err.ends_with(": undefined symbol: curl_global_init\n")) << r.err;
  EXPECT_TRUE(sim->requests().empty());
}

TEST_F(ConnectE2e, ALoginRedirectedToAnotherOriginSendsNoPassword) {
  auto elsewhere = start(base_scenario());
  ASSERT_TRUE(elsewhere->started());
  Json scenario = base_scenario();
  // The login is answered with a 307 to the same path on the other simulator, which is a different
  // origin because it listens on another port.
  scenario["login"] = Json{
      {"answer", "raw"}, {"status", 307}, {"location", elsewhere->base_url() + "/api/auth/login"}};
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const RunResult r = run("status", config(sim->base_url()));
  expect_connection_failure(
      *sim, r,
      fmt::format("HTTP error: POST {}/api/auth/login was redirected to another origin "
                  "({}/api/auth/login); the request is not sent there",
                  sim->base_url(), elsewhere->base_url()));
  // The other simulator received nothing, so the password did not follow the redirect.
  EXPECT_TRUE(elsewhere->requests().empty());
}

TEST_F(ConnectE2e, APlatformThatNeverAnswersEndsTheRunWithinAMinute) {
  // The listener accepts connections but never sends a byte, so only the client's own timeout ends
  // the login.
  LoopbackListener silent;  // accepts into its queue, never answers
  const std::string base_url = fmt::format("http://127.0.0.1:{}", silent.port());
  const auto began = std::chrono::steady_clock::now();
  const RunResult r = run("status", config(base_url));
  // The client gives up after 60 seconds without data. The 70 s bound leaves room for startup, and
  // it stays below the 90 s run limit.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(70));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("Connecting to {0}...\nConnection failed: HTTP error: no data from "
                               "{0} for 60 seconds\n",
                               base_url));
}

TEST_F(ConnectE2e, OrdersWithBarsInTextsAndSplitMessagesReachTheState) {
  // The same orders are sent once as one message and once split in two, and both times they must
  // give the same table.
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split in two messages" : "one message");
    Json scenario = base_scenario();
    // These strings contain "|" and a non-ASCII character. The table must show "TSLA|B" whole, and
    // the order carrying "desk|7|é" must still appear.
    scenario["accounts"][0]["orders"][0]["clientOrderId"] = "desk|7|é";
    scenario["accounts"][0]["orders"][1]["instrument"] = "TSLA|B";
    if (split) {
      scenario["push"]["splitType"] = "ORDERS";
    }
    auto sim = start(scenario);
    ASSERT_TRUE(sim->started());
    const RunResult r = run("orders", config(sim->base_url()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Symbol     Side   Type     Qty      Price      Status    \n"
              "----------------------------------------------------------\n"
              "MSFT       BUY    LIMIT        50.0     405.00 WORKING   \n"
              "TSLA|B     SELL   MARKET        0.0       0.00 WORKING   \n");
  }
}

// The same login over https and wss, with certificates made for the test.
class TlsE2e : public ConnectE2e {
 protected:
  void SetUp() override {
    ConnectE2e::SetUp();
    // A skip or a fatal ASSERT in the base SetUp returns only from that function, so this check
    // keeps the certificate assertion from running on top of it.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(m_certificates.ok()) << "openssl could not make the test certificates";
  }

  // Pairs the certificate chain file with its key file, the two files the simulator needs to serve
  // TLS.
  static Simulator::Tls tls(const fakes::ServerCertificate& certificate) {
    return {certificate.chain_file, certificate.key_file};
  }

  support::TestCertificates m_certificates;
};

TEST_F(TlsE2e, HttpsAndWssWithTrustedCertificate) {
  auto sim = start(base_scenario(), tls(m_certificates.good()));
  ASSERT_TRUE(sim->started());
  ASSERT_TRUE(sim->base_url().starts_with("https://"));
  // SSL_CERT_FILE points at the test CA, so the client trusts the simulator's certificate.
  const RunResult r =
      run("status", config(sim->base_url()), {"SSL_CERT_FILE=" + m_certificates.ca_file()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, k_status_10001);
  EXPECT_EQ(r.err, fmt::format("Connecting to {}...\n{}", sim->base_url(), k_connect_lines_10001));
  EXPECT_EQ(sim->requests("upgrade").size(), 1u);
  // The route write also gets through on the TLS push channel.
  EXPECT_EQ(sim->requests_eventually("ws", 1).size(), 1u);
}

TEST_F(TlsE2e, BadCertificateIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    fakes::ServerCertificate certificate;
    std::string trusted;
  };
  // The three ways a certificate fails: signed by a CA the client does not trust, issued for
  // another host name, or expired.
  const Case cases[] = {
      {"untrusted", m_certificates.good(), m_certificates.other_ca_file()},
      {"other host", m_certificates.other_host(), m_certificates.ca_file()},
      {"expired", m_certificates.expired(), m_certificates.ca_file()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = start(base_scenario(), tls(c.certificate));
    ASSERT_TRUE(sim->started());
    const RunResult r = run("status", config(sim->base_url()), {"SSL_CERT_FILE=" + c.trusted});
    expect_connection_failure(*sim, r, "HTTP error: ");
    // The simulator records no request, so the handshake failed before any HTTP was sent.
    EXPECT_TRUE(sim->requests().empty());
  }
}

}  // namespace
}  // namespace quorvex::e2e

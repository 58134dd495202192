// The built quorvex-cli against quorvex-tws-sim over loopback, with broker_type = "ibkr". A login
// has no fixed waits here; only probe-history listens for its ten seconds.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "fakes/fake_tws.hpp"
#include "quorvex/records.hpp"
#include "tws/client.hpp"

namespace quorvex::e2e {
namespace {

// Each CLI run gets up to 90 s before the harness stops it. That leaves room for probe-history's
// ten-second listen; a login run is expected to end well within it.
constexpr std::chrono::seconds k_run_limit{90};
// Written into every configuration as base_url, and echoed back in the "Connecting to ..."
// progress line. The CLI actually connects to gateway_address.
constexpr std::string_view k_base_url = "tws://paper-gateway";

// Two paper accounts. DU1234567 holds a long, a short and a closed position and has a working,
// partly filled order of this client and a filled one; DU7654321 has a pending stop order. The
// ledger gives the base currency's P&L before another currency's. 2 s after each session starts,
// the working order fills.
Json base_scenario() {
  // The expectations below follow from these rows. Order 17 carries clientId 2001, the id every
  // run without client_id reports. The SPY position of 0 and the filled order 19 do not appear in
  // DU1234567's reports. Of the two UnrealizedPnL ledger rows, only the BASE one's 1145.86 becomes
  // openPl. The schedule's avgFillPrice of 175.46, not lastFillPrice, is what probe-history shows
  // as the average price.
  return Json::parse(R"({
    "managedAccounts": ["DU1234567", "DU7654321"],
    "connectionTime": "20261214 09:30:00 EST",
    "accountSummary": [
      {"account": "DU1234567", "tag": "AccountType", "value": "INDIVIDUAL", "currency": ""},
      {"account": "DU1234567", "tag": "NetLiquidation", "value": "104523.18", "currency": "USD"},
      {"account": "DU1234567", "tag": "TotalCashValue", "value": "61250.40", "currency": "USD"},
      {"account": "DU1234567", "tag": "AvailableFunds", "value": "91529.17", "currency": "USD"},
      {"account": "DU1234567", "tag": "EquityWithLoanValue", "value": "104511.00", "currency": "USD"},
      {"account": "DU1234567", "tag": "InitMarginReq", "value": "12981.83", "currency": "USD"},
      {"account": "DU1234567", "tag": "UnrealizedPnL", "value": "1145.86", "currency": "BASE", "ledger": true},
      {"account": "DU1234567", "tag": "UnrealizedPnL", "value": "-35.10", "currency": "EUR", "ledger": true},
      {"account": "DU7654321", "tag": "NetLiquidation", "value": "25000.00", "currency": "USD"},
      {"account": "DU7654321", "tag": "EquityWithLoanValue", "value": "24990.00", "currency": "USD"}
    ],
    "positions": [
      {"account": "DU1234567", "contract": {"conId": 265598, "symbol": "AAPL"}, "position": "100", "avgCost": "182.4031"},
      {"account": "DU1234567", "contract": {"conId": 272093, "symbol": "MSFT"}, "position": "-20", "avgCost": "412.1"},
      {"account": "DU1234567", "contract": {"conId": 756733, "symbol": "SPY"}, "position": "0", "avgCost": "0.0"},
      {"account": "DU7654321", "contract": {"conId": 265598, "symbol": "AAPL"}, "position": "0.5", "avgCost": "190.0"}
    ],
    "orders": [
      {"orderId": 17, "clientId": 2001, "permId": 1376327563,
       "contract": {"conId": 265598, "symbol": "AAPL"},
       "action": "BUY", "totalQuantity": "50", "orderType": "LMT", "lmtPrice": "175.5", "tif": "GTC",
       "account": "DU1234567", "status": "Submitted", "filled": "10", "remaining": "40",
       "avgFillPrice": "175.4"},
      {"orderId": 18, "clientId": 2001, "permId": 1376327564,
       "contract": {"conId": 272093, "symbol": "MSFT"},
       "action": "SSHORT", "totalQuantity": "20", "orderType": "STP", "auxPrice": "430.0", "tif": "OPG",
       "account": "DU7654321", "status": "PreSubmitted"},
      {"orderId": 19, "clientId": 2001, "permId": 1376327565,
       "contract": {"conId": 756733, "symbol": "SPY"},
       "action": "SELL", "totalQuantity": "5", "account": "DU1234567", "status": "Filled",
       "filled": "5", "remaining": "0", "avgFillPrice": "471.2"}
    ],
    "pnl": {"intervalMs": 300, "accounts": {
      "DU1234567": [{"dailyPnL": "412.55", "unrealizedPnL": "1145.86", "realizedPnL": "210.0"}]}},
    "schedule": [
      {"afterMs": 2000, "order": {"orderId": 17, "status": "Filled", "filled": "50", "remaining": "0",
                                  "avgFillPrice": "175.46", "lastFillPrice": "175.5"}}
    ]
  })");
}

// The --json documents of the same snapshot.
constexpr std::string_view k_status_document_du1234567 = R"({
  "schema": "quorvex.status/1", "broker": "ibkr",
  "account": {"id": "DU1234567", "accountCode": "DU1234567", "paperMoney": true, "currency": "USD"},
  "metrics": {"availableFunds": 91529.17, "openPl": 1145.86, "equity": 104511.0,
              "initialMargin": 12981.83, "maintenanceMargin": null, "netLiquidation": 104523.18,
              "cashWithoutLoan": 61250.4, "stockBuyingPower": null, "settledFunds": null,
              "dayClosedPl": null, "dayNetPl": null, "dayOpenPl": null},
  "positionCount": 2, "orderCount": 1})";

// Costs trace to the scenario: 100 × 182.4031 gives the double 18240.309999999998, and the short
// MSFT row of -20 at 412.1 gives a positive cost of 8242.0. The SPY row with quantity 0 is absent,
// and uid joins the account and the conId.
constexpr std::string_view k_positions_document_du1234567 = R"({
  "schema": "quorvex.positions/1", "broker": "ibkr",
  "positions": [
    {"uid": "DU1234567-265598", "accountId": "DU1234567",
     "positionKey": {"instrumentId": "265598", "positionCode": "AAPL"},
     "quantity": 100.0, "cost": 18240.309999999998, "costBasis": 182.4031, "openCost": null,
     "marginRate": null, "time": null, "modifiedTime": null, "userLogin": null,
     "takeProfit": null, "stopLoss": null, "symbol": "AAPL"},
    {"uid": "DU1234567-272093", "accountId": "DU1234567",
     "positionKey": {"instrumentId": "272093", "positionCode": "MSFT"},
     "quantity": -20.0, "cost": 8242.0, "costBasis": 412.1, "openCost": null,
     "marginRate": null, "time": null, "modifiedTime": null, "userLogin": null,
     "takeProfit": null, "stopLoss": null, "symbol": "MSFT"}]})";

// Only order 17 is listed. Order 18 belongs to DU7654321 and order 19 is already filled. The
// scenario's LMT and Submitted appear as LIMIT and WORKING, and orderChainId repeats the order id.
constexpr std::string_view k_orders_document_du1234567 = R"({
  "schema": "quorvex.orders/1", "broker": "ibkr",
  "orders": [
    {"account": "DU1234567", "orderId": "17", "orderCode": null, "version": null,
     "clientOrderId": null, "actionCode": null, "legCount": null, "type": "LIMIT",
     "instrument": "AAPL", "status": "WORKING", "finalStatus": null, "side": "BUY", "tif": "GTC",
     "legs": [{"instrument": "AAPL", "positionEffect": null, "price": 175.5, "legRatio": null,
               "quantity": 50.0, "filledQuantity": 10.0, "remainingQuantity": 40.0,
               "averagePrice": 175.4}],
     "issueTime": null, "transactionTime": null, "orderChainId": "17", "quantity": 50.0,
     "limitPrice": 175.5, "averagePrice": 175.4, "filledQuantity": 10.0,
     "remainingQuantity": 40.0, "timeInForce": "GTC"}]})";

// With no [account] table configured, the first managed account, DU1234567, is the one marked
// current.
constexpr std::string_view k_accounts_document_du1234567 = R"({
  "schema": "quorvex.accounts/1", "broker": "ibkr",
  "accounts": [
    {"id": "DU1234567", "accountCode": "DU1234567", "cashType": null, "tradeAssetTypes": null,
     "currency": "USD", "paperMoney": true, "current": true},
    {"id": "DU7654321", "accountCode": "DU7654321", "cashType": null, "tradeAssetTypes": null,
     "currency": "USD", "paperMoney": true, "current": false}]})";

// The text report prints fewer metrics than the JSON document. Equity is 104511.00 from
// EquityWithLoanValue, and netLiquidation, though known, is not printed. Counts are 2 positions
// (SPY at 0 excluded) and 1 order (order 17).
constexpr std::string_view k_status_du1234567 =
    "=== Account Status ===\n"
    "Account:  DU1234567 (DU1234567)\n"
    "Type:     Paper\n"
    "Currency: USD\n"
    "\n"
    "--- Metrics ---\n"
    "Equity:             104511.00\n"
    "Cash Balance:        61250.40\n"
    "Available Funds:     91529.17\n"
    "Open P&L:             1145.86\n"
    "Initial Margin:      12981.83\n"
    "\n"
    "Positions: 2\n"
    "Orders:    1\n";

// Fixed-width columns padded with trailing spaces. The expected string must match these widths
// byte for byte, including the trailing blanks.
constexpr std::string_view k_orders_du1234567 =
    "Symbol     Side   Type     Qty      Price      Status    \n"
    "----------------------------------------------------------\n"
    "AAPL       BUY    LIMIT        50.0     175.50 WORKING   \n";

// Fixture shared by every test here. It owns a temporary directory that holds the HOME directory,
// the config file and one subdirectory per simulator. It runs the CLI with a fixed environment and
// time limit.
class IbkrE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp stops the test before any run could write outside the temporary
    // directory.
    ASSERT_FALSE(m_dir.path().empty()) << "no temporary directory";
    // Every run gets this empty directory as HOME, so no configuration or data of the user running
    // the tests is read.
    m_home = m_dir.path() / "home";
    fs::create_directories(m_home);
  }

  std::unique_ptr<TwsSimulator> start(const Json& scenario) {
    // The counter gives each simulator of one test its own directory (sim-0, sim-1, ...), so their
    // files never collide.
    const fs::path dir = m_dir.path() / fmt::format("sim-{}", m_sims++);
    fs::create_directories(dir);
    auto sim = std::make_unique<TwsSimulator>(dir, scenario);
    // This is EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. Each caller therefore asserts started() again before using the simulator.
    EXPECT_TRUE(sim->started());
    return sim;
  }

  // A configuration for the gateway; `more_broker` and `account` are lines of those tables.
  fs::path config(const std::string& gateway, std::string_view more_broker = {},
                  std::string_view account = {}) {
    // Every call rewrites the same config.toml. A path returned earlier therefore holds whatever
    // the latest call wrote, and each run must be started before the next config call.
    const fs::path path = m_dir.path() / "config.toml";
    std::string text = fmt::format(
        "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"{}\"\ngateway_address = \"{}\"\n{}\n",
        k_base_url, gateway, more_broker);
    // An empty `account` writes no [account] table at all, which the live-account test relies on
    // for its "" case.
    if (!account.empty()) {
      text += fmt::format("[account]\n{}\n", account);
    }
    write_text_file(path, text);
    return path;
  }

  RunResult run(std::string_view command, const fs::path& config_file) const {
    return run_args({"-c", config_file.string(), std::string(command)});
  }

  // `more_env`: variables of the test's own, beside those every run gets.
  RunResult run_args(const std::vector<std::string>& args,
                     std::vector<std::string> more_env = {}) const {
    // No credentials are stored for Interactive Brokers; the scope keeps the user's own entries
    // out of reach all the same.
    more_env.insert(more_env.end(), {"HOME=" + m_home.string(),
                                     fmt::format("QUORVEX_KEYRING_SCOPE=e2e-ibkr-{}-{}", getpid(),
                                                 m_dir.path().filename().string()),
                                     "TZ=UTC"});
    // The test's own variables, including HOME, the keyring scope and TZ=UTC, are handed to
    // client_environment together.
    const std::vector<std::string> env = client_environment(std::move(more_env));
    RunResult result = run_program(QUORVEX_CLI_PATH, args, env, k_run_limit);
    // A timed-out run is reported, but its result is still returned so the caller's expectations
    // show what was captured.
    EXPECT_FALSE(result.timed_out) << "still running after " << k_run_limit.count() << " s";
    return result;
  }

  // The three progress lines of a successful connection. The default version of 176 is what the
  // simulator reports when the scenario sets no serverVersion; the version-151 tests pass their
  // own value.
  static std::string connect_lines(const std::string& address, int client_id,
                                   int server_version = 176) {
    return fmt::format(
        "Connecting to {}...\n"
        "[ibkr] connecting to {} with client_id={}\n"
        "[ibkr] connected successfully (server_version={})\n",
        k_base_url, address, client_id, server_version);
  }

  // A failed login: the progress lines (up to the connection's when `connected`), then
  // "Connection failed: " and `error`.
  static void expect_failure(const RunResult& r, const std::string& address, int client_id,
                             std::string_view error, bool connected = false) {
    // Every failed login exits with status 1 and prints nothing on standard output. All of its
    // text goes to standard error.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string progress =
        connected ? connect_lines(address, client_id)
                  : fmt::format("Connecting to {}...\n[ibkr] connecting to {} with client_id={}\n",
                                k_base_url, address, client_id);
    EXPECT_EQ(r.err, fmt::format("{}Connection failed: {}\n", progress, error));
  }

  // Declared first among the fields, so it is destroyed last, after nothing else refers to its
  // paths.
  TempDir m_dir;
  fs::path m_home;
  // Counts simulators started by this test, to name their directories.
  int m_sims = 0;
};

// One report command with its expected text output and its expected --json document. Both point at
// constants with static storage duration.
struct ReportCase {
  const char* command;
  std::string_view out;
  std::string_view json;  // the --json document
};

// gtest finds this overload to name a failing parameter by its command, instead of printing the
// struct's bytes.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.command; }

class IbkrReportE2e : public IbkrE2e, public ::testing::WithParamInterface<ReportCase> {};

// Runs the command twice against one simulator, once as text and once with --json. Both runs must
// print the same progress on standard error.
TEST_P(IbkrReportE2e, PrintsTheSnapshotOfTheLogin) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  const RunResult r = run(GetParam().command, config(sim->address()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, connect_lines(sim->address(), 2001));

  // The snapshot's subscriptions are closed on the wire: the summary by its request id, the
  // positions at the end of their list.
  const auto summaries = sim->messages("reqAccountSummary");
  ASSERT_EQ(summaries.size(), 1u);
  // Sent without waiting for an answer: the simulator may log them after the run has ended.
  const auto cancels = sim->messages_eventually("cancelAccountSummary", 1);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].at(2), summaries[0].at(2));
  EXPECT_EQ(sim->messages_eventually("cancelPositions", 1).size(), 1u);

  // The same snapshot as a JSON document: one line on standard output, the same lines on
  // standard error.
  const RunResult j =
      run_args({"--json", "-c", config(sim->address()).string(), GetParam().command});
  EXPECT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(j.err, connect_lines(sim->address(), 2001));
  ASSERT_TRUE(j.out.ends_with("\n")) << j.out;
  // Exactly one newline, and it is the last character, so the document is printed on a single
  // line.
  EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 1) << j.out;
  // The third argument turns a parse error into a non-throwing result. Malformed output then fails
  // this comparison instead of aborting the test.
  EXPECT_EQ(Json::parse(j.out, nullptr, false), Json::parse(GetParam().json)) << j.out;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, IbkrReportE2e,
    ::testing::Values(ReportCase{"status", k_status_du1234567, k_status_document_du1234567},
                      ReportCase{"positions",
                                 "Symbol     Qty      Cost         Cost Basis  \n"
                                 "----------------------------------------------\n"
                                 "AAPL          100.0     18240.31       182.40\n"
                                 "MSFT          -20.0      8242.00       412.10\n",
                                 k_positions_document_du1234567},
                      ReportCase{"orders", k_orders_du1234567, k_orders_document_du1234567},
                      ReportCase{"accounts",
                                 "=== Accounts ===\n"
                                 "  DU1234567 (DU1234567) - Paper  *\n"
                                 "  DU7654321 (DU7654321) - Paper \n",
                                 k_accounts_document_du1234567}),
    [](const ::testing::TestParamInfo<ReportCase>& param) {
      // The command becomes the test name's suffix, for example
      // Reports/IbkrReportE2e.PrintsTheSnapshotOfTheLogin/status. All four commands are valid
      // gtest names.
      return std::string(param.param.command);
    });

TEST_F(IbkrE2e, ProbeHistoryDumpsWhatTheOrderStreamDelivers) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  const RunResult r = run("probe-history", config(sim->address()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The fill arrives as the open order (its state says Filled), then as its status.
  Order filled;
  // The first event carries the order's own fields but no fill figures, even though its status is
  // already FILLED.
  filled.account = "DU1234567";
  filled.order_id = "17";
  filled.order_chain_id = "17";
  filled.type = "LIMIT";
  filled.instrument = "AAPL";
  filled.status = "FILLED";
  filled.side = "BUY";
  filled.tif = "GTC";
  filled.time_in_force = "GTC";
  filled.quantity = 50.0;
  filled.limit_price = 175.5;
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.price = 175.5;
  leg.quantity = 50.0;
  // The leg is copied into `filled` here, before its fill fields are set below. This keeps the
  // first event's leg without them, so moving this line after the next ones would change the
  // expectation.
  filled.legs = std::vector<OrderLeg>{leg};
  // The second event is the same order plus the fill numbers from the scheduled status: 50 filled,
  // 0 remaining, average 175.46.
  Order with_status = filled;
  with_status.filled_quantity = 50.0;
  with_status.remaining_quantity = 0.0;
  with_status.average_price = 175.46;
  leg.filled_quantity = 50.0;
  leg.remaining_quantity = 0.0;
  leg.average_price = 175.46;
  with_status.legs = std::vector<OrderLeg>{leg};
  // Each event prints a header naming the account and a count of 1, then the order as JSON
  // indented by 2. The run closes with the total of two orders.
  EXPECT_EQ(r.out, "=== ORDERS event: account=DU1234567 count=1 ===\n" + order_to_json(filled, 2) +
                       "\n=== ORDERS event: account=DU1234567 count=1 ===\n" +
                       order_to_json(with_status, 2) + "\nTotal orders received: 2\n");
  // At login only order 17 is listed, still WORKING, because the scheduled fill has not yet
  // arrived.
  const std::string head = connect_lines(sim->address(), 2001) +
                           "Orders from WS handshake: 1\n"
                           "  [handshake] AAPL WORKING chain=17\n";
  EXPECT_TRUE(r.err.starts_with(head)) << r.err;
  // Only the presence of this line is checked, not its position, since the later lines of standard
  // error are not compared.
  EXPECT_NE(r.err.find("\nPOST sent, listening for WS response...\n"), std::string::npos) << r.err;
  // The profit-and-loss update comes as metrics: not dumped.
  EXPECT_EQ(r.out.find("Discriminant"), std::string::npos);
}

TEST_F(IbkrE2e, TheConfiguredAccountsDataOnlyAndNoAccountThatTwsDoesNotManage) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // The other account's own orders and balances; its stop order shows its stop price.
  const RunResult other = run("status", config(sim->address(), {}, "id = \"DU7654321\""));
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out,
            "=== Account Status ===\n"
            "Account:  DU7654321 (DU7654321)\n"
            "Type:     Paper\n"
            "Currency: USD\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:              24990.00\n"
            "\n"
            "Positions: 1\n"
            "Orders:    1\n");
  const RunResult orders = run_args(
      {"--json", "-c", config(sim->address(), {}, "id = \"DU7654321\"").string(), "orders"});
  EXPECT_EQ(orders.exit_code, 0) << orders.err;
  const Json document = Json::parse(orders.out, nullptr, false);
  ASSERT_EQ(document.value("orders", Json::array()).size(), 1u) << orders.out;
  const Json& stop = document["orders"][0];
  EXPECT_EQ(stop["account"], "DU7654321");
  // The stop order's STP type is shown as STOP. Its trigger of 430.0 comes from auxPrice and
  // appears as the leg price while limitPrice stays null.
  EXPECT_EQ(stop["type"], "STOP");
  EXPECT_EQ(stop["limitPrice"], nullptr);
  EXPECT_EQ(stop["legs"][0]["price"], 430.0);

  // allow_live does not rescue an unknown account. Both variants fail after connecting, and the
  // message lists every managed account.
  for (std::string_view allow_live : {"", "allow_live = true"}) {
    SCOPED_TRACE(allow_live);
    const RunResult unknown = run(
        "accounts", config(sim->address(), {}, fmt::format("id = \"DU0000000\"\n{}", allow_live)));
    expect_failure(unknown, sim->address(), 2001,
                   "config error: Account DU0000000 is not among the accounts of this login: "
                   "DU1234567 (DU1234567), DU7654321 (DU7654321)",
                   true);
  }
}

TEST_F(IbkrE2e, ProbeHistoryFailsWhenTwsGoesAway) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // TWS drops its clients once the login is done: its last request is the P&L subscription.
  std::thread dropper([&sim] {
    (void)sim->messages_eventually("reqPnL", 1);
    sim->signal(SIGUSR2);
  });
  const RunResult r = run("probe-history", config(sim->address()));
  // The thread is joined before any expectation, so it never outlives the simulator it captures by
  // reference.
  dropper.join();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("\n[ibkr] stream ended: the connection to TWS is gone\n"), std::string::npos)
      << r.err;
}

TEST_F(IbkrE2e, ALiveAccountNeedsAllowLive) {
  Json scenario = base_scenario();
  // The live account is listed first, so it is the one the CLI selects when no account id is
  // configured.
  scenario["managedAccounts"] = Json::array({"U1234567", "DU1234567"});
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());

  // Three configurations that each end on the live account: no [account] table, an explicit id,
  // and an explicit allow_live = false. All three must be refused with the same message.
  for (std::string_view account : {"", "id = \"U1234567\"", "allow_live = false"}) {
    SCOPED_TRACE(account);
    const RunResult refused = run("status", config(sim->address(), {}, account));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              connect_lines(sim->address(), 2001) +
                  "Connection failed: live account guard: account U1234567 is not a paper "
                  "account (paperMoney=Some(false)). Set allow_live = true to trade on live "
                  "accounts.\n");
  }
  // Nothing of the live account was asked for.
  EXPECT_TRUE(sim->messages("reqPositions").empty());

  // Choosing the paper account explicitly works. The live account is still listed, marked Live and
  // without the star of the current account.
  const RunResult paper = run("accounts", config(sim->address(), {}, "id = \"DU1234567\""));
  EXPECT_EQ(paper.exit_code, 0) << paper.err;
  EXPECT_EQ(paper.out,
            "=== Accounts ===\n"
            "  U1234567 (U1234567) - Live \n"
            "  DU1234567 (DU1234567) - Paper  *\n");

  // With allow_live = true and no id, the first managed account, the live one, becomes current.
  const RunResult allowed = run("accounts", config(sim->address(), {}, "allow_live = true"));
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
  EXPECT_EQ(allowed.out,
            "=== Accounts ===\n"
            "  U1234567 (U1234567) - Live  *\n"
            "  DU1234567 (DU1234567) - Paper \n");
}

// Appended to each error where TWS closed the connection during the handshake. The refused-port
// error carries its own, different ending.
constexpr std::string_view k_rejected_hint =
    " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
    "failed). Check that TWS is running and API connections are enabled.";

TEST_F(IbkrE2e, ARefusedConnectionAsksWhetherTwsRuns) {
  // Nothing listens on this port, so the connection is refused before any byte is exchanged and
  // only the two first progress lines appear.
  const std::string address = fmt::format("127.0.0.1:{}", tws_test::unused_port());
  const RunResult r = run("status", config(address, "client_id = 7"));
  expect_failure(r, address, 7,
                 fmt::format("config error: Failed to connect to TWS/Gateway at {} "
                             "(client_id=7): could not connect to {}: Connection refused \u2014 "
                             "is TWS/Gateway running and accepting API connections?",
                             address, address));
}

TEST_F(IbkrE2e, AGatewayThatClosesAfterTheHelloIsARejectedConnection) {
  Json scenario = base_scenario();
  // This scenario makes the simulator end the connection after the client's opening message. The
  // CLI reports a short read instead of a server version.
  scenario["handshake"] = "closeAfterHello";
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const RunResult r = run("status", config(sim->address()));
  expect_failure(r, sim->address(), 2001,
                 fmt::format("config error: Failed to connect to TWS/Gateway at {} "
                             "(client_id=2001): TWS closed the connection during the handshake: "
                             "failed to fill whole buffer{}",
                             sim->address(), k_rejected_hint));
}

TEST_F(IbkrE2e, AClientIdInUseIsARejectedConnection) {
  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // The first connection with client id 31 stays open for the whole test. Its holder keeps the id
  // taken, so the CLI's login with the same id draws error 326 before the connection is closed.
  auto holder = tws::Client::connect(sim->address(), 31);
  ASSERT_TRUE(holder) << holder.error().text;

  const RunResult r = run("positions", config(sim->address(), "client_id = 31"));
  expect_failure(
      r, sim->address(), 31,
      fmt::format("config error: Failed to connect to TWS/Gateway at {} (client_id=31): TWS "
                  "closed the connection during the handshake after error 326 \"Unable to "
                  "connect as the client id is already in use. Retry with a unique client "
                  "id.\": failed to fill whole buffer{}",
                  sim->address(), k_rejected_hint));
}

// A listener on the loopback that answers the first connection with fixed bytes and closes it,
// as a server of another protocol at the configured address would.
class OneAnswerListener {
 public:
  // The lambda captures `this`, which is safe here only because m_listener is declared before
  // m_thread. It is initialised, and already listening, before the thread runs.
  explicit OneAnswerListener(std::string answer)
      : m_thread([this, answer = std::move(answer)] {
          // Waits up to 60 s for one connection. On a timeout or a poll error the thread ends
          // without accepting anyone.
          pollfd ready{m_listener.fd(), POLLIN, 0};
          if (::poll(&ready, 1, 60'000) != 1) {
            return;  // nobody came
          }
          // SOCK_CLOEXEC keeps the accepted socket from being inherited by the CLI processes the
          // test starts meanwhile.
          const int peer = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
          if (peer < 0) {
            return;
          }
          (void)!::write(peer, answer.data(), answer.size());
          ::shutdown(peer, SHUT_WR);
          // After sending the answer and shutting down its write side, the thread reads until the
          // client closes. Closing with unread bytes in the receive buffer would send a reset that
          // could arrive before the answer is read.
          char buffer[256];
          while (::read(peer, buffer, sizeof buffer) > 0) {
          }
          ::close(peer);
        }) {}
  std::string address() const { return m_listener.address(); }

 private:
  // Declared before m_thread, so it is destroyed after the jthread has joined, and the thread
  // never polls a closed descriptor.
  LoopbackListener m_listener;  // listens before the thread starts
  std::jthread m_thread;        // joined before the listener closes
};

TEST_F(IbkrE2e, AnHttpServerAtTheAddressIsNamedAsNotTws) {
  // An HTTP status line with an empty body. The CLI's error quotes only the first line it read and
  // names it as coming from an HTTP server.
  OneAnswerListener http("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  const RunResult r = run("status", config(http.address()));
  expect_failure(r, http.address(), 2001,
                 fmt::format("config error: Failed to connect to TWS/Gateway at {} "
                             "(client_id=2001): the peer is not TWS or IB Gateway: it answered "
                             "\"HTTP/1.1 400 Bad Request\" (an HTTP server) where TWS sends its "
                             "version",
                             http.address()));
}

TEST_F(IbkrE2e, AnOlderGatewayAtServerVersion151) {
  Json scenario = base_scenario();
  // At version 151 the same reports must come out unchanged; only the connect line shows 151
  // instead of 176.
  scenario["serverVersion"] = 151;
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  for (const ReportCase& c :
       {ReportCase{"status", k_status_du1234567, k_status_document_du1234567},
        ReportCase{"orders", k_orders_du1234567, k_orders_document_du1234567}}) {
    SCOPED_TRACE(c.command);
    const RunResult r = run(c.command, config(sim->address()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, connect_lines(sim->address(), 2001, 151));
  }
}

// Libraries that only some runs use (HTTP, TLS, curses, the Unicode tables) are opened by those
// runs alone: with empty stand-ins found first, everything else runs as usual.
TEST_F(IbkrE2e, RunsThatNeedNoLateLibraryLoadNone) {
  // String-literal concatenation with the build's macro. The variable makes the dynamic loader
  // search that directory before any other.
  const std::string stand_ins = "LD_LIBRARY_PATH=" QUORVEX_STAND_IN_LIBRARIES;
  const RunResult version = run_args({"--version"}, {stand_ins});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  // --version needs no connection, so only the beginning of its line is checked.
  EXPECT_TRUE(version.out.starts_with("quorvex-cli 0.9.133 (")) << version.out;
  EXPECT_EQ(version.err, "");

  auto sim = start(base_scenario());
  ASSERT_TRUE(sim->started());
  // A full status login under the same library path must still produce the unchanged report and
  // progress.
  const RunResult status = run_args({"-c", config(sim->address()).string(), "status"}, {stand_ins});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, k_status_du1234567);
  EXPECT_EQ(status.err, connect_lines(sim->address(), 2001));
}

// An order status that is not ASCII is upper-cased with the Unicode tables. Without them the run
// ends as a program that cannot start without a library does: the dynamic loader's words, status
// 127. (Before server version 153 TWS sends such text as it is, not escaped.)
TEST_F(IbkrE2e, TextThatNeedsTheMissingUnicodeTablesEndsTheRunAsTheDynamicLoaderWould) {
  Json scenario = base_scenario();
  scenario["serverVersion"] = 151;
  // A non-ASCII status in the first order, order 17. At server version 151 it reaches the client
  // as raw text.
  scenario["orders"][0]["status"] = "Geprüft";
  auto sim = start(scenario);
  ASSERT_TRUE(sim->started());
  const std::string file = config(sim->address()).string();

  // Without the changed library path the status is upper-cased and appears, after a column's
  // padding space, as GEPRÜFT.
  const RunResult found = run_args({"-c", file, "orders"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_NE(found.out.find(" GEPRÜFT"), std::string::npos) << found.out;

  const RunResult missing =
      run_args({"-c", file, "orders"}, {"LD_LIBRARY_PATH=" QUORVEX_STAND_IN_LIBRARIES});
  // 127 with nothing on standard output: the loader ended the process before any report was
  // written.
  EXPECT_EQ(missing.exit_code, 127) << missing.err;
  EXPECT_EQ(missing.out, "");
  // Progress lines come first, so only the last line of standard error holds the loader's message
  // about the library under that directory.
  const std::vector<std::string> lines = lines_of(missing.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(
      fmt::format("{}: error while loading shared libraries: {}/libicuuc.so.", QUORVEX_CLI_PATH,
                  QUORVEX_STAND_IN_LIBRARIES)))
      << missing.err;
  // The loader's message must also name the missing symbol u_charType after the library's file
  // name.
  EXPECT_NE(lines.back().find(": undefined symbol: u_charType"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace quorvex::e2e

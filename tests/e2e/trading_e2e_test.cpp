// The trading and look-up commands of the built quorvex-cli against both simulators: what each
// prints and exits with, and, from the simulators' request logs, what went out on the wire and
// that nothing went out when it must not. Interactive Brokers runs take milliseconds and carry
// the broker-neutral cases; each DXtrade run logs in for real (about 8 s), so there are few.

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/scoped_credentials.hpp"

namespace quorvex::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Each run of the client is bounded by this limit; run() turns a timeout into a failed expectation
// and still returns, so the rest of the test goes on checking the output it got.
constexpr std::chrono::seconds k_run_limit{90};

// A paper account and a live one. DU1234567 holds 101 AAPL and -20 MSFT (and a closed SPY) and
// has working order 17 of the reports' client id. Orders work at once; GME orders are rejected.
Json ibkr_scenario() {
  // A new document is parsed on each call, so a table case can change its own copy without
  // touching the next case. nextValidId 100 is why every first order below is "Order 100". The
  // first managed account is the one the runs trade in when no [account] table names another.
  // MSFT's "live": false is what makes its quote read "(delayed)", or "delayed": true in JSON. GME
  // has a contract but no symbol entry or longName.
  return Json::parse(R"({
    "managedAccounts": ["DU1234567", "U7654321"],
    "nextValidId": 100,
    "positions": [
      {"account": "DU1234567", "contract": {"conId": 265598, "symbol": "AAPL"}, "position": "101", "avgCost": "182.4"},
      {"account": "DU1234567", "contract": {"conId": 272093, "symbol": "MSFT"}, "position": "-20", "avgCost": "412.1"},
      {"account": "DU1234567", "contract": {"conId": 756733, "symbol": "SPY"}, "position": "0", "avgCost": "0.0"}
    ],
    "orders": [
      {"orderId": 17, "clientId": 2001, "permId": 1376327563, "contract": {"conId": 265598, "symbol": "AAPL"},
       "action": "BUY", "totalQuantity": "50", "orderType": "LMT", "lmtPrice": "175.5", "tif": "GTC",
       "account": "DU1234567", "status": "Submitted"}
    ],
    "placeOrder": {"steps": [{"afterMs": 0, "status": "Submitted"}],
                   "reject": {"symbols": ["GME"], "reason": "Not shortable", "afterMs": 5}},
    "symbols": [
      {"conId": 265598, "symbol": "AAPL", "primaryExchange": "NASDAQ", "description": "APPLE INC"}
    ],
    "contracts": [
      {"contract": {"conId": 265598, "symbol": "AAPL", "primaryExchange": "NASDAQ"},
       "minTick": "0.01", "longName": "APPLE INC"},
      {"contract": {"conId": 272093, "symbol": "MSFT", "primaryExchange": "NASDAQ"},
       "minTick": "0.01", "longName": "MICROSOFT CORP"},
      {"contract": {"conId": 36285627, "symbol": "GME", "primaryExchange": "NYSE"}, "minTick": "0.01"}
    ],
    "marketData": {
      "AAPL": {"bid": "185.1", "ask": "185.14", "last": "185.12", "lastTimestamp": "1705415400"},
      "MSFT": {"bid": "388.4", "ask": "388.47", "last": "388.45", "lastTimestamp": "1705415400",
               "live": false}
    }
  })");
}

// The fields of a placeOrder that say what the order is.
std::vector<std::string> order_fields(const std::vector<std::string>& f) {
  // Index 23 needs at least 24 fields. A shorter placeOrder gives an empty list, which fails the
  // comparison with the case's seven expected fields rather than reading past the end.
  if (f.size() <= 23) {
    return {};
  }
  // For example, the first table case expects {"AAPL","BUY","10","LMT","180.5","GTC","DU1234567"}.
  // A market order leaves the limit field empty, so it reads "".
  return {f[3], f[16], f[17], f[18], f[19], f[21], f[23]};  // symbol, action, quantity, type,
                                                            // limit, tif, account
}

// Each test gets its own temporary directory. Simulator directories and config files are numbered
// within it, so the several runs of one test never share a file.
class TradingE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp ends the test before any run starts.
    ASSERT_FALSE(m_dir.path().empty()) << "no temporary directory";
    // Every run gets HOME pointing here instead of the user's home.
    m_home = m_dir.path() / "home";
    fs::create_directories(m_home);
    // The process id together with the temporary directory's name gives each test its own keyring
    // scope, even when test processes run in parallel. run() passes it as QUORVEX_KEYRING_SCOPE,
    // and DxTradingE2e stores its credentials under it.
    m_scope = fmt::format("e2e-trading-{}-{}", getpid(), m_dir.path().filename().string());
  }

  fs::path fresh_dir() {
    // Post-increment names the directories sim-0, sim-1, … in start order, one per simulator, so
    // each simulator's log file stays apart.
    const fs::path dir = m_dir.path() / fmt::format("sim-{}", m_sims++);
    fs::create_directories(dir);
    return dir;
  }

  // `account`: lines of the [account] table.
  fs::path config(std::string_view broker, std::string_view account = {}) {
    // Numbered like the simulator directories, so a test can hold configs for the paper and live
    // accounts side by side.
    const fs::path path = m_dir.path() / fmt::format("config-{}.toml", m_configs++);
    // The broker lines go under [broker]. For example, config("broker_type = \"ibkr\"", "id =
    // \"U7654321\"") writes "[broker]\nbroker_type = \"ibkr\"\n[account]\nid = \"U7654321\"\n".
    std::string text = fmt::format("[broker]\n{}\n", broker);
    // With an empty account the [account] table is left out altogether, so the client picks its
    // account itself.
    if (!account.empty()) {
      text += fmt::format("[account]\n{}\n", account);
    }
    write_text_file(path, text);
    return path;
  }

  RunResult run(const fs::path& config_file, std::vector<std::string> args) const {
    // The config file and -q are put in front, so the command and its arguments follow them.
    // `args` is a copy, so the caller's vector is left unchanged.
    args.insert(args.begin(), {"-c", config_file.string(), "-q"});
    // TZ=UTC makes the printed times come out the same on every machine; the expected quote lines
    // end in "Z".
    RunResult result =
        run_program(QUORVEX_CLI_PATH, args,
                    client_environment(
                        {"HOME=" + m_home.string(), "QUORVEX_KEYRING_SCOPE=" + m_scope, "TZ=UTC"}),
                    k_run_limit);
    // This is EXPECT rather than ASSERT, so the result of a timed-out run is still returned and
    // its output compared.
    EXPECT_FALSE(result.timed_out) << "still running after " << k_run_limit.count() << " s";
    return result;
  }

  // Owns the directory that holds the home, the simulator directories and the configs for the
  // whole test.
  TempDir m_dir;
  fs::path m_home;
  std::string m_scope;
  // Counters behind fresh_dir() and config(); both start at zero in each test.
  int m_sims = 0;
  int m_configs = 0;
};

// Runs against the TwsSimulator. These runs take milliseconds, so the table tests start a new
// simulator for every case.
class IbkrTradingE2e : public TradingE2e {
 protected:
  // The default argument builds a fresh scenario on each call. A simulator that failed to start is
  // still returned, so the case goes on and reports what it sees.
  std::unique_ptr<TwsSimulator> start(const Json& scenario = ibkr_scenario()) {
    auto sim = std::make_unique<TwsSimulator>(fresh_dir(), scenario);
    EXPECT_TRUE(sim->started());
    return sim;
  }

  fs::path config_for(const TwsSimulator& sim, std::string_view account = {}) {
    return config(fmt::format("broker_type = \"ibkr\"\nbase_url = \"tws://sim\"\n"
                              "gateway_address = \"{}\"",
                              sim.address()),
                  account);
  }
};

// One table: each run against a simulator of its own, what it prints and what went out.
TEST_F(IbkrTradingE2e, EachCommandEndsAsTheBrokersWordSays) {
  // One row: the command, an optional change to the scenario, and what must come back, both
  // printed and on the wire.
  struct Case {
    std::vector<std::string> args;
    std::function<void(Json&)> scenario;  // changes to the scenario, if any
    // Exit codes used in the rows: 0 for done, 1 for rejected or refused, 3 for no answer within
    // --wait.
    int exit_code;
    std::string out;
    // Left empty in a row, this means no placeOrder may be sent.
    std::vector<std::vector<std::string>> orders;  // order_fields of each placeOrder
    // The number of cancelOrder messages expected; 0 unless a row sets it.
    std::size_t cancels = 0;
  };
  // Only adds a member to the existing placeOrder object, so its steps and the GME reject stay as
  // they were.
  const auto silent_orders = [](Json& s) { s["placeOrder"]["silent"] = true; };
  // Replaces any cancelOrder entry with a silent one, so the cancel goes out but never gets an
  // answer; the row expects exit 3.
  const auto silent_cancels = [](Json& s) { s["cancelOrder"] = Json{{"silent", true}}; };
  // Worked numbers from the scenario: "close aapl --half" of the 101 held sends SELL 50 (the
  // expectation rounds down). "close MSFT" of the -20 held sends BUY 20. Cancel 999 names no
  // working order, so the broker refuses it even though the cancelOrder still went out.
  const Case cases[] = {
      {{"order", "buy", "AAPL", "10", "--limit", "180.5", "--tif", "gtc", "--yes"},
       {},
       0,
       "Order 100 WORKING\n",
       {{"AAPL", "BUY", "10", "LMT", "180.5", "GTC", "DU1234567"}}},
      {{"order", "sell", "GME", "5", "--yes"},
       {},
       1,
       "Order 100 rejected: Order rejected - reason:Not shortable (code 201)\n",
       {{"GME", "SELL", "5", "MKT", "", "DAY", "DU1234567"}}},
      {{"order", "buy", "AAPL", "1", "--yes", "--wait", "0.3"},
       silent_orders,
       3,
       "Order 100 sent; no answer from the broker within 0.3 s: check `quorvex-cli orders`\n",
       {{"AAPL", "BUY", "1", "MKT", "", "DAY", "DU1234567"}}},
      // The position's quantity from the login, against it, as a MARKET order.
      {{"close", "aapl", "--half", "--yes"},
       {},
       0,
       "Order 100 WORKING\n",
       {{"AAPL", "SELL", "50", "MKT", "", "DAY", "DU1234567"}}},
      {{"close", "MSFT", "--yes"},
       {},
       0,
       "Order 100 WORKING\n",
       {{"MSFT", "BUY", "20", "MKT", "", "DAY", "DU1234567"}}},
      {{"cancel", "17", "--yes"}, {}, 0, "Order 17 CANCELLED\n", {}, 1},
      {{"cancel", "999", "--yes"},
       {},
       1,
       "Cancel of order 999 refused: TWS error 10147: OrderId 999 that needs to be cancelled is "
       "not found.\n",
       {},
       1},
      {{"cancel", "17", "--yes", "--wait", "0.3"},
       silent_cancels,
       3,
       "Cancel of order 17 sent; no answer from the broker within 0.3 s: check `quorvex-cli "
       "orders`\n",
       {},
       1},
      {{"quote", "AAPL", "MSFT", "ZZZZ", "--wait", "1"},
       {},
       1,
       "Symbol              Bid          Ask         Last  Time\n"
       "AAPL              185.1       185.14       185.12  2024-01-16T14:30:00Z\n"
       "MSFT              388.4       388.47       388.45  2024-01-16T14:30:00Z (delayed)\n"
       "ZZZZ       no quote within 1 s\n"},
      {{"search", "APP"},
       {},
       0,
       "Symbol     Type         Id           Description\n"
       "AAPL       Stock        265598       APPLE INC\n"},
      {{"instrument", "MSFT"},
       {},
       0,
       "Symbol:             MSFT\n"
       "Description:        MICROSOFT CORP\n"
       "Type:               Stock\n"
       "Currency:           USD\n"
       "Id:                 272093\n"
       "Price increment:    0.01\n"},
  };
  // Each case runs against its own simulator, started from its own scenario.
  for (const Case& c : cases) {
    // Failures are labelled with the joined arguments, for example "cancel 17 --yes".
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    // A fresh copy for each case, so a silent_* change never carries over to the next row.
    Json scenario = ibkr_scenario();
    if (c.scenario) {
      c.scenario(scenario);
    }
    // A new simulator per case restarts order ids at nextValidId, which is why each case's order
    // is 100.
    auto sim = start(scenario);
    const RunResult r = run(config_for(*sim), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    std::vector<std::vector<std::string>> sent;
    // Reduces each placeOrder the simulator received to order_fields, in the order they were sent.
    for (const auto& fields : sim->messages("placeOrder")) {
      sent.push_back(order_fields(fields));
    }
    // Comparing the whole list checks the number of orders, their order and every chosen field.
    EXPECT_EQ(sent, c.orders);
    EXPECT_EQ(sim->messages("cancelOrder").size(), c.cancels);
  }
}

// Every way a run ends before anything is sent: the log holds no order and no cancel.
TEST_F(IbkrTradingE2e, NothingIsSentWithoutAYesOrOnALiveAccount) {
  // One row of runs that must send no order and no cancel.
  struct Case {
    std::vector<std::string> args;
    std::string account;  // the [account] table's lines
    int exit_code;
    std::string out;        // all of it
    // Compared as a prefix, so the tail of a message may change without breaking the test.
    std::string err_start;  // where standard error's last line starts
    // Set false only for the rows decided before the login, where no session may be opened.
    bool connects = true;   // whether the run opened a session at all
  };
  // The first five rows fail argument checks before the login. The dry run and the SPY, AAPL-500
  // and locate rows log in but stop before sending. The last two are stopped by the live-account
  // guard: one without allow_live, one with allow_live = false.
  const Case cases[] = {
      // Decided before the login: nobody is there to say yes.
      {{"order", "buy", "AAPL", "10"},
       "",
       2,
       "",
       "error: order asks for a yes on the terminal before it sends",
       false},
      {{"cancel", "17"}, "", 2, "", "error: cancel asks for a yes on the terminal", false},
      {{"order", "buy", "AAPL", "-1", "--yes"},
       "",
       2,
       "",
       "error: order: QUANTITY must be a number above 0",
       false},
      {{"order", "buy", "AAPL", "1", "--limit", "nan", "--yes"},
       "",
       2,
       "",
       "error: order: --limit must be a price above 0",
       false},
      {{"order", "buy", "AAPL", "1", "--tif", "FOK", "--yes"},
       "",
       2,
       "",
       "error: order: --tif must be day, gtc or ioc",
       false},
      {{"order", "buy", "AAPL", "10", "--dry-run"},
       "",
       0,
       "Dry run: nothing was sent.\n"
       "Order:    BUY 10 AAPL MARKET DAY\n"
       "Account:  DU1234567, Paper\n"
       "Request:  placeOrder BUY 10 AAPL (STK SMART USD) MKT DAY account DU1234567\n"
       "Note:     the order id is the connection's next one when the order is sent\n",
       ""},
      {{"close", "SPY", "--yes"}, "", 1, "", "Not sent: there is no open position in SPY"},
      {{"close", "AAPL", "--quantity", "500", "--yes"},
       "",
       1,
       "",
       "Not sent: the position in AAPL holds 101: closing 500 would open one the other way"},
      {{"locate", "AAPL", "100", "--yes"},
       "",
       1,
       "",
       "Not sent: HTTP error: Short locate not supported"},
      // The live-account guard of the login holds for every trading command.
      {{"order", "buy", "AAPL", "10", "--yes"},
       "id = \"U7654321\"",
       1,
       "",
       "Connection failed: live account guard: account U7654321 is not a paper account"},
      {{"cancel", "17", "--yes"},
       "id = \"U7654321\"\nallow_live = false",
       1,
       "",
       "Connection failed: live account guard: account U7654321 is not a paper account"},
  };
  // Every row gets a new simulator, so the log checks below see only that row's run.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    // The default scenario for every row.
    auto sim = start();
    const RunResult r = run(config_for(*sim, c.account), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty err_start (the dry run) skips the standard-error check.
    if (!c.err_start.empty()) {
      const std::vector<std::string> err = lines_of(r.err);
      ASSERT_FALSE(err.empty());
      // Usage errors can end with the help hint; when they do, the line before it is the one
      // checked. The size test keeps err.size() - 2 from wrapping around when the hint is the only
      // line.
      const bool usage = err.back() == "Run with --help for more information." && err.size() > 1;
      EXPECT_THAT(usage ? err[err.size() - 2] : err.back(), StartsWith(c.err_start)) << r.err;
    }
    // No placeOrder and no cancelOrder in the simulator's message log, whatever the row.
    EXPECT_THAT(sim->message_log().trading(), IsEmpty());
    // An empty message list means the run never opened a session; this must agree with the row's
    // connects.
    EXPECT_EQ(!sim->message_log().all().empty(), c.connects);
  }
  // With allow_live the live account trades.
  auto sim = start();
  // The same live account that the guard stopped above, now with allow_live = true.
  const RunResult r = run(config_for(*sim, "id = \"U7654321\"\nallow_live = true"),
                          {"order", "buy", "AAPL", "1", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // ASSERT, so the [0] below only runs when exactly one order was sent.
  ASSERT_EQ(sim->messages("placeOrder").size(), 1u);
  // The last of order_fields is the account, which must be the live one.
  EXPECT_EQ(order_fields(sim->messages("placeOrder")[0]).back(), "U7654321");
}

// The JSON documents: the outcome and the broker's reason, and the look-ups' records.
TEST_F(IbkrTradingE2e, JsonDocumentsCarryTheOutcome) {
  // Unlike the table, one simulator serves all the runs of this test, so each run finds the
  // scenario as the earlier runs left it.
  auto sim = start();
  const fs::path file = config_for(*sim);
  // --json is put before the command here and after it in the cancel run; the test expects both
  // positions to work.
  const RunResult rejected = run(file, {"--json", "order", "sell", "GME", "5", "--yes"});
  EXPECT_EQ(rejected.exit_code, 1) << rejected.err;
  // Json::parse throws on output that is not JSON, which fails the test.
  const Json order = Json::parse(rejected.out);
  EXPECT_EQ(order["schema"], "quorvex.order/1");
  EXPECT_EQ(order["broker"], "ibkr");
  EXPECT_EQ(order["account"], Json::parse(R"({"id":"DU1234567","accountCode":"DU1234567",
                                               "paperMoney":true})"));
  // The request is compared as a whole, so an extra or lost member fails. Unset fields must be
  // present as null.
  EXPECT_EQ(order["request"], Json::parse(R"({"symbol":"GME","side":"SELL","quantity":5.0,
      "type":"MARKET","limitPrice":null,"timeInForce":"DAY","positionEffect":null,
      "positionCode":null})"));
  EXPECT_EQ(order["outcome"], "rejected");
  EXPECT_EQ(order["reason"], "Order rejected - reason:Not shortable (code 201)");
  // The id from nextValidId comes back as a string, not a number.
  EXPECT_EQ(order["orderId"], "100");
  EXPECT_EQ(order["dryRun"], false);

  const RunResult cancelled = run(file, {"cancel", "17", "--yes", "--json"});
  EXPECT_EQ(cancelled.exit_code, 0) << cancelled.err;
  // The whole document must equal the expected one; the cancel answers "accepted" with status
  // CANCELLED.
  EXPECT_EQ(Json::parse(cancelled.out), Json::parse(R"({"schema":"quorvex.cancel/1",
      "broker":"ibkr","account":{"id":"DU1234567","accountCode":"DU1234567","paperMoney":true},
      "orderId":"17","outcome":"accepted","status":"CANCELLED","reason":null,
      "answer":"Order 17 cancelled","order":null})"));

  // The simulator marks MSFT's quote not live, so the document carries "delayed": true while the
  // exit code stays 0.
  const RunResult quotes = run(file, {"--json", "quote", "MSFT", "--wait", "5"});
  EXPECT_EQ(quotes.exit_code, 0) << quotes.err;
  EXPECT_EQ(Json::parse(quotes.out), Json::parse(R"({"schema":"quorvex.quotes/1",
      "broker":"ibkr","quotes":[{"symbol":"MSFT","received":true,"bid":388.4,"ask":388.47,
      "last":388.45,"timestamp":1705415400000,"time":"2024-01-16T14:30:00Z","delayed":true}]})"));

  const RunResult found = run(file, {"--json", "search", "APP"});
  // Only AAPL's symbol entry matches "APP"; the document echoes the query back.
  EXPECT_EQ(Json::parse(found.out), Json::parse(R"({"schema":"quorvex.search/1","broker":"ibkr",
      "query":"APP","suggestions":[{"id":"265598","name":"AAPL","description":"APPLE INC",
      "type":"Stock"}]})"));
  const RunResult instrument = run(file, {"--json", "instrument", "AAPL"});
  const Json described = Json::parse(instrument.out);
  EXPECT_EQ(described["schema"], "quorvex.instrument/1");
  EXPECT_EQ(described["instrument"]["symbol"], "AAPL");
  // The scenario's minTick "0.01" comes out as the number 0.01.
  EXPECT_EQ(described["instrument"]["priceIncrement"], 0.01);
  // The scenario gives no lot size, and the document holds null rather than leaving the member
  // out.
  EXPECT_EQ(described["instrument"]["lotSize"], nullptr);
}

// Every run logs in for real, so there are only a few of these tests, each starting one Simulator
// for several runs.
class DxTradingE2e : public TradingE2e {
 protected:
  void SetUp() override {
    // The base SetUp must run first, because it sets the m_scope the credentials use.
    TradingE2e::SetUp();
    m_credentials = std::make_unique<ScopedCredentials>(m_scope);
    // The first store tells whether the kernel keyring can be used at all. If not, the test is
    // skipped rather than failed.
    if (Result<void> stored = m_credentials->store("username", "demo"); !stored) {
      GTEST_SKIP() << "kernel keyring unavailable: " << stored.error().display();
    }
    // Once the keyring has worked, a failed second store is a real failure.
    ASSERT_TRUE(m_credentials->store("password", "demo"));
  }

  // The shipped trading scenario: AAPL fills 300 ms after it works, GME is refused, TSLA is
  // rejected after 200 ms, AMC is never pushed; long 100 AAPL, short 40 TSLA.
  std::unique_ptr<Simulator> start(const std::function<void(Json&)>& change = {}) {
    // The scenario file is read again for each simulator, so `change` only alters this test's
    // copy.
    Json scenario = Json::parse(read_text_file(fs::path(QUORVEX_SIM_SCENARIOS) / "trading.json"));
    if (change) {
      change(scenario);
    }
    // Like the TwsSimulator, each Simulator runs in a directory of its own; its request log is
    // written there.
    auto sim = std::make_unique<Simulator>(fresh_dir(), scenario);
    EXPECT_TRUE(sim->started());
    return sim;
  }

  fs::path config_for(const Simulator& sim, std::string_view account = {}) {
    // The Simulator's own base_url is all the client needs; the credentials come from the keyring
    // scope.
    return config(fmt::format("broker_type = \"dxtrade\"\nbase_url = \"{}\"", sim.base_url()),
                  account);
  }

  // Destroyed together with the fixture, so both entries are removed from the scope when the test
  // ends.
  std::unique_ptr<ScopedCredentials> m_credentials;
};

TEST_F(DxTradingE2e, AnOrderWorksAndItsRequestIsOnTheWire) {
  auto sim = start();
  // A GTC limit order, so the body below must carry limitPrice and timeInForce "GTC".
  const RunResult r = run(config_for(*sim), {"order", "buy", "MSFT", "10", "--limit", "415.25",
                                             "--tif", "GTC", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Order 600001 WORKING\n");
  // The pre-check goes out once, along with the order itself.
  EXPECT_EQ(sim->request_log().count(dx::order_precheck()), 1u);
  const auto orders = sim->request_log().find({dx::order_entry()});
  ASSERT_EQ(orders.size(), 1u);
  const Json body = Json::parse(orders[0].body);
  // The client makes up requestId itself, so the expected body takes it from the body it checks;
  // the next line checks its form. Doubled braces are fmt's escape for literal ones.
  EXPECT_EQ(body, Json::parse(fmt::format(
                      R"({{"accountId":"10001","additionalParameters":{{"DXBRO_ROUTING":"SMART"}},
      "legs":[{{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"MSFT"}}],
      "limitPrice":415.25,"orderSide":"BUY","orderType":"LIMIT","quantity":10,
      "requestId":"{}","timeInForce":"GTC"}})",
                      body.value("requestId", ""))));
  EXPECT_THAT(body.value("requestId", ""), StartsWith("gwt-uid-"));
}

// The platform refuses GME at once and rejects TSLA a moment after it took it.
TEST_F(DxTradingE2e, RefusalsAndRejectionsCarryThePlatformsReason) {
  // Both runs use one simulator, so its log holds both orders by the end.
  auto sim = start();
  const fs::path file = config_for(*sim);
  const RunResult refused = run(file, {"order", "buy", "GME", "1", "--yes"});
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_EQ(refused.out, "Order rejected: GME is not available for trading\n");
  const RunResult rejected = run(file, {"--json", "order", "sell", "TSLA", "2", "--yes"});
  EXPECT_EQ(rejected.exit_code, 1) << rejected.err;
  const Json document = Json::parse(rejected.out);
  EXPECT_EQ(document["outcome"], "rejected");
  EXPECT_EQ(document["status"], "REJECTED");
  EXPECT_EQ(document["reason"], "Market is closed");
  EXPECT_EQ(document["order"]["instrument"], "TSLA");
  // The refused GME order counts too: it was sent, and the platform said no.
  EXPECT_EQ(sim->request_log().count(dx::order_entry()), 2u);
}

TEST_F(DxTradingE2e, ASilentPlatformLeavesTheOutcomeUnknown) {
  auto sim = start();
  // The scenario never pushes anything for AMC, so after the 1 s wait the outcome is unknown and
  // the exit code is 3.
  const RunResult r = run(config_for(*sim), {"order", "buy", "AMC", "3", "--yes", "--wait", "1"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out,
            "Order 600001 sent; no answer from the broker within 1 s: check `quorvex-cli "
            "orders`\n");
  EXPECT_EQ(sim->request_log().count(dx::order_entry()), 1u);
}

TEST_F(DxTradingE2e, ACancelIsConfirmedByTheCanceledStatus) {
  // Adds a working order whose chain id differs from its order id. The cancel must go out with the
  // chain id 500201, and the query check below proves it did.
  auto sim = start([](Json& s) {
    s["accounts"][0]["orders"] = Json::parse(R"([{"orderId": 500101, "orderChainId": 500201,
        "type": "LIMIT", "instrument": "MSFT", "side": "BUY", "status": "WORKING",
        "quantity": 5, "limitPrice": 400.0}])");
  });
  const RunResult r = run(config_for(*sim), {"cancel", "500201", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Order 500201 CANCELED\n");
  // Both query parameters must appear with these decoded values; other parameters may be present
  // as well.
  EXPECT_EQ(sim->request_log().count(
                dx::cancel().with_query("accountId", "10001").with_query("orderChainId", "500201")),
            1u);
}

TEST_F(DxTradingE2e, AWholeCloseAndAPartOneGoOutAsTheyShould) {
  auto sim = start();
  const fs::path file = config_for(*sim);
  // A whole close uses the close-position request, not an order.
  const RunResult whole = run(file, {"close", "AAPL", "--yes"});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.out, "Position 10001-AAPL-LONG CLOSED\n");
  // with_body checks only the members listed here; the rest of the body may hold anything.
  EXPECT_EQ(sim->request_log().count(dx::close_position().with_body(
                R"({"positionKey":{"accountId":"10001","positionCode":"10001-AAPL-LONG",
                    "symbol":"AAPL"}})")),
            1u);
  // Half of the short TSLA: a closing BUY of its instrument, which the platform rejects.
  const RunResult part = run(file, {"close", "TSLA", "--half", "--yes"});
  // Half of the 40 held short is a closing BUY of 20, sent as an order entry, which the scenario
  // rejects.
  EXPECT_EQ(part.exit_code, 1) << part.err;
  EXPECT_EQ(part.out, "Order 600001 rejected: Market is closed\n");
  EXPECT_EQ(sim->request_log().count(dx::order_entry().with_body(
                R"({"legs":[{"instrumentId":3502,"positionEffect":"CLOSING","symbol":"TSLA"}],
                    "orderSide":"BUY","orderType":"MARKET","quantity":20})")),
            1u);
}

TEST_F(DxTradingE2e, QuotesAndLookUps) {
  auto sim = start();
  const fs::path file = config_for(*sim);
  // GME has a last price but no bid or ask, so those print "-". AMC never answers, and that one
  // missing quote makes the exit code 1.
  const RunResult quotes = run(file, {"quote", "AAPL", "GME", "AMC", "--wait", "2"});
  EXPECT_EQ(quotes.exit_code, 1) << quotes.err;
  EXPECT_EQ(quotes.out,
            "Symbol              Bid          Ask         Last  Time\n"
            "AAPL             189.52       189.58       189.56  2024-06-03T16:00:01Z\n"
            "GME                   -            -         23.4  2024-06-03T16:00:01Z\n"
            "AMC        no quote within 2 s\n");
  // All three symbols go out in one subscription, in the order given on the command line.
  EXPECT_EQ(sim->request_log().count(dx::quote_subscription().with_body(
                R"({"symbolsToAdd":["AAPL","GME","AMC"],"symbolsToRemove":[]})")),
            1u);
  const RunResult found = run(file, {"search", "micro"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out,
            "Symbol     Type         Id           Description\n"
            "MSFT       STOCK        3489         Microsoft Corporation\n");
  const RunResult instrument = run(file, {"--json", "instrument", "TSLA"});
  EXPECT_EQ(instrument.exit_code, 0) << instrument.err;
  // The quantity increment is checked as the number 1.0.
  EXPECT_EQ(Json::parse(instrument.out)["instrument"]["quantityIncrement"], 1.0);
  // The quote subscription, the search and the look-up send nothing that dx::trading counts.
  EXPECT_THAT(sim->request_log().trading(), IsEmpty());
}

TEST_F(DxTradingE2e, ALocateIsAskedOfferedAndAccepted) {
  auto sim = start();
  const RunResult r = run(config_for(*sim), {"locate", "GME", "100", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The accepted locate goes to standard output; the offer is printed to standard error.
  EXPECT_EQ(r.out, "Short locate 910001 Accepted\n");
  // The total cost shown is the 100 shares at 0.02 each.
  EXPECT_THAT(r.err, HasSubstr("Short locate 910001 of 100 GME from HTB-DESK\n"
                               "Offer:    100 available at 0.02 per share (total cost 2)"));
  // The locate request carries the symbol and quantity in its query, and the accept carries the id
  // from the offer.
  EXPECT_EQ(sim->request_log().count(
                dx::locate_issue().with_query("symbol", "GME").with_query("quantity", "100")),
            1u);
  EXPECT_EQ(
      sim->request_log().count(dx::locate_accept().with_query("shortLocateOrderId", "910001")), 1u);
}

TEST_F(DxTradingE2e, NothingIsSentOnADryRunOrToALiveAccount) {
  auto sim = start();
  // A dry-run close of 10 of the 40 held, which stops before anything is sent.
  const RunResult dry = run(config_for(*sim), {"close", "TSLA", "--quantity", "10", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_THAT(dry.out, StartsWith("Dry run: nothing was sent.\n"
                                  "Close:    part of the position in TSLA (40 held): BUY 10 TSLA "
                                  "MARKET DAY\n"
                                  "Account:  10001 (PAPER-10001), Paper\n"
                                  R"(Request:  {"accountId":"10001",)"));
  // Account 20001 is not a paper account, so the guard stops the run at login.
  const RunResult live =
      run(config_for(*sim, "id = \"20001\""), {"order", "buy", "AAPL", "1", "--yes"});
  EXPECT_EQ(live.exit_code, 1) << live.err;
  EXPECT_THAT(live.err, HasSubstr("Connection failed: live account guard: account 20001"));
  // Neither run sent a trading request, not even the order pre-check.
  EXPECT_THAT(sim->request_log().trading(), IsEmpty());
}

}  // namespace
}  // namespace quorvex::e2e

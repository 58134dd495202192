// IbkrHandle's order entry, cancel, look-ups and quotes against quorvex-tws-sim over loopback:
// what goes out on the wire, what does not, and how TWS's answers come back; and a login that TWS
// leaves unanswered.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "ibkr/connect.hpp"
#include "quorvex/state.hpp"
#include "quorvex/trading.hpp"
#include "support/captured_diagnostics.hpp"

namespace quorvex::ibkr {
namespace {

using e2e::Json;

// Runs IbkrHandle, and the session that connect() builds, against the quorvex-tws-sim simulator
// started from a JSON scenario in a temporary directory. The tests check the handle's answers and
// the simulator's log of received messages, looked up by message name. The fixture connects in
// SetUp with short stream timings and captured diagnostics, keeps the shared handle, and leaves
// the streamer unstarted so a test can start it. Standalone tests build their own simulator from a
// changed scenario. Every session uses k_client_id, which config_for puts in the broker settings.
constexpr int k_client_id = 7;

// The scenario fixes what the tests expect. DU1 and DU2 are paper accounts and U3 is not, and ids
// start at 42. One order with id 0 already exists. Placed orders are Submitted at once and Filled
// 400 ms later, and cancels pass through PendingCancel and end 20 ms later. TSLA's quote is not
// live, and ZZZZ has neither a contract nor market data.
Json scenario() {
  return Json::parse(R"json({
    "managedAccounts": ["DU1", "DU2", "U3"],
    "nextValidId": 42,
    "orders": [
      {"orderId": 0, "clientId": 0, "contract": {"conId": 265598, "symbol": "AAPL"},
       "action": "BUY", "totalQuantity": "10", "orderType": "LMT", "lmtPrice": "150.0",
       "account": "DU1", "status": "Submitted"}
    ],
    "placeOrder": {"steps": [{"afterMs": 0, "status": "Submitted"},
                             {"afterMs": 400, "status": "Filled", "fillPrice": "150.5"}]},
    "cancelOrder": {"pendingCancel": true, "afterMs": 20},
    "symbols": [
      {"conId": 265598, "symbol": "AAPL", "primaryExchange": "NASDAQ", "description": "APPLE INC"},
      {"conId": -1, "symbol": "", "secType": "BOND", "currency": "", "description": "",
       "keywords": ["AAPL"]},
      {"conId": 38708077, "symbol": "AAPL", "secType": "IOPT", "description": "AAPL warrant"}
    ],
    "contracts": [
      {"contract": {"conId": 265598, "symbol": "AAPL", "exchange": "SMART",
                    "primaryExchange": "NASDAQ"},
       "minTick": "0.01", "longName": "APPLE INC",
       "tradingHours": "20240113:CLOSED;20240116:0400-20240116:2000"},
      {"contract": {"conId": 265598, "symbol": "AAPL", "exchange": "AMEX",
                    "primaryExchange": "NASDAQ"},
       "minTick": "0.05", "longName": "APPLE INC (AMEX)"}
    ],
    "marketData": {
      "AAPL": {"bid": "189.5", "bidSize": "100", "ask": "189.7", "askSize": "200",
               "last": "189.6", "lastSize": "50", "lastTimestamp": "1705329000", "halted": "0"},
      "TSLA": {"bid": "250.1", "bidSize": "3", "last": "250.2", "live": false},
      "MSFT": {"last": "410.5"}
    }
  })json");
}

// A configuration for the simulator with this test's client id.
Config config_for(const e2e::TwsSimulator& sim) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = sim.address();
  config.broker.client_id = k_client_id;
  return config;
}

class IbkrHandleOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator is given this directory, so the test stops if none was made.
    ASSERT_FALSE(m_dir.path().empty());
    m_sim = std::make_unique<e2e::TwsSimulator>(m_dir.path(), scenario());
    ASSERT_TRUE(m_sim->started());
    // Diagnostics go to m_lines so tests can wait for "[ibkr]" lines, and k_quick lets the
    // streamer's threads notice a disconnect quickly. Each ASSERT stops the test if the simulator
    // or connect fails.
    auto session = connect(config(), ConnectOptions{.timings = k_quick, .diagnostics = m_lines});
    ASSERT_TRUE(session) << session.error().display();
    // The handle is shared, while the streamer is moved out because starting it consumes it
    // through std::move(*m_streamer).start().
    m_handle = session->handle;
    m_streamer = std::move(session->streamer);
  }

  // Builds a fresh Config on each call, so a test can change a copy without touching the fixture's
  // session.
  Config config() const { return config_for(*m_sim); }

  // The streamer's threads notice a disconnect within a few milliseconds.
  static constexpr StreamTimings k_quick{std::chrono::milliseconds(10), 100,
                                         std::chrono::milliseconds(10)};

  // A result's text, or its error's display text.
  template <typename T>
  static std::string text_of(const Result<T>& result) {
    // Lets a success text and an error text be compared in one EXPECT_EQ; it needs a result whose
    // value is a string.
    return result ? *result : result.error().display();
  }

  // Where the session's "[ibkr]" lines go.
  const std::shared_ptr<support::CapturedDiagnostics> m_lines = support::captured_diagnostics();
  // Members are destroyed in reverse order, so the streamer and handle go before the simulator,
  // and the simulator goes before its directory.
  e2e::TempDir m_dir;
  std::unique_ptr<e2e::TwsSimulator> m_sim;
  std::shared_ptr<BrokerHandle> m_handle;
  std::unique_ptr<BrokerStreamer> m_streamer;
};

TEST_F(IbkrHandleOnSimulator, PlacesUsStockOrdersForTheCurrentAccount) {
  struct Case {
    std::string side, type;
    double quantity;
    std::optional<double> limit;
    std::string tif;
    std::vector<std::string_view> sent;  // action, quantity, type, limit price, tif, account
  };
  // Side is taken in any case, and SHORT becomes SELL. FOK is sent as DAY while GTC and IOC are
  // kept. A MARKET order drops a given limit price and sends an empty one, and quantity 2.5 goes
  // out as "2.5".
  const Case cases[] = {
      {"sell", "MARKET", 5, std::nullopt, "FOK", {"SELL", "5", "MKT", "", "DAY", "DU1"}},
      {"BUY", "LIMIT", 2.5, 101.25, "GTC", {"BUY", "2.5", "LMT", "101.25", "GTC", "DU1"}},
      {"SHORT", "MARKET", 1, 99.0, "IOC", {"SELL", "1", "MKT", "", "IOC", "DU1"}},
  };
  std::vector<std::string> answers;
  for (const Case& c : cases) {
    answers.push_back(text_of(
        m_handle->place_order("AAPL", c.side, c.quantity, c.type, c.limit, c.tif, "OPEN", "3468")));
  }
  // The fourth order is sent after the switch, so its account field must say DU2; its empty tif
  // goes out as DAY.
  ASSERT_TRUE(m_handle->switch_account("DU2"));
  answers.push_back(
      text_of(m_handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "", {}, {})));

  // Order ids follow TWS's next valid id, above the ids this client used.
  EXPECT_EQ(answers, (std::vector<std::string>{"Order 42 submitted", "Order 43 submitted",
                                               "Order 44 submitted", "Order 45 submitted"}));
  // Waits for all four placeOrder messages to be logged before reading them.
  const auto sent = m_sim->messages_eventually("placeOrder", 4);
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& f = sent[i];
    // Field 23 is the highest index read, so this size check keeps the indexing below in range.
    ASSERT_GT(f.size(), 23u);
    // Every order is sent as a stock routed SMART in USD, whatever the account.
    EXPECT_EQ(f[3], "AAPL");
    EXPECT_EQ(f[4], "STK");
    EXPECT_EQ(f[9], "SMART");
    EXPECT_EQ(f[11], "USD");
    const std::vector<std::string_view> got{f[16], f[17], f[18], f[19], f[21], f[23]};
    const std::vector<std::string_view> expected =
        i < 3 ? cases[i].sent : std::vector<std::string_view>{"BUY", "1", "MKT", "", "DAY", "DU2"};
    EXPECT_EQ(got, expected);
  }
}

TEST_F(IbkrHandleOnSimulator, CancelsAWorkingOrderAndReportsWhatTwsRefuses) {
  // Placed orders work at once and fill 400 ms later.
  const auto place = [this] {
    return text_of(m_handle->place_order("AAPL", "BUY", 1, "MARKET", {}, "DAY", {}, {}));
  };
  ASSERT_EQ(place(), "Order 42 submitted");
  // The cancel is sent while order 42 is still working, before its 400 ms fill, and the leading
  // plus is accepted.
  EXPECT_EQ(text_of(m_handle->cancel_order("DU1", "+42")), "Order 42 cancelled");

  ASSERT_EQ(place(), "Order 43 submitted");
  // Polls get_orders until order 43 leaves the open orders once it fills, so the next cancel meets
  // a filled order. The 20 s deadline only bounds a stuck run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto still_open = [this] {
    auto orders = m_handle->get_orders();
    return orders && std::any_of(orders->begin(), orders->end(),
                                 [](const Order& o) { return o.order_id == "43"; });
  };
  while (still_open() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // TWS's refusal for a filled order comes back as an error carrying code 10148 and TWS's text.
  EXPECT_EQ(text_of(m_handle->cancel_order("DU1", "43")),
            "config error: Failed to cancel order: TWS error 10148: OrderId 43 that needs to be "
            "cancelled cannot be cancelled, state: Filled.");

  EXPECT_EQ(text_of(m_handle->cancel_order("DU1", "999")),
            "config error: Failed to cancel order: TWS error 10147: OrderId 999 that needs to be "
            "cancelled is not found.");
  // All three cancels reached the simulator, including the two it refused, and the first carries
  // "42" without its plus sign.
  const auto cancels = m_sim->messages("cancelOrder");
  ASSERT_EQ(cancels.size(), 3u);
  EXPECT_EQ(cancels[0], (std::vector<std::string>{"4", "1", "42", ""}));
}

TEST_F(IbkrHandleOnSimulator, LooksUpSymbolsAndTheFirstListingOfAStock) {
  // Every matching symbol is kept in the simulator's order. The bond with an empty description
  // gets no description, and an unlisted security type shows as Other with its raw name.
  auto suggestions = m_handle->search_symbol("AAPL");
  ASSERT_TRUE(suggestions) << suggestions.error().display();
  EXPECT_EQ(*suggestions, (std::vector<SymbolSuggest>{
                              {"265598", "AAPL", "APPLE INC", "Stock"},
                              {"-1", "", std::nullopt, "Bond"},
                              {"38708077", "AAPL", "AAPL warrant", "Other(\"IOPT\")"},
                          }));

  auto instrument = m_handle->get_instrument_info("AAPL");
  ASSERT_TRUE(instrument) << instrument.error().display();
  // Only the first contract (SMART, tick 0.01) is used, not the AMEX listing with 0.05. The
  // trading hours get a space after each semicolon.
  Instrument expected;
  expected.id = "265598";
  expected.symbol = "AAPL";
  expected.description = "APPLE INC";
  expected.type = "Stock";
  expected.currency = "USD";
  expected.trading_hours = "20240113:CLOSED; 20240116:0400-20240116:2000";
  expected.price_increment = 0.01;
  EXPECT_EQ(*instrument, expected);

  // A symbol without contracts yields TWS error 200 under the "Contract details failed" context.
  EXPECT_EQ(m_handle->get_instrument_info("ZZZZ").error().display(),
            "config error: Contract details failed: TWS error 200: No security definition has "
            "been found for the request");
}

TEST_F(IbkrHandleOnSimulator, RefusesTradingOnALiveAccountAndSendsNothing) {
  const std::string guard =
      "live account guard: account U3 is not a paper account (paperMoney=Some(false)). Set "
      "allow_live = true to trade on live accounts.";
  // U3 is a managed account, so the switch succeeds; the guard acts only on the trading calls.
  ASSERT_TRUE(m_handle->switch_account("U3"));
  EXPECT_EQ(text_of(m_handle->place_order("AAPL", "BUY", 1, "MARKET", {}, "DAY", {}, {})), guard);
  EXPECT_EQ(text_of(m_handle->place_order("AAPL", "SELL", 1, "LIMIT", 190.0, "GTC", {}, {})),
            guard);
  EXPECT_EQ(text_of(m_handle->cancel_order("U3", "0")), guard);
  EXPECT_EQ(text_of(m_handle->close_position("U3-265598", "AAPL")), guard);
  // A round trip after them: anything they had sent would be in the log by now.
  ASSERT_TRUE(m_handle->get_orders());
  EXPECT_TRUE(m_sim->messages("placeOrder").empty());
  EXPECT_TRUE(m_sim->messages("cancelOrder").empty());

  // With live accounts allowed, the same order goes out for U3.
  Config allowed = config();
  // account.id sets the account this second session starts on, so no switch is needed before the
  // order.
  allowed.account.id = "U3";
  allowed.account.allow_live = true;
  auto live = connect(allowed);
  ASSERT_TRUE(live) << live.error().display();
  ASSERT_TRUE(live->handle->place_order("AAPL", "BUY", 1, "MARKET", {}, "DAY", {}, {}));
  const auto sent = m_sim->messages_eventually("placeOrder", 1);
  ASSERT_EQ(sent.size(), 1u);
  // Field 23 is the account, as in the placement test.
  EXPECT_EQ(sent[0][23], "U3");
  // Ends this extra session; the fixture's own session stays up.
  live->handle->disconnect();
}

TEST_F(IbkrHandleOnSimulator, QuotesArriveAsPriceUpdatesLiveOrDelayed) {
  // Before the stream starts: delivered from its start on.
  ASSERT_TRUE(m_handle->subscribe_quotes({"AAPL", "TSLA", "ZZZZ"}));
  // start() consumes the streamer and leaves m_streamer moved-from; started carries the event
  // channel and the thread to join.
  auto started = std::move(*m_streamer).start();
  ASSERT_TRUE(started);
  // After it: delivered at once; a symbol already followed is not asked for again.
  ASSERT_TRUE(m_handle->subscribe_quotes({"MSFT", "AAPL"}));

  // AAPL's lastTimestamp of 1705329000 seconds becomes 1'705'329'000'000 milliseconds. The flag is
  // set only for TSLA, whose data is delayed, and fields missing from the scenario stay empty.
  const PriceQuote aapl{"AAPL", 189.5, 189.7, 189.6, 1'705'329'000'000, false};
  const PriceQuote tsla{"TSLA", 250.1, std::nullopt, 250.2, std::nullopt, true};
  const PriceQuote msft{"MSFT", std::nullopt, std::nullopt, 410.5, std::nullopt, false};
  AppState state;
  const auto has = [&state](const PriceQuote& quote) {
    const auto it = state.quotes.find(quote.symbol);
    return it != state.quotes.end() && it->second == quote;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Applies events to AppState until every quote matches. recv_until gives nothing at the
  // deadline, which breaks the loop so the checks below report what is missing.
  while (!(has(aapl) && has(tsla) && has(msft))) {
    auto event = started->events.recv_until(deadline);
    if (!event) {
      break;
    }
    state.apply(std::move(*event));
  }
  EXPECT_TRUE(has(aapl));
  EXPECT_TRUE(has(tsla));
  EXPECT_TRUE(has(msft));

  // An unknown symbol is told and ends on its own; the others went on.
  const std::string told = m_lines->wait_for("ZZZZ: TWS error 200");
  EXPECT_NE(told.find("[ibkr] market data for ZZZZ: TWS error 200: No security definition has "
                      "been found for the request\n"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("[ibkr] market data for TSLA: TWS error 354: Requested market data is not "
                      "subscribed.Delayed market data is available.TSLA NASDAQ.NMS/TOP/ALL; "
                      "asking for delayed data\n"),
            std::string::npos)
      << told;

  std::vector<std::string> requested;
  for (const auto& fields : m_sim->messages("reqMktData")) {
    // Field 4 of each reqMktData message is the symbol.
    requested.push_back(fields.at(4));
  }
  std::sort(requested.begin(), requested.end());
  // TSLA is asked for twice, live and then delayed. AAPL is asked for once although it was
  // subscribed twice, and ZZZZ once because its error ends it.
  EXPECT_EQ(requested, (std::vector<std::string>{"AAPL", "MSFT", "TSLA", "TSLA", "ZZZZ"}));
  // Only one market data type change goes out, the one after TSLA's error 354.
  EXPECT_EQ(m_sim->messages("reqMarketDataType"),
            (std::vector<std::vector<std::string>>{{"59", "1", "3"}}));

  // Disconnecting stops the quotes' threads with the streamer's.
  m_handle->disconnect();
  // The disconnect must come first, or this join would keep waiting on the stream's thread.
  started->thread.join();
}

// An order followed to TWS's first word on it through the stream's events, and cancels whose
// answer TWS gives on the request itself.
TEST(IbkrTradingOnSimulator, TheFirstWordOfTwsReachesTheTrackers) {
  e2e::TempDir dir;
  Json rejecting = scenario();
  // GME orders are rejected with "Not shortable" 10 ms after placement, and the only step is
  // Submitted, so placed orders never fill.
  rejecting["placeOrder"]["reject"] =
      Json::parse(R"({"symbols": ["GME"], "reason": "Not shortable", "afterMs": 10})");
  rejecting["placeOrder"]["steps"] = Json::parse(R"([{"afterMs": 0, "status": "Submitted"}])");
  // Adds a contract for GME, which the base scenario does not list.
  rejecting["contracts"].push_back(
      Json::parse(R"({"contract": {"conId": 36285627, "symbol": "GME"}})"));
  e2e::TwsSimulator sim(dir.path(), rejecting);
  ASSERT_TRUE(sim.started());
  auto session = connect(config_for(sim), ConnectOptions{});
  ASSERT_TRUE(session) << session.error().display();
  auto started = std::move(*session->streamer).start();
  ASSERT_TRUE(started);
  BrokerHandle& handle = *session->handle;

  // Makes the tracker, submits, and hands it the Submission, then feeds it stream events until it
  // decides or 20 s pass. It returns the Submission with the tracker's outcome.
  const auto follow = [&](const OrderRequest& request) {
    OrderTracker tracker("DU1", request.symbol);
    const Result<Submission> sent = handle.submit_order(request);
    EXPECT_TRUE(sent) << sent.error().display();
    tracker.sent(*sent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!tracker.decided()) {
      auto event = started->events.recv_until(deadline);
      if (!event) {
        break;
      }
      tracker.observe(*event);
    }
    return std::pair{*sent, tracker.outcome()};
  };
  const auto [rejected_sent, rejected] =
      follow(OrderRequest{"GME", "SELL", 5, "MARKET", {}, "DAY", {}, {}});
  // The first order takes id 42, and its rejection arrives with code 201 and the scenario's
  // reason.
  EXPECT_EQ(rejected_sent.ids, (OrderIds{"42", "42", std::nullopt}));
  EXPECT_EQ(rejected.outcome, Outcome::Rejected);
  EXPECT_EQ(rejected.reason, "Order rejected - reason:Not shortable (code 201)");
  const auto [working_sent, working] =
      follow(OrderRequest{"AAPL", "BUY", 1, "LIMIT", 150.0, "GTC", {}, {}});
  // The limit order is accepted and shown as WORKING, since Submitted is the scenario's only step.
  EXPECT_EQ(working.outcome, Outcome::Accepted);
  EXPECT_EQ(working.status, "WORKING");
  ASSERT_TRUE(working.order);
  EXPECT_EQ(working.order->limit_price, 150.0);

  const std::string id = *working_sent.ids.order_id;
  // A cancel of the working order is Taken and confirmed. A cancel of an unknown id below still
  // succeeds as a call, with Refused and TWS's text.
  const Result<Submission> cancelled = handle.submit_cancel("DU1", id, std::chrono::seconds(20));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->answer, BrokerAnswer::Taken);
  EXPECT_TRUE(cancelled->confirmed);
  const Result<Submission> unknown = handle.submit_cancel("DU1", "999", std::chrono::seconds(20));
  ASSERT_TRUE(unknown) << unknown.error().display();
  EXPECT_EQ(unknown->answer, BrokerAnswer::Refused);
  EXPECT_EQ(unknown->text, "TWS error 10147: OrderId 999 that needs to be cancelled is not found.");
  // An id that does not parse fails before anything is sent, so the simulator logs two cancels,
  // not three.
  EXPECT_FALSE(handle.submit_cancel("DU1", "4x", std::chrono::seconds(1)));  // nothing sent
  EXPECT_EQ(sim.messages("cancelOrder").size(), 2u);
}

TEST(IbkrTradingOnSimulator, ACancelThatTwsLeavesUnansweredIsUnknownAtTheDeadline) {
  e2e::TempDir dir;
  Json silent = scenario();
  // The simulator never answers a cancel.
  silent["cancelOrder"] = Json::parse(R"({"silent": true})");
  e2e::TwsSimulator sim(dir.path(), silent);
  ASSERT_TRUE(sim.started());
  auto session = connect(config_for(sim), ConnectOptions{});
  ASSERT_TRUE(session) << session.error().display();
  const Result<Submission> placed =
      session->handle->submit_order(OrderRequest{"AAPL", "BUY", 1, "MARKET", {}, "DAY", {}, {}});
  ASSERT_TRUE(placed);
  const Result<Submission> cancel =
      session->handle->submit_cancel("DU1", "42", std::chrono::milliseconds(200));
  ASSERT_TRUE(cancel) << cancel.error().display();
  // Unlike cancel_order, which fails on silence, submit_cancel succeeds with no answer and a text
  // naming the 200 ms it waited.
  EXPECT_EQ(cancel->answer, BrokerAnswer::None);
  EXPECT_EQ(cancel->text, "TWS said nothing on the cancel within 200 ms");
}

TEST_F(IbkrHandleOnSimulator, ServesPositionsAndOrdersUntilDisconnected) {
  auto orders = m_handle->get_orders();
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->size(), 1u);  // entered in TWS itself
  EXPECT_EQ(orders->front().order_id, "0");
  // The scenario has no positions, so the list is empty rather than an error.
  auto positions = m_handle->get_positions();
  ASSERT_TRUE(positions);
  EXPECT_TRUE(positions->empty());

  // After the disconnect, snapshots and trading both fail with the disconnected error; the MARKET
  // order is valid, so it reaches the client check.
  m_handle->disconnect();
  EXPECT_EQ(m_handle->get_orders().error().display(), "config error: IBKR client disconnected");
  EXPECT_EQ(m_handle->place_order("AAPL", "BUY", 1, "MARKET", {}, "DAY", {}, {}).error().display(),
            "config error: IBKR client disconnected");
}

// A TWS that is alive but leaves one request unanswered (a dialog open, a lost link to IB):
// the login gives up on it and says which.
TEST(IbkrConnectOnSimulator, NamesTheRequestThatTwsLeavesUnanswered) {
  struct Case {
    std::string_view silent;
    std::string_view error;
  };
  // Each case silences one request and expects connect to fail naming it; only the managed
  // accounts error carries the "Failed to get managed accounts" context.
  const Case cases[] = {
      {"reqManagedAccts",
       "config error: Failed to get managed accounts: TWS did not answer the managed accounts "
       "request within 100 ms"},
      {"reqPositions", "config error: TWS did not answer the positions request within 100 ms"},
      {"reqAllOpenOrders",
       "config error: TWS did not answer the open orders request within 100 ms"},
      {"reqAccountSummary",
       "config error: TWS did not answer the account summary request within 100 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silent);
    e2e::TempDir dir;
    Json silent = scenario();
    silent["silent"] = Json::array({c.silent});
    e2e::TwsSimulator sim(dir.path(), silent);
    ASSERT_TRUE(sim.started());
    ConnectOptions options;
    // Keeps the four failed logins short; the expected messages quote this value.
    options.answer_timeout = std::chrono::milliseconds(100);
    auto session = connect(config_for(sim), options);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(), c.error);
    // The unanswered request was sent exactly once, not retried.
    EXPECT_EQ(sim.messages(c.silent).size(), 1u);
  }
}

}  // namespace
}  // namespace quorvex::ibkr

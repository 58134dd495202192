// IbkrHandle's order entry, cancel and look-ups against quorvex-tws-sim over loopback: what goes
// out on the wire and how TWS's answers come back; and a login that TWS leaves unanswered.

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

namespace quorvex::ibkr {
namespace {

using e2e::Json;

constexpr int k_client_id = 7;

Json scenario() {
  return Json::parse(R"json({
    "managedAccounts": ["DU1", "DU2"],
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
    ]
  })json");
}

class IbkrHandleOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_sim = std::make_unique<e2e::TwsSimulator>(m_dir.path(), scenario());
    ASSERT_TRUE(m_sim->started());
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = m_sim->address();
    config.broker.client_id = k_client_id;
    auto session = connect(config);
    ASSERT_TRUE(session) << session.error().display();
    m_handle = session->handle;
  }

  // A result's text, or its error's display text.
  template <typename T>
  static std::string text_of(const Result<T>& result) {
    return result ? *result : result.error().display();
  }

  e2e::TempDir m_dir;
  std::unique_ptr<e2e::TwsSimulator> m_sim;
  std::shared_ptr<BrokerHandle> m_handle;
};

TEST_F(IbkrHandleOnSimulator, PlacesUsStockOrdersForTheCurrentAccount) {
  struct Case {
    std::string side, type;
    double quantity;
    std::optional<double> limit;
    std::string tif;
    std::vector<std::string_view> sent;  // action, quantity, type, limit price, tif, account
  };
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
  ASSERT_TRUE(m_handle->switch_account("DU2"));
  answers.push_back(
      text_of(m_handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "", {}, {})));

  // Order ids follow TWS's next valid id, above the ids this client used.
  EXPECT_EQ(answers, (std::vector<std::string>{"Order 42 submitted", "Order 43 submitted",
                                               "Order 44 submitted", "Order 45 submitted"}));
  const auto sent = m_sim->messages_eventually("placeOrder", 4);
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& f = sent[i];
    ASSERT_GT(f.size(), 23u);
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
  EXPECT_EQ(text_of(m_handle->cancel_order("DU1", "+42")), "Order 42 cancelled");

  ASSERT_EQ(place(), "Order 43 submitted");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto still_open = [this] {
    auto orders = m_handle->get_orders();
    return orders && std::any_of(orders->begin(), orders->end(),
                                 [](const Order& o) { return o.order_id == "43"; });
  };
  while (still_open() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(text_of(m_handle->cancel_order("DU1", "43")),
            "config error: Failed to cancel order: TWS error 10148: OrderId 43 that needs to be "
            "cancelled cannot be cancelled, state: Filled.");

  EXPECT_EQ(text_of(m_handle->cancel_order("DU1", "999")),
            "config error: Failed to cancel order: TWS error 10147: OrderId 999 that needs to be "
            "cancelled is not found.");
  const auto cancels = m_sim->messages("cancelOrder");
  ASSERT_EQ(cancels.size(), 3u);
  EXPECT_EQ(cancels[0], (std::vector<std::string>{"4", "1", "42", ""}));
}

TEST_F(IbkrHandleOnSimulator, LooksUpSymbolsAndTheFirstListingOfAStock) {
  auto suggestions = m_handle->search_symbol("AAPL");
  ASSERT_TRUE(suggestions) << suggestions.error().display();
  EXPECT_EQ(*suggestions, (std::vector<SymbolSuggest>{
                              {"265598", "AAPL", "APPLE INC", "Stock"},
                              {"-1", "", std::nullopt, "Bond"},
                              {"38708077", "AAPL", "AAPL warrant", "Other(\"IOPT\")"},
                          }));

  auto instrument = m_handle->get_instrument_info("AAPL");
  ASSERT_TRUE(instrument) << instrument.error().display();
  Instrument expected;
  expected.id = "265598";
  expected.symbol = "AAPL";
  expected.description = "APPLE INC";
  expected.type = "Stock";
  expected.currency = "USD";
  expected.trading_hours = "20240113:CLOSED; 20240116:0400-20240116:2000";
  expected.price_increment = 0.01;
  EXPECT_EQ(*instrument, expected);

  EXPECT_EQ(m_handle->get_instrument_info("ZZZZ").error().display(),
            "config error: Contract details failed: TWS error 200: No security definition has "
            "been found for the request");
}

TEST_F(IbkrHandleOnSimulator, ServesPositionsAndOrdersUntilDisconnected) {
  auto orders = m_handle->get_orders();
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->size(), 1u);  // entered in TWS itself
  EXPECT_EQ(orders->front().order_id, "0");
  auto positions = m_handle->get_positions();
  ASSERT_TRUE(positions);
  EXPECT_TRUE(positions->empty());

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
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = sim.address();
    config.broker.client_id = k_client_id;
    ConnectOptions options;
    options.answer_timeout = std::chrono::milliseconds(100);
    auto session = connect(config, options);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(), c.error);
    EXPECT_EQ(sim.messages(c.silent).size(), 1u);
  }
}

}  // namespace
}  // namespace quorvex::ibkr

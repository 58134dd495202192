// The snapshot requests against a scripted TWS over loopback: what they keep, and that they
// close their subscriptions on the wire.

#include "ibkr/snapshots.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/tws_script.hpp"
#include "support/captured_diagnostics.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {
namespace {

using test::expect_request;
using tws_test::FakeConnection;
using tws_test::FakeTws;

tws::Client connect_to(FakeTws& fake, tws::ConnectOptions options = {}) {
  auto client = tws::Client::connect(fake.address(), 1, options);
  if (!client) {
    ADD_FAILURE() << client.error().text;
    std::abort();
  }
  return std::move(*client);
}

// The value of a snapshot that did not fail.
template <typename T>
T value_of(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().display();
    // A failed snapshot is recorded as a test failure and replaced by an empty value, so the
    // remaining checks still run.
    return T{};
  }
  return std::move(*result);
}

TEST(FetchAccountSummary, KeepsTheLastNumberOfEachTagAndTheLedgersBaseValue) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    const auto request = expect_request(tws, "62");
    ASSERT_EQ(request.size(), 5u);
    EXPECT_EQ(request[3], "All");
    // Field 2 of the request is its id, which every answer echoes.
    const std::string& id = request[2];
    tws.send_fields(test::summary_item(id, "DU1", "AccountType", "INDIVIDUAL", ""));
    // Of two NetLiquidation values the last one, 1.5E3, is kept as 1500.0.
    tws.send_fields(test::summary_item(id, "DU1", "NetLiquidation", "1.4E3"));
    tws.send_fields(test::summary_item(id, "DU1", "NetLiquidation", "1.5E3"));
    tws.send_fields(test::summary_item(id, "DU2", "AvailableFunds", "999"));  // another account
    // The ledger answers BASE first here, then each currency.
    tws.send_fields(test::summary_item(id, "DU1", "UnrealizedPnL", "1145.86", "BASE"));
    tws.send_fields(test::summary_item(id, "DU1", "UnrealizedPnL", "-35.10", "EUR"));
    tws.send_fields({"63", "1", id, "DU1"});  // cut short: the library skips it
    // For each ledger tag the BASE value is kept, so UnrealizedPnL is 1145.86 and RealizedPnL is
    // 210, not the EUR or USD lines.
    tws.send_fields(test::summary_item(id, "DU1", "RealizedPnL", "210", "BASE"));
    tws.send_fields(test::summary_item(id, "DU1", "RealizedPnL", "190", "USD"));
    tws.send_fields({"64", "1", id});
    // After the end marker the client must send this cancel with the same request id.
    EXPECT_EQ(expect_request(tws, "63"), (test::Fields{"63", "1", id}));
  });
  tws::Client client = connect_to(fake);
  const auto metrics = value_of(fetch_account_summary(client, "DU1"));
  fake.join();
  // The result is optional: it is empty when no numeric tag came.
  ASSERT_TRUE(metrics);
  EXPECT_EQ(*metrics, (AccountMetrics{
                          .open_pl = 1145.86, .net_liquidation = 1500.0, .day_closed_pl = 210.0}));
}

TEST(FetchAccountSummary, GivesNothingForTextsOnlyAndKeepsWhatCameBeforeTheEnd) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    std::string id = expect_request(tws, "62").at(2);
    // A text tag alone before the end marker gives nullopt in the first fetch.
    tws.send_fields(test::summary_item(id, "DU1", "AccountType", "INDIVIDUAL", ""));
    tws.send_fields({"64", "1", id});
    expect_request(tws, "63");
    id = expect_request(tws, "62").at(2);
    tws.send_fields(test::summary_item(id, "DU1", "NetLiquidation", "100"));
    tws.close();  // the connection ends before the end marker
  });
  tws::Client client = connect_to(fake);
  EXPECT_EQ(value_of(fetch_account_summary(client, "DU1")), std::nullopt);
  // Values received before the connection ended are kept: net liquidation 100, with the other
  // fields at their defaults.
  const auto partial = value_of(fetch_account_summary(client, "DU1"));
  fake.join();
  EXPECT_EQ(partial, (AccountMetrics{.net_liquidation = 100.0}));
  // And a client that is no longer connected cannot ask at all.
  EXPECT_EQ(value_of(fetch_account_summary(client, "DU1")), std::nullopt);
}

TEST(FetchPositions, KeepsNonZeroPositionsOfTheAccountAndCancels) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    expect_request(tws, "61");
    tws.send_fields(test::position("DU1", 265598, "AAPL", "100", "182.4"));
    tws.send_fields(test::position("DU1", 756733, "SPY", "0", "0"));
    tws.send_fields(test::position("DU2", 265598, "AAPL", "5", "190"));
    // A short position is kept, while zero quantities and other accounts are dropped. Its uid
    // joins the account and conId with a dash, and its cost, 1250, is 100 × 12.5 without the sign.
    tws.send_fields(test::position("DU1", 4815, "XYZ", "-100", "12.5"));
    tws.send_fields({"62", "1"});
    // After the end marker the client cancels the subscription.
    expect_request(tws, "64");
  });
  tws::Client client = connect_to(fake);
  const std::vector<Position> positions =
      value_of(fetch_positions(client, "DU1", *silent_diagnostics()));
  fake.join();
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].symbol, "AAPL");
  EXPECT_EQ(positions[0].quantity, 100.0);
  EXPECT_EQ(positions[1].uid, "DU1-4815");
  EXPECT_EQ(positions[1].quantity, -100.0);
  EXPECT_EQ(positions[1].cost, 1250.0);
}

TEST(FetchPositions, TracesARequestThatCannotBeSent) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    tws.read_frame();  // until the client closes
  });
  tws::Client client = connect_to(fake);
  // The client is closed before asking, so neither request can be sent.
  client.disconnect();
  fake.join();
  support::CapturedDiagnostics lines;
  // A request that cannot be sent is not an error. The call returns an empty list and writes an
  // "[ibkr] failed to fetch" line to the diagnostics passed in.
  EXPECT_TRUE(value_of(fetch_positions(client, "DU1", lines)).empty());
  EXPECT_TRUE(value_of(fetch_open_orders(client, "DU1", lines)).empty());
  const std::string err = lines.text();
  EXPECT_TRUE(err.starts_with("[ibkr] failed to fetch positions: ")) << err;
  EXPECT_NE(err.find("\n[ibkr] failed to fetch open orders: "), std::string::npos) << err;
}

TEST(FetchOpenOrders, KeepsTheAccountsOrdersEachWithItsLatestStatus) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    expect_request(tws, "16");
    tws.send_fields(test::order_status(7, "Submitted", "2", "8", "101.5"));
    tws.send_fields(test::open_order({.id = 7, .type = "LMT", .limit_price = "101"}));
    // Order 7's status arrives both before and after its order; the later one, 4 filled and 6
    // remaining at 101.25, is kept.
    tws.send_fields(test::order_status(7, "Submitted", "4", "6", "101.25"));  // after its order
    tws.send_fields(test::open_order({.id = 8, .account = "DU2"}));           // another account
    tws.send_fields(test::order_status(8, "Submitted", "1", "9", "50"));
    // Two orders entered in TWS itself: order id 0 both, told apart by their permanent ids.
    tws.send_fields(
        test::open_order({.id = 0, .symbol = "MSFT", .perm_id = "11", .client_id = "0"}));
    tws.send_fields(
        test::open_order({.id = 0, .symbol = "SPY", .perm_id = "12", .client_id = "0"}));
    // Statuses for id 0 are matched by permanent id, 12 to SPY and 11 to MSFT. Submitted shows as
    // WORKING and PreSubmitted as PENDING.
    tws.send_fields(test::order_status(0, "Submitted", "3", "7", "400", "12", "0"));
    tws.send_fields(test::order_status(0, "PreSubmitted", "0", "10", "0", "11", "0"));
    tws.send_fields({"53", "1"});
    tws.read_frame();  // until the client closes
  });
  tws::Client client = connect_to(fake);
  const std::vector<Order> orders =
      value_of(fetch_open_orders(client, "DU1234567", *silent_diagnostics()));
  // Disconnecting ends the script's read_frame, so join returns.
  client.disconnect();
  fake.join();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].order_id, "7");
  EXPECT_EQ(orders[0].status, "WORKING");
  EXPECT_EQ(orders[0].filled_quantity, 4.0);
  EXPECT_EQ(orders[0].remaining_quantity, 6.0);
  EXPECT_EQ(orders[0].average_price, 101.25);
  EXPECT_EQ(orders[1].instrument, "MSFT");
  EXPECT_EQ(orders[1].status, "PENDING");
  EXPECT_EQ(orders[1].filled_quantity, 0.0);
  EXPECT_EQ(orders[2].instrument, "SPY");
  EXPECT_EQ(orders[2].status, "WORKING");
  EXPECT_EQ(orders[2].filled_quantity, 3.0);
}

TEST(Snapshots, FailNamingTheRequestThatTwsDoesNotAnswer) {
  FakeTws fake;
  fake.serve_without_answers();  // as when a dialog holds TWS
  tws::ConnectOptions options;
  options.answer_timeout = std::chrono::milliseconds(30);
  tws::Client client = connect_to(fake, options);
  struct Case {
    std::string_view request;
    std::function<std::optional<Error>()> fetch;
  };
  auto error_of = [](const auto& result) -> std::optional<Error> {
    // Turns a result of any type into its error, or nothing on success, so the three fetches fit
    // one Case list.
    return result ? std::nullopt : std::optional<Error>(result.error());
  };
  const Case cases[] = {
      {"positions",
       [&] { return error_of(fetch_positions(client, "DU1", *silent_diagnostics())); }},
      {"open orders",
       [&] { return error_of(fetch_open_orders(client, "DU1", *silent_diagnostics())); }},
      {"account summary", [&] { return error_of(fetch_account_summary(client, "DU1")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::optional<Error> error = c.fetch();
    // Unlike a disconnected client, an unanswered request is an error, not an empty list, and its
    // message names the request and the 30 ms timeout.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "config error: TWS did not answer the " + std::string(c.request) +
                                    " request within 30 ms");
  }
  client.disconnect();
  fake.join();
}

}  // namespace
}  // namespace quorvex::ibkr

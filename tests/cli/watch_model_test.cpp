/*
 * Checks how describe_orders and describe_positions turn two snapshots into change lines, and how
 * WatchModel applies stream events to its AppState, its bounded log and its per-pane scroll rows.
 * The order and position helpers build small records, so each case differs from its baseline in a
 * single member. WatchModelTest starts each model on a state whose one account, ACC-1, is also the
 * current account, and every event in these tests names that account. The tests read results back
 * through state(), log(), last_event_time(), focus() and top_row().
 */
#include "watch_model.hpp"
#include "support/orders.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

// Side BUY, type LIMIT and quantity 10 are fixed, which is why a new order's line reads like "NVDA
// BUY 10 LIMIT new WORKING"; filled stays empty unless given, and an empty fill and a fill of 0
// produce different lines.
Order order(std::string id, std::string instrument, std::string status,
            std::optional<double> filled = std::nullopt) {
  return test::make_order({.id = std::move(id),
                           .instrument = std::move(instrument),
                           .side = "BUY",
                           .type = "LIMIT",
                           .status = std::move(status),
                           .quantity = 10,
                           .filled = filled});
}

// Only the key, symbol and quantity are set; every other member keeps its default, and the lines
// name a position by its symbol.
Position position(std::string code, std::string symbol, double quantity) {
  Position p;
  p.position_key = PositionKey{std::nullopt, std::move(code)};
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  return p;
}

// Each case changes the three WORKING orders in one way. Orders are told apart by id, so replacing
// order 3 with order 4 gives one new line and one removed line, new first. Changing only tif has
// no line of its own, so the result is the summary "3 orders", counted from the after list. With
// five changes, three are written out and the other two fold into "… 2 more changes"; three
// removals are all listed in full.
TEST(DescribeOrders, SaysWhatChangedOrderByOrder) {
  const std::vector<Order> before = {order("1", "AAPL", "WORKING"), order("2", "MSFT", "WORKING"),
                                     order("3", "TSLA", "WORKING", 0)};
  const struct {
    const char* name;
    std::vector<Order> after;
    std::vector<std::string> lines;
  } cases[] = {
      {"unchanged", before, {}},
      {"status",
       {order("1", "AAPL", "FILLED"), before[1], before[2]},
       {"ORDERS AAPL WORKING → FILLED"}},
      {"fill",
       {before[0], before[1], order("3", "TSLA", "WORKING", 4)},
       {"ORDERS TSLA filled 0 → 4"}},
      {"new and gone",
       {before[0], before[1], order("4", "NVDA", "WORKING")},
       {"ORDERS NVDA BUY 10 LIMIT new WORKING", "ORDERS TSLA WORKING removed"}},
      {"other member",
       [&] {
         std::vector<Order> after = before;
         after[0].tif = "DAY";
         return after;
       }(),
       {"ORDERS 3 orders"}},
      {"many",
       {order("1", "AAPL", "FILLED"), order("2", "MSFT", "FILLED"), order("3", "TSLA", "FILLED"),
        order("4", "NVDA", "WORKING"), order("5", "AMD", "WORKING")},
       {"ORDERS AAPL WORKING → FILLED", "ORDERS MSFT WORKING → FILLED",
        "ORDERS TSLA WORKING → FILLED", "ORDERS … 2 more changes"}},
      {"all gone",
       {},
       {"ORDERS AAPL WORKING removed", "ORDERS MSFT WORKING removed",
        "ORDERS TSLA WORKING removed"}},
  };
  for (const auto& c : cases) {
    // The case name labels a failing comparison, since the expected lines alone do not say which
    // case broke.
    EXPECT_EQ(describe_orders(before, c.after), c.lines) << c.name;
  }
}

// A value the broker did not give is left out of the line, never shown as "?".
TEST(DescribeOrders, LeavesOutWhatIsNotKnown) {
  // An order with nothing but an id: its lines fall back to "order 9" where the instrument would
  // stand.
  Order bare;
  bare.order_id = "9";
  Order unfilled = order("1", "AAPL", "WORKING");
  Order no_status = order("2", "MSFT", "WORKING");
  const std::vector<Order> before = {unfilled, no_status, bare};
  Order filled = unfilled;
  // The fill goes from empty to 20, so the line gives only the new value, with no arrow.
  filled.filled_quantity = 20;
  Order status_gone = no_status;
  // A status that disappears is shown as "→ unknown" rather than being dropped.
  status_gone.status.reset();
  Order bare_working = bare;
  // A status appearing where there was none gives just the status, with no arrow.
  bare_working.status = "WORKING";
  Order bare_new;
  bare_new.order_id = "10";
  // Only the fill changed here; no_status and bare are unchanged and give no lines.
  EXPECT_EQ(describe_orders(before, {filled, no_status, bare}),
            std::vector<std::string>{"ORDERS AAPL filled 20"});
  EXPECT_EQ(describe_orders(before, {unfilled, status_gone, bare_working, bare_new}),
            (std::vector<std::string>{"ORDERS MSFT WORKING → unknown", "ORDERS order 9 WORKING",
                                      "ORDERS order 10 new"}));
  // A removed order without instrument or status still gets a line, naming it by id.
  EXPECT_EQ(describe_orders({bare}, {}), std::vector<std::string>{"ORDERS order 9 removed"});
}

TEST(DescribePositions, SaysWhichQuantityChanged) {
  // One position changes quantity, one is dropped and shows "-5 → closed", one is added and shows
  // "new 2.5"; identical lists give no lines at all.
  const std::vector<Position> before = {position("P1", "AAPL", 100), position("P2", "MSFT", -5)};
  EXPECT_EQ(describe_positions(before, {position("P1", "AAPL", 150), before[1]}),
            std::vector<std::string>{"POSITIONS AAPL 100 → 150"});
  EXPECT_EQ(describe_positions(before, {before[0]}),
            std::vector<std::string>{"POSITIONS MSFT -5 → closed"});
  EXPECT_EQ(describe_positions(before, {before[0], before[1], position("P3", "TSLA", 2.5)}),
            std::vector<std::string>{"POSITIONS TSLA new 2.5"});
  EXPECT_TRUE(describe_positions(before, before).empty());

  // What is not known is left out.
  Position unknown = position("P4", "NVDA", 0);
  // With an empty quantity, going to 3 shows just "3", and a new or closed position drops the
  // number from its line.
  unknown.quantity.reset();
  Position counted = unknown;
  counted.quantity = 3;
  EXPECT_EQ(describe_positions({unknown}, {counted}), std::vector<std::string>{"POSITIONS NVDA 3"});
  EXPECT_EQ(describe_positions({}, {unknown}), std::vector<std::string>{"POSITIONS NVDA new"});
  EXPECT_EQ(describe_positions({unknown}, {}), std::vector<std::string>{"POSITIONS NVDA closed"});
}

class WatchModelTest : public ::testing::Test {
 protected:
  WatchModelTest() : model(state(), "DXtrade") {}

  // The account is both the current one and the only one in the list.
  static AppState state() {
    AppState s;
    Account account;
    account.id = "ACC-1";
    s.current_account = account;
    s.accounts = {account};
    return s;
  }

  // Joining time and text with a space lets a single string check both members of each log line.
  std::vector<std::string> log_texts() const {
    std::vector<std::string> texts;
    for (const LogLine& line : model.log()) {
      texts.push_back(line.time + " " + line.text);
    }
    return texts;
  }

  WatchModel model;
};

TEST_F(WatchModelTest, EventsChangeTheStateAndTheLog) {
  // Two idle events in a row leave one line at the later time, 10:00:03. Equity 1000 and then
  // 1001.5 likewise leave one METRICS line holding the latest value, and a third identical metrics
  // event adds nothing. last_event_time still moves to 10:00:06 for that unchanged event, while
  // the idle events do not move it.
  model.apply(OrdersEvent{"ACC-1", {order("1", "AAPL", "WORKING")}}, "10:00:00");
  model.apply(PositionsEvent{"ACC-1", {position("P1", "AAPL", 100)}}, "10:00:01");
  model.apply(StreamIdleEvent{}, "10:00:02");
  model.apply(StreamIdleEvent{}, "10:00:03");
  AccountMetrics metrics;
  metrics.equity = 1000;
  model.apply(AccountMetricsEvent{"ACC-1", metrics}, "10:00:04");
  metrics.equity = 1001.5;
  model.apply(AccountMetricsEvent{"ACC-1", metrics}, "10:00:05");
  model.apply(AccountMetricsEvent{"ACC-1", metrics}, "10:00:06");  // unchanged: no line

  ASSERT_EQ(model.state().orders.size(), 1u);
  ASSERT_EQ(model.state().positions.size(), 1u);
  EXPECT_EQ(model.state().metrics->equity, 1001.5);
  // Idle and metrics lines of one kind in a row are one line, the latest.
  EXPECT_EQ(log_texts(), (std::vector<std::string>{
                             "10:00:00 ORDERS AAPL BUY 10 LIMIT new WORKING",
                             "10:00:01 POSITIONS AAPL new 100",
                             "10:00:03 stream idle",
                             "10:00:05 METRICS equity 1001.50",
                         }));
  // Idleness is no event of the account.
  EXPECT_EQ(model.last_event_time(), "10:00:06");

  model.end_stream("10:01:00");
  // A second end_stream adds no line: the log stays at five lines, and its last line keeps the
  // first end time, 10:01:00.
  model.end_stream("10:01:01");
  EXPECT_TRUE(model.stream_ended());
  EXPECT_EQ(log_texts().back(), "10:01:00 stream ended");
  EXPECT_EQ(model.log().size(), 5u);
}

// The Interactive Brokers order stream sends the one order that changed: the view keeps the rest.
TEST_F(WatchModelTest, ChangedOrdersAreMergedByOrderId) {
  AppState start = state();
  start.orders = {order("1", "AAPL", "WORKING"), order("2", "MSFT", "PENDING")};
  WatchModel merging(start, "Interactive Brokers");
  // A Changed list updates order 2 in place at index 1 and appends the unknown order 3 at the end,
  // so order 1 stays WORKING. The first log line is the status change and the last is the new
  // order.
  merging.apply(OrdersEvent{"ACC-1", {order("2", "MSFT", "FILLED", 10)}, OrderList::Changed},
                "10:00:00");
  merging.apply(OrdersEvent{"ACC-1", {order("3", "TSLA", "PENDING")}, OrderList::Changed},
                "10:00:01");
  ASSERT_EQ(merging.state().orders.size(), 3u);
  EXPECT_EQ(merging.state().orders[0].status, "WORKING");
  EXPECT_EQ(merging.state().orders[1].status, "FILLED");
  EXPECT_EQ(merging.state().orders[2].instrument, "TSLA");
  EXPECT_EQ(merging.log().front().text, "ORDERS MSFT PENDING → FILLED");
  EXPECT_EQ(merging.log().back().text, "ORDERS TSLA BUY 10 LIMIT new PENDING");

  // A whole list replaces what is shown.
  WatchModel replacing(start, "DXtrade");
  // Without the Changed tag the event's list replaces the shown list, so two orders become one.
  replacing.apply(OrdersEvent{"ACC-1", {order("2", "MSFT", "FILLED", 10)}}, "10:00:00");
  EXPECT_EQ(replacing.state().orders.size(), 1u);
}

// Orders entered in TWS all have order id 0, and ids repeat across client ids: the broker key
// tells them apart.
TEST_F(WatchModelTest, ChangedOrdersAreMergedByBrokerKeyWhenThereIsOne) {
  // Every keyed order has order id "0"; only broker_key differs between them.
  auto keyed = [](std::string instrument, std::string status, std::string key) {
    Order o = order("0", std::move(instrument), std::move(status));
    o.broker_key = std::move(key);
    return o;
  };
  AppState start = state();
  start.orders = {keyed("AAPL", "WORKING", "perm:11"), keyed("MSFT", "PENDING", "perm:12")};
  WatchModel merging(start, "Interactive Brokers");
  // The key perm:12 matches the shown MSFT order, so that order is updated at index 1 while AAPL
  // stays at index 0. SPY's key matches nothing, so SPY is appended as a new order.
  merging.apply(OrdersEvent{"ACC-1", {keyed("MSFT", "WORKING", "perm:12")}, OrderList::Changed},
                "10:00:00");
  merging.apply(OrdersEvent{"ACC-1", {keyed("SPY", "PENDING", "order:7/0")}, OrderList::Changed},
                "10:00:01");
  ASSERT_EQ(merging.state().orders.size(), 3u);
  EXPECT_EQ(merging.state().orders[0].instrument, "AAPL");
  EXPECT_EQ(merging.state().orders[1].instrument, "MSFT");
  EXPECT_EQ(merging.state().orders[1].status, "WORKING");
  EXPECT_EQ(merging.state().orders[2].instrument, "SPY");
  EXPECT_EQ(merging.log().front().text, "ORDERS MSFT PENDING → WORKING");
  EXPECT_EQ(merging.log().back().text, "ORDERS SPY BUY 10 LIMIT new PENDING");
}

TEST_F(WatchModelTest, TheLogKeepsTheLatestLinesOnly) {
  for (std::size_t i = 0; i < WatchModel::k_log_capacity + 50; ++i) {
    model.note("10:00:00", fmt::format("line {}", i));
  }
  ASSERT_EQ(model.log().size(), WatchModel::k_log_capacity);
  EXPECT_EQ(model.log().front().text, "line 50");
  EXPECT_EQ(model.log().back().text, fmt::format("line {}", WatchModel::k_log_capacity + 49));
}

TEST_F(WatchModelTest, ScrollingStaysWithinThePaneAndFollowsTheFocus) {
  // The second argument is the last allowed top row: 5 is held to 3, -1 gives 2, and -10 stops at
  // 0. Positions is focused at the start.
  model.scroll(5, 3);
  EXPECT_EQ(model.top_row(Pane::Positions), 3u);
  model.scroll(-1, 3);
  EXPECT_EQ(model.top_row(Pane::Positions), 2u);
  model.scroll(-10, 3);
  EXPECT_EQ(model.top_row(Pane::Positions), 0u);
  // Focus moves from Positions to Orders; only the focused pane's top row changes after this.
  model.switch_focus();
  EXPECT_EQ(model.focus(), Pane::Orders);
  model.scroll_to_end(7);
  EXPECT_EQ(model.top_row(Pane::Orders), 7u);
  EXPECT_EQ(model.top_row(Pane::Positions), 0u);
  // A table that shrank: the next scroll starts from its new end.
  model.scroll(-1, 2);
  EXPECT_EQ(model.top_row(Pane::Orders), 1u);
  model.scroll_to_top();
  EXPECT_EQ(model.top_row(Pane::Orders), 0u);
}

}  // namespace
}  // namespace quorvex::cli

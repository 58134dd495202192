// The broker-neutral trading layer: what an order may be, how the broker's first word on a
// request is found among the session's events, how a position is closed, and the quotes and
// short locates a command waits for.

#include "quorvex/trading.hpp"
#include "support/orders.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Builds a MARKET order for AAPL with only the side and quantity set; every other field keeps
// OrderRequest's defaults, which order_words shows as DAY. The cases below start from it and
// change one field, so each refusal comes from that field alone.
OrderRequest market(std::string side, double quantity) {
  OrderRequest request;
  request.symbol = "AAPL";
  request.side = std::move(side);
  request.quantity = quantity;
  request.order_type = "MARKET";
  return request;
}

// Each case expects either no problem or exactly the quoted text. The text names the bad value as
// it is printed: a quantity of -5 reads "not -5", NaN reads "not nan" and infinity reads "not
// inf".
TEST(OrderRequestProblem, RefusesWhatCannotBeSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    OrderRequest request;
    std::optional<std::string> problem;
  };
  // `limit` is the valid LIMIT order. The price cases copy it so that the limit price is the only
  // thing wrong in each.
  OrderRequest limit = market("SELL", 2.5);
  limit.order_type = "LIMIT";
  limit.limit_price = 415.3;
  limit.time_in_force = "GTC";
  OrderRequest no_symbol = market("BUY", 1);
  no_symbol.symbol.clear();
  OrderRequest zero_price = limit;
  zero_price.limit_price = 0;
  OrderRequest infinite_price = limit;
  infinite_price.limit_price = inf;
  OrderRequest limit_without_price = limit;
  limit_without_price.limit_price.reset();
  // A price on a MARKET order is refused, not ignored. The problem expected is "a MARKET order has
  // no limit price".
  OrderRequest market_with_price = market("BUY", 1);
  market_with_price.limit_price = 10;
  // A STOP_LIMIT order without a price gets the order type's message, not a missing-price message.
  OrderRequest stop = market("BUY", 1);
  stop.order_type = "STOP_LIMIT";
  OrderRequest fok = market("BUY", 1);
  fok.time_in_force = "FOK";
  const Case cases[] = {
      {market("BUY", 10), std::nullopt},
      {limit, std::nullopt},
      {no_symbol, "the symbol is empty"},
      {market("BUY", 0), "the quantity must be a number above 0, not 0"},
      {market("BUY", -5), "the quantity must be a number above 0, not -5"},
      {market("BUY", nan), "the quantity must be a number above 0, not nan"},
      {market("BUY", inf), "the quantity must be a number above 0, not inf"},
      {market("buy", 1), "the side must be BUY or SELL, not buy"},
      {zero_price, "the limit price must be a number above 0, not 0"},
      {infinite_price, "the limit price must be a number above 0, not inf"},
      {limit_without_price, "a LIMIT order needs a limit price"},
      {market_with_price, "a MARKET order has no limit price"},
      {stop, "the order type must be MARKET or LIMIT, not STOP_LIMIT"},
      {fok, "the time in force must be DAY, GTC or IOC, not FOK"},
  };
  // The order's words go into the trace, so a failing case names the request it was checking.
  for (const Case& c : cases) {
    SCOPED_TRACE(order_words(c.request));
    EXPECT_EQ(order_request_problem(c.request), c.problem);
  }
}

// The expected words run side, quantity, symbol, type, then a limit price only for LIMIT, then
// time in force. 2.5 and 415.3 appear exactly as written, with no padding zeros.
TEST(OrderWords, ShowEveryNumberAsItIsSent) {
  OrderRequest limit = market("SELL", 2.5);
  limit.symbol = "MSFT";
  limit.order_type = "LIMIT";
  limit.limit_price = 415.3;
  limit.time_in_force = "GTC";
  EXPECT_EQ(order_words(market("BUY", 10)), "BUY 10 AAPL MARKET DAY");
  EXPECT_EQ(order_words(limit), "SELL 2.5 MSFT LIMIT 415.3 GTC");
  // With the last field true, is_live is false. account_words adds the name in parentheses here
  // because it differs from the id.
  Account paper{"10001", "PAPER-10001", {}, {}, {}, true};
  EXPECT_EQ(account_words(paper), "10001 (PAPER-10001)");
  EXPECT_FALSE(is_live(paper));
  // The last field is left empty here. The id and name are equal, so account_words gives the id
  // alone.
  Account unknown{"DU1", "DU1", {}, {}, {}, std::nullopt};
  EXPECT_EQ(account_words(unknown), "DU1");
  EXPECT_TRUE(is_live(unknown));  // a broker that does not say is taken at its worst
}

// A test order for AAPL whose chain equals its id. Cases then change single fields, such as the
// instrument or the filled quantity.
Order order(std::string id, std::string status) {
  return test::make_order(
      {.id = id, .chain = id, .instrument = "AAPL", .status = std::move(status)});
}

// A Submission the broker took, with its ids, no reason and the last flag false. The CancelTracker
// cases set that flag to true for a cancel confirmed on the request itself.
Submission taken(OrderIds ids) {
  return Submission{BrokerAnswer::Taken, std::move(ids), "", false};
}

// One table for every way an order's first word is found, or not.
TEST(OrderTracker, DecidesOnTheBrokersFirstWordAboutThisOrder) {
  // The order id here differs from every other order, and the client order id equals by_request's
  // third id. The first case therefore finds the order by the request id alone.
  Order dx = order("600001", "WORKING");
  dx.client_order_id = "gwt-uid-1234-track";
  Order rejected = order("600002", "REJECTED");
  rejected.reject_reason = "Market is closed";
  // `unfilled` and `partly` differ only in filled_quantity. Both end CANCELLED, yet one is
  // Rejected with a reason and the other is Accepted.
  Order unfilled = order("5", "CANCELLED");
  Order partly = order("5", "CANCELLED");
  partly.filled_quantity = 3;
  // This order shares id 5 with by_id but is for MSFT. The tracker is for AAPL, so the outcome
  // stays Unknown.
  Order other_symbol = order("5", "FILLED");
  other_symbol.instrument = "MSFT";
  // OrderIds has three optional parts. by_request sets only the third and by_id only the first
  // two, so the table checks lookup by either route.
  const OrderIds by_request{std::nullopt, std::nullopt, "gwt-uid-1234-track"};
  const OrderIds by_id{"5", "5", std::nullopt};
  struct Case {
    const char* name;
    OrderIds ids;
    std::vector<BrokerEvent> events;
    Outcome outcome;
    std::string status;
    std::string reason;
  };
  const Case cases[] = {
      {"found by its request id among the account's orders",
       by_request,
       {OrdersEvent{"10001", {order("500101", "WORKING"), dx}}},
       Outcome::Accepted,
       "WORKING",
       ""},
      {"another account's orders are not looked at",
       by_request,
       {OrdersEvent{"10002", {dx}}},
       Outcome::Unknown,
       "",
       ""},
      {"rejected with the platform's reason",
       OrderIds{"600002", "600002", std::nullopt},
       {OrdersEvent{"10001", {rejected}}},
       Outcome::Rejected,
       "REJECTED",
       "Market is closed"},
      {"TWS's error for the order id rejects it",
       by_id,
       {OrderNoticeEvent{"10001", "5", 201, "Order rejected - reason:Not shortable", false}},
       Outcome::Rejected,
       "",
       "Order rejected - reason:Not shortable (code 201)"},
      {"a warning is not a word on the outcome",
       by_id,
       {OrderNoticeEvent{"10001", "5", 399, "Order held until the open", true},
        OrdersEvent{"10001", {order("5", "PENDING")}}},
       Outcome::Accepted,
       "PENDING",
       ""},
      {"another client's order with the same id and another symbol is not this one",
       by_id,
       {OrdersEvent{"10001", {other_symbol}}},
       Outcome::Unknown,
       "",
       ""},
      {"an order that ended before any fill did not trade",
       by_id,
       {OrdersEvent{"10001", {unfilled}}},
       Outcome::Rejected,
       "CANCELLED",
       "the order ended CANCELLED before anything was filled"},
      {"an order that filled in part before it ended did trade",
       by_id,
       {OrdersEvent{"10001", {partly}}},
       Outcome::Accepted,
       "CANCELLED",
       ""},
      {"an order without a status yet is not decided",
       by_id,
       {OrdersEvent{"10001", {order("5", "")}}},
       Outcome::Unknown,
       "",
       ""},
  };
  // Each case gets a fresh tracker for account 10001 and AAPL. sent() with a Taken answer returns
  // false, because being taken does not decide the outcome. The events are then observed in order
  // before the outcome is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderTracker tracker("10001", "AAPL");
    EXPECT_FALSE(tracker.sent(taken(c.ids)));
    for (const BrokerEvent& event : c.events) {
      tracker.observe(event);
    }
    const OrderOutcome outcome = tracker.outcome();
    EXPECT_EQ(outcome.outcome, c.outcome);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.reason, c.reason);
  }
}

// A Refused answer decides at once. sent() returns true, and the outcome is Rejected with the
// broker's text as the reason.
TEST(OrderTracker, ARefusalDecidesAtOnce) {
  OrderTracker tracker("10001", "GME");
  EXPECT_TRUE(tracker.sent(
      Submission{BrokerAnswer::Refused, {}, "GME is not available for trading", false}));
  EXPECT_EQ(tracker.outcome().outcome, Outcome::Rejected);
  EXPECT_EQ(tracker.outcome().reason, "GME is not available for trading");
  // Nothing later changes a decided outcome.
  EXPECT_TRUE(tracker.observe(OrdersEvent{"10001", {order("1", "WORKING")}}));
  EXPECT_EQ(tracker.outcome().outcome, Outcome::Rejected);
}

// A view may feed events while another thread sends: what came first is looked at again.
TEST(OrderTracker, LooksAgainAtEventsThatCameBeforeTheAnswer) {
  // No ids are known yet, so this FILLED order cannot be matched: observe returns false and
  // nothing is decided. sent() then matches it against the event already held and returns true.
  OrderTracker tracker("10001", "AAPL");
  EXPECT_FALSE(tracker.observe(OrdersEvent{"10001", {order("600001", "FILLED")}}));
  EXPECT_FALSE(tracker.decided());
  EXPECT_TRUE(tracker.sent(taken(OrderIds{"600001", "600001", std::nullopt})));
  EXPECT_EQ(tracker.outcome().outcome, Outcome::Accepted);
  EXPECT_EQ(tracker.outcome().status, "FILLED");
}

// The answer is None with only the first id known. The matching order has an empty status, so the
// outcome stays Unknown, but the order is still attached as last seen.
TEST(OrderTracker, SilenceLeavesTheOutcomeUnknownWithTheOrderAsLastSeen) {
  OrderTracker tracker("10001", "AMC");
  Order quiet = order("600003", "");
  quiet.instrument = "AMC";
  tracker.sent(Submission{BrokerAnswer::None, OrderIds{"600003", {}, {}}, "timed out", false});
  tracker.observe(OrdersEvent{"10001", {quiet}});
  const OrderOutcome outcome = tracker.outcome();
  EXPECT_EQ(outcome.outcome, Outcome::Unknown);
  ASSERT_TRUE(outcome.order);
  EXPECT_EQ(outcome.order->order_id, "600003");
}

// A tracker given a position code judges a whole close by that position: the order is done when
// the code leaves the account's position list.
TEST(OrderTracker, AWholeCloseIsDoneWhenThePositionIsGone) {
  Position aapl;
  aapl.position_key = PositionKey{"3468", "10001-AAPL-LONG"};
  aapl.quantity = 100;
  Position tsla;
  tsla.position_key = PositionKey{"3502", "10001-TSLA-SHORT"};
  tsla.quantity = -40;

  OrderTracker tracker("10001", "AAPL", "10001-AAPL-LONG");
  tracker.sent(taken(OrderIds{std::nullopt, std::nullopt, "gwt-uid-1-x"}));
  // The position list still holds 10001-AAPL-LONG, so observe returns false. The next line is
  // false too, because account 10002's list is not looked at. Only 10001's list without the code
  // returns true and sets the status to CLOSED.
  EXPECT_FALSE(tracker.observe(PositionsEvent{"10001", {aapl, tsla}}));
  EXPECT_FALSE(tracker.observe(PositionsEvent{"10002", {tsla}}));  // another account's
  EXPECT_TRUE(tracker.observe(PositionsEvent{"10001", {tsla}}));
  EXPECT_EQ(tracker.outcome().outcome, Outcome::Accepted);
  EXPECT_EQ(tracker.outcome().status, "CLOSED");
}

// Accepted requires a CANCELED order, the confirm flag on the submission, or a notice with code
// 202. A FILLED order rejects the cancel with a reason naming the order. PENDING_CANCEL alone, or
// no answer at all, leaves the outcome Unknown.
TEST(CancelTracker, ConfirmsOnlyWhatTheBrokerConfirms) {
  Order canceled = order("600001", "CANCELED");
  canceled.order_id = "700001";  // found by its chain
  struct Case {
    const char* name;
    Submission submission;
    std::vector<BrokerEvent> events;
    Outcome outcome;
    std::string status;
    std::string reason;
  };
  // Only the second part of the ids is set, the one matched against an order's chain.
  const OrderIds ids{std::nullopt, "600001", std::nullopt};
  const Case cases[] = {
      {"the order is pushed CANCELED",
       taken(ids),
       {OrdersEvent{"10001", {order("600001", "PENDING_CANCEL")}},
        OrdersEvent{"10001", {canceled}}},
       Outcome::Accepted,
       "CANCELED",
       ""},
      {"TWS confirmed on the request",
       Submission{BrokerAnswer::Taken, ids, "", true},
       {},
       Outcome::Accepted,
       "CANCELLED",
       ""},
      {"refused with the broker's reason",
       Submission{BrokerAnswer::Refused, ids, "Order is not working", false},
       {},
       Outcome::Rejected,
       "",
       "Order is not working"},
      {"filled before the cancel took effect",
       taken(ids),
       {OrdersEvent{"10001", {order("600001", "FILLED")}}},
       Outcome::Rejected,
       "FILLED",
       "order 600001 is FILLED"},
      {"TWS's 202 confirms",
       taken(ids),
       {OrderNoticeEvent{"10001", "600001", 202, "Order Canceled - reason:", false}},
       Outcome::Accepted,
       "CANCELLED",
       ""},
      {"no word within the wait",
       taken(ids),
       {OrdersEvent{"10001", {order("600001", "PENDING_CANCEL")}}},
       Outcome::Unknown,
       "",
       ""},
      {"no answer to the request, and nothing after",
       Submission{BrokerAnswer::None, ids, "", false},
       {},
       Outcome::Unknown,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tracker for order 600001 in account 10001, fed its submission and
    // then its events in order.
    CancelTracker tracker("10001", "600001");
    tracker.sent(c.submission);
    for (const BrokerEvent& event : c.events) {
      tracker.observe(event);
    }
    EXPECT_EQ(tracker.outcome().outcome, c.outcome);
    EXPECT_EQ(tracker.outcome().status, c.status);
    EXPECT_EQ(tracker.outcome().reason, c.reason);
  }
}

// The closing side is the opposite of the position's sign: 101 long gives SELL and -40 short gives
// BUY. `whole` is true only when the full holding closes, so 30 of 101 is partial and 101 of 101
// is whole.
TEST(PlanClose, ClosesTheWholePositionOrPartOfIt) {
  Position aapl;
  aapl.symbol = "AAPL";
  aapl.position_key = PositionKey{"3468", "10001-AAPL-LONG"};
  aapl.quantity = 101;
  Position tsla;
  tsla.symbol = "TSLA";
  tsla.position_key = PositionKey{"3502", "10001-TSLA-SHORT"};
  tsla.quantity = -40;
  Position closed;
  closed.symbol = "SPY";
  closed.quantity = 0;
  const std::vector<Position> positions{aapl, tsla, closed};
  struct Case {
    const char* symbol;
    std::optional<double> quantity;
    bool half;
    std::optional<double> increment;
    std::string side;  // empty: refused
    double closes;
    bool whole;
    std::string problem;
  };
  // The half cases round down to a multiple of the increment. 101/2 = 50.5 becomes 50 in steps of
  // 1, stays 50.5 in steps of 0.1, becomes 40 in steps of 20, and becomes 0 in steps of 200, which
  // is refused. A quantity of 0, as with SPY, counts as no position.
  const Case cases[] = {
      {"AAPL", {}, false, 1.0, "SELL", 101, true, ""},
      {"tsla", {}, false, {}, "BUY", 40, true, ""},  // letter case does not matter
      {"AAPL", 30, false, {}, "SELL", 30, false, ""},
      {"AAPL", 101, false, {}, "SELL", 101, true, ""},
      {"AAPL", {}, true, 1.0, "SELL", 50, false, ""},  // 50.5 rounds toward zero
      {"AAPL", {}, true, {}, "SELL", 50, false, ""},   // whole shares when unknown
      {"AAPL", {}, true, 0.1, "SELL", 50.5, false, ""},
      {"AAPL", {}, true, 20.0, "SELL", 40, false, ""},
      {"AAPL",
       150,
       false,
       {},
       "",
       0,
       false,
       "the position in AAPL holds 101: closing 150 would open one the other way"},
      {"AAPL",
       {},
       true,
       200.0,
       "",
       0,
       false,
       "half of the position in AAPL (101) rounds down to 0 in steps of 200"},
      {"SPY", {}, false, {}, "", 0, false, "there is no open position in SPY"},
      {"MSFT", {}, false, {}, "", 0, false, "there is no open position in MSFT"},
  };
  for (const Case& c : cases) {
    // Absent optionals are printed as -1 in the trace.
    SCOPED_TRACE(testing::Message() << c.symbol << " " << c.quantity.value_or(-1) << " " << c.half
                                    << " " << c.increment.value_or(-1));
    const auto plan = plan_close(positions, c.symbol, c.quantity, c.half, c.increment);
    if (c.side.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), c.problem);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->side, c.side);
    EXPECT_DOUBLE_EQ(plan->quantity, c.closes);
    EXPECT_EQ(plan->whole, c.whole);
  }
  // A short position's plan carries held as the positive 40, along with its position code and
  // instrument id. closing_order turns it into a MARKET DAY order marked CLOSING for that
  // instrument.
  const auto plan = plan_close(positions, "TSLA", std::nullopt, false, std::nullopt);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->position_code, "10001-TSLA-SHORT");
  EXPECT_EQ(plan->instrument_id, "3502");
  EXPECT_EQ(plan->held, 40);
  const OrderRequest closing = closing_order(*plan);
  EXPECT_EQ(order_words(closing), "BUY 40 TSLA MARKET DAY");
  EXPECT_EQ(closing.position_effect, "CLOSING");
  EXPECT_EQ(closing.instrument_id, "3502");
}

// Two open positions in one symbol are refused, and the message lists both position codes. The
// broker's platform is then the place to close them.
TEST(PlanClose, RefusesToChooseBetweenSeveralPositions) {
  Position first;
  first.symbol = "AAPL";
  first.position_key = PositionKey{"3468", "A-1"};
  first.quantity = 10;
  // The copy keeps instrument id 3468. position_key is optional, which is why its code is changed
  // through `->`.
  Position second = first;
  second.position_key->position_code = "A-2";
  second.quantity = -5;
  const auto plan = plan_close({first, second}, "AAPL", std::nullopt, false, std::nullopt);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(),
            "there are 2 open positions in AAPL (A-1, A-2); close them in the broker's platform");
}

// The lookup ignores letter case. An unknown symbol gives nullopt, the case in which plan_close
// falls back to whole shares.
TEST(QuantityIncrement, IsTheInstrumentsWhenKnown) {
  Instrument aapl;
  aapl.symbol = "AAPL";
  aapl.quantity_increment = 1.0;
  EXPECT_EQ(quantity_increment({aapl}, "aapl"), 1.0);
  EXPECT_EQ(quantity_increment({aapl}, "MSFT"), std::nullopt);
}

// An empty bid, ask or last stands for a field this update did not carry.
PriceUpdateEvent price(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                       std::optional<double> last, bool delayed = false) {
  PriceQuote quote;
  quote.symbol = std::move(symbol);
  quote.bid = bid;
  quote.ask = ask;
  quote.last = last;
  quote.delayed = delayed;
  return PriceUpdateEvent{quote};
}

// observe returns false for symbols not asked for and true for ones asked for. all_heard needs one
// update per symbol. all_complete also needs bid, ask, last and a timestamp for each symbol,
// merged across updates; a later update does not clear fields that an earlier one set.
TEST(QuoteBoard, MergesEachSymbolsUpdatesUntilItIsComplete) {
  QuoteBoard board({"aapl", "MSFT"});
  EXPECT_FALSE(board.observe(price("TSLA", 1, 2, 3)));  // not asked for
  EXPECT_TRUE(board.observe(price("AAPL", 189.52, 189.58, std::nullopt)));
  EXPECT_FALSE(board.all_heard());
  EXPECT_TRUE(board.observe(price("MSFT", std::nullopt, std::nullopt, 415.2, true)));
  EXPECT_TRUE(board.all_heard());
  EXPECT_FALSE(board.all_complete());
  board.observe(price("AAPL", std::nullopt, std::nullopt, 189.56));
  PriceUpdateEvent msft = price("MSFT", 415.1, 415.3, std::nullopt);
  board.observe(msft);
  EXPECT_FALSE(board.all_complete());  // no time yet
  // Any nonzero timestamp counts as a time.
  msft.quote.timestamp = 1'717'430'400'000;
  board.observe(msft);
  PriceUpdateEvent aapl_time = price("AAPL", std::nullopt, std::nullopt, std::nullopt);
  aapl_time.quote.timestamp = 1'717'430'401'000;
  board.observe(aapl_time);
  EXPECT_TRUE(board.all_complete());
  ASSERT_EQ(board.rows().size(), 2u);
  EXPECT_EQ(board.rows()[0].symbol, "aapl");  // as asked for
  EXPECT_EQ(board.rows()[0].quote->bid, 189.52);
  EXPECT_EQ(board.rows()[0].quote->last, 189.56);
  EXPECT_TRUE(board.rows()[1].quote->delayed);  // once delayed, the row says so
}

// A GME locate request with the given id, quantity and status.
ShortLocateRequest locate(std::string id, std::int64_t quantity, ShortLocateStatus status) {
  ShortLocateRequest request;
  request.id = std::move(id);
  request.symbol = "GME";
  request.quantity = quantity;
  request.status = status;
  return request;
}

// The tracker takes a symbol, a quantity and the ids already known at login. When the answer
// carries an id, observe returns true only for updates with that id.
TEST(LocateTracker, FollowsTheRequestByItsIdOrAsTheNewOneForTheSymbol) {
  // By the id of the answer.
  LocateTracker by_id("GME", 100, {});
  by_id.sent(LocateSubmission{"910002", ""});
  EXPECT_FALSE(
      by_id.observe(ShortLocateUpdateEvent{locate("910001", 100, ShortLocateStatus::Quoted)}));
  EXPECT_TRUE(
      by_id.observe(ShortLocateUpdateEvent{locate("910002", 100, ShortLocateStatus::Pending)}));
  EXPECT_TRUE(
      by_id.observe(ShortLocateUpdateEvent{locate("910002", 100, ShortLocateStatus::Quoted)}));
  EXPECT_EQ(by_id.request()->status, ShortLocateStatus::Quoted);

  // Without one: the first request the login did not know, for the same symbol and quantity,
  // also when it came before the answer.
  LocateTracker by_kind("gme", 100, {"910001"});
  // In this case the answer carries no id. This update, with an id not known at login and the same
  // symbol and quantity, is held, and sent() then adopts it as the request.
  by_kind.observe(ShortLocateUpdateEvent{locate("910003", 100, ShortLocateStatus::Pending)});
  by_kind.sent(LocateSubmission{});
  ASSERT_TRUE(by_kind.request());
  EXPECT_EQ(by_kind.request()->id, "910003");
  // Once 910003 is adopted, updates for the known 910001 or for another new id return false.
  EXPECT_FALSE(
      by_kind.observe(ShortLocateUpdateEvent{locate("910001", 100, ShortLocateStatus::Failed)}));
  EXPECT_FALSE(
      by_kind.observe(ShortLocateUpdateEvent{locate("910004", 100, ShortLocateStatus::Quoted)}));
  EXPECT_TRUE(
      by_kind.observe(ShortLocateUpdateEvent{locate("910003", 100, ShortLocateStatus::Accepted)}));
  // Accepted counts as final and Quoted does not.
  EXPECT_TRUE(is_final_locate_status(by_kind.request()->status));
  EXPECT_FALSE(is_final_locate_status(ShortLocateStatus::Quoted));
}

}  // namespace
}  // namespace quorvex

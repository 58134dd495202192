/*
 * Tests the simulator's trading rules as functions on JSON records, which they change in place.
 * read_order_request checks a client's order body, new_order builds the order record, and
 * step_order and cancel_order move it through its states. The locate functions move a short-locate
 * record through its states and return false when the current state does not allow the step.
 * Further helpers filter orders by time, suggest instruments, read query values and reduce
 * positions. Results are compared as compact text, so member order and number format in the
 * expected strings matter.
 */
#include "trading.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sim {
namespace {

// A SELL LIMIT order whose quantity is -10, so the quantity's sign follows the side; the later
// tests build on it.
constexpr std::string_view k_limit_order =
    R"({"accountId":"A","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"X"}],)"
    R"("limitPrice":150.0,"orderSide":"SELL","orderType":"LIMIT","quantity":-10,)"
    R"("requestId":"gwt-uid-1234-t","timeInForce":"DAY"})";

TEST(ReadOrderRequest, TakesTheClientsBodyAndNamesWhatIsWrong) {
  const auto order = read_order_request(Json::parse(k_limit_order));
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(order->account_id, "A");
  EXPECT_EQ(order->symbol, "X");
  EXPECT_EQ(order->side, "SELL");
  EXPECT_EQ(order->quantity, -10.0);
  EXPECT_EQ(order->limit_price, 150.0);

  struct Case {
    std::string_view member;
    Json value;  // null: the member is removed
    std::string_view error;
  };
  // Each case starts from the valid body and changes one member, or erases it when the value is
  // null. A zero quantity and a missing one give the same error.
  const Case cases[] = {
      {"accountId", nullptr, "accountId must be a string"},
      {"legs", Json::array(), "legs must hold exactly one leg"},
      {"legs", Json::parse(R"([{"symbol":""}])"), "the leg needs a symbol"},
      {"orderSide", "sell", "orderSide must be BUY or SELL"},
      {"orderType", "TRAILING", "orderType must be"},
      {"quantity", 0, "quantity must be a number other than zero"},
      {"quantity", nullptr, "quantity must be a number other than zero"},
      {"limitPrice", nullptr, "a LIMIT order needs a limitPrice"},
      {"timeInForce", 1, "timeInForce must be a string"},
      {"requestId", nullptr, "requestId must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Json body = Json::parse(k_limit_order);
    if (c.value.is_null()) {
      body.erase(std::string(c.member));
    } else {
      body[std::string(c.member)] = c.value;
    }
    const auto refused = read_order_request(body);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
  }
  // A body that is not an object is refused.
  EXPECT_FALSE(read_order_request(Json::array()));
}

// The arguments are the order id and the creation time. orderCode is "SIM-" plus the id,
// orderChainId equals the id, and createdTime equals modifiedTime. The top level keeps quantity
// -10, while the leg holds 10 with 10 remaining.
TEST(NewOrder, IsWorkingWithTheRequestsFigures) {
  const auto request = read_order_request(Json::parse(k_limit_order));
  ASSERT_TRUE(request);
  EXPECT_EQ(compact(new_order(*request, 600001, 1717430400000)),
            R"({"orderId":600001,"orderCode":"SIM-600001","version":1,)"
            R"("clientOrderId":"gwt-uid-1234-t","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
            R"("instrument":"X","status":"WORKING","finalStatus":false,"side":"SELL",)"
            R"("timeInForce":"DAY","legs":[{"instrument":"X","positionEffect":"OPENING",)"
            R"("price":150.0,"legRatio":1,"quantity":10,"filledQuantity":0,)"
            R"("remainingQuantity":10}],"orderChainId":600001,"quantity":-10,"limitPrice":150.0,)"
            R"("filledQuantity":0,"remainingQuantity":10,"createdTime":1717430400000,)"
            R"("modifiedTime":1717430400000})");
}

// chain_id uses orderChainId when present, otherwise a whole orderId as text (12 gives "12"), and
// "" for 1.5.
TEST(CancelOrder, OnlyWorkingOrdersAndByChainId) {
  Json order = Json::parse(R"({"orderId":1,"orderChainId":"C7","status":"WORKING","version":3})");
  EXPECT_EQ(chain_id(order), "C7");
  EXPECT_EQ(chain_id(Json::parse(R"({"orderId":12})")), "12");
  EXPECT_EQ(chain_id(Json::parse(R"({"orderId":1.5})")), "");
  // A cancel sets CANCELED and finalStatus, and raises version from 3 to 4. A second cancel fails
  // because the order no longer works, and a COMPLETED order is left unchanged.
  ASSERT_TRUE(cancel_order(order, 99));
  EXPECT_EQ(compact(order), R"({"orderId":1,"orderChainId":"C7","status":"CANCELED","version":4,)"
                            R"("finalStatus":true,"actionCode":"CANCEL","modifiedTime":99})");
  EXPECT_FALSE(cancel_order(order, 100));
  Json filled = Json::parse(R"({"orderId":2,"status":"COMPLETED","finalStatus":true})");
  EXPECT_FALSE(cancel_order(filled, 100));
  EXPECT_EQ(filled["status"], "COMPLETED");
}

// Both ends are inclusive: 10 and 20 are kept, 9 and 21 are not. Orders without a numeric
// createdTime, whether it is missing or the text "5", are always kept.
TEST(OrdersInWindow, KeepsOrdersCreatedWithinOrWithoutTime) {
  const Json orders = Json::parse(
      R"([{"id":"early","createdTime":9},{"id":"from","createdTime":10},{"id":"to","createdTime":20},)"
      R"({"id":"late","createdTime":21},{"id":"none"},{"id":"text","createdTime":"5"}])");
  EXPECT_EQ(compact(orders_in_window(orders, 10, 20)),
            R"([{"id":"from","createdTime":10},{"id":"to","createdTime":20},{"id":"none"},)"
            R"({"id":"text","createdTime":"5"}])");
  // A window that ends before it starts holds only the orders without a time.
  EXPECT_EQ(compact(orders_in_window(orders, 20, 10)),
            R"([{"id":"none"},{"id":"text","createdTime":"5"}])");
}

// A match is either a symbol prefix ("aa" gives AAPL) or text anywhere in the description ("PL" is
// found in "Apple"), ignoring case. Results rename symbol to name, keep id as given, carry type
// only if present and drop lotSize. An entry without a symbol is never suggested, and empty text
// gives none.
TEST(Suggestions, MatchSymbolPrefixOrDescriptionIgnoringCase) {
  const Json instruments = Json::parse(
      R"([{"id":1,"symbol":"AAPL","description":"Apple Inc.","type":"STOCK","lotSize":1},)"
      R"({"id":"2","symbol":"MSFT","description":"Microsoft Corporation"},{"description":"no symbol"}])");
  struct Case {
    std::string_view text;
    std::string_view answer;
  };
  const Case cases[] = {
      {"aa", R"({"suggests":[{"id":1,"name":"AAPL","description":"Apple Inc.","type":"STOCK"}]})"},
      {"corp", R"({"suggests":[{"id":"2","name":"MSFT","description":"Microsoft Corporation"}]})"},
      {"PL", R"({"suggests":[{"id":1,"name":"AAPL","description":"Apple Inc.","type":"STOCK"}]})"},
      {"", R"({"suggests":[]})"},
      {"zz", R"({"suggests":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact(suggestions(instruments, c.text)), c.answer);
  }
}

// The result follows the requested order. The unknown Z is skipped, a repeated B is given once,
// and A takes its first record (n 1).
TEST(RecordsForSymbols, FollowTheRequestedOrderOncePerSymbol) {
  const Json records = Json::parse(R"([{"symbol":"A","n":1},{"symbol":"B"},{"symbol":"A","n":2}])");
  EXPECT_EQ(compact(records_for_symbols(records, {"B", "Z", "A", "B"})),
            R"([{"symbol":"B"},{"symbol":"A","n":1}])");
}

// whole_number accepts only plain base-10 integers within int64. The value 9223372036854775808 is
// one past the largest and is refused, as are a fraction, an exponent and a leading space.
TEST(QueryValues, WholeNumbersAndTextLists) {
  EXPECT_EQ(whole_number("-5"), -5);
  EXPECT_EQ(whole_number("1717430400000"), 1717430400000);
  for (const std::string_view bad : {"", "1.5", "1e3", " 1", "9223372036854775808", "x"}) {
    EXPECT_FALSE(whole_number(bad)) << bad;
  }
  // text_list gives a value only when the member is an array made up entirely of strings.
  EXPECT_EQ(text_list(Json::parse(R"({"a":["x","y"]})"), "a"),
            (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(text_list(Json::parse(R"({"a":["x",1]})"), "a"));
  EXPECT_FALSE(text_list(Json::parse(R"({"a":"x"})"), "a"));
  EXPECT_FALSE(text_list(Json::parse(R"({})"), "a"));
}

// A new locate holds the account id as text, starts in PRICE_INQUIRED with zero figures, and is
// stamped with the given creation time 5.
TEST(LocateDesk, StepsFollowTheOrderStates) {
  const Json account = Json::parse(R"({"id":10001,"accountCode":"P-1"})");
  Json locate = new_locate(910001, account, "TSLA", 200, "HTB", 5);
  EXPECT_EQ(compact(locate),
            R"({"orderId":910001,"accountId":"10001","accountCode":"P-1","createdTime":5,)"
            R"("state":"PRICE_INQUIRED","symbol":"TSLA","requestedQuantity":200,"offerQuantity":0,)"
            R"("filledQuantity":0,"offerPrice":0.0,"fillPrice":0.0,"totalPrice":0.0,)"
            R"("provider":"HTB","expiresIn":0})");
  EXPECT_FALSE(accept_locate(locate));  // nothing offered yet
  EXPECT_FALSE(fill_locate(locate));
  // An offer at 0.5 for the 200 requested gives totalPrice 0.5 × 200 = 100, and expiresIn takes
  // the given 1000.
  ASSERT_TRUE(offer_locate(locate, 0.5, 1000));
  EXPECT_EQ(locate["state"], "LOCATE_OFFER_RECEIVED");
  EXPECT_EQ(locate["offerQuantity"], 200);
  EXPECT_EQ(locate["totalPrice"], 100.0);
  EXPECT_EQ(locate["expiresIn"], 1000);
  // Once offered, neither a second offer nor a reject is allowed. After acceptance only a fill is,
  // and it fills all 200 at the offer price.
  EXPECT_FALSE(offer_locate(locate, 0.5, 1000));
  EXPECT_FALSE(reject_locate(locate, "late"));
  ASSERT_TRUE(accept_locate(locate));
  EXPECT_FALSE(decline_locate(locate));
  ASSERT_TRUE(fill_locate(locate));
  EXPECT_EQ(locate["state"], "LOCATE_FILLED");
  EXPECT_EQ(locate["filledQuantity"], 200);
  EXPECT_EQ(locate["fillPrice"], 0.5);

  Json rejected = new_locate(2, account, "X", 1, "", 5);
  ASSERT_TRUE(reject_locate(rejected, "none left"));
  EXPECT_EQ(rejected["state"], "REJECTED");
  EXPECT_EQ(rejected["rejectReason"], "none left");
  EXPECT_FALSE(decline_locate(rejected));

  Json declined = new_locate(3, account, "X", 1, "", 5);
  ASSERT_TRUE(decline_locate(declined));
  EXPECT_EQ(declined["state"], "DECLINED");
  // A state that is not text allows no step.
  Json odd = Json::parse(R"({"orderId":4,"state":7})");
  EXPECT_FALSE(accept_locate(odd));

  // An inquiry or an offer may expire; nothing after an acceptance does.
  Json inquiry = new_locate(5, account, "X", 1, "", 5);
  ASSERT_TRUE(expire_locate(inquiry));
  EXPECT_EQ(inquiry["state"], "EXPIRED");
  EXPECT_FALSE(offer_locate(inquiry, 0.5, 1000));
  EXPECT_FALSE(expire_locate(locate));
}

// locate_update writes the id as text and the given status.
TEST(LocateUpdate, CarriesTheIdAsTextAndTheOfferWhenThereIsOne) {
  const Json account = Json::parse(R"({"id":"A"})");
  Json locate = new_locate(910002, account, "GME", 10, "HTB", 1717430400000);
  EXPECT_EQ(compact(locate_update(locate, "DECLINED")),
            R"({"id":"910002","symbol":"GME","requestedQuantity":10,"destination":"HTB",)"
            R"("status":"DECLINED","createdTime":1717430400000})");
  // Once offered it adds availableQuantity 10, totalCost 0.25 × 10 = 2.5 and expirationTime from
  // the offer.
  ASSERT_TRUE(offer_locate(locate, 0.25, 1717430460000));
  EXPECT_EQ(compact(locate_update(locate, "DECLINED")),
            R"({"id":"910002","symbol":"GME","requestedQuantity":10,"destination":"HTB",)"
            R"("status":"DECLINED","createdTime":1717430400000,"availableQuantity":10,)"
            R"("ratePerShare":0.25,"totalCost":2.5,"expirationTime":1717430460000})");
}

// Builds a step with no delay and no price, so the price passed to step_order is used.
OrderStep step(std::string status, std::optional<double> fill = {},
               std::optional<std::string> reason = {}) {
  return OrderStep{.status = std::move(status),
                   .after = {},
                   .fill = fill,
                   .price = std::nullopt,
                   .reason = std::move(reason)};
}

// Trace: 4 at 150 gives an average of 150. 1 at 155 gives (600 + 155) / 5 = 151. FILLED asks for
// 50 but only the 5 remaining fill, at 151, which keeps 151. The leg's figures follow the order's.
TEST(StepOrder, FillsAtMostWhatRemainsAndKeepsTheAveragePrice) {
  const auto request = read_order_request(Json::parse(k_limit_order));
  ASSERT_TRUE(request);
  Json order = new_order(*request, 600001, 1);
  struct Case {
    OrderStep step;
    double price;
    double filled;             // by this step
    std::string_view figures;  // status, final, filled, remaining, average, the leg's
  };
  const Case cases[] = {
      {step("WORKING"), 150, 0, "WORKING false 0 10 - 0 10 -"},
      {step("PARTIALLY_FILLED", 4), 150, 4, "PARTIALLY_FILLED false 4 6 150.0 4 6 150.0"},
      {step("PARTIALLY_FILLED", 1), 155, 1, "PARTIALLY_FILLED false 5 5 151.0 5 5 151.0"},
      // More than remains fills what remains.
      {step("FILLED", 50), 151, 5, "FILLED true 10 0 151.0 10 0 151.0"},
  };
  // Absent members print "-", so a WORKING order with no fills shows no averagePrice.
  const auto figures = [](const Json& record) {
    const auto text = [&record](const char* name) {
      return record.contains(name) ? compact(record.at(name)) : std::string("-");
    };
    return fmt::format("{} {} {}", text("filledQuantity"), text("remainingQuantity"),
                       text("averagePrice"));
  };
  std::int64_t version = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step.status);
    EXPECT_EQ(step_order(order, c.step, c.price, 7), c.filled);
    EXPECT_EQ(
        fmt::format("{} {} {} {}", order["status"].get<std::string>(),
                    order["finalStatus"].get<bool>(), figures(order), figures(order["legs"][0])),
        c.figures);
    // Each step raises version by one, starting from 1.
    EXPECT_EQ(order["version"], ++version);
  }
  // lastFillTime is the time of the latest filling step.
  EXPECT_EQ(order["lastFillTime"], 7);

  // "FILLED" without a fill fills the rest; a reason is the order's.
  Json whole = new_order(*request, 600002, 1);
  // FILLED without a fill fills all 10 at 149.5.
  EXPECT_EQ(step_order(whole, step("FILLED"), 149.5, 8), 10.0);
  EXPECT_EQ(whole["averagePrice"], 149.5);
  Json rejected = new_order(*request, 600003, 1);
  // A rejection fills nothing, stores its reason, makes the order final and sets no lastFillTime.
  EXPECT_EQ(step_order(rejected, step("REJECTED", std::nullopt, "Market closed"), 150, 8), 0.0);
  EXPECT_EQ(rejected["rejectReason"], "Market closed");
  EXPECT_TRUE(is_final(rejected));
  EXPECT_FALSE(rejected.contains("lastFillTime"));
}

// position_of finds a position by symbol or by positionKey.instrumentId compared as text, 3489
// against "3489". MSFT alone finds nothing because that position has no symbol. A match returns a
// pointer into the array.
TEST(ClosingOrders, FindThePositionAndFitItsSideAndSize) {
  Json positions = Json::parse(
      R"([{"uid":"a","symbol":"AAPL","quantity":100,"positionKey":{"positionCode":"P-AAPL"}},)"
      R"({"uid":"m","quantity":-5,"positionKey":{"instrumentId":3489,"positionCode":"P-MSFT"}}])");
  EXPECT_EQ(position_of(positions, "AAPL", std::nullopt), &positions[0]);
  EXPECT_EQ(position_of(positions, "MSFT", "3489"), &positions[1]);
  EXPECT_EQ(position_of(positions, "MSFT", std::nullopt), nullptr);
  EXPECT_EQ(position_of(positions, "TSLA", "1"), nullptr);

  struct Case {
    std::string_view side;
    double quantity;
    std::size_t position;
    std::string_view problem;
  };
  // An empty problem means the order may close. The side must oppose the position's sign, and the
  // quantity's size may not exceed the position's: 101 against 100 is refused.
  const Case cases[] = {
      {"SELL", -40, 0, ""},
      {"SELL", -100, 0, ""},
      {"BUY", 40, 0, "A BUY order does not close a long position"},
      {"SELL", -101, 0, "Closing quantity 101 exceeds the position's 100"},
      {"BUY", 5, 1, ""},
      {"SELL", -5, 1, "A SELL order does not close a short position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.side, c.quantity));
    OrderRequest request;
    request.symbol = "X";
    request.side = c.side;
    request.quantity = c.quantity;
    EXPECT_EQ(closing_problem(positions[c.position], request), c.problem);
  }

  // reduce_position finds the position by positionCode and moves its quantity toward zero: 100 -
  // 40 = 60 and -5 + 2.5 = -2.5.
  ASSERT_TRUE(reduce_position(positions, "P-AAPL", 40));
  EXPECT_EQ(positions[0]["quantity"], 60);
  ASSERT_TRUE(reduce_position(positions, "P-MSFT", 2.5));
  EXPECT_EQ(positions[1]["quantity"], -2.5);
  // Reaching zero removes the position, so a later reduce of that code fails.
  ASSERT_TRUE(reduce_position(positions, "P-AAPL", 60));
  ASSERT_EQ(positions.size(), 1u);  // closed to zero: gone
  EXPECT_EQ(positions[0]["uid"], "m");
  EXPECT_FALSE(reduce_position(positions, "P-AAPL", 1));
}

}  // namespace
}  // namespace quorvex::sim

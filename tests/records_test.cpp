/*
 * Tests the record parsers for orders, legs, positions, instruments and account metrics, the order
 * writer and the epoch-to-ISO formatter. Each parse_* takes JSON text and returns the record or an
 * Error of kind Json whose message gives the path to the bad member. A member that is missing or
 * null leaves its field absent. Ids accept any JSON value and keep it as text, lenient numbers
 * drop what is not a number, and other members fail the record on a wrong type. order_to_json
 * writes every member in a fixed order, with null for an absent value.
 */
#include "quorvex/records.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();

// The error of a parse, or nullopt when the record was read.
template <auto Parse>
std::optional<Error> error_of(std::string_view text) {
  // Parse is a template argument, so error_of<parse_order> is a plain function that fits the
  // function-pointer member of the Case table in ParseRecords; it drops the record and keeps only
  // the error.
  auto result = Parse(text);
  if (result) {
    return std::nullopt;
  }
  return result.error();
}

// An id is kept as text. A JSON string loses its quotes, and any other value is compacted as
// written: 5.0 stays "5.0", [1, 2] loses its space, and object members come out in name order.
// Null and a missing member both leave the id absent.
TEST(ParseOrder, TextOrNumberIdTakesAnyValue) {
  struct Case {
    std::string_view json;
    std::optional<std::string> order_id;
  };
  const Case cases[] = {
      {R"({"orderId":123456789})", "123456789"},
      {R"({"orderId":-42})", "-42"},
      {R"({"orderId":"A-17"})", "A-17"},
      {R"({"orderId":1.5})", "1.5"},
      {R"({"orderId":5.0})", "5.0"},
      {R"({"orderId":true})", "true"},
      {R"({"orderId":[1, 2]})", "[1,2]"},
      {R"({"orderId":{"b":"x", "a":[]}})", R"({"a":[],"b":"x"})"},
      {R"({"orderId":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto order = parse_order(c.json);
    ASSERT_TRUE(order) << order.error().display();
    EXPECT_EQ(order->order_id, c.order_id);
  }
}

// quantity is lenient: any value that is not a JSON number leaves it absent instead of failing the
// order. That includes a numeric string like "5" or the text "NaN". Strict members in ParseRecords
// fail on the same input.
TEST(ParseOrder, LenientNumberDropsWhatIsNotANumber) {
  struct Case {
    std::string_view json;
    std::optional<double> quantity;
  };
  const Case cases[] = {
      {R"({"quantity":"NaN"})", std::nullopt},
      {R"({"quantity":"5"})", std::nullopt},
      {R"({"quantity":true})", std::nullopt},
      {R"({"quantity":[5]})", std::nullopt},
      {R"({"quantity":5})", 5.0},
      {R"({"quantity":-0.25})", -0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto order = parse_order(c.json);
    ASSERT_TRUE(order) << order.error().display();
    EXPECT_EQ(order->quantity, c.quantity);
  }
}

// Each message gives the path to the bad member as "member NAME", with ", item N" for an array
// index counted from 0, then quotes the offending value as JSON. The bounds are exact: version
// takes 9223372036854775807 but not one more. The 32-bit members take -2147483648 through
// 2147483647.
TEST(ParseRecords, WrongMemberTypeFailsTheRecord) {
  struct Case {
    std::optional<Error> (*parse)(std::string_view);
    std::string_view json;
    std::string_view message;  // empty: the record reads
  };
  const Case cases[] = {
      {error_of<parse_order>, R"({"version":1.5})",
       R"(member "version": expected a 64-bit integer, got 1.5)"},
      {error_of<parse_order>, R"({"version":"1"})",
       R"(member "version": expected a 64-bit integer, got "1")"},
      {error_of<parse_order>, R"({"legCount":true})",
       R"(member "legCount": expected a 64-bit integer, got true)"},
      {error_of<parse_order>, R"({"version":9223372036854775808})",
       R"(member "version": expected a 64-bit integer, got 9223372036854775808)"},
      {error_of<parse_order>, R"({"version":9223372036854775807,"createdTime":-5})", ""},
      {error_of<parse_order>, R"({"account":7})", R"(member "account": expected a string, got 7)"},
      {error_of<parse_order>, R"({"finalStatus":"true"})",
       R"(member "finalStatus": expected true or false, got "true")"},
      {error_of<parse_order>, R"({"legs":{}})",
       R"(member "legs": expected an array of legs, got {})"},
      {error_of<parse_order>, R"({"legs":[{},{"instrument":5}]})",
       R"(member "legs", item 1: member "instrument": expected a string, got 5)"},
      {error_of<parse_order>, R"({"legs":[null]})",
       R"(member "legs", item 0: expected a JSON object, got null)"},
      {error_of<parse_order>, R"([])", "expected a JSON object, got []"},
      {error_of<parse_position>, R"({"quantity":"5"})",
       R"(member "quantity": expected a number, got "5")"},
      {error_of<parse_position>, R"({"positionKey":{"positionCode":1}})",
       R"(member "positionKey": member "positionCode": expected a string, got 1)"},
      {error_of<parse_instrument>, R"({"currencyPrecision":3000000000})",
       R"(member "currencyPrecision": expected a 32-bit integer, got 3000000000)"},
      {error_of<parse_instrument>, R"({"precision":-2147483649})",
       R"(member "precision": expected a 32-bit integer, got -2147483649)"},
      {error_of<parse_instrument>, R"({"precision":-2147483648,"currencyPrecision":2147483647})",
       ""},
      {error_of<parse_instrument>, R"({"additionalFields":{"a":"x","b":1}})",
       R"(member "additionalFields": member "b": expected a string, got 1)"},
      {error_of<parse_instrument>, R"({"additionalFields":["x"]})",
       R"(member "additionalFields": expected an object of strings, got ["x"])"},
      {error_of<parse_account_metrics>, R"({"equity":"NaN"})",
       R"(member "equity": expected a number, got "NaN")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::optional<Error> error = c.parse(c.json);
    // An empty message marks a case that must parse; here these are the boundary values that just
    // fit.
    if (c.message.empty()) {
      EXPECT_FALSE(error) << error->display();
      continue;
    }
    ASSERT_TRUE(error);
    // Type errors share the kind Json with syntax errors, which the next test checks.
    EXPECT_EQ(error->kind(), ErrorKind::Json);
    EXPECT_EQ(error->message(), c.message);
  }
}

// Broken JSON also fails with kind Json. Only the words "parse error" are checked; the rest of the
// message comes from the JSON parser.
TEST(ParseRecords, TextThatIsNotJsonFailsWithTheParserMessage) {
  auto order = parse_order(R"({"orderId":)");
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().kind(), ErrorKind::Json);
  EXPECT_NE(order.error().message().find("parse error"), std::string::npos)
      << order.error().message();
}

// Every member is optional, so an empty object must give a default-constructed record of each
// kind, compared with the records' operator==.
TEST(ParseRecords, EmptyObjectLeavesEveryFieldAbsent) {
  EXPECT_EQ(parse_order("{}"), Order{});
  EXPECT_EQ(parse_order_leg("{}"), OrderLeg{});
  EXPECT_EQ(parse_position("{}"), Position{});
  EXPECT_EQ(parse_instrument("{}"), Instrument{});
  EXPECT_EQ(parse_account_metrics("{}"), AccountMetrics{});
}

// positionKey is read as a nested record whose numeric instrumentId is kept as the text "3021".
// takeProfit is kept as a JsonValue holding compacted JSON, so 10.0 stays 10.0 and the space after
// the colon goes. The unknown member does not fail the parse.
TEST(ParseRecords, ReadsNestedAndKeptMembers) {
  auto position = parse_position(
      R"({"uid":"u1","positionKey":{"instrumentId":3021,"positionCode":"P"},"quantity":-5,)"
      R"("time":1700000000000,"takeProfit":{"price": 10.0, "type":"LIMIT"},"unknown":[1]})");
  ASSERT_TRUE(position) << position.error().display();
  EXPECT_EQ(position->position_key, (PositionKey{"3021", "P"}));
  EXPECT_EQ(position->quantity, -5.0);
  EXPECT_EQ(position->time, 1700000000000);
  EXPECT_EQ(position->take_profit, JsonValue{R"({"price":10.0,"type":"LIMIT"})"});
  EXPECT_EQ(position->stop_loss, std::nullopt);

  auto instrument = parse_instrument(
      R"({"id":"AAPL.US","additionalFields":{"isin":"US0378331005"},"open":true})");
  ASSERT_TRUE(instrument) << instrument.error().display();
  EXPECT_EQ(instrument->additional_fields,
            (std::map<std::string, std::string>{{"isin", "US0378331005"}}));
  EXPECT_EQ(instrument->open, true);
}

// There are 23 members; absent ones are written as null rather than left out, so every output has
// the same keys in the same order.
TEST(OrderToJson, EmptyOrderWritesEveryMemberAsNull) {
  EXPECT_EQ(order_to_json(Order{}),
            R"({"account":null,"orderId":null,"orderCode":null,"version":null,)"
            R"("clientOrderId":null,"actionCode":null,"legCount":null,"type":null,)"
            R"("instrument":null,"status":null,"finalStatus":null,"side":null,"tif":null,)"
            R"("legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,)"
            R"("quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
            R"("remainingQuantity":null,"timeInForce":null})");
}

TEST(OrderToJson, WritesReadOrderInFixedMemberOrder) {
  // Members in scrambled order, plus the five that are read but never written.
  auto order = parse_order(
      R"({"timeInForce":"DAY","legs":[{"averagePrice":"NaN","instrument":"AAPL","price":100,)"
      R"("positionEffect":"OPEN","legRatio":1,"quantity":10,"filledQuantity":2.5}],)"
      R"("account":"D-1","orderId":77,"orderCode":"C1","version":3,"clientOrderId":"c-9",)"
      R"("actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"AAPL",)"
      R"("status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
      R"("issueTime":"2024-01-02T03:04:05Z","transactionTime":"t","orderChainId":"ch",)"
      R"("quantity":10,"limitPrice":100.0,"averagePrice":99.125,"filledQuantity":2.5,)"
      R"("remainingQuantity":7.5,"instruments":{"symbol":"AAPL"},"createdTime":1,)"
      R"("modifiedTime":2,"lastFillTime":3,"rejectReason":"Market is closed"})");
  ASSERT_TRUE(order) << order.error().display();
  // instruments, createdTime, modifiedTime, lastFillTime and rejectReason are kept on the record
  // but missing from the written JSON below.
  EXPECT_EQ(order->instruments, JsonValue{R"({"symbol":"AAPL"})"});
  EXPECT_EQ(order->last_fill_time, 3);
  EXPECT_EQ(order->reject_reason, "Market is closed");
  // The numeric orderId 77 was read as text and is written as the string "77". version and
  // legCount stay integers. Other numbers become doubles with a decimal point: 100 becomes 100.0
  // and legRatio 1 becomes 1.0. The leg's averagePrice "NaN" was a string, so it was dropped and
  // writes null. Leg members follow their own fixed order.
  EXPECT_EQ(order_to_json(*order),
            R"({"account":"D-1","orderId":"77","orderCode":"C1","version":3,)"
            R"("clientOrderId":"c-9","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
            R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY",)"
            R"("tif":"DAY","legs":[{"instrument":"AAPL","positionEffect":"OPEN","price":100.0,)"
            R"("legRatio":1.0,"quantity":10.0,"filledQuantity":2.5,"remainingQuantity":null,)"
            R"("averagePrice":null}],"issueTime":"2024-01-02T03:04:05Z","transactionTime":"t",)"
            R"("orderChainId":"ch","quantity":10.0,"limitPrice":100.0,"averagePrice":99.125,)"
            R"("filledQuantity":2.5,"remainingQuantity":7.5,"timeInForce":"DAY"})");
}

// Infinite and NaN values write null, since JSON has no form for them, while 1e21 writes in
// exponent form as 1e+21. A legs vector that is present but empty writes [] rather than null.
TEST(OrderToJson, NonFiniteNumbersAndEmptyLegsInBothLayouts) {
  Order order;
  order.order_id = "9";
  // emplace() makes legs present with no elements, unlike the default, which leaves it absent.
  order.legs.emplace();
  order.quantity = k_inf;
  order.limit_price = std::numeric_limits<double>::quiet_NaN();
  order.average_price = 1e21;
  EXPECT_EQ(order_to_json(order),
            R"({"account":null,"orderId":"9","orderCode":null,"version":null,)"
            R"("clientOrderId":null,"actionCode":null,"legCount":null,"type":null,)"
            R"("instrument":null,"status":null,"finalStatus":null,"side":null,"tif":null,)"
            R"("legs":[],"issueTime":null,"transactionTime":null,"orderChainId":null,)"
            R"("quantity":null,"limitPrice":null,"averagePrice":1e+21,"filledQuantity":null,)"
            R"("remainingQuantity":null,"timeInForce":null})");

  // with_leg copies the order and adds one leg whose -infinity price must also come out as null.
  Order with_leg = order;
  OrderLeg leg;
  leg.instrument = "X";
  leg.price = -k_inf;
  with_leg.legs->push_back(leg);
  // With indent 2, each member gets its own line with ": " after the key, and each nested level
  // indents two more spaces.
  EXPECT_EQ(order_to_json(with_leg, 2), R"({
  "account": null,
  "orderId": "9",
  "orderCode": null,
  "version": null,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": null,
  "type": null,
  "instrument": null,
  "status": null,
  "finalStatus": null,
  "side": null,
  "tif": null,
  "legs": [
    {
      "instrument": "X",
      "positionEffect": null,
      "price": null,
      "legRatio": null,
      "quantity": null,
      "filledQuantity": null,
      "remainingQuantity": null,
      "averagePrice": null
    }
  ],
  "issueTime": null,
  "transactionTime": null,
  "orderChainId": null,
  "quantity": null,
  "limitPrice": null,
  "averagePrice": 1e+21,
  "filledQuantity": null,
  "remainingQuantity": null,
  "timeInForce": null
})");
  const std::string indented_empty = order_to_json(order, 2);
  // In the indented layout an empty array still writes as [] on one line, not as brackets on
  // separate lines.
  EXPECT_NE(indented_empty.find("\n  \"legs\": [],\n"), std::string::npos) << indented_empty;
}

// Milliseconds are cut to whole seconds: 1500 gives 00:00:01. A negative value that is not a whole
// second gives the empty string, while -1000 gives the last second of 1969. 951782400000 lands on
// a leap day. Years past 9999 get a leading +, and years before 0 a leading - with four digits.
// Outside years -262144 to +262143 the result is empty. The minimum plus 808 is a whole second, so
// that case tests the range rather than the rounding.
TEST(EpochMsToIso, FormatsUtcWholeSecondsWithinTheCalendar) {
  struct Case {
    std::int64_t ms;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1500, "1970-01-01T00:00:01Z"},  // milliseconds dropped, not rounded
      {1'700'000'000'999, "2023-11-14T22:13:20Z"},
      {951'782'400'000, "2000-02-29T00:00:00Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1, ""},  // negative and not a whole second
      {-1500, ""},
      {253'402'300'799'000, "9999-12-31T23:59:59Z"},
      {253'402'300'800'000, "+10000-01-01T00:00:00Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00Z"},
      {-62'198'755'200'000, "-0001-01-01T00:00:00Z"},
      {8'210'298'412'799'999, "+262143-12-31T23:59:59Z"},
      {8'210'298'412'800'000, ""},
      {-8'334'632'851'200'000, "-262144-01-01T00:00:00Z"},
      {-8'334'632'851'201'000, ""},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
      {std::numeric_limits<std::int64_t>::min() + 808, ""},  // whole second, far out of range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(epoch_ms_to_iso(c.ms), c.text);
  }
}

}  // namespace
}  // namespace quorvex

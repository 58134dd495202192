// The bodies, request ids and answers of the DXtrade login and commands, as pure functions.

#include "dxtrade/request_bodies.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

OrderTicket market_buy() {
  return OrderTicket{.symbol = "AAPL",
                     .side = "BUY",
                     .quantity = 100,
                     .order_type = "MARKET",
                     .limit_price = std::nullopt,
                     .time_in_force = "DAY",
                     .position_effect = std::nullopt,
                     .instrument_id = std::nullopt};
}

// The route goes into additionalParameters under DXBRO_ROUTING, and a missing position effect is
// written as OPENING. The second call shows three rules: an empty account id is still written, a
// nullopt route drops additionalParameters entirely, and a given instrument id is written as a
// JSON number inside the leg.
TEST(OrderRequestBody, WritesSortedMembersWithRoute) {
  EXPECT_EQ(order_request_body(market_buy(), "10001", "SMART", "gwt-uid-1234-T"),
            R"({"accountId":"10001","additionalParameters":{"DXBRO_ROUTING":"SMART"},)"
            R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
            R"("orderSide":"BUY","orderType":"MARKET","quantity":100,)"
            R"("requestId":"gwt-uid-1234-T","timeInForce":"DAY"})");
  OrderTicket ticket = market_buy();
  ticket.position_effect = "CLOSING";
  ticket.instrument_id = "3468";
  EXPECT_EQ(order_request_body(ticket, "", std::nullopt, "r"),
            R"({"accountId":"","legs":[{"instrumentId":3468,"positionEffect":"CLOSING",)"
            R"("ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET",)"
            R"("quantity":100,"requestId":"r","timeInForce":"DAY"})");
}

// The quantity's magnitude is kept and its sign comes only from the side. Whole values are written
// as integers, except zero, which is always "0.0", even for SELL and -0.0. NaN becomes null.
// Values beyond int64 are clamped: 1e30 for BUY gives INT64_MAX, and for SELL gives INT64_MIN. The
// literal 9007199254740993.0 cannot be held by a double and rounds to 2^53, so 9007199254740992 is
// written.
TEST(OrderRequestBody, QuantitySignFollowsSideAndWholeNumbersAreIntegers) {
  constexpr double k_inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string side;
    double quantity;
    std::string_view written;
  };
  // BUY with -inf gives INT64_MAX because the magnitude is taken before the side's sign is
  // applied.
  const Case cases[] = {
      {"BUY", 100, "100"},
      {"SELL", 100, "-100"},
      {"sell", 100, "100"},  // only "SELL" exactly sells
      {"BUY", -100, "100"},
      {"SELL", -100, "-100"},
      {"SELL", 2.5, "-2.5"},
      {"BUY", 0.1, "0.1"},
      {"BUY", 0, "0.0"},
      {"SELL", 0, "0.0"},
      {"BUY", -0.0, "0.0"},
      {"BUY", std::nan(""), "null"},
      {"BUY", 1e30, "9223372036854775807"},
      {"SELL", 1e30, "-9223372036854775808"},
      {"BUY", -k_inf, "9223372036854775807"},
      {"SELL", k_inf, "-9223372036854775808"},
      {"BUY", 9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.side, c.quantity));
    OrderTicket ticket = market_buy();
    ticket.side = c.side;
    ticket.quantity = c.quantity;
    // Matching between orderType and requestId also checks where quantity falls in the sorted
    // member order.
    EXPECT_THAT(
        order_request_body(ticket, "1", std::nullopt, "r"),
        HasSubstr(fmt::format(R"("orderType":"MARKET","quantity":{},"requestId")", c.written)));
  }
}

// limitPrice is written only when the order type is exactly LIMIT or STOP_LIMIT and a price is
// present. It is always in floating form, so 150 becomes 150.0. Infinite or NaN prices become
// null.
TEST(OrderRequestBody, LimitPriceOnlyForLimitOrdersAndAlwaysFloat) {
  struct Case {
    std::string order_type;
    std::optional<double> price;
    std::optional<std::string_view> written;  // nullopt: no limitPrice member
  };
  const Case cases[] = {
      {"LIMIT", 150, "150.0"},
      {"STOP_LIMIT", 1.25, "1.25"},
      {"LIMIT", std::numeric_limits<double>::infinity(), "null"},
      {"LIMIT", std::nan(""), "null"},
      {"LIMIT", std::nullopt, std::nullopt},
      {"MARKET", 150, std::nullopt},
      {"STOP", 150, std::nullopt},
      {"limit", 150, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order_type);
    OrderTicket ticket = market_buy();
    ticket.order_type = c.order_type;
    ticket.limit_price = c.price;
    const std::string body = order_request_body(ticket, "1", std::nullopt, "r");
    if (c.written) {
      // In fmt, the doubled brace yields a single "}". The expected text therefore requires
      // limitPrice to come right after the closing of the legs array.
      EXPECT_THAT(body, HasSubstr(fmt::format(R"(}}],"limitPrice":{},"orderSide")", *c.written)));
    } else {
      EXPECT_THAT(body, Not(HasSubstr("limitPrice")));
    }
  }
}

// An instrument id must be an optional sign followed by one or more decimal digits, with leading
// zeros allowed, and it must fit in int64. So "9223372036854775808", one past INT64_MAX, is
// rejected. Whitespace, fractions, hex and a lone sign also yield nullopt.
TEST(InstrumentIdNumber, AcceptsOnlyWholeSignedDecimalsThatFit) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> number;
  };
  const Case cases[] = {
      {"12345", 12345},
      {"+7", 7},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(instrument_id_number(c.text), c.number);
  }
  // An id that does not parse is left out of the leg instead of making the body fail.
  OrderTicket ticket = market_buy();
  ticket.instrument_id = "12a";
  EXPECT_THAT(order_request_body(ticket, "1", std::nullopt, "r"), Not(HasSubstr("instrumentId")));
}

// A nullopt account drops accountId from positionKey. The members stay in sorted order.
TEST(CloseRequestBody, LeavesOutAbsentAccount) {
  EXPECT_EQ(close_request_body("10001", "10001-AAPL", "AAPL", "gwt-uid-1000-u"),
            R"({"positionKey":{"accountId":"10001","positionCode":"10001-AAPL","symbol":"AAPL"},)"
            R"("requestId":"gwt-uid-1000-u"})");
  EXPECT_EQ(close_request_body(std::nullopt, "P", "S", "r"),
            R"({"positionKey":{"positionCode":"P","symbol":"S"},"requestId":"r"})");
}

// The 16 bytes are read as one big-endian integer, and the result always lies in 1000..9999.
TEST(RequestNumber, IsTheUuidModulo9000Plus1000) {
  struct Case {
    UuidBytes uuid;
    int number;
  };
  // Bytes 14 and 15 set to 0x23 and 0x28 give 0x2328 = 9000 as the low bytes. Since 9000 mod 9000
  // = 0, the expected number is 1000, the same as the all-zero UUID.
  UuidBytes nine_thousand{};
  nine_thousand[14] = 0x23;
  nine_thousand[15] = 0x28;
  UuidBytes ones{};
  ones.fill(0xFF);
  const Case cases[] = {
      {UuidBytes{}, 1000},
      {nine_thousand, 1000},
      {ones, 8455},  // (2^128 - 1) mod 9000 + 1000
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee,
        0xff},
       4015},
  };
  for (const Case& c : cases) {
    // The UUID text labels whichever case fails.
    SCOPED_TRACE(uuid_text(c.uuid));
    EXPECT_EQ(request_number(c.uuid), c.number);
  }
}

// uuid_text prints 8-4-4-4-12 lower-case hex groups. The regex also requires the version nibble 4
// and a variant nibble of 8, 9, a or b.
TEST(RandomUuid, IsVersionFourInHyphenatedLowerCase) {
  EXPECT_EQ(uuid_text({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                       0xdd, 0xee, 0xff}),
            "00112233-4455-6677-8899-aabbccddeeff");
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = uuid_text(random_uuid());
  EXPECT_TRUE(std::regex_match(first, uuid_v4)) << first;
  EXPECT_NE(first, uuid_text(random_uuid()));

  // An order id is "gwt-uid-", then a four-digit request number, a hyphen, and the UUID text it
  // was given, unchanged.
  const std::string order_id = order_request_id("c0ffee00-0000-4000-8000-000000000000");
  EXPECT_TRUE(std::regex_match(
      order_id, std::regex("gwt-uid-[1-9][0-9]{3}-c0ffee00-0000-4000-8000-000000000000")))
      << order_id;
  const std::string close_id = close_request_id();
  EXPECT_TRUE(std::regex_match(close_id, std::regex("gwt-uid-[1-9][0-9]{3}-[0-9a-f-]{36}")))
      << close_id;
  // The prefix "gwt-uid-" (8 characters) plus 4 digits plus a hyphen is 13 characters. The rest
  // must be a fresh version-4 UUID.
  EXPECT_TRUE(std::regex_match(close_id.substr(13), uuid_v4)) << close_id;
}

// Symbols keep the caller's order, an empty list gives an empty array, and symbolsToRemove is
// always empty here.
TEST(SubscriptionBodies, ListTheSymbolsInOrder) {
  EXPECT_EQ(instrument_subscription_body({"ABC", "XYZ"}), R"({"instruments":["ABC","XYZ"]})");
  EXPECT_EQ(quote_subscription_body({"ABC", "XYZ"}),
            R"({"symbolsToAdd":["ABC","XYZ"],"symbolsToRemove":[]})");
  EXPECT_EQ(instrument_subscription_body({}), R"({"instruments":[]})");
  EXPECT_EQ(quote_subscription_body({}), R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
}

// Missing or null fields become nullopt, and an absent or null suggests gives an empty list. An id
// of any JSON type is kept as text: strings lose their quotes, and other values become compact
// JSON with object members sorted, so {"b":2,"a":1} becomes {"a":1,"b":2}.
TEST(ParseSuggestions, ReadsIdsAsTextAndKeepsOrder) {
  struct Case {
    std::string_view answer;
    std::vector<SymbolSuggest> suggestions;
  };
  const Case cases[] = {
      {R"({"suggests":[{"id":123,"name":"AAPL","description":"Apple Inc.","type":"STOCK"}]})",
       {{"123", "AAPL", "Apple Inc.", "STOCK"}}},
      {"{}", {}},
      {R"({"suggests":[]})", {}},
      {R"({"suggests":null,"other":1})", {}},
      {R"({"suggests":[{"id":null,"name":null},{"name":"B"}]})",
       {{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "B", std::nullopt, std::nullopt}}},
      {R"({"suggests":[{"id":"X1"},{"id":true},{"id":1.5},{"id":[1,"a"]},{"id":{"b":2,"a":1}}]})",
       {{"X1", {}, {}, {}},
        {"true", {}, {}, {}},
        {"1.5", {}, {}, {}},
        {R"([1,"a"])", {}, {}, {}},
        {R"({"a":1,"b":2})", {}, {}, {}}}},
      // Only the named members must not repeat.
      {R"({"x":1,"x":2,"suggests":[{"id":"A","extra":1,"extra":2,"deep":{"suggests":1}}]})",
       {{"A", {}, {}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto suggestions = parse_suggestions(c.answer);
    // The assert stops the case before the error value is dereferenced, and display() shows why
    // reading failed.
    ASSERT_TRUE(suggestions) << suggestions.error().display();
    EXPECT_EQ(*suggestions, c.suggestions);
  }
}

// Each failure is an Io error whose message starts with "Failed to read JSON: ". An empty reason
// checks only that prefix, because every string contains the empty substring.
TEST(ParseSuggestions, MalformedAnswersAreReadErrors) {
  struct Case {
    std::string_view answer;
    std::string_view reason;  // part of the message
  };
  const Case cases[] = {
      {R"([{"id":1,"name":"A"}])", "expected an object"},
      {R"({"suggests":[],"suggests":[]})", "duplicate field `suggests`"},
      {R"({"suggests":[{"name":"A","name":"B"}]})", "duplicate field `name`"},
      {R"({"suggests":[{"name":5}]})", "name"},
      {R"({"suggests":{}})", "suggests"},
      {R"({"suggests":[7]})", "not an object"},
      {"<html>", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto suggestions = parse_suggestions(c.answer);
    ASSERT_FALSE(suggestions);
    EXPECT_EQ(suggestions.error().kind(), ErrorKind::Io);
    EXPECT_THAT(suggestions.error().message(), StartsWith("Failed to read JSON: "));
    EXPECT_THAT(suggestions.error().message(), HasSubstr(c.reason));
  }
}

// Unlike parse_suggestions, a non-object or non-JSON answer gives all-empty ids rather than an
// error. The ids are kept as text whatever their JSON type. The third member stays empty even when
// the answer carries requestId.
TEST(ParseOrderAnswer, ReadsTheIdsWhateverTheirTypeAndNothingElse) {
  struct Case {
    std::string_view answer;
    OrderIds ids;
  };
  const Case cases[] = {
      {R"({"orderId":600001,"orderChainId":600001,"requestId":"gwt-uid-1-x"})",
       {"600001", "600001", std::nullopt}},
      {R"({"orderId":"A-1"})", {"A-1", std::nullopt, std::nullopt}},
      {R"({"orderId":null,"orderChainId":7.5})", {std::nullopt, "7.5", std::nullopt}},
      {"[600001]", {}},
      {"OK", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(parse_order_answer(c.answer), c.ids);
  }
  // A locate answer yields only its orderId, and any other shape gives nullopt.
  EXPECT_EQ(parse_locate_answer(R"({"orderId":910001})"), "910001");
  EXPECT_EQ(parse_locate_answer(R"({"id":910001})"), std::nullopt);
  EXPECT_EQ(parse_locate_answer("not json"), std::nullopt);
}

// The reason is taken from a non-empty string under error, message or errorMessage; an empty error
// falls through to message. When no such string exists, the trimmed body is used, cut to 500
// characters. A body that is only whitespace becomes "HTTP " followed by the status, here 502.
TEST(RefusalReason, IsThePlatformsOwnWordsWhereItGivesThem) {
  struct Case {
    std::string_view body;
    std::string reason;
  };
  // 600 characters, so the 500-character cap is visible in the expected reason.
  const std::string long_body(600, 'x');
  const Case cases[] = {
      {R"({"error":"GME is not available for trading"})", "GME is not available for trading"},
      {R"({"message":"Insufficient margin","code":17})", "Insufficient margin"},
      {R"({"errorMessage":"Market closed"})", "Market closed"},
      {R"({"error":"","message":"Second"})", "Second"},
      {R"({"error":42})", R"({"error":42})"},
      {"  <html>Bad gateway</html>\n", "<html>Bad gateway</html>"},
      {long_body, long_body.substr(0, 500)},
      {" \r\n", "HTTP 502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(refusal_reason(502, c.body), c.reason);
  }
}

// A numeric id is read as text "3489", lotSize 1 is read as a double, and unknown members such as
// additionalFields are ignored.
TEST(ParseInstrumentAnswer, ReadsOneInstrumentOrFailsAsReadError) {
  const auto instrument = parse_instrument_answer(
      R"({"id":3489,"symbol":"MSFT","precision":2,"lotSize":1,"additionalFields":{"x":"y"}})");
  ASSERT_TRUE(instrument) << instrument.error().display();
  EXPECT_EQ(instrument->id, "3489");
  EXPECT_EQ(instrument->symbol, "MSFT");
  EXPECT_EQ(instrument->precision, 2);
  EXPECT_EQ(instrument->lot_size, 1.0);
  // An array, a wrong-typed symbol and non-JSON each fail as an Io read error.
  for (const std::string_view bad : {"[]", R"({"symbol":1})", "not json"}) {
    SCOPED_TRACE(bad);
    const auto failed = parse_instrument_answer(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_THAT(failed.error().message(), StartsWith("Failed to read JSON: "));
  }
}

}  // namespace
}  // namespace quorvex::dxtrade

// Decoding one envelope into a message: every body type, its repairs and its failures.

#include "dxtrade/messages.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/message_descriptions.hpp"

namespace quorvex::dxtrade {
namespace {

using namespace test;

// Each row pairs one envelope with the describe() text of the message only_message() returns for
// it. SHORT_LOCATE_STATUS, _QUOTE, _UPDATE and _REQUEST bodies all become a LocateUpdate keyed by
// id, else by requestId, and that key must be a string. EXPIRED and TIMEOUT map to Expired,
// DECLINED to Declined, and a null or absent status to Pending; a rate marks the update quoted.
// SHORT_LOCATE_ORDER entries map states the same way, but each needs a numeric orderId, a present
// symbol must not be null, and offerQuantity marks an entry quoted.
TEST(IntoMessage, DecodesEachBodyTypeOrKeepsItUnknown) {
  // One row; string_view is enough because every row points at string literals, which live for the
  // whole run.
  struct Case {
    std::string_view text;
    // Expected describe() text, where a dash stands for an absent value. A body that does not fit
    // its type gives "Unknown TYPE body", with the body rewritten as compact JSON with sorted
    // keys: {"symbol":"A","date":1.5} shows as {"date":1.5,"symbol":"A"}, and a missing body shows
    // as null.
    std::string_view message;
  };
  // Rows run by type. Some shapes are repaired rather than refused. Account ids may be strings,
  // numbers or null, and null is written as empty. Each ACCOUNT_SWITCHED row without a string id
  // gives an empty id. QUOTE and TRADE records without a symbol are dropped. A quote may be an
  // array of five members in order. A list of maps reads as USER_SETTINGS, and absent
  // destinationCodes give an empty list. Refused are fractional or oversized integers such as
  // currencyPrecision 3000000000, strings where numbers belong (an ORDERS quantity of "NaN" still
  // passes), and nulls where objects or lists belong.
  const Case cases[] = {
      {R"({"type":"ACCOUNTS","body":{}})", "Accounts current=- available="},
      {R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":7,"paperMoney":true},
          "availableAccounts":[{"id":"a"},{"id":7},{"id":null}]}})",
       "Accounts current=7 available=a,7,,"},
      {R"({"type":"ACCOUNTS","body":{"currentAccount":null}})", "Accounts current=- available="},
      {R"({"type":"ACCOUNTS","body":{"currentAccount":{"accountCode":"x"}}})",
       R"(Unknown ACCOUNTS {"currentAccount":{"accountCode":"x"}})"},
      {R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":1},{"id":2,"paperMoney":"yes"}]}})",
       R"(Unknown ACCOUNTS {"availableAccounts":[{"id":1},{"id":2,"paperMoney":"yes"}]})"},
      {R"({"type":"ACCOUNTS","body":{"availableAccounts":null}})",
       R"(Unknown ACCOUNTS {"availableAccounts":null})"},
      {R"({"type":"ACCOUNTS"})", "Unknown ACCOUNTS null"},

      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}})", "AccountSwitched A1"},
      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":77}})", "AccountSwitched "},
      {R"({"type":"ACCOUNT_SWITCHED","body":"A1"})", "AccountSwitched "},
      {R"({"type":"ACCOUNT_SWITCHED"})", "AccountSwitched "},

      {R"({"type":"ACCOUNT_METRICS","accountId":12,"body":{"allMetrics":{"equity":5}}})",
       "Metrics 12 equity=5"},
      {R"({"type":"ACCOUNT_METRICS","body":{}})", "Unknown ACCOUNT_METRICS {}"},
      {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":null}})",
       R"(Unknown ACCOUNT_METRICS {"allMetrics":null})"},
      {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{"equity":"5"}}})",
       R"(Unknown ACCOUNT_METRICS {"allMetrics":{"equity":"5"}})"},
      {R"({"type":"ACCOUNT_METRICS","body":null})", "Unknown ACCOUNT_METRICS null"},

      {R"({"type":"ORDERS","accountId":"A","body":[]})", "Orders A 0"},
      {R"({"type":"ORDERS","body":[{"orderId":1},{"quantity":"NaN"}]})", "Orders  2"},
      {R"({"type":"ORDERS","body":{}})", "Unknown ORDERS {}"},
      {R"({"type":"ORDERS","body":[{},{"version":1.5}]})",
       R"(Unknown ORDERS [{},{"version":1.5}])"},

      {R"({"type":"POSITIONS","accountId":5,"body":[{"quantity":1}]})", "Positions 5 1"},
      {R"({"type":"POSITIONS","body":[{"quantity":"1"}]})",
       R"(Unknown POSITIONS [{"quantity":"1"}])"},

      {R"({"type":"INSTRUMENTS","body":[{"symbol":"A"}]})", "Instruments 1"},
      {R"({"type":"INSTRUMENTS","body":[{"currencyPrecision":3000000000}]})",
       R"(Unknown INSTRUMENTS [{"currencyPrecision":3000000000}])"},

      {R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,"ask":2.5,"markPrice":1.5,"date":9},
          {"bid":1.0},{"symbol":"B"}]})",
       "Quotes [A 1 2.5 1.5 9] [B - - - -]"},
      {R"({"type":"QUOTE","body":[{"symbol":"A","date":1.5}]})",
       R"(Unknown QUOTE [{"date":1.5,"symbol":"A"}])"},
      {R"({"type":"QUOTE","body":[{"symbol":"A","date":9223372036854775808}]})",
       R"(Unknown QUOTE [{"date":9223372036854775808,"symbol":"A"}])"},
      {R"({"type":"QUOTE","body":[{"symbol":"A","bid":"1"}]})",
       R"(Unknown QUOTE [{"bid":"1","symbol":"A"}])"},
      {R"({"type":"QUOTE","body":{}})", "Unknown QUOTE {}"},
      // A record may also come as an array of its members in order.
      {R"({"type":"QUOTE","body":[["A",1,2,3,-4]]})", "Quotes [A 1 2 3 -4]"},
      {R"({"type":"QUOTE","body":[["A",1,2,3,4,5]]})", R"(Unknown QUOTE [["A",1,2,3,4,5]])"},

      {R"({"type":"TRADE","body":[{"symbol":"A","last":3,"time":8,"volume":2},{"last":1}]})",
       "Trades [A - - 3 8]"},
      {R"({"type":"TRADE","body":[{"symbol":"A","volume":1.5}]})",
       R"(Unknown TRADE [{"symbol":"A","volume":1.5}])"},

      {R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":1,"openInterest":3}]})", "Summaries"},
      {R"({"type":"SUMMARY","body":[{"dayHigh":"1"}]})", R"(Unknown SUMMARY [{"dayHigh":"1"}])"},

      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["X","Y"]}})",
       "LocateDestinations X,Y"},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})", "LocateDestinations "},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":null}})",
       R"(Unknown SHORT_LOCATE_DESTINATIONS {"destinationCodes":null})"},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":[1]}})",
       R"(Unknown SHORT_LOCATE_DESTINATIONS {"destinationCodes":[1]})"},

      {R"({"type":"SHORT_LOCATE_ORDER","body":[]})", "LocateOrders"},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":42,"state":"EXPIRED"},
          {"orderId":-7,"offerQuantity":5}]})",
       "LocateOrders [42 Expired no-quote] [-7 Pending quoted]"},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1},{"state":"EXPIRED"}]})",
       R"(Unknown SHORT_LOCATE_ORDER [{"orderId":1},{"state":"EXPIRED"}])"},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1,"symbol":null}]})",
       R"(Unknown SHORT_LOCATE_ORDER [{"orderId":1,"symbol":null}])"},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":"1"}]})",
       R"(Unknown SHORT_LOCATE_ORDER [{"orderId":"1"}])"},

      {R"({"type":"SHORT_LOCATE_STATUS","body":{"requestId":"r1","status":"TIMEOUT"}})",
       "LocateUpdate r1 Expired no-quote"},
      {R"({"type":"SHORT_LOCATE_QUOTE","body":{"id":"a","requestId":"b","rate":0.1}})",
       "LocateUpdate a Pending quoted"},
      {R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"a","status":null}})",
       "LocateUpdate a Pending no-quote"},
      {R"({"type":"SHORT_LOCATE_REQUEST","body":{"requestId":"b","status":"DECLINED"}})",
       "LocateUpdate b Declined no-quote"},
      {R"({"type":"SHORT_LOCATE_STATUS","body":{"status":"QUOTED"}})",
       R"(Unknown SHORT_LOCATE_STATUS {"status":"QUOTED"})"},
      {R"({"type":"SHORT_LOCATE_STATUS","body":{"id":5}})",
       R"(Unknown SHORT_LOCATE_STATUS {"id":5})"},
      {R"({"type":"SHORT_LOCATE_UPDATE","body":null})", "Unknown SHORT_LOCATE_UPDATE null"},

      {R"({"type":"DARO_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A1":{"STOCK":"R"}}}})",
       "DefaultRoutes A1:STOCK=R"},
      {R"({"type":"DARO_DEFAULT_BROKERAGE_ROUTING","body":{}})",
       "Unknown DARO_DEFAULT_BROKERAGE_ROUTING {}"},
      {R"({"type":"DARO_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A1":{"STOCK":1}}}})",
       R"(Unknown DARO_DEFAULT_BROKERAGE_ROUTING {"defaultRoutes":{"A1":{"STOCK":1}}})"},

      {R"({"type":"USER_SETTINGS","body":{"settings":{"a":"1"}}})", "UserSettings a=1"},
      {R"({"type":"USER_SETTINGS","body":[{"a":"1"}]})", "UserSettings a=1"},
      {R"({"type":"USER_SETTINGS","body":{"settings":{"a":1}}})",
       R"(Unknown USER_SETTINGS {"settings":{"a":1}})"},
      {R"({"type":"USER_SETTINGS","body":{}})", "Unknown USER_SETTINGS {}"},
      {R"({"type":"USER_SETTINGS","body":{"settings":null}})",
       R"(Unknown USER_SETTINGS {"settings":null})"},

      {R"({"type":"PING","body":{"a":1}})", R"(Unknown PING {"a":1})"},
  };
  // Each row is checked with EXPECT_EQ, so one mismatch does not hide the others.
  for (const Case& c : cases) {
    // Prints the envelope with any failure, since rows are otherwise told apart only by their
    // position.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(only_message(c.text)), c.message);
  }
}

// Order fields may be filled from neighbouring data. The account comes from the envelope's
// accountId, the side from the quantity's sign, the instrument from the instruments map, and tif
// from timeInForce. issue_time comes from createdTime, and transaction_time from lastFillTime or
// modifiedTime. In each row an explicit member of the order wins over the one it would be filled
// from.
TEST(IntoMessage, FillsMissingOrderFields) {
  struct Case {
    std::string_view account_id;  // the envelope's "accountId" member, as JSON; "" for none
    // One order object, placed alone in the body array.
    std::string_view order;
    // Expected fields, nullopt where nothing is filled. They are compared as optionals, so an
    // empty string and nullopt count as different.
    std::optional<std::string> account;
    std::optional<std::string> instrument;
    // SELL only for a quantity below zero. 0 and -0.0 both give BUY, and a non-numeric quantity
    // such as "NaN" leaves the side unset.
    std::optional<std::string> side;
    std::optional<std::string> tif;
    // createdTime is in milliseconds and becomes a second-precision UTC timestamp with the
    // fraction dropped, so 1500 gives the epoch's first whole second. -1 gives an empty string
    // rather than nullopt. An explicit issueTime wins even over createdTime 0.
    std::optional<std::string> issue_time;
    // Filled from lastFillTime before modifiedTime, with the same millisecond conversion.
    // modifiedTime -1000 gives the second just before the epoch, and an explicit transactionTime
    // wins.
    std::optional<std::string> transaction_time;
  };
  // A short name for nullopt keeps the rows compact.
  const std::nullopt_t none = std::nullopt;
  // The envelope's accountId becomes text, so 12345 and true give "12345" and "true", while a JSON
  // null leaves account unset rather than empty. The instrument is the first key of the
  // instruments object in byte order: AAPL comes before MSFT, and B (0x42) before b (0x62). An
  // empty object or an array gives none. Of tif and timeInForce, tif is taken.
  const Case cases[] = {
      {"", "{}", none, none, none, none, none, none},
      {R"("A")", "{}", "A", none, none, none, none, none},
      {"12345", "{}", "12345", none, none, none, none, none},
      {"true", "{}", "true", none, none, none, none, none},
      {"null", "{}", none, none, none, none, none, none},
      {R"("A")", R"({"account":"B"})", "B", none, none, none, none, none},
      {"", R"({"quantity":-5})", none, none, "SELL", none, none, none},
      {"", R"({"quantity":0})", none, none, "BUY", none, none, none},
      {"", R"({"quantity":-0.0})", none, none, "BUY", none, none, none},
      {"", R"({"quantity":"NaN"})", none, none, none, none, none, none},
      {"", R"({"quantity":-5,"side":"BUY"})", none, none, "BUY", none, none, none},
      // The first member in byte order, not as sent.
      {"", R"({"instruments":{"MSFT":{},"AAPL":{}}})", none, "AAPL", none, none, none, none},
      {"", R"({"instruments":{"b":1,"B":2}})", none, "B", none, none, none, none},
      {"", R"({"instruments":{}})", none, none, none, none, none, none},
      {"", R"({"instruments":["A"]})", none, none, none, none, none, none},
      {"", R"({"instrument":"X","instruments":{"A":1}})", none, "X", none, none, none, none},
      {"", R"({"timeInForce":"GTC"})", none, none, none, "GTC", none, none},
      {"", R"({"tif":"DAY","timeInForce":"GTC"})", none, none, none, "DAY", none, none},
      {"", R"({"createdTime":1500})", none, none, none, none, "1970-01-01T00:00:01Z", none},
      {"", R"({"createdTime":-1})", none, none, none, none, "", none},
      {"", R"({"issueTime":"x","createdTime":0})", none, none, none, none, "x", none},
      {"", R"({"modifiedTime":1000,"lastFillTime":1709303405000})", none, none, none, none, none,
       "2024-03-01T14:30:05Z"},
      {"", R"({"modifiedTime":-1000})", none, none, none, none, none, "1969-12-31T23:59:59Z"},
      {"", R"({"transactionTime":"t","modifiedTime":0})", none, none, none, none, none, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    SCOPED_TRACE(c.account_id);
    // Leaves the accountId member out when the row has none. Otherwise it splices in the row's raw
    // JSON text with a trailing comma, so 12345 arrives as a number and "A" as a string.
    const std::string account_member =
        c.account_id.empty() ? "" : fmt::format(R"("accountId":{},)", c.account_id);
    // Doubled braces are fmt escapes for the envelope's own braces; the order goes in as the only
    // element of the body array.
    const DxTradeMessage message =
        only_message(fmt::format(R"({{"type":"ORDERS",{}"body":[{}]}})", account_member, c.order));
    // ASSERT rather than EXPECT, because std::get on the next line would throw for any other
    // alternative; describe() shows what the message was instead.
    ASSERT_TRUE(std::holds_alternative<msg::Orders>(message)) << describe(message);
    const msg::Orders& orders = std::get<msg::Orders>(message);
    // Exactly one order, which makes front() below valid.
    ASSERT_EQ(orders.orders.size(), 1u);
    const Order& order = orders.orders.front();
    EXPECT_EQ(order.account, c.account);
    EXPECT_EQ(order.instrument, c.instrument);
    EXPECT_EQ(order.side, c.side);
    EXPECT_EQ(order.tif, c.tif);
    EXPECT_EQ(order.issue_time, c.issue_time);
    EXPECT_EQ(order.transaction_time, c.transaction_time);
  }
}

// value_to_string writes null as an empty string and numbers as written. Strings come out unquoted
// with escapes resolved, true as true, and arrays and objects as compact JSON with sorted keys:
// {"b": 1, "a": 2} becomes {"a":2,"b":1}.
TEST(ValueToString, WritesScalarsPlainAndTheRestAsCompactJson) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  // Quoted "12345" and bare 12345 give the same text, so the result alone cannot tell a string
  // from a number.
  const Case cases[] = {
      {"null", ""},     {"12345", "12345"},      {"-7", "-7"},
      {"1.5", "1.5"},   {R"("12345")", "12345"}, {R"("a\"b")", "a\"b"},
      {"true", "true"}, {"[1, 2]", "[1,2]"},     {R"({"b": 1, "a": 2})", R"({"a":2,"b":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The JsonValue is built from the case's JSON text and read as JSON, not as a string value, as
    // the null and quoted rows show.
    EXPECT_EQ(value_to_string(JsonValue{std::string(c.json)}), c.text);
  }
}

}  // namespace
}  // namespace quorvex::dxtrade

/*
 * Checks how raw platform texts become typed messages and broker events. A text is cut at "|" into
 * an optional tracking id and JSON envelopes. Each envelope is decoded into one msg alternative,
 * or kept as msg::Unknown with its body as compact JSON. AtmosphereReader holds a length-announced
 * message that runs past one text until later texts complete it. The helpers render every
 * alternative as one line so the tables can compare strings, and only_message insists on one
 * message per frame. into_broker_events then turns each message into zero or more events.
 */
#include "dxtrade/types.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvex::dxtrade {
namespace {

// Absent values print as "-", so a record missing every figure reads "[B - - - -]".
template <typename T>
std::string opt_number(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : "-";
}

// Each quote prints as symbol, bid, ask, last and timestamp. Quotes, Trades and Summaries share
// this helper, so an empty list leaves only the name, as the SUMMARY case shows.
std::string describe_quotes(std::string_view name, const std::vector<PriceQuote>& quotes) {
  std::string out(name);
  for (const PriceQuote& q : quotes) {
    out += fmt::format(" [{} {} {} {} {}]", q.symbol, opt_number(q.bid), opt_number(q.ask),
                       opt_number(q.last), opt_number(q.timestamp));
  }
  return out;
}

// Only the id, the status and whether a quote exists are shown; that is enough to tell requests
// apart in the tables.
std::string describe_request(const ShortLocateRequest& r) {
  return fmt::format("{} {} {}", r.id, status_name(r.status), r.quote ? "quoted" : "no-quote");
}

// One line per message, naming the alternative and what tells it apart.
std::string describe(const DxTradeMessage& message) {
  // std::visit needs an overload here for every alternative of DxTradeMessage, so a new
  // alternative without one stops this file from compiling.
  struct Describe {
    std::string operator()(const msg::Accounts& m) const {
      // Each available id is followed by a comma, so a null id shows as an empty slot, as in
      // "a,7,,".
      std::string out = "Accounts current=" + (m.current ? m.current->id : "-") + " available=";
      for (const DxTradeAccount& a : m.available) {
        out += a.id + ",";
      }
      return out;
    }
    std::string operator()(const msg::AccountSwitched& m) const {
      return "AccountSwitched " + m.account_id;
    }
    std::string operator()(const msg::Metrics& m) const {
      return fmt::format("Metrics {} equity={}", m.account_id, opt_number(m.metrics.equity));
    }
    std::string operator()(const msg::Orders& m) const {
      return fmt::format("Orders {} {}", m.account_id, m.orders.size());
    }
    std::string operator()(const msg::Positions& m) const {
      return fmt::format("Positions {} {}", m.account_id, m.positions.size());
    }
    std::string operator()(const msg::Instruments& m) const {
      return fmt::format("Instruments {}", m.instruments.size());
    }
    std::string operator()(const msg::Quotes& m) const {
      return describe_quotes("Quotes", m.quotes);
    }
    std::string operator()(const msg::Trades& m) const {
      return describe_quotes("Trades", m.quotes);
    }
    std::string operator()(const msg::Summaries& m) const {
      return describe_quotes("Summaries", m.quotes);
    }
    std::string operator()(const msg::LocateDestinations& m) const {
      return fmt::format("LocateDestinations {}", fmt::join(m.destinations, ","));
    }
    std::string operator()(const msg::LocateUpdate& m) const {
      return "LocateUpdate " + describe_request(m.request);
    }
    std::string operator()(const msg::LocateOrders& m) const {
      std::string out = "LocateOrders";
      for (const ShortLocateRequest& r : m.requests) {
        out += " [" + describe_request(r) + "]";
      }
      return out;
    }
    std::string operator()(const msg::DefaultRoutes& m) const {
      std::string out = "DefaultRoutes";
      // Routes are listed per account, then per kind, as account:kind=route.
      for (const auto& [account, routes] : m.routes) {
        for (const auto& [kind, route] : routes) {
          out += fmt::format(" {}:{}={}", account, kind, route);
        }
      }
      return out;
    }
    std::string operator()(const msg::UserSettings& m) const {
      std::string out = "UserSettings";
      for (const auto& [key, value] : m.settings) {
        out += fmt::format(" {}={}", key, value);
      }
      return out;
    }
    std::string operator()(const msg::Unknown& m) const {
      // The body text is the compact JSON kept for an undecoded message, and reads "null" when the
      // envelope had no body.
      return "Unknown " + m.type + " " + m.body.text;
    }
  };
  return std::visit(Describe{}, message);
}

std::vector<std::string> describe_all(const AtmosphereFrame& frame) {
  std::vector<std::string> out;
  for (const DxTradeMessage& m : frame.messages) {
    out.push_back(describe(m));
  }
  return out;
}

// The one message a frame must hold.
DxTradeMessage only_message(std::string_view text) {
  AtmosphereFrame frame = parse_atmosphere_frame(text);
  // EXPECT rather than ASSERT lets the caller carry on. With no message, an empty Unknown is
  // returned so the caller's own checks fail readably; with several messages, only the first is
  // used.
  EXPECT_EQ(frame.messages.size(), 1u) << text;
  if (frame.messages.empty()) {
    return msg::Unknown{};
  }
  return std::move(frame.messages.front());
}

// The current time goes through epoch_ms_to_iso, the same conversion the decoders' time texts
// show, so clock readings and made-up times share one form and compare as text.
std::string now_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return epoch_ms_to_iso(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Time texts of one fixed form compare in time order.
void expect_between(const std::string& text, const std::string& before, const std::string& after) {
  // Both bounds are inclusive because the time texts carry whole seconds, so all three readings
  // often fall in the same second.
  EXPECT_GE(text, before);
  EXPECT_LE(text, after);
}

// Thirty-six characters in the hyphenated 8-4-4-4-12 hex grouping, ending in an uppercase letter,
// so the tracking-id check is seen to accept that case.
constexpr std::string_view k_uuid = "0f8fad5b-d9cb-469f-a165-70867728950E";

// A leading part is a tracking id only in that grouping; a malformed one is dropped and the
// messages after it are still read. Every other part must be exactly one envelope, or it is
// skipped. An envelope is an object with a string "type", or an array of at most three elements:
// the type, one more element and the body. Trailing text, two objects back to back, a repeated
// envelope member (even when spelled with an escape), a non-string type or a byte that is not
// valid UTF-8 each cause the part to be skipped. Bodies are re-rendered compactly with members
// sorted.
TEST(ParseAtmosphereFrame, CutsPartsAndKeepsOnlyEnvelopes) {
  struct Case {
    std::string text;
    std::optional<std::string> tracking_id;
    std::vector<std::string> messages;
  };
  const std::string uuid(k_uuid);
  // A 'g' is not a hex digit, so the text keeps its length and hyphens but fails the tracking-id
  // check.
  std::string not_uuid = uuid;
  not_uuid[0] = 'g';
  const Case cases[] = {
      // The length prefix is not checked against what follows.
      {R"(14|{"type":"X"})", std::nullopt, {"Unknown X null"}},
      {"||", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"X", std::nullopt, {}},
      {uuid + R"(|{"type":"X"})", uuid, {"Unknown X null"}},
      {not_uuid + R"(|{"type":"X"})", std::nullopt, {"Unknown X null"}},
      {uuid + "|" + std::string(36, 'a'), uuid, {}},
      // Thirty-six digits are a length prefix, not a tracking id.
      {std::string(36, '1') + "|" + uuid, uuid, {}},
      {R"(5|{"type":"A"}|7|{"type":"B"}|)", std::nullopt, {"Unknown A null", "Unknown B null"}},
      // A "|" inside a string cuts the envelope in two; both halves are lost.
      {R"({"type":"X","body":"a|b"}|{"type":"Y"})", std::nullopt, {"Unknown Y null"}},
      {R"(  {"type":"X"}  )", std::nullopt, {"Unknown X null"}},
      {R"({"type":"X"} x)", std::nullopt, {}},
      {R"({"type":"X"}{"type":"Y"})", std::nullopt, {}},
      {R"({"accountId":1})", std::nullopt, {}},
      {R"({"type":1})", std::nullopt, {}},
      {R"({"type":null})", std::nullopt, {}},
      {R"({"type":"X","type":"X"})", std::nullopt, {}},
      {R"({"type":"X","body":1,"body":2})", std::nullopt, {}},
      {R"({"type":"X","typ\u0065":"Y"})", std::nullopt, {}},
      // Members the envelope does not name are ignored, also when repeated.
      {R"({"type":"X","seq":1,"seq":2})", std::nullopt, {"Unknown X null"}},
      // Inside the body the last of a repeated member counts.
      {R"({"type":"X","body":{"a":1,"a":2}})", std::nullopt, {R"(Unknown X {"a":2})"}},
      {R"({"type":"X","body":{"b":1,"a":[true,null,1.5]}})",
       std::nullopt,
       {R"(Unknown X {"a":[true,null,1.5],"b":1})"}},
      {R"(["X",null,{"a":1}])", std::nullopt, {R"(Unknown X {"a":1})"}},
      {R"(["X"])", std::nullopt, {"Unknown X null"}},
      {R"(["X",null,null,null])", std::nullopt, {}},
      {R"([])", std::nullopt, {}},
      {R"("text")", std::nullopt, {}},
      {"{\"type\":\"X\",\"body\":\"\xff\"}", std::nullopt, {}},
      // Types compare exactly.
      {R"({"type":"orders","body":[]})", std::nullopt, {"Unknown orders []"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AtmosphereFrame frame = parse_atmosphere_frame(c.text);
    EXPECT_EQ(frame.tracking_id, c.tracking_id);
    EXPECT_EQ(describe_all(frame), c.messages);
  }
}

// A body nested 512 levels deep is kept whole. At 513 or 100,000 levels only that envelope is
// skipped, and the message after it in the same frame is still read.
TEST(ParseAtmosphereFrame, KeepsBodiesUpTo512LevelsAndSkipsDeeperOnes) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const DxTradeMessage kept = only_message(R"({"type":"ORDERS","body":)" + nested(512) + "}");
  ASSERT_TRUE(std::holds_alternative<msg::Unknown>(kept));
  EXPECT_EQ(std::get<msg::Unknown>(kept).body.text, nested(512));
  for (std::size_t depth : {513, 100'000}) {
    SCOPED_TRACE(depth);
    const AtmosphereFrame frame =
        parse_atmosphere_frame(R"({"type":"ORDERS","body":)" + nested(depth) + R"(}|{"type":"Y"})");
    EXPECT_EQ(describe_all(frame), std::vector<std::string>{"Unknown Y null"});
  }
}

// An ORDERS message whose order holds "|" in a text, as "<length>|<message>" with the length
// counted in bytes or in UTF-16 code units ("é" is two bytes, one unit).
std::string orders_message() {
  // The text holds the two-byte "é" once, plus bars that would cut the message if its announced
  // length were not honoured.
  return R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1,"instrument":"AAPL","clientOrderId":"x|é|y"}]})";
}
// The prefix is one less than the byte size because "é" is the only character taking two bytes but
// one UTF-16 unit, so this prefix is the length in UTF-16 units.
std::string units_prefixed(const std::string& message) { return std::to_string(message.size() - 1) + "|" + message; }
// This prefix is the length in bytes; the reader accepts either count.
std::string bytes_prefixed(const std::string& message) { return std::to_string(message.size()) + "|" + message; }

// The announced message is tried alone, with a trailing bar, and after a one-character part "X"
// that is not JSON and is skipped. In each case the first decoded message is the whole orders
// message, despite the bars inside clientOrderId.
TEST(AtmosphereReader, TakesAnAnnouncedMessageWholeEvenWithBarsInside) {
  const std::string message = orders_message();
  for (const std::string& text :
       {bytes_prefixed(message), units_prefixed(message), units_prefixed(message) + "|",
        "1|X|" + bytes_prefixed(message) + R"(|7|{"type":"B"})"}) {
    SCOPED_TRACE(text);
    const std::vector<std::string> described = describe_all(parse_atmosphere_frame(text));
    ASSERT_FALSE(described.empty());
    EXPECT_TRUE(described.front().starts_with("Orders A")) << described.front();
  }
  // An announced length that ends elsewhere leaves the text to plain cutting: the message is cut
  // at its bars as before.
  EXPECT_TRUE(describe_all(parse_atmosphere_frame("3|" + message)).empty());
}

// An announced message that runs past the end of a text is held, and nothing is returned until a
// later text supplies the rest. The message after it in the last text is then read too, and
// nothing stays pending.
TEST(AtmosphereReader, CompletesAMessageFromTheNextTexts) {
  const std::string message = orders_message();
  const std::string text = units_prefixed(message) + R"(|{"type":"AFTER"})";
  // In two texts, and in three with the cut inside the two bytes of "é".
  const std::size_t cut_in_e = text.find("é") + 1;
  const std::vector<std::vector<std::string>> splits = {
      {text.substr(0, 40), text.substr(40)},
      {text.substr(0, 20), text.substr(20, cut_in_e - 20), text.substr(cut_in_e)},
  };
  for (const std::vector<std::string>& texts : splits) {
    // A fresh reader for each split keeps text pending from one split from leaking into the next.
    AtmosphereReader reader;
    std::vector<std::string> described;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::vector<std::string> got = describe_all(reader.read(texts[i]));
      // Until the last text, nothing is returned and the reader reports pending text.
      if (i + 1 < texts.size()) {
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(reader.has_pending());
      }
      described.insert(described.end(), got.begin(), got.end());
    }
    ASSERT_EQ(described.size(), 2u);
    EXPECT_TRUE(described[0].starts_with("Orders A")) << described[0];
    EXPECT_EQ(described[1], "Unknown AFTER null");
    EXPECT_FALSE(reader.has_pending());
  }
}

TEST(AtmosphereReader, DropsAMessageThatTheNextTextDoesNotContinue) {
  AtmosphereReader reader;
  // The prefix announces 40 bytes but only 19 follow, so 21 more are awaited and nothing is
  // returned yet. The next text is 42 bytes, which does not match.
  EXPECT_TRUE(describe_all(reader.read(R"(40|{"type":"X","body":)")).empty());
  // A text that does not end where the rest would: the waiting part is given up and the text read
  // on its own.
  EXPECT_EQ(describe_all(reader.read(R"({"type":"Y","body":"longer than the rest"})")),
            std::vector<std::string>{R"(Unknown Y "longer than the rest")"});
  // Giving up leaves nothing pending, so a later text starts clean.
  EXPECT_FALSE(reader.has_pending());
}

// A type is decoded only when every member it reads has the expected JSON type. One wrong member,
// even in one record, turns the whole message into Unknown with its body kept. For ACCOUNTS, a
// current account without an id is rejected. A string or numeric id becomes text, and a null id
// becomes empty. paperMoney must be boolean. A null current account counts as none, but a null
// list is rejected. ACCOUNT_SWITCHED never fails; a non-string accountId is left empty.
// ACCOUNT_METRICS needs an allMetrics object and takes its account from the envelope.
TEST(IntoMessage, DecodesEachBodyTypeOrKeepsItUnknown) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // ORDERS needs an array body and takes its account from the envelope, left empty when absent. An
  // order's quantity may be the text "NaN", but its version must be whole. In QUOTE, markPrice
  // fills the last price and date fills the timestamp, while records without a symbol are dropped.
  // A fractional date, or one past the int64 maximum, rejects the message. A record may also be an
  // array of exactly five members. TRADE fills last and time and needs a whole volume, and SUMMARY
  // yields no quotes.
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
  // SHORT_LOCATE_STATUS, _QUOTE, _UPDATE and _REQUEST bodies all decode as one LocateUpdate. The
  // id is taken from "id" before "requestId" and must be text; a null status stays Pending. Each
  // locate order needs a numeric orderId, and a symbol must not be null when sent. Destinations
  // may be missing but not null or non-text. Routes and settings need their map present with text
  // values, and USER_SETTINGS also accepts an array of objects. PING stays Unknown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(only_message(c.text)), c.message);
  }
}

// The envelope's accountId fills the account as text (12345, true), null counts as none, and the
// order's own "account" wins. When side is absent it follows the quantity's sign: negative gives
// SELL, while zero and -0.0 give BUY; a "NaN" quantity leaves it unset. An instrument comes from
// the first key of an "instruments" object in byte order, so AAPL comes before MSFT and B before
// b. An empty object or an array gives none, and an explicit instrument wins.
TEST(IntoMessage, FillsMissingOrderFields) {
  struct Case {
    std::string_view account_id;  // the envelope's "accountId" member, as JSON; "" for none
    std::string_view order;
    std::optional<std::string> account;
    std::optional<std::string> instrument;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::string> issue_time;
    std::optional<std::string> transaction_time;
  };
  const std::nullopt_t none = std::nullopt;
  // "tif" wins over "timeInForce". Text in issueTime or transactionTime wins. Otherwise
  // createdTime, or lastFillTime before modifiedTime, is read as epoch milliseconds. 1500 renders
  // as 00:00:01Z, and -1000 as one second before the epoch, yet a createdTime of -1 gives empty
  // text.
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
    // The member is written with its trailing comma only when a case supplies one, so "" means the
    // envelope has no accountId at all.
    const std::string account_member =
        c.account_id.empty() ? "" : fmt::format(R"("accountId":{},)", c.account_id);
    // Doubled braces are fmt escapes for the envelope's literal braces.
    const DxTradeMessage message =
        only_message(fmt::format(R"({{"type":"ORDERS",{}"body":[{}]}})", account_member, c.order));
    ASSERT_TRUE(std::holds_alternative<msg::Orders>(message)) << describe(message);
    const msg::Orders& orders = std::get<msg::Orders>(message);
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

// The LOCATE_* names are known only as order states. QUOTED, OFFER, AVAILABLE, ACCEPTED, FILLED,
// CONFIRMED, DECLINED, TIMEOUT, FAILED and ERROR are known only as update statuses. Each name
// falls back to Pending in the other mapper, and case is significant.
TEST(ShortLocateStatus, MapsOrderStatesAndUpdateStatuses) {
  struct Case {
    std::optional<std::string> text;
    ShortLocateStatus from_order;
    ShortLocateStatus from_update;
  };
  using S = ShortLocateStatus;
  const Case cases[] = {
      {"PRICE_INQUIRED", S::Pending, S::Pending},
      {"LOCATE_OFFER_RECEIVED", S::Quoted, S::Pending},
      {"LOCATE_OFFER_ACCEPTED", S::Accepted, S::Pending},
      {"LOCATE_FILLED", S::Accepted, S::Pending},
      {"REJECTED", S::Failed, S::Failed},
      {"EXPIRED", S::Expired, S::Expired},
      {"", S::Pending, S::Pending},
      {std::nullopt, S::Pending, S::Pending},
      {"PENDING", S::Pending, S::Pending},
      {"SUBMITTED", S::Pending, S::Pending},
      {"PROCESSING", S::Pending, S::Pending},
      {"QUOTED", S::Pending, S::Quoted},
      {"OFFER", S::Pending, S::Quoted},
      {"AVAILABLE", S::Pending, S::Quoted},
      {"ACCEPTED", S::Pending, S::Accepted},
      {"FILLED", S::Pending, S::Accepted},
      {"CONFIRMED", S::Pending, S::Accepted},
      {"DECLINED", S::Pending, S::Declined},
      {"REJECTED_BY_USER", S::Pending, S::Declined},
      {"TIMEOUT", S::Pending, S::Expired},
      {"FAILED", S::Pending, S::Failed},
      {"ERROR", S::Pending, S::Failed},
      {"rejected", S::Pending, S::Pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    // Only the update mapper takes an optional, so the order mapper is skipped for the absent row.
    if (c.text) {
      EXPECT_EQ(locate_order_status(*c.text), c.from_order);
    }
    EXPECT_EQ(locate_update_status(c.text), c.from_update);
  }
}

TEST(ShortLocateFromOrder, QuotesOnlyAnOfferedQuantity) {
  // Clock readings bracket the parse because this order's createdTime of 0 is replaced by the
  // current time.
  const std::string before = now_text();
  const DxTradeMessage message = only_message(
      R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":42,"state":"LOCATE_OFFER_RECEIVED",
          "offerQuantity":100,"offerPrice":0.02,"totalPrice":2.0,"expiresIn":0,"createdTime":0,
          "symbol":"AAPL","provider":"P1","requestedQuantity":150,"accountId":"x",
          "rejectReason":null}]})");
  const std::string after = now_text();
  ASSERT_TRUE(std::holds_alternative<msg::LocateOrders>(message)) << describe(message);
  const auto& requests = std::get<msg::LocateOrders>(message).requests;
  ASSERT_EQ(requests.size(), 1u);
  const ShortLocateRequest& r = requests.front();
  EXPECT_EQ(r.id, "42");
  EXPECT_EQ(r.symbol, "AAPL");
  EXPECT_EQ(r.destination, "P1");
  // requestedQuantity sets the request's quantity, while offerQuantity, offerPrice and totalPrice
  // fill the quote.
  EXPECT_EQ(r.quantity, 150);
  EXPECT_EQ(r.status, ShortLocateStatus::Quoted);
  EXPECT_EQ(
      r.quote,
      (ShortLocateQuote{
          .expires_at = "", .available_quantity = 100, .rate_per_share = 0.02, .total_cost = 2.0}));
  expect_between(r.created_at, before, after);

  ShortLocateOrderWire order{.order_id = -3,
                             .created_time = 1000,
                             .offer_quantity = 0,
                             .offer_price = 1.0,
                             .total_price = 9.0};
  // Zero offered shares give no quote, whatever the prices.
  ShortLocateRequest unquoted = short_locate_from_order(order);
  EXPECT_EQ(unquoted.id, "-3");
  EXPECT_EQ(unquoted.created_at, "1970-01-01T00:00:01Z");
  EXPECT_EQ(unquoted.quote, std::nullopt);

  order.offer_quantity = 1;
  order.expires_in = 2000;
  order.created_time = -1;  // not a whole second: no valid time, so made up
  const std::string before_made_up = now_text();
  const ShortLocateRequest quoted = short_locate_from_order(order);
  expect_between(quoted.created_at, before_made_up, now_text());
  ASSERT_TRUE(quoted.quote);
  // expires_in is rendered on its own as epoch milliseconds: 2000 gives two seconds past the
  // epoch.
  EXPECT_EQ(quoted.quote->expires_at, "1970-01-01T00:00:02Z");
}

// The rate-alone case has no available quantity, so the quote uses quantity 4, giving 4 × 0.5 =
// 2.0. With both rates sent, rate_per_share 1.0 wins, and 3 × 1.0 = 3.0 uses requested_quantity 3
// over quantity 9. A sent total_cost of 7.0 is taken as is.
TEST(ShortLocateFromUpdate, FillsTheQuoteFromWhatWasSent) {
  struct Case {
    std::string_view name;
    ShortLocateUpdateBody update;
    std::int64_t quantity;
    std::optional<ShortLocateQuote> quote;
  };
  using Quote = ShortLocateQuote;
  const Case cases[] = {
      {"no figures", {.id = "a", .quantity = 4}, 4, std::nullopt},
      {"cost from quantity and rate",
       {.id = "a", .available_quantity = 10, .rate_per_share = 0.5},
       0,
       Quote{.expires_at = "", .available_quantity = 10, .rate_per_share = 0.5, .total_cost = 5.0}},
      {"rate alone uses the requested quantity",
       {.id = "a", .quantity = 4, .rate = 0.5},
       4,
       Quote{.expires_at = "", .available_quantity = 4, .rate_per_share = 0.5, .total_cost = 2.0}},
      {"rate per share wins over rate, requested quantity over quantity",
       {.id = "a", .requested_quantity = 3, .quantity = 9, .rate = 9.0, .rate_per_share = 1.0},
       3,
       Quote{.expires_at = "", .available_quantity = 3, .rate_per_share = 1.0, .total_cost = 3.0}},
      {"sent total cost and expiry text",
       {.id = "a",
        .available_quantity = 2,
        .total_cost = 7.0,
        .expires_at = "soon",
        .expiration_time = 0},
       0,
       Quote{.expires_at = "soon",
             .available_quantity = 2,
             .rate_per_share = 0.0,
             .total_cost = 7.0}},
      {"expiry from epoch milliseconds",
       {.id = "a", .available_quantity = 2, .expiration_time = 1709303405000},
       0,
       Quote{.expires_at = "2024-03-01T14:30:05Z",
             .available_quantity = 2,
             .rate_per_share = 0.0,
             .total_cost = 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ASSERT stops a case before an empty result would be dereferenced.
    const auto request = short_locate_from_update(c.update);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->quantity, c.quantity);
    EXPECT_EQ(request->quote, c.quote);
  }
}

TEST(ShortLocateFromUpdate, NeedsAnIdAndMakesUpAMissingCreationTime) {
  // A body carrying neither id nor requestId yields no request.
  EXPECT_EQ(short_locate_from_update({.symbol = "A", .status = "QUOTED"}), std::nullopt);

  const std::string before = now_text();
  const DxTradeMessage message = only_message(
      R"({"type":"SHORT_LOCATE_STATUS","body":{"requestId":"r1","status":"TIMEOUT"}})");
  const std::string after = now_text();
  ASSERT_TRUE(std::holds_alternative<msg::LocateUpdate>(message)) << describe(message);
  const ShortLocateRequest& r = std::get<msg::LocateUpdate>(message).request;
  EXPECT_EQ(r.id, "r1");
  EXPECT_EQ(r.status, ShortLocateStatus::Expired);
  EXPECT_EQ(r.symbol, "");
  EXPECT_EQ(r.destination, "");
  EXPECT_EQ(r.quantity, 0);
  EXPECT_EQ(r.quote, std::nullopt);
  // A body with no creation time gets one from the clock.
  expect_between(r.created_at, before, after);

  // For updates, 0 is a real time, while -1 yields empty text rather than a made-up time.
  EXPECT_EQ(short_locate_from_update({.id = "a", .created_time = 0})->created_at,
            "1970-01-01T00:00:00Z");
  EXPECT_EQ(short_locate_from_update({.id = "a", .created_time = -1})->created_at, "");
}

// null renders empty, strings lose their quotes and escapes, and numbers and booleans keep their
// text. Arrays and objects are re-rendered compactly with members sorted, so {"b": 1, "a": 2}
// becomes {"a":2,"b":1}.
TEST(ValueToString, WritesScalarsPlainAndTheRestAsCompactJson) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  const Case cases[] = {
      {"null", ""},     {"12345", "12345"},      {"-7", "-7"},
      {"1.5", "1.5"},   {R"("12345")", "12345"}, {R"("a\"b")", "a\"b"},
      {"true", "true"}, {"[1, 2]", "[1,2]"},     {R"({"b": 1, "a": 2})", R"({"a":2,"b":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The JsonValue is built directly from the JSON text of each case.
    EXPECT_EQ(value_to_string(JsonValue{std::string(c.json)}), c.text);
  }
}

// Each event is reduced to its kind so whole sequences can be compared.
std::vector<EventKind> kinds(const std::vector<BrokerEvent>& events) {
  std::vector<EventKind> out;
  for (const BrokerEvent& e : events) {
    out.push_back(event_kind(e));
  }
  return out;
}

// Whole-list messages give one event each, even with an empty body. QUOTE and TRADE give one
// PRICE_UPDATE per record, and none for an empty list. SHORT_LOCATE_ORDER gives one
// SHORT_LOCATE_UPDATE per request. SUMMARY, an empty locate list and unknown types give none.
TEST(IntoBrokerEvents, GivesOneEventPerListOrPerQuoteAndRequest) {
  using K = EventKind;
  struct Case {
    std::string_view text;
    std::vector<EventKind> kinds;
  };
  const Case cases[] = {
      {R"({"type":"ACCOUNTS","body":{}})", {K::ACCOUNTS}},
      {R"({"type":"ACCOUNT_SWITCHED","body":{}})", {K::ACCOUNT_SWITCHED}},
      {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{}}})", {K::ACCOUNT_METRICS}},
      {R"({"type":"ORDERS","body":[]})", {K::ORDERS}},
      {R"({"type":"POSITIONS","body":[]})", {K::POSITIONS}},
      {R"({"type":"INSTRUMENTS","body":[]})", {K::INSTRUMENTS}},
      {R"({"type":"QUOTE","body":[{"symbol":"A"},{"symbol":"B"},{"symbol":"C"}]})",
       {K::PRICE_UPDATE, K::PRICE_UPDATE, K::PRICE_UPDATE}},
      {R"({"type":"QUOTE","body":[]})", {}},
      {R"({"type":"TRADE","body":[{"symbol":"A"}]})", {K::PRICE_UPDATE}},
      {R"({"type":"SUMMARY","body":[{"symbol":"A"}]})", {}},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})", {K::SHORT_LOCATE_DESTINATIONS}},
      {R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"a"}})", {K::SHORT_LOCATE_UPDATE}},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1},{"orderId":2}]})",
       {K::SHORT_LOCATE_UPDATE, K::SHORT_LOCATE_UPDATE}},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[]})", {}},
      {R"({"type":"DARO_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{}}})",
       {K::DEFAULT_ROUTES}},
      {R"({"type":"USER_SETTINGS","body":{"settings":{}}})", {K::USER_SETTINGS}},
      {R"({"type":"PING","body":{"a":1}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kinds(into_broker_events(only_message(c.text))), c.kinds);
  }
}

// Events follow the order of the body, not of the ids, so order 2 stays ahead of order 1.
TEST(IntoBrokerEvents, KeepsTheOrderOfQuotesAndRequests) {
  const auto quotes = into_broker_events(
      only_message(R"({"type":"QUOTE","body":[{"symbol":"A"},{"symbol":"B"}]})"));
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(std::get<PriceUpdateEvent>(quotes[0]).quote.symbol, "A");
  EXPECT_EQ(std::get<PriceUpdateEvent>(quotes[1]).quote.symbol, "B");

  const auto requests = into_broker_events(
      only_message(R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":2},{"orderId":1}]})"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(std::get<ShortLocateUpdateEvent>(requests[0]).request.id, "2");
  EXPECT_EQ(std::get<ShortLocateUpdateEvent>(requests[1]).request.id, "1");
}

// A numeric id becomes text and the sent members are copied into Account. A record whose id is
// null yields a default Account, and with no currentAccount the current account stays empty.
TEST(IntoBrokerEvents, NormalizesPlatformAccounts) {
  const auto events = into_broker_events(only_message(
      R"({"type":"ACCOUNTS","body":{"availableAccounts":[
          {"id":1001,"accountCode":"C1","paperMoney":false,"cashType":"MARGIN",
           "tradeAssetTypes":["STOCK"],"currency":"USD"},
          {"id":null}]}})"));
  ASSERT_EQ(events.size(), 1u);
  const auto& accounts = std::get<AccountsEvent>(events.front());
  EXPECT_EQ(accounts.current, std::nullopt);
  ASSERT_EQ(accounts.accounts.size(), 2u);
  EXPECT_EQ(accounts.accounts[0], (Account{.id = "1001",
                                           .account_code = "C1",
                                           .cash_type = "MARGIN",
                                           .trade_asset_types = std::vector<std::string>{"STOCK"},
                                           .currency = "USD",
                                           .paper_money = false}));
  // Without "paperMoney" the flag stays unknown, which counts as live.
  EXPECT_EQ(accounts.accounts[1], Account{});

  const auto current = into_broker_events(only_message(
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"7","paperMoney":true}}})"));
  ASSERT_EQ(current.size(), 1u);
  // The expected value is built member by member, so every other Account member stays default;
  // only id and the paper flag come from this current account.
  Account paper;
  paper.id = "7";
  paper.paper_money = true;
  EXPECT_EQ(std::get<AccountsEvent>(current.front()).current, paper);
}

}  // namespace
}  // namespace quorvex::dxtrade

// The simulator's own codec and its behaviour as a TWS, driven without sockets or waiting: a fake
// link records what it sends, a fake scheduler runs delays on a virtual clock. What it sends is
// compared byte for byte with known-good TWS messages, and at every server version it speaks,
// the client library in tws/ writes the requests and decodes the answers.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "broker.hpp"
#include "messages.hpp"
#include "request_log.hpp"
#include "scenario.hpp"
#include "tws/messages.hpp"
#include "tws/wire.hpp"
#include "vectors.hpp"
#include "wire.hpp"

namespace quorvex::twssim {
namespace {

using testing::vector_bytes;
using namespace std::chrono_literals;

// Encodes the fields as one length-prefixed frame. Tests use it to build requests and the answers
// they expect.
std::string frame(const Fields& fields) { return encode_frame(fields); }

// Cuts a byte string of frames (no hello) into field lists.
std::vector<Fields> frames_of(std::string_view bytes) {
  // false because these bytes hold no hello. The loop stops at the first status other than FRAME,
  // so trailing partial bytes are dropped. An unterminated payload becomes "<unterminated>", which
  // makes a comparison fail visibly instead of the frame disappearing.
  FrameReader reader(false);
  reader.feed(bytes);
  std::vector<Fields> out;
  for (FrameReader::Item item = reader.next(); item.status == FrameReader::Status::FRAME;
       item = reader.next()) {
    out.push_back(split_fields(item.payload).value_or(Fields{"<unterminated>"}));
  }
  return out;
}

// A link that sends nothing anywhere: it keeps every byte the broker sends, in order, and records
// whether close() was called.
class FakeLink final : public Link {
 public:
  void send(std::string bytes) override { sent += bytes; }
  void close() override { closed = true; }

  // Frames sent since the last call.
  std::vector<std::string> take_frames() {
    std::vector<std::string> out;
    FrameReader reader(false);
    reader.feed(std::string_view(sent).substr(m_taken));
    for (FrameReader::Item item = reader.next(); item.status == FrameReader::Status::FRAME;
         item = reader.next()) {
      m_taken += item.raw.size();
      out.push_back(item.raw);
    }
    return out;
  }
  // Each raw frame from take_frames is a single complete frame, so frames_of gives exactly one
  // field list for it.
  std::vector<Fields> take_fields() {
    std::vector<Fields> out;
    for (const std::string& raw : take_frames()) {
      out.push_back(frames_of(raw).front());
    }
    return out;
  }

  std::string sent;
  bool closed = false;

 private:
  std::size_t m_taken = 0;
};

// A scheduler on a virtual clock that moves only when advance() is called. Actions are keyed by
// due time plus a running sequence number, so actions due at the same time run in the order they
// were queued and no two keys collide.
class FakeScheduler final : public Scheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> action) override {
    m_due.emplace(std::make_pair(m_now + delay, m_sequence++), std::move(action));
  }
  // Runs each action due at or before now+by, earliest first, and sets m_now to that action's time
  // before running it. An action that schedules more work therefore measures from its own time,
  // and new work that falls inside the window runs in this same call. For example, a step queued
  // for 100 ms runs on advance(99ms) plus advance(1ms) and not on the first call alone.
  void advance(std::chrono::milliseconds by) {
    const std::chrono::milliseconds until = m_now + by;
    while (!m_due.empty() && m_due.begin()->first.first <= until) {
      auto next = m_due.begin();
      m_now = next->first.first;
      // The action is moved out and its entry erased before it runs, so an action that calls
      // after() only inserts into the map and never touches the entry being run.
      std::function<void()> action = std::move(next->second);
      m_due.erase(next);
      action();
    }
    // The clock ends at `until` even when nothing was due, so later delays count from there.
    m_now = until;
  }

 private:
  std::chrono::milliseconds m_now{0};
  std::uint64_t m_sequence = 0;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> m_due;
};

// Data shaped like the known-good messages: they describe order 42 (MKT, "None" delta-neutral
// type) and order 43 (LMT without it) of client 1 on account DU1234567.
constexpr std::string_view k_scenario = R"({
  "connectionTime": "20240115 09:30:00 EST",
  "currentTime": 1705329000,
  "managedAccounts": ["DU1234567"],
  "accountSummary": [
    {"account": "DU1234567", "tag": "NetLiquidation", "value": "100000.00", "currency": "USD"},
    {"account": "DU1234567", "tag": "AccountType", "value": "INDIVIDUAL", "currency": ""},
    {"account": "DU1234567", "tag": "CashBalance", "value": "2500.50", "currency": "EUR", "ledger": true},
    {"account": "DU1234567", "tag": "CashBalance", "value": "1000.00", "currency": "BASE", "ledger": true}
  ],
  "positions": [{"account": "DU1234567", "position": "10", "avgCost": "150.25",
    "contract": {"conId": 265598, "symbol": "AAPL", "exchange": "NASDAQ", "tradingClass": "NMS"}}],
  "orders": [
    {"orderId": 42, "clientId": 1, "permId": 1376327563, "action": "BUY", "totalQuantity": "10",
     "account": "DU1234567", "contract": {"conId": 265598, "symbol": "AAPL", "tradingClass": "NMS"}},
    {"orderId": 43, "clientId": 1, "permId": 1376327563, "action": "SELL", "totalQuantity": "5",
     "orderType": "LMT", "lmtPrice": "187.25", "tif": "GTC", "account": "DU1234567",
     "deltaNeutralOrderType": "",
     "contract": {"conId": 265598, "symbol": "AAPL", "tradingClass": "NMS"}}
  ],
  "pnl": {"intervalMs": 500, "accounts": {"DU1234567": [
    {"dailyPnL": "-125.5", "unrealizedPnL": "312.75", "realizedPnL": "0.0"},
    {"dailyPnL": "-99"}]}},
  "placeOrder": {"permIdStart": 5000, "steps": [
    {"afterMs": 0, "status": "PreSubmitted"},
    {"afterMs": 100, "status": "Submitted"},
    {"afterMs": 200, "status": "Filled", "fillPrice": "185.12"}]},
  "symbols": [
    {"conId": 265598, "symbol": "AAPL", "primaryExchange": "NASDAQ",
     "derivativeSecTypes": ["CFD", "OPT", "IOPT", "WAR"], "description": "APPLE INC"},
    {"conId": -1, "symbol": "", "secType": "BOND", "currency": "", "description": "Apple Inc",
     "issuerId": "e1234567", "keywords": ["AAPL"]}
  ],
  "contracts": [{
    "contract": {"conId": 265598, "symbol": "AAPL", "primaryExchange": "NASDAQ",
                 "localSymbol": "AAPL", "tradingClass": "NMS"},
    "orderTypes": "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AON,DAY,GTC,LMT,MKT,STP,STPLMT,TRAIL,WHATIF",
    "validExchanges": "SMART,AMEX,NYSE,ARCA,ISLAND,BATS,IEX",
    "longName": "APPLE INC", "industry": "Technology", "category": "Computers",
    "subcategory": "Computers", "timeZoneId": "US/Eastern",
    "tradingHours": "20240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0400-20240116:2000",
    "liquidHours": "20240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0930-20240116:1600",
    "secIds": {"ISIN": "US0378331005"}, "marketRuleIds": "26,26,26,26,26,26,26",
    "stockType": "COMMON"
  }],
  "marketData": {
    "AAPL": {"bid": "189.5", "bidSize": "100", "ask": "189.7", "askSize": "200", "last": "189.6",
             "lastSize": "50", "volume": "12345", "lastTimestamp": "1705329000", "halted": "0"},
    "TSLA": {"bid": "250.1", "bidSize": "3", "last": "250.2", "live": false},
    "MSFT": {"live": false, "notSubscribedCode": 10089},
    "IBM": {"live": false, "delayed": false},
    "LATE": {"bid": "10.5", "afterMs": 300}
  }
})";

// A scenario that fails to parse records a non-fatal failure and returns a default Scenario. The
// test still fails, but the caller can go on without a separate check.
Scenario test_scenario(std::string_view text = k_scenario) {
  std::expected<Scenario, std::string> scenario = parse_scenario(text);
  if (!scenario) {
    ADD_FAILURE() << scenario.error();
    return Scenario{};
  }
  return std::move(*scenario);
}

// The server version is set after parsing, so any version can be tried against the same scenario
// data.
Scenario test_scenario_at(int server_version) {
  Scenario scenario = test_scenario();
  scenario.server_version = server_version;
  return scenario;
}

// Builds the client hello: "API\0", then the text length as 4 big-endian bytes, then the version
// text. "v100..176" has 9 characters, so the length bytes are 00 00 00 09.
std::string hello(std::string_view text) {
  std::string bytes("API\0", 4);
  const auto size = static_cast<std::uint32_t>(text.size());
  bytes.push_back(static_cast<char>(size >> 24));
  bytes.push_back(static_cast<char>(size >> 16));
  bytes.push_back(static_cast<char>(size >> 8));
  bytes.push_back(static_cast<char>(size));
  return bytes + std::string(text);
}

// Start-API request: message 71, version 2, the client id, and an empty optional-capabilities
// field. RequestsBeforeStartApiAreIgnored shows that leaving this last field out is refused.
std::string start_api(int client_id) { return frame({"71", "2", std::to_string(client_id), ""}); }

// Non-ASCII UTF-8 text, used to see at which server versions the simulator writes it as escapes.
constexpr std::string_view k_french_notice = "Connexion \xc3\xa0 la ferme usfarm r\xc3\xa9tablie";

// What the client library and a simulator of its server version say to each other (the
// simulator's answers decoded by the library), and every byte the simulator sent.
struct Conversation {
  std::vector<Fields> reply;              // to the hello
  std::vector<::tws::Message> start;      // start-API, with k_french_notice as the only notice
  std::vector<::tws::Message> details;    // reqContractDetails of AAPL
  std::vector<::tws::Message> symbols;    // reqMatchingSymbols "AAPL"
  std::vector<::tws::Message> placed;     // placeOrder 44, SELL 5 AAPL LMT 187.25
  std::vector<::tws::Message> cancelled;  // cancelOrder 44
  std::vector<::tws::Message> quotes;     // reqMktData AAPL, snapshot
  // Every byte the link received in this conversation, searched for escapes by the version test.
  std::string bytes;
};

// Each test starts from a broker playing k_scenario on the fixture's fake scheduler and request
// log. The links live in a std::map, whose elements keep their addresses when others are inserted,
// so references handed to the broker and held by tests stay valid.
class SimulatedTws : public ::testing::Test {
 protected:
  void SetUp() override { restart(test_scenario()); }

  // A new simulator playing `scenario`, without connections.
  void restart(Scenario scenario) {
    links.clear();
    // The new broker uses the fixture's scheduler and log, which live as long as the fixture.
    broker = std::make_unique<Broker>(std::move(scenario), scheduler, log);
  }

  // Client 1 of the client library at `server_version`, every request written by the library.
  Conversation converse(int server_version) {
    const int sv = server_version;
    Scenario scenario = test_scenario_at(sv);
    // Exactly one notice, so the start messages are accounts, next id, this notice, then orders 42
    // and 43 with their states, and the notice sits at index 2.
    scenario.notices = {{2104, std::string(k_french_notice)}};
    restart(std::move(scenario));
    FakeLink& link = links[1];
    broker->connected(1, link);
    Conversation c;
    // The library's own hello, so the version range offered is the library's.
    broker->received(1, ::tws::wire::hello());
    c.reply = link.take_fields();
    broker->received(1, ::tws::encode::start_api(1));
    c.start = decoded(link, sv);
    const ::tws::Contract aapl = ::tws::stock_contract("AAPL");
    broker->received(1, ::tws::encode::req_contract_details(sv, 9005, aapl).value());
    c.details = decoded(link, sv);
    broker->received(1, ::tws::encode::req_matching_symbols(9004, "AAPL").value());
    c.symbols = decoded(link, sv);
    ::tws::NewOrder order = ::tws::limit_order("SELL", 5, 187.25);
    order.account = "DU1234567";
    broker->received(1, ::tws::encode::place_order(sv, 44, aapl, order).value());
    c.placed = decoded(link, sv);
    broker->received(1, ::tws::encode::cancel_order(sv, 44, "").value());
    c.cancelled = decoded(link, sv);
    broker->received(1, ::tws::encode::req_mkt_data(9011, aapl, "", true, false).value());
    c.quotes = decoded(link, sv);
    c.bytes = link.sent;
    return c;
  }

  // What the simulator sent on `link` since the last call, as the client library decodes it at
  // `server_version`; a message it cannot decode fails the test.
  static std::vector<::tws::Message> decoded(FakeLink& link, int server_version) {
    std::vector<::tws::Message> out;
    for (const std::string& raw : link.take_frames()) {
      std::expected<::tws::Message, ::tws::DecodeError> message =
          ::tws::decode_message(std::string_view(raw).substr(4), server_version);
      if (!message) {
        ADD_FAILURE() << "at server version " << server_version << ": " << message.error().text;
        continue;
      }
      out.push_back(std::move(*message));
    }
    return out;
  }

  // A started session; the frames of the session start are taken.
  FakeLink& session(ConnectionId id, int client_id) {
    FakeLink& link = links[id];
    broker->connected(id, link);
    broker->received(id, hello("v100..176") + start_api(client_id));
    link.take_frames();
    return link;
  }

  FakeScheduler scheduler;
  RequestLog log;
  std::unique_ptr<Broker> broker;
  // std::map so that a FakeLink& taken from it stays valid as more links are added.
  std::map<ConnectionId, FakeLink> links;
};

TEST(FrameReader, CutsHelloAndFramesFromAnyPieces) {
  const std::string stream =
      vector_bytes("handshake") + vector_bytes("start_api") + vector_bytes("req_account_summary");
  // The same stream is fed in pieces of 1 byte, 3 bytes and all at once. Items are drained after
  // every piece, so the reader must keep partial input across feeds, including a hello prefix cut
  // in the middle.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<FrameReader::Item> items;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::string_view(stream).substr(at, piece));
      for (FrameReader::Item item = reader.next(); item.status != FrameReader::Status::NEED_MORE;
           item = reader.next()) {
        items.push_back(std::move(item));
      }
    }
    // Three items come out: the hello, then the start-API frame, then the account-summary frame.
    // raw keeps the complete bytes, prefix included.
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].status, FrameReader::Status::HELLO);
    EXPECT_EQ(items[0].payload, "v100..176");
    EXPECT_EQ(items[0].raw, vector_bytes("handshake"));
    EXPECT_EQ(split_fields(items[1].payload), (Fields{"71", "2", "1", ""}));
    EXPECT_EQ(split_fields(items[2].payload),
              (Fields{"62", "1", "9001", "All", "NetLiquidation,TotalCashValue,BuyingPower"}));
    EXPECT_EQ(items[2].raw, vector_bytes("req_account_summary"));
  }
}

TEST(FrameReader, RefusesWhatCannotBeFollowed) {
  struct Case {
    std::string_view name;
    std::string bytes;
    bool expect_hello;
    FrameReader::Status status;
  };
  // Each case holds bytes the reader cannot follow, or too few bytes to decide. The second next()
  // shows that an error status repeats and is never left, and that NEED_MORE stays while no more
  // bytes arrive.
  const Case cases[] = {
      {"HTTP instead of a hello", "GET / HTTP/1.1\r\n", true, FrameReader::Status::BAD_HELLO},
      {"hello text too long", std::string("API\0\x00\x10\x00\x00", 8), true,
       FrameReader::Status::BAD_HELLO},
      {"frame over the limit", std::string("\x00\x10\x00\x01", 4), false,
       FrameReader::Status::OVERSIZED},
      {"partial prefix waits", std::string("AP"), true, FrameReader::Status::NEED_MORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader(c.expect_hello);
    reader.feed(c.bytes);
    EXPECT_EQ(reader.next().status, c.status);
    EXPECT_EQ(reader.next().status, c.status);  // final states stay
  }
}

TEST(SplitFields, KeepsEmptyFieldsAndRefusesAnUnterminatedOne) {
  // Every field ends with a NUL: "a\0\0b\0" gives "a", "" and "b". An empty payload gives no
  // fields, and text after the last NUL makes the whole payload invalid.
  EXPECT_EQ(split_fields(std::string_view("a\0\0b\0", 5)), (Fields{"a", "", "b"}));
  EXPECT_EQ(split_fields(std::string_view("\0", 1)), (Fields{""}));
  EXPECT_EQ(split_fields(""), Fields{});
  EXPECT_EQ(split_fields(std::string_view("a\0b", 3)), std::nullopt);
}

TEST(EscapeNonAscii, WritesUtf8AsJavaEscapes) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"Order rejected", "Order rejected"},
      {"refus\xc3\xa9", "refus\\u00e9"},
      {"5\xe2\x82\xac", "5\\u20ac"},
      {"\xf0\x9d\x84\x9e", "\\ud834\\udd1e"},  // beyond U+FFFF: a surrogate pair
      {"a\xff-\xc3", "a\\ufffd-\\ufffd"},      // not UTF-8, then a cut-off character
      {"\xc0\xaf", "\\ufffd\\ufffd"},          // an overlong "/"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escape_non_ascii(c.text), c.escaped);
  }
}

TEST(ParseVersionText, AcceptsRangesAndOptions) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<int, int>> range;
    std::string_view options;
  };
  // "vN" means a range from N to N. Options after a space are kept as text. A minimum above the
  // maximum, a missing "v", a missing maximum or a non-number is refused.
  const Case cases[] = {
      {"v100..176", std::pair{100, 176}, ""},
      {"v100..193", std::pair{100, 193}, ""},
      {"v176", std::pair{176, 176}, ""},
      {"v100..176 +PACEAPI", std::pair{100, 176}, "+PACEAPI"},
      {"v176..100", std::nullopt, ""},
      {"100..176", std::nullopt, ""},
      {"v100..", std::nullopt, ""},
      {"vx", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<VersionRange> range = parse_version_text(c.text);
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (range) {
      EXPECT_EQ(range->min, c.range->first);
      EXPECT_EQ(range->max, c.range->second);
      EXPECT_EQ(range->options, c.options);
    }
  }
}

// The field list of the first frame in a known-good vector.
Fields vector_fields(std::string_view name) { return frames_of(vector_bytes(name)).front(); }

TEST(DecodePlaceOrder, ReadsKnownGoodOrders) {
  std::string error;
  const std::optional<PlaceOrderRequest> mkt =
      decode_place_order(k_max_server_version, vector_fields("place_order_mkt"), &error);
  ASSERT_TRUE(mkt) << error;
  EXPECT_EQ(mkt->order_id, 42);
  EXPECT_EQ(mkt->contract.symbol, "AAPL");
  EXPECT_EQ(mkt->contract.exchange, "SMART");
  EXPECT_EQ(mkt->action, "BUY");
  EXPECT_EQ(mkt->total_quantity, "10");
  EXPECT_EQ(mkt->order_type, "MKT");
  // A market order carries no limit price, which the decoder reports as nullopt and not as 0.
  EXPECT_EQ(mkt->lmt_price, std::nullopt);
  EXPECT_EQ(mkt->tif, "DAY");
  EXPECT_EQ(mkt->account, "DU1234567");
  EXPECT_TRUE(mkt->transmit);

  const std::optional<PlaceOrderRequest> lmt =
      decode_place_order(k_max_server_version, vector_fields("place_order_lmt"), &error);
  ASSERT_TRUE(lmt) << error;
  EXPECT_EQ(lmt->order_id, 43);
  EXPECT_EQ(lmt->action, "SELL");
  EXPECT_EQ(lmt->lmt_price, 187.25);
  // The wire text of the price is kept next to its parsed value, so it can be sent back unchanged.
  EXPECT_EQ(lmt->lmt_price_text, "187.25");
  EXPECT_EQ(lmt->tif, "GTC");
}

// The decoder must follow groups whose size depends on earlier values and use up the message
// exactly. Each case edits a copy of the 115-field market order and says whether the decoder
// should accept it.
TEST(DecodePlaceOrder, FollowsValueDependentGroupsAndCountsFields) {
  // Field positions (0-based) in the plain 115-field layout.
  constexpr std::size_t k_delta_neutral_type = 65;
  constexpr std::size_t k_conditions_count = 90;
  struct Case {
    std::string_view name;
    std::function<void(Fields&)> edit;
    bool ok;
  };
  const Case cases[] = {
      {"as sent", [](Fields&) {}, true},
      {"one field short", [](Fields& f) { f.pop_back(); }, false},
      {"one field extra", [](Fields& f) { f.emplace_back(""); }, false},
      {"delta-neutral type with its eight details",
       [](Fields& f) {
         // A delta-neutral type in field 65 opens eight detail fields, which start after the field
         // that follows the type. "None" opens them just the same, as the next case shows by
         // failing without them.
         f[k_delta_neutral_type] = "LMT";
         f.insert(f.begin() + k_delta_neutral_type + 2, 8, "");
       },
       true},
      {"delta-neutral type without its details",
       [](Fields& f) { f[k_delta_neutral_type] = "None"; }, false},
      {"one time condition",
       [](Fields& f) {
         // A condition count of 1 with one time condition of six fields inserted right after the
         // count.
         f[k_conditions_count] = "1";
         const Fields condition{"3", "a", "1", "20240116 09:30:00", "0", "0"};
         f.insert(f.begin() + k_conditions_count + 1, condition.begin(), condition.end());
       },
       true},
      {"unknown condition type",
       [](Fields& f) {
         f[k_conditions_count] = "1";
         const Fields condition{"9", "a", "1", "x", "0", "0"};
         f.insert(f.begin() + k_conditions_count + 1, condition.begin(), condition.end());
       },
       false},
      {"condition count beyond the message", [](Fields& f) { f[k_conditions_count] = "100000"; },
       false},
      {"quantity field not a number where one is read",
       [](Fields& f) { f[k_conditions_count] = "x"; }, false},
      {"PEG MID takes two offsets",
       [](Fields& f) {
         // Field 18 is the order type here. "PEG MID" expects two offset fields at the end, which
         // are appended.
         f[18] = "PEG MID";
         f.emplace_back("0.01");
         f.emplace_back("0.005");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields fields = vector_fields("place_order_mkt");
    // These checks guard the positions used above: if the vector changed shape, the edits would
    // land in the wrong places.
    ASSERT_EQ(fields.size(), 115U);
    ASSERT_EQ(fields[k_conditions_count], "0");
    c.edit(fields);
    std::string error;
    EXPECT_EQ(decode_place_order(k_max_server_version, fields, &error).has_value(), c.ok) << error;
    if (!c.ok) {
      // Every refusal explains itself in `error`, which is also printed when a case goes the wrong
      // way.
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(DecodeReqMktData, ReadsEveryFieldAndItsValueDependentGroups) {
  std::string error;
  const std::optional<MarketDataRequest> plain =
      decode_req_mkt_data(vector_fields("req_mkt_data_snapshot"), &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->req_id, 9011);
  EXPECT_EQ(plain->symbol, "AAPL");
  EXPECT_EQ(plain->sec_type, "STK");
  EXPECT_TRUE(plain->snapshot);
  EXPECT_FALSE(plain->regulatory_snapshot);

  // Position of the delta-neutral flag. Setting it to "1" requires three contract fields right
  // after it, and the combination case inserts legs just before it.
  constexpr std::size_t k_delta_neutral_flag = 15;
  struct Case {
    std::string_view name;
    std::function<void(Fields&)> edit;
    bool ok;
  };
  const Case cases[] = {
      {"one field short", [](Fields& f) { f.pop_back(); }, false},
      {"one field extra", [](Fields& f) { f.emplace_back(""); }, false},
      {"another version", [](Fields& f) { f[1] = "10"; }, false},
      {"a delta-neutral contract with its three fields",
       [](Fields& f) {
         f[k_delta_neutral_flag] = "1";
         const Fields dn{"265598", "0.5", "187.25"};
         f.insert(f.begin() + k_delta_neutral_flag + 1, dn.begin(), dn.end());
       },
       true},
      {"a delta-neutral flag without its fields", [](Fields& f) { f[k_delta_neutral_flag] = "1"; },
       false},
      {"a combination with one leg",
       [](Fields& f) {
         // A sec type of "BAG" at field 5 expects a leg count and then legs, here 1 leg of four
         // fields.
         f[5] = "BAG";
         const Fields legs{"1", "265598", "1", "BUY", "SMART"};
         f.insert(f.begin() + k_delta_neutral_flag, legs.begin(), legs.end());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The streaming request, 20 fields long, is the base for every case; the snapshot request
    // above only shows the decoded values.
    Fields fields = vector_fields("req_mkt_data");
    ASSERT_EQ(fields.size(), 20U);
    c.edit(fields);
    EXPECT_EQ(decode_req_mkt_data(fields, &error).has_value(), c.ok) << error;
  }
}

// Client 7 owns no orders, so the session start is the version reply followed by the accounts, the
// next id and three notices, each matching recorded TWS bytes.
TEST_F(SimulatedTws, SessionStartIsByteForByteTws) {
  FakeLink& link = links[1];
  broker->connected(1, link);
  broker->received(1, vector_bytes("handshake"));
  EXPECT_EQ(link.take_frames(), std::vector<std::string>{vector_bytes("server_version_reply")});
  broker->received(1, start_api(7));
  EXPECT_EQ(link.take_frames(),
            (std::vector<std::string>{vector_bytes("managed_accounts"),
                                      vector_bytes("next_valid_id"), vector_bytes("err_2104"),
                                      vector_bytes("err_2106"), vector_bytes("err_2158")}));
  EXPECT_FALSE(link.closed);
}

// Each request is sent on one started session of client 7, and its answer must equal the recorded
// frames exactly. The ledger case expects the vector's first line, then the BASE CashBalance line
// and the end frame built here. Client 7 asking to cancel order 42, which is client 1's, gets
// 10147.
TEST_F(SimulatedTws, AnswersAreByteForByteTws) {
  struct Case {
    std::string_view request;
    std::vector<std::string> answer;
  };
  const Case cases[] = {
      {"req_managed_accts", {vector_bytes("managed_accounts")}},
      {"req_ids", {vector_bytes("next_valid_id")}},
      {"req_current_time", {vector_bytes("current_time")}},
      {"req_account_summary",
       {vector_bytes("account_summary"), vector_bytes("account_summary_end")}},
      {"req_account_summary_ledger",
       {vector_bytes("account_summary_ledger"),
        frame({"63", "1", "9002", "DU1234567", "CashBalance", "1000.00", "BASE"}),
        frame({"64", "1", "9002"})}},
      {"req_positions", {vector_bytes("position"), vector_bytes("position_end")}},
      {"req_pnl", {vector_bytes("pnl")}},
      {"req_matching_symbols", {vector_bytes("symbol_samples")}},
      {"req_contract_details",
       {vector_bytes("contract_details"), vector_bytes("contract_details_end")}},
      {"cancel_order",
       {frame(
           {"4", "2", "42", "10147", "OrderId 42 that needs to be cancelled is not found.", ""})}},
  };
  FakeLink& link = session(1, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    broker->received(1, vector_bytes(c.request));
    EXPECT_EQ(link.take_frames(), c.answer);
  }
}

// reqAllOpenOrders lists every client's orders: open order and status for 42, then for 43, then
// the end frame. The status of 43 is checked by its order id only.
TEST_F(SimulatedTws, OpenOrdersAreByteForByteTws) {
  FakeLink& link = session(1, 7);
  broker->received(1, vector_bytes("req_all_open_orders"));
  const std::vector<std::string> frames = link.take_frames();
  ASSERT_EQ(frames.size(), 5U);
  EXPECT_EQ(frames[0], vector_bytes("open_order"));
  EXPECT_EQ(frames[1], vector_bytes("order_status"));
  EXPECT_EQ(frames[2], vector_bytes("open_order_lmt_no_dn"));
  EXPECT_EQ(frames_of(frames[3]).front()[1], "43");
  EXPECT_EQ(frames[4], vector_bytes("open_order_end"));

  // reqOpenOrders: only this client's orders, and client 7 has none.
  broker->received(1, frame({"5", "1"}));
  EXPECT_EQ(link.take_frames(), std::vector<std::string>{vector_bytes("open_order_end")});
}

TEST_F(SimulatedTws, OwnOpenOrdersArriveAtSessionStart) {
  FakeLink& link = links[1];
  broker->connected(1, link);
  // Client 1 owns orders 42 and 43, so after the six usual session-start frames come open order
  // and status for each, 10 frames in all. The hello offers versions up to 193, above the 176 this
  // scenario speaks, and the session still starts.
  broker->received(1, hello("v100..193") + start_api(1));
  const std::vector<Fields> frames = link.take_fields();
  ASSERT_EQ(frames.size(), 10U);
  EXPECT_EQ(frames[2], (Fields{"9", "1", "44"}));  // after the client's highest order id
  EXPECT_EQ(frames[6][0], "5");
  EXPECT_EQ(frames[6][1], "42");
  EXPECT_EQ(frames[7][0], "3");
  EXPECT_EQ(frames[8][1], "43");
}

TEST_F(SimulatedTws, CancelSendsCancelledAnd202ThenRefusesAgain) {
  FakeLink& link = session(1, 1);
  // The first cancel of order 42 gives a Cancelled status and notice 202. The second cancel of the
  // same order gets 10148.
  broker->received(1, vector_bytes("cancel_order"));
  EXPECT_EQ(link.take_frames(), (std::vector<std::string>{vector_bytes("order_status_cancelled"),
                                                          vector_bytes("err_202")}));
  broker->received(1, vector_bytes("cancel_order_manual_time"));
  EXPECT_EQ(link.take_frames(), std::vector<std::string>{vector_bytes("err_10148")});
  // A cancelled order is no longer open.
  broker->received(1, vector_bytes("req_all_open_orders"));
  const std::vector<Fields> frames = link.take_fields();
  // What is left open is order 43: its open order, its status and the end frame.
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_EQ(frames[0][1], "43");
}

TEST_F(SimulatedTws, AnotherClientCannotCancelAnOrder) {
  // Client 9 has no order 42 and gets 10147, and the order itself keeps its status.
  FakeLink& other = session(2, 9);
  broker->received(2, vector_bytes("cancel_order"));
  const std::vector<Fields> frames = other.take_fields();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0][3], "10147");
  EXPECT_EQ(broker->orders().front().status, "PreSubmitted");
}

TEST_F(SimulatedTws, DuplicateClientIdGets326AndIsClosed) {
  session(1, 5);
  FakeLink& second = links[2];
  broker->connected(2, second);
  // Client id 5 is already in use by connection 1. The second connection gets the version reply
  // and 326, then is closed.
  broker->received(2, vector_bytes("handshake") + start_api(5));
  EXPECT_EQ(second.take_frames(), (std::vector<std::string>{vector_bytes("server_version_reply"),
                                                            vector_bytes("err_326")}));
  EXPECT_TRUE(second.closed);
  // Nothing more is read from a closing connection.
  broker->received(2, vector_bytes("req_managed_accts"));
  EXPECT_TRUE(second.take_frames().empty());
  broker->disconnected(2);

  // Once the first session is gone, the id is free again.
  broker->disconnected(1);
  FakeLink& third = links[3];
  broker->connected(3, third);
  broker->received(3, vector_bytes("handshake") + start_api(5));
  // The version reply, accounts, next id and three notices: a normal session start for client 5.
  EXPECT_EQ(third.take_frames().size(), 6U);
  EXPECT_FALSE(third.closed);
}

TEST_F(SimulatedTws, PlacedOrderWalksThroughItsStepsToAFill) {
  // Client 7 places order 43 as SELL 5 LMT 187.25. Client 8 is a second session that owns none of
  // it.
  FakeLink& link = session(1, 7);
  FakeLink& master_less_other = session(2, 8);
  broker->received(1, vector_bytes("place_order_lmt"));
  std::vector<Fields> frames = link.take_fields();
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0][0], "5");
  EXPECT_EQ(frames[0][1], "43");
  EXPECT_EQ(frames[0][3], "AAPL");
  EXPECT_EQ(frames[0][2], "265598");  // contract id from the scenario's contract
  EXPECT_EQ(frames[0][16], "187.25");
  EXPECT_EQ(frames[0][24], "7");  // client id
  // Perm ids start after the scenario's own.
  EXPECT_EQ(frames[0][25], "1376327564");
  // The step at 0 ms is sent right away with the open order: PreSubmitted, 0 filled, 5 remaining.
  EXPECT_EQ(frames[1], (Fields{"3", "43", "PreSubmitted", "0", "5", "0", "1376327564", "0", "0",
                               "7", "", "0"}));

  // The Submitted step is due at 100 ms, so 99 ms send nothing and 1 ms more sends it, again
  // together with the open order.
  scheduler.advance(99ms);
  EXPECT_TRUE(link.take_frames().empty());
  scheduler.advance(1ms);
  frames = link.take_fields();
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[1][2], "Submitted");

  // Enough time for the Filled step. An execution, an open order, the Filled status and a
  // commission report are sent. "SLD" is how the execution marks a SELL, and the fill price comes
  // from the step.
  scheduler.advance(200ms);
  frames = link.take_fields();
  ASSERT_EQ(frames.size(), 4U);
  EXPECT_EQ(frames[0][0], "11");  // execution
  EXPECT_EQ(frames[0][18], "SLD");
  EXPECT_EQ(frames[0][19], "5");
  EXPECT_EQ(frames[0][20], "185.12");
  EXPECT_EQ(frames[0].size(), 31U);
  EXPECT_EQ(frames[2], (Fields{"3", "43", "Filled", "5", "0", "185.12", "1376327564", "0", "185.12",
                               "7", "", "0"}));
  EXPECT_EQ(frames[3][0], "59");  // commission
  // The commission report repeats field 14 of the execution, which ties the two together.
  EXPECT_EQ(frames[3][2], frames[0][14]);
  EXPECT_TRUE(master_less_other.take_frames().empty());

  // The id is used now: placing it again is a duplicate, a lower new id too.
  broker->received(1, vector_bytes("place_order_lmt"));
  frames = link.take_fields();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0][3], "103");
  broker->received(1, vector_bytes("req_ids"));
  EXPECT_EQ(link.take_fields(), (std::vector<Fields>{{"9", "1", "44"}}));
}

TEST_F(SimulatedTws, CancelStopsTheRemainingSteps) {
  FakeLink& link = session(1, 7);
  // Order 42 is placed and its first answers are dropped. Cancelling it before its later steps are
  // due must keep those steps from ever being sent.
  broker->received(1, vector_bytes("place_order_mkt"));
  link.take_frames();
  broker->received(1, vector_bytes("cancel_order"));
  std::vector<Fields> frames = link.take_fields();
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0][2], "Cancelled");
  EXPECT_EQ(frames[1][3], "202");
  scheduler.advance(1s);
  EXPECT_TRUE(link.take_frames().empty());
}

TEST_F(SimulatedTws, OrderValidationErrors) {
  struct Case {
    std::string_view name;
    std::function<void(Fields&)> edit;
    std::string_view code;
  };
  // Each case edits a valid market order: symbol at field 3, quantity at 17, account at 23, or the
  // order cut to 60 fields. Every order gets a fresh id from 101 upward, so no refusal comes from
  // a duplicate id.
  const Case cases[] = {
      {"unknown contract", [](Fields& f) { f[3] = "ZZZZ"; }, "200"},
      {"unknown account", [](Fields& f) { f[23] = "U999"; }, "321"},
      {"quantity zero", [](Fields& f) { f[17] = "0"; }, "321"},
      {"truncated", [](Fields& f) { f.resize(60); }, "320"},
  };
  FakeLink& link = session(1, 7);
  int order_id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields fields = vector_fields("place_order_mkt");
    fields[1] = std::to_string(++order_id);
    c.edit(fields);
    broker->received(1, frame(fields));
    const std::vector<Fields> frames = link.take_fields();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0][0], "4");
    EXPECT_EQ(frames[0][2], std::to_string(order_id));
    EXPECT_EQ(frames[0][3], c.code);
  }
  // Refused orders are not kept; only the scenario's two remain.
  EXPECT_EQ(broker->orders().size(), 2U);
}

TEST_F(SimulatedTws, MarketDataIsByteForByteTws) {
  FakeLink& link = session(1, 7);
  // The answer to a streaming AAPL request: tick parameters, data type, then a tick for each quote
  // value and the size, string and generic ticks the scenario gives. The same request is sent
  // twice, so this list is reused.
  const std::vector<std::string> aapl = {
      vector_bytes("tick_req_params"),
      vector_bytes("market_data_type"),
      vector_bytes("tick_price"),
      frame({"1", "6", "9010", "2", "189.7", "200", "1"}),
      frame({"1", "6", "9010", "4", "189.6", "50", "0"}),
      vector_bytes("tick_size"),
      vector_bytes("tick_string"),
      vector_bytes("tick_generic"),
  };
  broker->received(1, vector_bytes("req_mkt_data"));
  EXPECT_EQ(link.take_frames(), aapl);

  broker->received(1, vector_bytes("req_mkt_data_snapshot"));
  std::vector<std::string> frames = link.take_frames();
  // A snapshot gives the same eight frames plus the snapshot end.
  ASSERT_EQ(frames.size(), 9U);
  EXPECT_EQ(frames.back(), vector_bytes("tick_snapshot_end"));

  // Without a live subscription: 354, then delayed data once type 3 is asked for.
  Fields tsla = vector_fields("req_mkt_data");
  tsla[2] = "9012";
  tsla[4] = "TSLA";
  broker->received(1, frame(tsla));
  EXPECT_EQ(link.take_fields(),
            (std::vector<Fields>{{"4", "2", "9012", "354",
                                  "Requested market data is not subscribed.Delayed market data "
                                  "is available.TSLA NASDAQ.NMS/TOP/ALL",
                                  ""}}));
  broker->received(1, vector_bytes("req_market_data_type"));
  tsla[2] = "9013";
  broker->received(1, frame(tsla));
  EXPECT_EQ(link.take_fields(),
            (std::vector<Fields>{{"4", "2", "9013", "10167",
                                  "Requested market data is not subscribed. Displaying delayed "
                                  "market data.",
                                  ""},
                                 {"81", "9013", "0.01", "9c0001", "3"},
                                 {"58", "1", "9013", "3"},
                                 {"1", "6", "9013", "66", "250.1", "3", "1"},
                                 {"1", "6", "9013", "68", "250.2", "0", "0"}}));
  // Type 3 still gives live data where there is a subscription.
  broker->received(1, vector_bytes("req_mkt_data"));
  EXPECT_EQ(link.take_frames(), aapl);
}

TEST_F(SimulatedTws, MarketDataRefusalsFollowTheSubscriptions) {
  struct Case {
    std::string_view symbol;
    int market_data_type;
    std::string_view code;
    std::string_view text;
  };
  // Before each request the data type is set with message 59. An unknown symbol gets 200, MSFT
  // gets its scenario code 10089, and IBM, which has no delayed data, gets 354 at type 1 and 10168
  // at type 3.
  const Case cases[] = {
      {"ZZZZ", 1, "200", "No security definition has been found for the request"},
      {"MSFT", 1, "10089",
       "Requested market data requires additional subscription for API. See link in 'Market "
       "Data Connections' dialog for more details.Delayed market data is available.MSFT "
       "NASDAQ.NMS/TOP/ALL"},
      {"IBM", 1, "354",
       "Requested market data is not subscribed.Delayed market data is available.IBM "
       "NASDAQ.NMS/TOP/ALL"},
      {"IBM", 3, "10168",
       "Requested market data is not subscribed. Delayed market data is not enabled."},
  };
  FakeLink& link = session(1, 7);
  int ticker = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at type {}", c.symbol, c.market_data_type));
    broker->received(1, frame({"59", "1", std::to_string(c.market_data_type)}));
    Fields request = vector_fields("req_mkt_data");
    request[2] = std::to_string(++ticker);
    request[4] = c.symbol;
    broker->received(1, frame(request));
    EXPECT_EQ(link.take_fields(),
              (std::vector<Fields>{{"4", "2", std::to_string(ticker), std::string(c.code),
                                    std::string(c.text), ""}}));
  }
}

TEST_F(SimulatedTws, LateMarketDataStopsWhenCancelled) {
  FakeLink& link = session(1, 7);
  Fields request = vector_fields("req_mkt_data");
  // LATE delays its ticks by 300 ms. The parameters and data type come at once, and the bid
  // follows when the clock reaches 300 ms.
  request[4] = "LATE";
  broker->received(1, frame(request));
  EXPECT_EQ(link.take_fields().size(), 2U);  // parameters and type at once
  scheduler.advance(300ms);
  EXPECT_EQ(link.take_fields(), (std::vector<Fields>{{"1", "6", "9010", "1", "10.5", "0", "1"}}));

  // A second request with the same ticker is cancelled before its delay has passed, and nothing is
  // sent afterwards.
  broker->received(1, frame(request));
  link.take_frames();
  broker->received(1, vector_bytes("cancel_mkt_data"));
  scheduler.advance(1s);
  EXPECT_TRUE(link.take_frames().empty());
}

TEST_F(SimulatedTws, OrdersCanBeRejectedOrLeftUnanswered) {
  // Takes the placeOrder and cancelOrder sections from a small scenario text and puts them into
  // the full test scenario, so each case changes only how orders are answered.
  const auto with = [](std::string_view place, std::string_view cancel) {
    Scenario scenario = test_scenario();
    const std::string text = fmt::format(R"({{"managedAccounts": ["DU1234567"],
      "placeOrder": {}, "cancelOrder": {}}})",
                                         place, cancel);
    std::expected<Scenario, std::string> extra = parse_scenario(text);
    EXPECT_TRUE(extra) << extra.error();
    scenario.place = extra->place;
    scenario.cancel = extra->cancel;
    return scenario;
  };
  // Rejected for one symbol, later.
  restart(with(R"({"reject": {"symbols": ["aapl"], "reason": "No trading permissions",
                              "afterMs": 40}})",
               "{}"));
  FakeLink& link = session(1, 7);
  broker->received(1, vector_bytes("place_order_mkt"));
  EXPECT_TRUE(link.take_frames().empty());
  scheduler.advance(40ms);
  EXPECT_EQ(link.take_fields(),
            (std::vector<Fields>{
                {"4", "2", "42", "201", "Order rejected - reason:No trading permissions", ""}}));
  EXPECT_EQ(broker->orders().size(), 2U);  // the scenario's two; the rejected one is not kept

  // Silent to orders and to cancels.
  restart(with(R"({"silent": true})", R"({"silent": true})"));
  FakeLink& quiet = session(1, 7);
  broker->received(1, vector_bytes("place_order_mkt"));
  broker->received(1, vector_bytes("cancel_order"));
  scheduler.advance(10s);
  EXPECT_TRUE(quiet.take_frames().empty());
  EXPECT_EQ(broker->orders().size(), 2U);
  // The id was used all the same.
  broker->received(1, vector_bytes("req_ids"));
  // The next id is one past order 42, which was placed silently.
  EXPECT_EQ(quiet.take_fields(), (std::vector<Fields>{{"9", "1", "43"}}));
}

TEST_F(SimulatedTws, PnlFollowsItsScheduleUntilCancelled) {
  FakeLink& link = session(1, 7);
  // A PnL subscription with request 17. The first script entry is sent at once and the second
  // after the 500 ms interval. Values the entry leaves out are sent as the largest double in
  // Java's text form.
  broker->received(1, frame({"92", "17", "DU1234567", ""}));
  EXPECT_EQ(link.take_fields(), (std::vector<Fields>{{"94", "17", "-125.5", "312.75", "0.0"}}));
  scheduler.advance(500ms);
  EXPECT_EQ(link.take_fields(), (std::vector<Fields>{{"94", "17", "-99", "1.7976931348623157E308",
                                                      "1.7976931348623157E308"}}));
  scheduler.advance(5s);
  EXPECT_TRUE(link.take_frames().empty());  // the script is over and does not repeat

  // Request 18 is cancelled with message 93, and none of its later entries are sent.
  broker->received(1, frame({"92", "18", "DU1234567", ""}));
  link.take_frames();
  broker->received(1, frame({"93", "18"}));
  scheduler.advance(5s);
  EXPECT_TRUE(link.take_frames().empty());
}

TEST_F(SimulatedTws, AccountSummarySubscriptionsAreLimited) {
  FakeLink& link = session(1, 7);
  broker->received(1, frame({"62", "1", "1", "All", "AccountType"}));
  broker->received(1, frame({"62", "1", "2", "All", "$LEDGER"}));
  // Two subscriptions are answered: AccountType, and $LEDGER, which gives the BASE CashBalance
  // line. A third open subscription is refused with 322.
  EXPECT_EQ(link.take_fields(),
            (std::vector<Fields>{{"63", "1", "1", "DU1234567", "AccountType", "INDIVIDUAL", ""},
                                 {"64", "1", "1"},
                                 {"63", "1", "2", "DU1234567", "CashBalance", "1000.00", "BASE"},
                                 {"64", "1", "2"}}));
  broker->received(1, frame({"62", "1", "3", "All", "NetLiquidation"}));
  std::vector<Fields> frames = link.take_fields();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0][3], "322");
  // Cancelling subscription 1 frees a place. Request 3 is then accepted, but an unknown group
  // matches no account and gets only its end frame.
  broker->received(1, frame({"63", "1", "1"}));
  broker->received(1, frame({"62", "1", "3", "Unknown group", "NetLiquidation"}));
  EXPECT_EQ(link.take_fields(), (std::vector<Fields>{{"64", "1", "3"}}));
}

TEST_F(SimulatedTws, MalformedInputIsAnsweredOrClosedNeverFollowed) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::optional<std::string_view> error_code;  // else: closed
  };
  // A frame that can be read but has a bad id, wrong field count or wrong version is answered with
  // 320 and the connection stays open. A length beyond the limit cannot be followed, so the
  // connection is closed with no answer.
  const Case cases[] = {
      {"message id not a number", frame({"x1", "1"}), "320"},
      {"wrong field count", frame({"17", "1", "extra"}), "320"},
      {"wrong message version",
       frame({"9", "7", "1", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0",
              "", "", ""}),
       "320"},
      {"frame over the limit", std::string("\x7f\xff\xff\xff", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    links.clear();
    // Each case gets a fresh broker and links, so an earlier close does not carry over.
    SetUp();
    FakeLink& link = session(1, 7);
    broker->received(1, c.bytes);
    const std::vector<Fields> frames = link.take_fields();
    if (c.error_code) {
      ASSERT_EQ(frames.size(), 1U);
      EXPECT_EQ(frames[0][3], *c.error_code);
      EXPECT_FALSE(link.closed);
    } else {
      EXPECT_TRUE(frames.empty());
      EXPECT_TRUE(link.closed);
    }
  }
}

TEST_F(SimulatedTws, HelloOutsideTheServerVersionIsRefused) {
  struct Case {
    int server_version;
    std::string_view text;
  };
  // The hello's range must include the scenario's server version. Otherwise, as with text that is
  // not a version range, the connection is closed without a single byte sent.
  const Case cases[] = {
      {176, "v100..175"},
      {176, "v177..180"},
      {176, "nonsense"},
      {151, "v152..176"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    restart(test_scenario_at(c.server_version));
    FakeLink& link = links[1];
    broker->connected(1, link);
    broker->received(1, hello(c.text));
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(link.closed);
  }
}

TEST(SimulatedTwsHandshake, CloseAfterHelloAnswersNothingButLogsTheHello) {
  const std::string path = ::testing::TempDir() + "tws_sim_close_after_hello.jsonl";
  std::expected<RequestLog, std::string> log = RequestLog::open(path);
  ASSERT_TRUE(log) << log.error();
  FakeScheduler scheduler;
  // closeAfterHello makes the broker close as soon as the hello arrives, before any reply.
  Broker broker(test_scenario(R"({"managedAccounts": ["DU1"], "handshake": "closeAfterHello"})"),
                scheduler, *log);
  FakeLink link;
  broker.connected(1, link);
  broker.received(1, vector_bytes("handshake") + vector_bytes("start_api"));
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(link.closed);

  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1U);  // start-API is not read from a closing connection
  // The hello line records its text and, under "hex", the hello bytes as received.
  EXPECT_NE(lines[0].find(
                R"("kind":"hello","text":"v100..176","hex":"4150490000000009763130302e2e313736")"),
            std::string::npos)
      << lines[0];
  // The log file is removed so reruns start empty.
  std::remove(path.c_str());
}

TEST_F(SimulatedTws, EveryServerVersionIsUnderstoodByTheClientLibrary) {
  // Covers every version from the lowest to the highest the simulator speaks. Each conversation
  // starts a new broker for that version.
  for (int sv = k_min_server_version; sv <= k_max_server_version; ++sv) {
    SCOPED_TRACE(sv);
    const Conversation c = converse(sv);
    // The reply to the hello is the chosen server version and the scenario's connection time.
    EXPECT_EQ(c.reply, (std::vector<Fields>{{std::to_string(sv), "20240115 09:30:00 EST"}}));
    // A message the library cannot read is reported and left out; a refused request is one 320.
    ASSERT_EQ(c.start.size(), 7U);  // accounts, next id, the notice, orders 42 and 43 with states
    // Escaped or not, the text arrives as it was.
    EXPECT_EQ(std::get<::tws::Notice>(c.start[2]).text, k_french_notice);
    EXPECT_EQ(c.details.size(), 2U);
    EXPECT_EQ(c.symbols.size(), 1U);
    EXPECT_EQ(c.placed.size(), 2U);
    EXPECT_EQ(c.cancelled.size(), 2U);
    // Parameters, type, bid, ask, last, volume, timestamp, halted, snapshot end.
    ASSERT_EQ(c.quotes.size(), 9U);
    // Index 3 is the ask, after parameters, type and bid; 189.7 is the scenario's ask.
    EXPECT_EQ(std::get<::tws::TickPrice>(c.quotes[3]).price, 189.7);
    EXPECT_TRUE(std::holds_alternative<::tws::TickSnapshotEnd>(c.quotes[8]));
  }
}

TEST_F(SimulatedTws, ClientLibraryReadsWhatEachServerVersionCarries) {
  struct Case {
    int server_version;
    bool escapes_non_ascii;
    std::string_view stock_type;
    std::string_view min_size;
    std::string_view symbol_description;
  };
  // What a version adds shows up in the decoded fields. Non-ASCII is escaped from 163 on; stock
  // type appears from 163; min size appears from 166, and in the listed versions only 163 has it
  // empty; symbol descriptions appear at 176.
  const Case cases[] = {
      {151, false, "", "", ""},
      {163, true, "COMMON", "", ""},  // the one version with sizeMinTick in contract data
      {166, true, "COMMON", "0.0001", ""},
      {176, true, "COMMON", "0.0001", "APPLE INC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_version);
    const Conversation talk = converse(c.server_version);
    ASSERT_EQ(talk.start.size(), 7U);
    const auto& notice = std::get<::tws::Notice>(talk.start[2]);
    EXPECT_EQ(notice.code, 2104);
    EXPECT_EQ(notice.text, k_french_notice);
    EXPECT_EQ(talk.bytes.find("\\u00e0") != std::string::npos, c.escapes_non_ascii);
    const auto& open_order = std::get<::tws::OpenOrder>(talk.start[3]);
    EXPECT_EQ(open_order.order_id, 42);
    EXPECT_EQ(open_order.contract.symbol, "AAPL");
    EXPECT_EQ(open_order.order.total_quantity.text, "10");
    EXPECT_EQ(open_order.order.perm_id, 1376327563);
    EXPECT_EQ(open_order.state.status, "PreSubmitted");
    // Nothing of order 42 is filled, so its remaining quantity equals the total of 10.
    EXPECT_EQ(std::get<::tws::OrderStatus>(talk.start[4]).remaining.text, "10");
    EXPECT_EQ(std::get<::tws::OpenOrder>(talk.start[5]).order.lmt_price, 187.25);

    ASSERT_EQ(talk.details.size(), 2U);
    const auto& details = std::get<::tws::ContractData>(talk.details[0]);
    EXPECT_EQ(details.req_id, 9005);
    EXPECT_EQ(details.details.contract.con_id, 265598);
    EXPECT_EQ(details.details.long_name, "APPLE INC");
    EXPECT_EQ(details.details.contract.primary_exchange, "NASDAQ");
    EXPECT_EQ(details.details.stock_type, c.stock_type);
    EXPECT_EQ(details.details.min_size.text, c.min_size);
    EXPECT_EQ(std::get<::tws::ContractDataEnd>(talk.details[1]).req_id, 9005);

    ASSERT_EQ(talk.symbols.size(), 1U);
    const auto& samples = std::get<::tws::SymbolSamples>(talk.symbols[0]);
    ASSERT_EQ(samples.descriptions.size(), 2U);
    EXPECT_EQ(samples.descriptions[0].contract.con_id, 265598);
    EXPECT_EQ(samples.descriptions[0].derivative_sec_types.size(), 4U);
    EXPECT_EQ(samples.descriptions[0].contract.description, c.symbol_description);
    // The second sample is the scenario's BOND entry, which has no symbol.
    EXPECT_EQ(samples.descriptions[1].contract.sec_type, "BOND");

    ASSERT_EQ(talk.placed.size(), 2U);
    EXPECT_EQ(std::get<::tws::OpenOrder>(talk.placed[0]).order_id, 44);
    EXPECT_EQ(std::get<::tws::OpenOrder>(talk.placed[0]).order.lmt_price, 187.25);
    EXPECT_EQ(std::get<::tws::OrderStatus>(talk.placed[1]).status, "PreSubmitted");

    ASSERT_EQ(talk.cancelled.size(), 2U);
    EXPECT_EQ(std::get<::tws::OrderStatus>(talk.cancelled[0]).status, "Cancelled");
    // The 202 notice after a cancel carries the order id in its id field.
    EXPECT_EQ(std::get<::tws::Notice>(talk.cancelled[1]).id, 44);
    EXPECT_EQ(std::get<::tws::Notice>(talk.cancelled[1]).code, 202);
  }
}

// A request written for another server version than the simulator's has the wrong fields and
// is refused with 320, not misread.
TEST_F(SimulatedTws, RequestChecksFollowTheServerVersion) {
  const auto place_order = [](int sv) {
    ::tws::NewOrder order = ::tws::market_order("BUY", 10);
    order.account = "DU1234567";
    return ::tws::encode::place_order(sv, 44, ::tws::stock_contract("AAPL"), order);
  };
  const auto cancel_order = [](int sv) { return ::tws::encode::cancel_order(sv, 42, ""); };
  const auto req_contract_details = [](int sv) {
    return ::tws::encode::req_contract_details(sv, 9005, ::tws::stock_contract("AAPL"));
  };
  struct Case {
    std::string_view name;
    std::function<::tws::Result<std::string>(int)> encode;
    int client_version;
    int server_version;
    bool accepted;
  };
  // Each request is written by the library at client_version and sent to a simulator at
  // server_version. Only matching versions are accepted, and any mismatch, in either direction, is
  // answered with 320 as the first message.
  const Case cases[] = {
      {"placeOrder", place_order, 176, 151, false},
      {"placeOrder", place_order, 151, 176, false},
      {"placeOrder", place_order, 165, 166, false},
      {"placeOrder", place_order, 170, 170, true},
      {"cancelOrder", cancel_order, 169, 168, false},
      {"cancelOrder", cancel_order, 168, 169, false},
      {"cancelOrder", cancel_order, 168, 168, true},
      {"reqContractDetails", req_contract_details, 176, 175, false},
      {"reqContractDetails", req_contract_details, 175, 176, false},
      {"reqContractDetails", req_contract_details, 175, 175, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} of {} at {}", c.name, c.client_version, c.server_version));
    restart(test_scenario_at(c.server_version));
    FakeLink& link = session(1, 1);
    // value() is taken because the library must be able to write each of these requests at its
    // version.
    broker->received(1, c.encode(c.client_version).value());
    const std::vector<::tws::Message> answer = decoded(link, c.server_version);
    ASSERT_FALSE(answer.empty());
    const auto* notice = std::get_if<::tws::Notice>(&answer.front());
    const bool refused = notice != nullptr && notice->code == 320;
    EXPECT_EQ(refused, !c.accepted) << (notice ? notice->text : "");
  }
}

TEST_F(SimulatedTws, RequestsBeforeStartApiAreIgnored) {
  FakeLink& link = links[1];
  broker->connected(1, link);
  // A request that comes before start-API gets no answer; only the hello is replied to.
  broker->received(1, vector_bytes("handshake") + vector_bytes("req_managed_accts"));
  EXPECT_EQ(link.take_frames(), std::vector<std::string>{vector_bytes("server_version_reply")});
  // A start-API without its optional-capabilities field is refused with 320 and the connection is
  // closed.
  broker->received(1, frame({"71", "2", "3"}));  // optional capabilities missing
  EXPECT_EQ(link.take_fields().front()[3], "320");
  EXPECT_TRUE(link.closed);
}

TEST_F(SimulatedTws, SilentRequestsAreNeitherAnsweredNorCarriedOut) {
  Scenario scenario = test_scenario();
  // Requests named as silent get no answer and change nothing: the positions request and the
  // cancel pass without effect.
  scenario.silent = {"reqPositions", "cancelOrder"};
  restart(std::move(scenario));
  FakeLink& link = session(1, 1);
  broker->received(1, frame({"61", "1"}) + frame({"4", "1", "42", ""}) + frame({"17", "1"}));
  const std::vector<Fields> answers = link.take_fields();
  // Only message 17 is answered, with the account list (message 15). Order 42 keeps its status
  // because the cancel was not carried out.
  ASSERT_EQ(answers.size(), 1U);  // only the account list
  EXPECT_EQ(answers[0][0], "15");
  EXPECT_EQ(broker->orders().at(0).status, "PreSubmitted");
  EXPECT_FALSE(link.closed);
}

TEST(SimulatedTwsSchedule, PushesToTheSessionsThatFollowEachKind) {
  Scenario scenario = test_scenario(R"({
    "managedAccounts": ["DU1"], "masterClientId": 0, "notices": [],
    "accountSummary": [{"account": "DU1", "tag": "NetLiquidation", "value": "1.00", "currency": "USD"}],
    "orders": [{"orderId": 5, "clientId": 3, "totalQuantity": "10", "account": "DU1",
                "contract": {"symbol": "AAPL"}}],
    "schedule": [
      {"afterMs": 100, "order": {"orderId": 5, "status": "Filled", "filled": "10", "remaining": "0"}},
      {"afterMs": 200, "position": {"account": "DU1", "position": "10", "contract": {"symbol": "AAPL"}}},
      {"afterMs": 300, "accountValue": {"account": "DU1", "tag": "NetLiquidation", "value": "2.00", "currency": "USD"}},
      {"afterMs": 400, "notice": {"code": 2103, "text": "Market data farm connection is broken:usfarm"}}
    ]})");
  FakeScheduler scheduler;
  RequestLog log;
  Broker broker(std::move(scenario), scheduler, log);
  std::map<int, FakeLink> links;
  // Connection ids are the client id plus 1. Client 3 owns order 5, client 0 is the scenario's
  // master client id, and client 4 owns nothing.
  for (int client : {3, 0, 4}) {  // owner, master, bystander
    broker.connected(static_cast<ConnectionId>(client + 1), links[client]);
    broker.received(static_cast<ConnectionId>(client + 1), hello("v100..176") + start_api(client));
    links[client].take_frames();
  }
  // Client 4, on connection 5, subscribes to positions and to the account summary as request 9.
  // Its initial answers are dropped, so only scheduled updates remain.
  broker.received(5, frame({"61", "1"}) + frame({"62", "1", "9", "All", "NetLiquidation"}));
  links[4].take_frames();

  // At 100 ms the order update goes to the owner and the master, each as an open order and a
  // status, and the bystander gets nothing.
  scheduler.advance(100ms);
  for (int client : {3, 0}) {
    SCOPED_TRACE(client);
    const std::vector<Fields> frames = links[client].take_fields();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[1][2], "Filled");
  }
  EXPECT_TRUE(links[4].take_frames().empty());

  // By 300 ms the position and the account value are due. Only client 4 is subscribed to them, and
  // it gets the position (61) and a summary line for request 9 with the new value.
  scheduler.advance(200ms);
  EXPECT_TRUE(links[3].take_frames().empty());  // no positions or summary subscription
  const std::vector<Fields> updates = links[4].take_fields();
  ASSERT_EQ(updates.size(), 2U);
  EXPECT_EQ(updates[0][0], "61");
  EXPECT_EQ(updates[1], (Fields{"63", "1", "9", "DU1", "NetLiquidation", "2.00", "USD"}));

  // At 400 ms the notice goes to every started session.
  scheduler.advance(100ms);
  for (int client : {3, 0, 4}) {
    EXPECT_EQ(links[client].take_fields(),
              (std::vector<Fields>{
                  {"4", "2", "-1", "2103", "Market data farm connection is broken:usfarm", ""}}));
  }
}

// onSignal entries are schedule entries due at once, played for every started session.
TEST(SimulatedTwsSignal, PlaysOnSignalForEveryStartedSessionThenClosesEveryConnection) {
  Scenario scenario = test_scenario(R"({
    "managedAccounts": ["DU1"], "notices": [],
    "orders": [{"orderId": 5, "clientId": 3, "totalQuantity": "10", "account": "DU1",
                "contract": {"symbol": "AAPL"}}],
    "onSignal": [
      {"order": {"orderId": 5, "status": "Filled", "filled": "10", "remaining": "0"}},
      {"notice": {"code": 2103, "text": "broken"}}
    ]})");
  FakeScheduler scheduler;
  RequestLog log;
  Broker broker(std::move(scenario), scheduler, log);
  std::map<int, FakeLink> links;
  for (int client : {3, 4}) {  // owner, bystander
    broker.connected(static_cast<ConnectionId>(client), links[client]);
    broker.received(static_cast<ConnectionId>(client), hello("v100..176") + start_api(client));
    links[client].take_frames();
  }
  // A connection that never sent a hello and start-API. It must get nothing from the signal, but
  // close_all still closes it.
  FakeLink& not_started = links[0];
  broker.connected(9, not_started);

  // The entries are sent at once, without advancing the scheduler. The owner gets an open order,
  // the Filled status and the notice; the bystander gets the notice only.
  broker.play_on_signal();
  const Fields notice{"4", "2", "-1", "2103", "broken", ""};
  const std::vector<Fields> owner = links[3].take_fields();
  ASSERT_EQ(owner.size(), 3U);
  EXPECT_EQ(owner[0][0], "5");
  EXPECT_EQ(owner[1][2], "Filled");
  EXPECT_EQ(owner[2], notice);
  EXPECT_EQ(links[4].take_fields(), std::vector<Fields>{notice});
  EXPECT_TRUE(not_started.sent.empty());
  // Playing the entry also updates the broker's order, not just what it sent.
  EXPECT_EQ(broker.orders().at(0).status, "Filled");

  broker.close_all();
  for (const auto& [client, link] : links) {
    EXPECT_TRUE(link.closed) << client;
  }
}

TEST(ParseScenario, ReportsWhereAMistakeIs) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // Each case is invalid for one reason, and the error names the path to the bad member in the
  // JSON: a missing contract, an unknown or misspelled member, a wrong type, a value out of range,
  // an order id no order has, or text that is not JSON.
  const Case cases[] = {
      {R"({"managedAccounts": ["DU1"], "orders": [{"orderId": 1}]})",
       "scenario.orders[0]: an order needs a contract"},
      {R"({"managedAccounts": ["DU1"], "positons": []})", "scenario.positons: unknown member"},
      {R"({"managedAccounts": "DU1"})", "scenario.managedAccounts: expected a list of strings"},
      {R"({})", "scenario: managedAccounts is required"},
      {R"({"managedAccounts": [], "pnl": {"intervalMs": -1}})",
       "scenario.pnl.intervalMs: must not be negative"},
      {R"({"managedAccounts": [], "schedule": [{"afterMs": 1, "order": {"orderId": 9, "status": "Filled"}}]})",
       "scenario.schedule[0].order.orderId: no order of the scenario has this id"},
      {R"({"managedAccounts": [], "onSignal": [{"afterMs": 1, "notice": {"code": 1}}]})",
       "scenario.onSignal[0].afterMs: unknown member"},
      {R"({"managedAccounts": [], "onSignal": [{"order": {"orderId": 9, "status": "Filled"}}]})",
       "scenario.onSignal[0].order.orderId: no order of the scenario has this id"},
      {R"({"managedAccounts": [], "onSignal": [{}]})",
       "scenario.onSignal[0]: give exactly one of order, position, accountValue, notice"},
      {R"({"managedAccounts": [], "serverVersion": 150})",
       "scenario.serverVersion: must be from 151 to 176"},
      {R"({"managedAccounts": [], "serverVersion": 177})",
       "scenario.serverVersion: must be from 151 to 176"},
      {R"({"managedAccounts": [], "handshake": "refuse"})",
       R"(scenario.handshake: expected "closeAfterHello")"},
      {R"({"managedAccounts": [], "marketData": {"AAPL": {"notSubscribedCode": 200}}})",
       "scenario.marketData.AAPL.notSubscribedCode: expected 354 or 10089"},
      {R"({"managedAccounts": [], "marketData": {"AAPL": {"ask": "1", "sizes": 1}}})",
       "scenario.marketData.AAPL.sizes: unknown member"},
      {R"({"managedAccounts": [], "placeOrder": {"reject": {"symbols": "AAPL"}}})",
       "scenario.placeOrder.reject.symbols: expected a list of strings"},
      {R"({"managedAccounts": [], "silent": ["reqPositons"]})",
       "scenario.silent[0]: not a request the simulator reads"},
      {"{", "the scenario is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::expected<Scenario, std::string> scenario = parse_scenario(c.json);
    ASSERT_FALSE(scenario);
    EXPECT_EQ(scenario.error(), c.error);
  }
}

TEST(ParseScenario, TakesNumbersAsWireTextAndFillsDefaults) {
  const Scenario s = test_scenario(R"({
    "managedAccounts": ["DU1"],
    "positions": [{"account": "DU1", "position": 10, "avgCost": 150.25,
                   "contract": {"symbol": "AAPL"}}],
    "orders": [{"orderId": 1, "totalQuantity": "3", "account": "DU1",
                "contract": {"symbol": "AAPL"}}]})");
  ASSERT_EQ(s.positions.size(), 1U);
  // Numbers given as JSON numbers are stored as the wire text the scenario will send.
  EXPECT_EQ(s.positions[0].position, "10");
  EXPECT_EQ(s.positions[0].avg_cost, "150.25");
  // Defaults differ by place: a position's contract gets strike "0.0", an order's contract gets
  // "0" and right "?". localSymbol defaults to the symbol, and remaining defaults to the total
  // quantity.
  EXPECT_EQ(s.positions[0].contract.strike, "0.0");
  EXPECT_EQ(s.positions[0].contract.local_symbol, "AAPL");
  ASSERT_EQ(s.orders.size(), 1U);
  EXPECT_EQ(s.orders[0].contract.strike, "0");
  EXPECT_EQ(s.orders[0].contract.right, "?");
  EXPECT_EQ(s.orders[0].remaining, "3");
  // With no notices given, the default list has three entries, the three that
  // SessionStartIsByteForByteTws expects.
  EXPECT_EQ(s.notices.size(), 3U);
}

TEST(ParseScenario, ShippedScenariosLoad) {
  // The scenario files in QUORVEX_TWS_SIM_SCENARIOS must each parse without error.
  for (const char* name : {"interop.json", "demo.json"}) {
    SCOPED_TRACE(name);
    const std::expected<Scenario, std::string> scenario =
        load_scenario(std::string(QUORVEX_TWS_SIM_SCENARIOS) + "/" + name);
    EXPECT_TRUE(scenario) << scenario.error();
  }
}

TEST(LogLine, RecordsFieldsAndBytes) {
  LogEntry entry;
  entry.connection = 3;
  entry.client_id = 1;
  entry.kind = "message";
  entry.name = "reqIds";
  entry.fields = Fields{"8", "1", "1"};
  entry.raw = vector_bytes("req_ids");
  // A log line holds the time in ms, the connection, the client id, the kind, the message id taken
  // from the first field, the name, the fields as JSON strings and the raw bytes as hex.
  EXPECT_EQ(log_line(entry, std::chrono::milliseconds(12)),
            R"({"t":12,"conn":3,"clientId":1,"kind":"message","msgId":8,"name":"reqIds",)"
            R"("fields":["8","1","1"],"hex":"00000006380031003100"})");
  entry.fields = Fields{"3", std::string("\xff\xfe", 2)};
  entry.name = "placeOrder";
  entry.raw = "x";
  entry.error = "bad";
  EXPECT_EQ(log_line(entry, std::chrono::milliseconds(0)),
            R"({"t":0,"conn":3,"clientId":1,"kind":"message","msgId":3,"name":"placeOrder",)"
            R"("fields":["3","\ufffd\ufffd"],"hex":"78","error":"bad"})");
}

TEST(LogLine, NamesTheSignalHandled) {
  // A signal line holds only the time, the kind and the signal's name.
  EXPECT_EQ(signal_log_line("USR2", std::chrono::milliseconds(7)),
            R"({"t":7,"kind":"signal","signal":"USR2"})");
}

}  // namespace
}  // namespace quorvex::twssim

/*
 * Tests the TWS message codec against the shared byte vectors: encoders must reproduce each
 * outgoing vector byte for byte, and decoders must turn each incoming vector into the expected
 * variant alternative. The helpers split a payload into fields and write fields back into a
 * payload. Cases use them to edit a vector's fields, drop or add some, and decode the result,
 * which probes version gating, value-dependent groups, malformed input and the bounds on repeated
 * groups. Server version 176 is the default; other versions are passed explicitly where a field's
 * presence depends on them. Encoded frames carry a four-byte prefix, which the tests strip with
 * substr(4) before splitting fields.
 */
#include "tws/messages.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "vectors.hpp"

namespace {

using tws_test::Direction;
using tws_test::k_vectors;
using tws_test::vector_bytes;
using tws_test::vector_payload;

// Decodes the named vector's payload and returns alternative T. On a decode error, or when a
// different alternative comes back, it records a non-fatal failure and returns a value-initialised
// T instead of letting std::get throw, so the caller's field checks still run and fail visibly.
template <typename T>
T decode_as(std::string_view vector_name, int server_version = 176) {
  auto decoded = tws::decode_message(vector_payload(vector_name), server_version);
  if (!decoded) {
    ADD_FAILURE() << vector_name << ": " << decoded.error().text;
    return T{};
  }
  if (!std::holds_alternative<T>(*decoded)) {
    // index() names the alternative only by its position in the variant, which is enough to find
    // which message type the decoder picked.
    ADD_FAILURE() << vector_name << ": decoded as alternative " << decoded->index();
    return T{};
  }
  return std::get<T>(*decoded);
}

// Copies each split field into its own string so the result outlives the payload. A split error
// yields an empty vector, so the callers' size checks fail rather than the test aborting.
std::vector<std::string> fields_of(const std::string& payload) {
  auto fields = tws::wire::split_fields(payload);
  return fields ? std::vector<std::string>(fields->begin(), fields->end())
                : std::vector<std::string>{};
}

// Writes each field back with add_raw and returns the payload. This pairs with fields_of, so a
// test can split a vector, edit, insert or drop fields, and decode the result again.
std::string payload_of(const std::vector<std::string>& fields) {
  tws::wire::FieldWriter w;
  for (const std::string& f : fields) {
    w.add_raw(f);
  }
  return w.payload();
}

// Checks the vector table against itself: each hex text unpacks to its stated byte count. Every
// vector with a nonzero field count must frame as one whole frame whose length plus the four-byte
// prefix is the total, and whose payload splits into the stated number of fields.
TEST(TwsVectors, HaveTheirStatedLengthsAndFieldCounts) {
  for (const auto& v : k_vectors) {
    SCOPED_TRACE(v.name);
    const std::string bytes = tws_test::unhex(v.text);
    ASSERT_EQ(bytes.size(), v.bytes);
    if (v.fields == 0) {
      continue;  // the hello
    }
    tws::wire::FrameBuffer buffer;
    buffer.append(bytes);
    // The buffer holds exactly one vector, so the first next() must already report a complete
    // frame rather than asking for more bytes.
    auto frame = buffer.next();
    ASSERT_EQ(frame.status, tws::wire::FrameBuffer::Status::Frame);
    EXPECT_EQ(frame.length + 4, v.bytes);
    EXPECT_EQ(fields_of(std::string(frame.payload)).size(), v.fields);
  }
}

// The first loop requires each encoder call to match its vector exactly. The second loop requires
// every outgoing vector in the table to have a case here, so a new outgoing vector without an
// encoder case fails this test.
TEST(TwsEncode, WritesEveryOutgoingVectorExactly) {
  tws::NewOrder mkt = tws::market_order("BUY", 10);
  mkt.account = "DU1234567";
  tws::NewOrder lmt = tws::limit_order("SELL", 5, 187.25);
  lmt.tif = "GTC";
  lmt.account = "DU1234567";
  tws::Contract by_con_id;
  by_con_id.con_id = 265598;
  by_con_id.exchange = "SMART";

  // Unwraps a Result to its bytes, or to an "error: " text that cannot equal a vector. An encoder
  // error therefore shows up as a byte mismatch with the error text in the failure output.
  auto ok = [](tws::Result<std::string> r) { return r ? *r : "error: " + r.error().text; };
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  const Case cases[] = {
      {"handshake", tws::wire::hello()},
      {"start_api", tws::encode::start_api(1)},
      {"req_managed_accts", tws::encode::req_managed_accounts()},
      {"req_account_summary", ok(tws::encode::req_account_summary(
                                  9001, "All", "NetLiquidation,TotalCashValue,BuyingPower"))},
      {"req_account_summary_ledger",
       ok(tws::encode::req_account_summary(9002, "All", "$LEDGER:ALL"))},
      {"cancel_account_summary", tws::encode::cancel_account_summary(9001)},
      {"req_positions", tws::encode::req_positions()},
      {"cancel_positions", tws::encode::cancel_positions()},
      {"req_all_open_orders", tws::encode::req_all_open_orders()},
      {"req_ids", tws::encode::req_ids(1)},
      {"req_pnl", ok(tws::encode::req_pnl(9003, "DU1234567", ""))},
      {"cancel_pnl", tws::encode::cancel_pnl(9003)},
      {"req_current_time", tws::encode::req_current_time()},
      {"place_order_mkt", ok(tws::encode::place_order(176, 42, tws::stock_contract("AAPL"), mkt))},
      {"place_order_lmt", ok(tws::encode::place_order(176, 43, tws::stock_contract("AAPL"), lmt))},
      {"cancel_order", ok(tws::encode::cancel_order(176, 42, ""))},
      {"cancel_order_manual_time", ok(tws::encode::cancel_order(176, 42, "20240115-15:30:00"))},
      {"req_matching_symbols", ok(tws::encode::req_matching_symbols(9004, "AAPL"))},
      {"req_contract_details",
       ok(tws::encode::req_contract_details(176, 9005, tws::stock_contract("AAPL")))},
      {"req_contract_details_conid", ok(tws::encode::req_contract_details(176, 9006, by_con_id))},
      {"req_mkt_data",
       ok(tws::encode::req_mkt_data(9010, tws::stock_contract("AAPL"), "", false, false))},
      {"req_mkt_data_snapshot",
       ok(tws::encode::req_mkt_data(9011, tws::stock_contract("AAPL"), "", true, false))},
      {"cancel_mkt_data", tws::encode::cancel_mkt_data(9010)},
      {"req_market_data_type", ok(tws::encode::req_market_data_type(3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, vector_bytes(c.name));
  }
  for (const auto& v : k_vectors) {
    if (v.direction == Direction::Out) {
      EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                              [&](const Case& c) { return c.name == v.name; }))
          << v.name << " has no encoder case";
    }
  }
}

// The comment above gives the version each place_order field starts at. Traced through the cases:
// 151 and 157 both give 110, and 158 adds duration for 111. 160 adds postToAts for 112. 165 has
// autoCancelParent for 113. 168 has advancedErrorOverride for 114. 169 adds manualOrderTime for
// 115, and 176 adds nothing further.
TEST(TwsEncode, GatesFieldsOnTheServerVersion) {
  const tws::NewOrder order = tws::market_order("BUY", 10);
  struct Case {
    int server_version;
    std::size_t fields;
  };
  // usePriceMgmtAlgo from 151, duration 158, postToAts 160, autoCancelParent 162,
  // advancedErrorOverride 166, manualOrderTime 169.
  const Case cases[] = {{151, 110}, {157, 110}, {158, 111}, {160, 112},
                        {165, 113}, {168, 114}, {169, 115}, {176, 115}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_version);
    auto frame = tws::encode::place_order(c.server_version, 1, tws::stock_contract("AAPL"), order);
    ASSERT_TRUE(frame);
    EXPECT_EQ(fields_of(frame->substr(4)).size(), c.fields);
  }

  // Below 169, cancel_order sends only three fields. A non-empty manual order time cannot be
  // expressed there, so it is refused with Unsupported rather than silently dropped.
  auto old_cancel = tws::encode::cancel_order(168, 42, "");
  ASSERT_TRUE(old_cancel);
  EXPECT_EQ(fields_of(old_cancel->substr(4)).size(), 3u);
  auto old_manual = tws::encode::cancel_order(168, 42, "20240115-15:30:00");
  ASSERT_FALSE(old_manual);
  EXPECT_EQ(old_manual.error().code, tws::ErrorCode::Unsupported);

  // At 175, a contract-details request for a plain stock has 18 fields. A contract carrying an
  // issuer id is refused with Unsupported at that version.
  auto old_details = tws::encode::req_contract_details(175, 1, tws::stock_contract("AAPL"));
  ASSERT_TRUE(old_details);
  EXPECT_EQ(fields_of(old_details->substr(4)).size(), 18u);
  tws::Contract bond = tws::stock_contract("AAPL");
  bond.issuer_id = "e1234567";
  EXPECT_EQ(tws::encode::req_contract_details(175, 1, bond).error().code,
            tws::ErrorCode::Unsupported);
}

// Counts are against the 115 fields of a plain order at 176. PEG BENCH adds five benchmark fields
// (120). PEG BEST and PEG MID each add two (117). A limit order routed to IBKRATS adds minTradeQty
// (116).
TEST(TwsEncode, AddsTheFieldsOrderTypesAndVenuesCallFor) {
  struct Case {
    std::string order_type;
    std::string exchange;
    std::size_t fields;
  };
  const Case cases[] = {
      {"PEG BENCH", "SMART", 120},  // five benchmark fields
      {"PEG BEST", "SMART", 117},   // compete size and offset; no mid offsets while unset
      {"PEG MID", "SMART", 117},    // the two mid offsets
      {"LMT", "IBKRATS", 116},      // minTradeQty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order_type + " " + c.exchange);
    tws::Contract contract = tws::stock_contract("AAPL");
    contract.exchange = c.exchange;
    tws::NewOrder order = tws::limit_order("BUY", 1, 10);
    order.order_type = c.order_type;
    auto frame = tws::encode::place_order(176, 1, contract, order);
    ASSERT_TRUE(frame);
    EXPECT_EQ(fields_of(frame->substr(4)).size(), c.fields);
  }
}

// Encoders validate before writing anything. A control byte in a symbol and non-ASCII UTF-8 in a
// matching-symbols pattern give InvalidString. A BAG contract is Unsupported for both orders and
// market data. Non-numeric values and market data types 0, 5 and -1 give InvalidArgument, while
// type 3 encodes in the vectors test above.
TEST(TwsEncode, RefusesWhatTwsWouldRefuse) {
  tws::NewOrder order = tws::market_order("BUY", 10);
  tws::Contract odd = tws::stock_contract("AAPL\x01");
  EXPECT_EQ(tws::encode::place_order(176, 1, odd, order).error().code,
            tws::ErrorCode::InvalidString);
  EXPECT_EQ(tws::encode::req_matching_symbols(1, "caf\xc3\xa9").error().code,
            tws::ErrorCode::InvalidString);
  // The error text carries a fixed phrase, so callers can show the same wording TWS itself reports
  // for such strings.
  EXPECT_NE(tws::encode::req_matching_symbols(1, "caf\xc3\xa9")
                .error()
                .text.find("Invalid symbol in string"),
            std::string::npos);

  tws::Contract bag = tws::stock_contract("AAPL");
  bag.sec_type = "BAG";
  EXPECT_EQ(tws::encode::place_order(176, 1, bag, order).error().code, tws::ErrorCode::Unsupported);
  // The quantity is made NaN and a plain contract is used, so the quantity is the only thing being
  // refused.
  order.total_quantity = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(tws::encode::place_order(176, 1, tws::stock_contract("AAPL"), order).error().code,
            tws::ErrorCode::InvalidArgument);

  EXPECT_EQ(tws::encode::req_mkt_data(1, bag, "", false, false).error().code,
            tws::ErrorCode::Unsupported);
  EXPECT_EQ(tws::encode::req_mkt_data(1, odd, "", false, false).error().code,
            tws::ErrorCode::InvalidString);
  for (const int type : {0, 5, -1}) {
    EXPECT_EQ(tws::encode::req_market_data_type(type).error().code, tws::ErrorCode::InvalidArgument)
        << type;
  }
}

// A delta neutral contract on market data makes 23 fields. The last eight fields are: the flag 1
// announcing the delta neutral contract, its con id, delta and price (printed as 0.5 and 187.25),
// the generic tick list, the two boolean arguments as 0 and 1 in argument order, and a trailing
// empty field.
TEST(TwsEncode, SendsADeltaNeutralContractWithMarketData) {
  tws::Contract contract = tws::stock_contract("AAPL");
  contract.delta_neutral_contract = tws::DeltaNeutralContract{265598, 0.5, 187.25};
  const auto frame = tws::encode::req_mkt_data(7, contract, "233,236", false, true);
  ASSERT_TRUE(frame);
  const std::vector<std::string> fields = fields_of(frame->substr(4));
  ASSERT_EQ(fields.size(), 23u);
  const std::vector<std::string> tail(fields.end() - 8, fields.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"1", "265598", "0.5", "187.25", "233,236", "0", "1", ""}));
}

// Connection-level notices carry id -1, while order errors carry the order id. Only err_201_json
// carries the advanced-reject JSON. err_unicode shows that at 176 an escape in the text comes back
// as UTF-8 bytes.
TEST(TwsDecode, ReadsErrorsAndNotices) {
  struct Case {
    std::string_view vector;
    int id;
    int code;
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"err_2104", -1, 2104, "Market data farm connection is OK:usfarm", ""},
      {"err_2106", -1, 2106, "HMDS data farm connection is OK:ushmds", ""},
      {"err_2158", -1, 2158, "Sec-def data farm connection is OK:secdefnj", ""},
      {"err_326", -1, 326,
       "Unable to connect as the client id is already in use. Retry with a unique client id.", ""},
      {"err_202", 42, 202, "Order Canceled - reason:", ""},
      {"err_10147", 43, 10147, "OrderId 43 that needs to be cancelled is not found.", ""},
      {"err_10148", 42, 10148,
       "OrderId 42 that needs to be cancelled cannot be cancelled, state: Cancelled.", ""},
      {"err_201_json", 44, 201, "Order rejected - reason:EXAMPLE", "{\"example\":\"opaque text\"}"},
      {"err_unicode", 45, 201, "Order rejected - reason:Ordre refus\xc3\xa9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vector);
    const auto n = decode_as<tws::Notice>(c.vector);
    EXPECT_EQ(n.id, c.id);
    EXPECT_EQ(n.code, c.code);
    EXPECT_EQ(n.text, c.text);
    EXPECT_EQ(n.advanced_order_reject_json, c.json);
  }
  // 2104 counts as a warning, while the order-cancel code 202 does not.
  EXPECT_TRUE(tws::is_warning_code(2104));
  EXPECT_FALSE(tws::is_warning_code(202));
}

TEST(TwsDecode, ReadsSessionAndAccountMessages) {
  EXPECT_EQ(decode_as<tws::ManagedAccounts>("managed_accounts").accounts,
            std::vector<std::string>{"DU1234567"});
  EXPECT_EQ(decode_as<tws::NextValidId>("next_valid_id").order_id, 1);
  EXPECT_EQ(decode_as<tws::CurrentTime>("current_time").time, 1705329000);

  // AccountSummary values stay as strings, including the currency. The aggregate order is request
  // id, account, tag, value, currency.
  EXPECT_EQ(decode_as<tws::AccountSummary>("account_summary"),
            (tws::AccountSummary{9001, "DU1234567", "NetLiquidation", "100000.00", "USD"}));
  EXPECT_EQ(decode_as<tws::AccountSummary>("account_summary_ledger"),
            (tws::AccountSummary{9002, "DU1234567", "CashBalance", "2500.50", "EUR"}));
  EXPECT_EQ(decode_as<tws::AccountSummaryEnd>("account_summary_end").req_id, 9001);

  const auto p = decode_as<tws::Position>("position");
  EXPECT_EQ(p.account, "DU1234567");
  EXPECT_EQ(p.contract.con_id, 265598);
  EXPECT_EQ(p.contract.symbol, "AAPL");
  EXPECT_EQ(p.contract.sec_type, "STK");
  EXPECT_EQ(p.contract.exchange, "NASDAQ");
  EXPECT_EQ(p.contract.currency, "USD");
  EXPECT_EQ(p.contract.local_symbol, "AAPL");
  EXPECT_EQ(p.contract.trading_class, "NMS");
  // Quantities keep their wire text, so "10" is compared as text, while avg_cost is parsed to a
  // double.
  EXPECT_EQ(p.position.text, "10");
  EXPECT_EQ(p.avg_cost, 150.25);
  (void)decode_as<tws::PositionEnd>("position_end");

  const auto pnl = decode_as<tws::Pnl>("pnl");
  EXPECT_EQ(pnl.req_id, 9003);
  EXPECT_EQ(pnl.daily_pnl, -125.5);
  EXPECT_EQ(pnl.unrealized_pnl, 312.75);
  // The realized value 0.0 here is a real zero and must not be confused with unset.
  EXPECT_EQ(pnl.realized_pnl, 0.0);
  // TWS's unset value in each of the three.
  auto unset = tws::decode_message(payload_of({"94", "9003", "1.7976931348623157E308",
                                               "1.7976931348623157E308", "1.7976931348623157E308"}),
                                   176);
  ASSERT_TRUE(unset) << unset.error().text;
  // Each unset value becomes nullopt, so a caller can tell "no value" apart from the 0.0 decoded
  // from the vector above.
  EXPECT_EQ(std::get<tws::Pnl>(*unset), (tws::Pnl{9003, std::nullopt, std::nullopt, std::nullopt}));
}

// The market order vector has delta-neutral order type "None", and decoding must run past that
// branch to the order state at the end. Unset integers and doubles such as display size,
// commission, trigger price and duration become nullopt. The margin fields of the state are kept
// as text, so init_margin_before still holds the unset marker verbatim.
TEST(TwsDecode, ReadsOpenOrdersThroughTheDeltaNeutralBranch) {
  const auto mkt = decode_as<tws::OpenOrder>("open_order");
  EXPECT_EQ(mkt.order_id, 42);
  EXPECT_EQ(mkt.contract.con_id, 265598);
  EXPECT_EQ(mkt.contract.symbol, "AAPL");
  EXPECT_EQ(mkt.contract.right, "?");
  EXPECT_EQ(mkt.contract.exchange, "SMART");
  EXPECT_EQ(mkt.contract.trading_class, "NMS");
  EXPECT_EQ(mkt.order.action, "BUY");
  EXPECT_EQ(mkt.order.total_quantity.text, "10");
  EXPECT_EQ(mkt.order.order_type, "MKT");
  EXPECT_EQ(mkt.order.lmt_price, 0.0);
  EXPECT_EQ(mkt.order.tif, "DAY");
  EXPECT_EQ(mkt.order.account, "DU1234567");
  EXPECT_EQ(mkt.order.client_id, 1);
  EXPECT_EQ(mkt.order.perm_id, 1376327563);
  EXPECT_EQ(mkt.order.exempt_code, -1);
  EXPECT_EQ(mkt.order.display_size, std::nullopt);  // 2147483647 is TWS's "unset"
  EXPECT_EQ(mkt.order.oca_type, 3);
  EXPECT_EQ(mkt.order.delta_neutral_order_type, "None");
  EXPECT_EQ(mkt.order.delta_neutral_open_close, "?");
  EXPECT_EQ(mkt.order.clearing_intent, "IB");
  EXPECT_EQ(mkt.state.status, "PreSubmitted");
  EXPECT_EQ(mkt.state.init_margin_before, "1.7976931348623157E308");
  EXPECT_EQ(mkt.state.commission, std::nullopt);
  EXPECT_EQ(mkt.order.adjusted_order_type, "None");
  EXPECT_EQ(mkt.order.trigger_price, std::nullopt);
  EXPECT_EQ(mkt.order.cash_qty, 0.0);
  EXPECT_TRUE(mkt.order.dont_use_auto_price_for_hedge);
  EXPECT_EQ(mkt.order.use_price_mgmt_algo, 0);
  EXPECT_EQ(mkt.order.duration, std::nullopt);

  // The limit order vector has an empty delta-neutral order type. The decoder must still line up
  // every later field, down to the state and the hedge flag.
  const auto lmt = decode_as<tws::OpenOrder>("open_order_lmt_no_dn");
  EXPECT_EQ(lmt.order_id, 43);
  EXPECT_EQ(lmt.order.action, "SELL");
  EXPECT_EQ(lmt.order.total_quantity.text, "5");
  EXPECT_EQ(lmt.order.lmt_price, 187.25);
  EXPECT_EQ(lmt.order.tif, "GTC");
  EXPECT_EQ(lmt.order.delta_neutral_order_type, "");
  EXPECT_EQ(lmt.state.status, "PreSubmitted");
  EXPECT_TRUE(lmt.order.dont_use_auto_price_for_hedge);
}

// The open_order vector with value-dependent groups switched on, numbered as its fields are.
std::string open_order_with_every_group() {
  // Starts from the plain open_order vector, whose groups are all switched off, and switches each
  // group on by editing its controlling field.
  std::vector<std::string> f = fields_of(vector_payload("open_order"));
  // Field numbers are 1-based: field N sits at index N-1. The value replaces the controlling count
  // or switch, and the group's fields are inserted right after it. For example, set_and_insert(81,
  // "1", {"1.5"}) makes field 81 a count of one and puts the leg price 1.5 at field 82, shifting
  // every later field by one.
  auto set_and_insert = [&](std::size_t field, std::string value, std::vector<std::string> more) {
    f[field - 1] = std::move(value);
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(field), more.begin(), more.end());
  };
  // From the last field to the first, so that earlier numbers stay valid.
  set_and_insert(112, "2",
                 {"1", "a", "1", "187.5", "265598", "SMART", "2",      // price condition
                  "3", "o", "0", "20240115 09:30:00",                  // time condition
                  "1", "0"});                                          // ignoreRth, cancelOrder
  // The five benchmark fields are only read because field 16, the order type, becomes PEG BENCH
  // below. The test checks ISLAND as the reference exchange.
  set_and_insert(111, "0", {"756733", "1", "0.5", "0.25", "ISLAND"});  // PEG BENCH details
  // An algo strategy with a parameter count of one, followed by a single tag/value pair.
  set_and_insert(92, "Adaptive", {"1", "adaptivePriority", "Normal"});
  // A delta neutral contract switched on: con id 756733, delta 0.5 and price 187.0, which the test
  // reads back through delta_neutral_contract.
  set_and_insert(91, "1", {"756733", "0.5", "187.0"});
  // Hedge type D brings one hedge parameter, 0.5, which the decoder keeps as text.
  set_and_insert(86, "D", {"0.5"});
  // A nonzero scale price increment of 0.05 switches on the seven further scale fields. The test
  // checks the 60, the auto-reset flag and the empty field read back as nullopt.
  set_and_insert(85, "0.05", {"0.01", "60", "0.1", "1", "100", "", "0"});
  // A smart combo routing parameter count of one, with the pair NonGuaranteed=1.
  set_and_insert(82, "1", {"NonGuaranteed", "1"});
  // A combo leg price count of one, with a single price of 1.5.
  set_and_insert(81, "1", {"1.5"});
  // One combo leg with its eight fields, ending with exempt code -1, which the test reads back
  // along with the BUY action.
  set_and_insert(80, "1", {"265598", "1", "BUY", "SMART", "0", "0", "", "-1"});
  // Field 16 comes before every insertion point, so its index is unchanged and it can be set after
  // the inserts.
  f[16 - 1] = "PEG BENCH";
  return payload_of(f);
}

// Decodes the payload with every group switched on and checks one or more values from each group.
// This shows each count or switch consumed exactly its own fields, and that the state fields at
// the end still line up.
TEST(TwsDecode, FollowsEveryValueDependentGroupOfAnOpenOrder) {
  auto decoded = tws::decode_message(open_order_with_every_group(), 176);
  ASSERT_TRUE(decoded) << decoded.error().text;
  const auto& m = std::get<tws::OpenOrder>(*decoded);
  const tws::Order& o = m.order;
  ASSERT_EQ(m.contract.combo_legs.size(), 1u);
  EXPECT_EQ(m.contract.combo_legs[0].action, "BUY");
  EXPECT_EQ(m.contract.combo_legs[0].exempt_code, -1);
  EXPECT_EQ(o.order_combo_leg_prices, (std::vector<std::optional<double>>{1.5}));
  EXPECT_EQ(o.smart_combo_routing_params, (std::vector<tws::TagValue>{{"NonGuaranteed", "1"}}));
  EXPECT_EQ(o.scale_price_increment, 0.05);
  EXPECT_EQ(o.scale_price_adjust_interval, 60);
  EXPECT_TRUE(o.scale_auto_reset);
  EXPECT_EQ(o.scale_init_fill_qty, std::nullopt);
  EXPECT_EQ(o.hedge_param, "0.5");
  ASSERT_TRUE(m.contract.delta_neutral_contract);
  EXPECT_EQ(m.contract.delta_neutral_contract->con_id, 756733);
  EXPECT_EQ(o.algo_params, (std::vector<tws::TagValue>{{"adaptivePriority", "Normal"}}));
  EXPECT_EQ(o.order_type, "PEG BENCH");
  EXPECT_EQ(o.reference_exchange_id, "ISLAND");
  // The time condition's conjunction field "o" reads as conjunction_and false, while the price
  // condition used "a".
  ASSERT_EQ(o.conditions.size(), 2u);
  EXPECT_EQ(o.conditions[0].type, 1);
  EXPECT_EQ(o.conditions[0].value, "187.5");
  EXPECT_EQ(o.conditions[0].trigger_method, 2);
  EXPECT_FALSE(o.conditions[1].conjunction_and);
  EXPECT_EQ(o.conditions[1].value, "20240115 09:30:00");
  EXPECT_TRUE(o.conditions_ignore_rth);
  EXPECT_EQ(m.state.status, "PreSubmitted");
  EXPECT_EQ(o.adjusted_order_type, "None");
}

// Order status quantities are kept as text. The execution time keeps its two spaces verbatim, an
// unset ev multiplier becomes nullopt, and an execution with request id -1 is not tied to a
// request.
TEST(TwsDecode, ReadsOrderStatusExecutionsAndBindings) {
  const auto s = decode_as<tws::OrderStatus>("order_status");
  EXPECT_EQ(s.order_id, 42);
  EXPECT_EQ(s.status, "PreSubmitted");
  EXPECT_EQ(s.filled.text, "0");
  EXPECT_EQ(s.remaining.text, "10");
  EXPECT_EQ(s.perm_id, 1376327563);
  EXPECT_EQ(s.client_id, 1);
  EXPECT_EQ(decode_as<tws::OrderStatus>("order_status_cancelled").status, "Cancelled");
  (void)decode_as<tws::OpenOrderEnd>("open_order_end");

  const auto e = decode_as<tws::ExecutionData>("execution_details");
  EXPECT_EQ(e.req_id, -1);
  EXPECT_EQ(e.execution.order_id, 42);
  EXPECT_EQ(e.contract.exchange, "ISLAND");
  EXPECT_EQ(e.execution.exec_id, "0000e0d5.65a4f1b2.01.01");
  EXPECT_EQ(e.execution.time, "20240115  09:31:02");
  EXPECT_EQ(e.execution.side, "BOT");
  EXPECT_EQ(e.execution.shares.text, "10");
  EXPECT_EQ(e.execution.price, 185.12);
  EXPECT_EQ(e.execution.cum_qty.text, "10");
  EXPECT_EQ(e.execution.ev_multiplier, std::nullopt);
  EXPECT_EQ(e.execution.last_liquidity, 2);
  EXPECT_EQ(decode_as<tws::ExecutionDataEnd>("execution_details_end").req_id, 9007);

  const auto c = decode_as<tws::CommissionReport>("commission_report");
  EXPECT_EQ(c.exec_id, "0000e0d5.65a4f1b2.01.01");
  EXPECT_EQ(c.commission, 1.0);
  EXPECT_EQ(c.currency, "USD");
  EXPECT_EQ(c.realized_pnl, std::nullopt);
  EXPECT_EQ(c.yield, std::nullopt);

  // OrderBound compares as three values in aggregate order.
  EXPECT_EQ(decode_as<tws::OrderBound>("order_bound"), (tws::OrderBound{1376327563, 0, 7}));
}

// Each tick type decodes into its own alternative. TickPrice carries request id, tick type, price,
// size text and attribute mask in that order.
TEST(TwsDecode, ReadsMarketData) {
  EXPECT_EQ(decode_as<tws::TickReqParams>("tick_req_params"),
            (tws::TickReqParams{9010, 0.01, "9c0001", 3}));
  EXPECT_EQ(decode_as<tws::MarketDataType>("market_data_type"), (tws::MarketDataType{9010, 1}));
  EXPECT_EQ(decode_as<tws::TickPrice>("tick_price"),
            (tws::TickPrice{9010, tws::tick::k_bid, 189.5, {"100"}, 1}));
  EXPECT_EQ(decode_as<tws::TickSize>("tick_size"),
            (tws::TickSize{9010, tws::tick::k_volume, {"12345"}}));
  EXPECT_EQ(decode_as<tws::TickString>("tick_string"),
            (tws::TickString{9010, tws::tick::k_last_timestamp, "1705329000"}));
  EXPECT_EQ(decode_as<tws::TickGeneric>("tick_generic"),
            (tws::TickGeneric{9010, tws::tick::k_halted, 0}));
  EXPECT_EQ(decode_as<tws::TickSnapshotEnd>("tick_snapshot_end").req_id, 9011);

  // Error 354 (not subscribed) is not a warning, while 10167 (delayed data) is. A caller can
  // therefore keep a subscription alive on the second but not the first.
  const auto not_subscribed = decode_as<tws::Notice>("err_354");
  EXPECT_EQ(not_subscribed.id, 9012);
  EXPECT_EQ(not_subscribed.code, tws::k_code_not_subscribed);
  EXPECT_FALSE(tws::is_warning_code(not_subscribed.code));
  const auto delayed = decode_as<tws::Notice>("err_10167");
  EXPECT_EQ(delayed.id, 9013);
  EXPECT_TRUE(tws::is_warning_code(delayed.code));
}

// Field 2 is the tick price message version, and it decides which fields follow. Version 1 has no
// size, so the size is empty and the mask 0. Version 2 adds the size "300". Version 3 also carries
// the attribute mask. Version 6 with an empty size field decodes to an empty size and mask 6.
TEST(TwsDecode, ReadsTheFieldsATickPriceVersionCarries) {
  struct Case {
    std::vector<std::string> fields;
    tws::TickPrice expected;
  };
  const Case cases[] = {
      {{"1", "1", "5", "4", "10.5"}, {5, tws::tick::k_last, 10.5, {}, 0}},
      {{"1", "2", "5", "4", "10.5", "300"}, {5, tws::tick::k_last, 10.5, {"300"}, 0}},
      {{"1", "3", "5", "66", "-1", "0", "0"}, {5, tws::tick::k_delayed_bid, -1, {"0"}, 0}},
      {{"1", "6", "5", "2", "10.75", "", "6"}, {5, tws::tick::k_ask, 10.75, {}, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields[1]);
    auto decoded = tws::decode_message(payload_of(c.fields), 176);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(std::get<tws::TickPrice>(*decoded), c.expected);
  }
  // Version 3 without its attribute mask is one field short.
  auto short_tick = tws::decode_message(payload_of({"1", "3", "5", "4", "10.5", "300"}), 176);
  ASSERT_FALSE(short_tick);
  // The request id, field 3, was read before the message ran out, so the error still reports 5.
  EXPECT_EQ(short_tick.error().req_id, 5);
}

TEST(TwsDecode, ReadsSymbolSamplesAndContractDetails) {
  const auto s = decode_as<tws::SymbolSamples>("symbol_samples");
  EXPECT_EQ(s.req_id, 9004);
  ASSERT_EQ(s.descriptions.size(), 2u);
  EXPECT_EQ(s.descriptions[0].contract.con_id, 265598);
  EXPECT_EQ(s.descriptions[0].contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(s.descriptions[0].derivative_sec_types,
            (std::vector<std::string>{"CFD", "OPT", "IOPT", "WAR"}));
  EXPECT_EQ(s.descriptions[0].contract.description, "APPLE INC");
  // The second description is a bond without a con id, so -1 comes through unchanged along with
  // its issuer id.
  EXPECT_EQ(s.descriptions[1].contract.con_id, -1);
  EXPECT_EQ(s.descriptions[1].contract.sec_type, "BOND");
  EXPECT_EQ(s.descriptions[1].contract.issuer_id, "e1234567");

  const auto d = decode_as<tws::ContractData>("contract_details");
  EXPECT_EQ(d.req_id, 9005);
  const tws::ContractDetails& cd = d.details;
  EXPECT_EQ(cd.contract.symbol, "AAPL");
  EXPECT_EQ(cd.contract.con_id, 265598);
  EXPECT_EQ(cd.contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(cd.market_name, "NMS");
  EXPECT_EQ(cd.min_tick, 0.01);
  EXPECT_EQ(cd.contract.multiplier, "");
  EXPECT_EQ(cd.long_name, "APPLE INC");
  EXPECT_EQ(cd.time_zone_id, "US/Eastern");
  EXPECT_EQ(cd.trading_hours,
            "20240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0400-20240116:2000");
  // The security id list decodes as tag/value pairs, and the size fields keep their text.
  EXPECT_EQ(cd.sec_id_list, (std::vector<tws::TagValue>{{"ISIN", "US0378331005"}}));
  EXPECT_EQ(cd.agg_group, 1);
  EXPECT_EQ(cd.market_rule_ids, "26,26,26,26,26,26,26");
  EXPECT_EQ(cd.stock_type, "COMMON");
  EXPECT_EQ(cd.min_size.text, "0.0001");
  EXPECT_EQ(cd.suggested_size_increment.text, "100");
  EXPECT_EQ(decode_as<tws::ContractDataEnd>("contract_details_end").req_id, 9005);
}

TEST(TwsDecode, DecodesEveryIncomingVector) {
  for (const auto& v : k_vectors) {
    if (v.direction != Direction::In || v.name == "server_version_reply") {
      continue;  // the version reply is read by the handshake, before message ids exist
    }
    SCOPED_TRACE(v.name);
    auto decoded = tws::decode_message(vector_payload(v.name), 176);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_FALSE(std::holds_alternative<tws::UnknownMessage>(*decoded));
  }
}

// The same vectors are cut or edited to match older server versions. Each cut must decode at its
// own version, and a message with one field too many must fail.
TEST(TwsDecode, GatesFieldsOnTheServerVersion) {
  const std::vector<std::string> err = fields_of(vector_payload("err_201_json"));
  // err_201_json without its final field, the reject JSON, which the decoder does not expect at
  // 165.
  const std::vector<std::string> err_165(err.begin(), err.end() - 1);
  auto old_error = tws::decode_message(payload_of(err_165), 165);
  ASSERT_TRUE(old_error) << old_error.error().text;
  EXPECT_EQ(std::get<tws::Notice>(*old_error).code, 201);
  EXPECT_FALSE(tws::decode_message(payload_of(err), 165));  // one field too many there

  // Escapes stay as they are below 153.
  auto raw = tws::decode_message(payload_of(err_165), 152);
  ASSERT_TRUE(raw);
  auto escaped = fields_of(vector_payload("err_unicode"));
  escaped.pop_back();
  auto unescaped_old = tws::decode_message(payload_of(escaped), 152);
  ASSERT_TRUE(unescaped_old);
  EXPECT_EQ(std::get<tws::Notice>(*unescaped_old).text,
            "Order rejected - reason:Ordre refus\\u00e9");

  // Symbol samples carry description and issuer id from 176.
  std::vector<std::string> samples = fields_of(vector_payload("symbol_samples"));
  // Removes two fields from each of the two descriptions. The later range is erased first so the
  // earlier indexes are not shifted.
  samples.erase(samples.begin() + 21, samples.begin() + 23);
  samples.erase(samples.begin() + 13, samples.begin() + 15);
  auto old_samples = tws::decode_message(payload_of(samples), 175);
  ASSERT_TRUE(old_samples) << old_samples.error().text;
  EXPECT_EQ(std::get<tws::SymbolSamples>(*old_samples).descriptions.size(), 2u);

  // Open orders: the five PEG BEST/MID fields from 170, autoCancelParent 162, postToAts 160,
  // duration 158.
  const std::vector<std::string> oo = fields_of(vector_payload("open_order"));
  struct OpenOrderCase {
    int server_version;
    std::size_t dropped;
  };
  // The gated fields sit at the end of the vector, so cutting the tail is enough. 170 keeps all
  // fields, and 169 and 162 drop the five PEG fields. 161 and 160 also drop autoCancelParent (6).
  // 159 and 158 also drop postToAts (7). 151 also drops duration (8).
  const OpenOrderCase oo_cases[] = {{170, 0}, {169, 5}, {162, 5}, {161, 6},
                                    {160, 6}, {159, 7}, {158, 7}, {151, 8}};
  for (const auto& c : oo_cases) {
    SCOPED_TRACE(c.server_version);
    std::vector<std::string> f(oo.begin(), oo.end() - static_cast<std::ptrdiff_t>(c.dropped));
    auto decoded = tws::decode_message(payload_of(f), c.server_version);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(std::get<tws::OpenOrder>(*decoded).state.status, "PreSubmitted");
  }

  // Contract data: below 164 a message version and mdSizeMultiplier, at 163 sizeMinTick, no
  // size rules; stockType from 152.
  const std::vector<std::string> cd = fields_of(vector_payload("contract_details"));
  // Rebuilds the below-164 layout from the 176 vector. The three size-rule fields go, and
  // stockType goes below 152. sizeMinTick is appended at 163, after stockType. The insert at index
  // 14 runs before the one at index 1, so 14 still counts in the 176 layout.
  auto contract_data_at = [&](int sv) {
    std::vector<std::string> f(cd.begin(), cd.end() - 3);  // size rules
    if (sv < 152) {
      f.pop_back();  // stockType
    }
    if (sv == 163) {
      f.push_back("0.0001");
    }
    f.insert(f.begin() + 14, "1");  // mdSizeMultiplier after minTick
    f.insert(f.begin() + 1, "8");   // message version
    return payload_of(f);
  };
  // 151 and 152 straddle stockType, and 162 and 163 straddle sizeMinTick.
  for (int sv : {151, 152, 162, 163}) {
    SCOPED_TRACE(sv);
    auto decoded = tws::decode_message(contract_data_at(sv), sv);
    ASSERT_TRUE(decoded) << decoded.error().text;
    const auto& d = std::get<tws::ContractData>(*decoded);
    EXPECT_EQ(d.req_id, 9005);
    EXPECT_EQ(d.details.market_rule_ids, "26,26,26,26,26,26,26");
    EXPECT_EQ(d.details.stock_type, sv >= 152 ? "COMMON" : "");
  }
}

// Index 4 holds the last trade date text. A space or, from 174, a '-' splits off a time. The time
// zone after the time is not part of either part. A month alone has no time.
TEST(TwsDecode, SplitsTheLastTradeDateOfContractDetails) {
  std::vector<std::string> f = fields_of(vector_payload("contract_details"));
  struct Case {
    int server_version;
    std::string text;
    std::string date;
    std::string time;
  };
  const Case cases[] = {
      {176, "20240119 16:00 US/Eastern", "20240119", "16:00"},
      {176, "20240119-16:00", "20240119", "16:00"},
      {173, "20240119-16:00", "20240119-16:00", ""},  // '-' splits from 174
      {176, "202403", "202403", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    f[4] = c.text;
    auto decoded = tws::decode_message(payload_of(f), c.server_version);
    ASSERT_TRUE(decoded) << decoded.error().text;
    const auto& d = std::get<tws::ContractData>(*decoded).details;
    EXPECT_EQ(d.contract.last_trade_date_or_contract_month, c.date);
    EXPECT_EQ(d.last_trade_time, c.time);
  }
}

TEST(TwsDecode, ReportsMalformedMessagesWithWhatItRead) {
  std::vector<std::string> position = fields_of(vector_payload("position"));
  std::vector<std::string> bad_con_id = position;
  // Index 3 is field 4 in the error text, which counts fields from 1 including the message id.
  bad_con_id[3] = "AAPL";
  std::vector<std::string> short_position(position.begin(), position.end() - 1);
  std::vector<std::string> long_position = position;
  long_position.push_back("extra");
  std::vector<std::string> summary = fields_of(vector_payload("account_summary"));
  summary.pop_back();
  std::vector<std::string> bad_condition = fields_of(open_order_with_every_group());
  // The first condition's type, right after the conditions count.
  const auto count_at = std::find(bad_condition.begin(), bad_condition.end(), "187.5") - 3;
  *count_at = "9";

  struct Case {
    std::string_view name;
    std::string payload;
    int message_id;
    std::optional<int> req_id;
    std::string_view text;
  };
  // Traced: position has 16 fields, so 15 end "before field 16" and 17 leave "1 unexpected" from
  // field 17. Account summary keeps request id 9001, since it was read before the message ended.
  // Payloads with no readable message id report id 0.
  const Case cases[] = {
      {"bad integer", payload_of(bad_con_id), 61, std::nullopt,
       "position (61): field 4: expected a 32-bit integer, got \"AAPL\""},
      {"missing field", payload_of(short_position), 61, std::nullopt,
       "position (61): message ends before field 16"},
      {"extra field", payload_of(long_position), 61, std::nullopt,
       "position (61): 1 unexpected fields from field 17 on"},
      {"missing field after the request id", payload_of(summary), 63, 9001,
       "accountSummary (63): message ends before field 7"},
      {"unknown condition", payload_of(bad_condition), 5, std::nullopt,
       "unknown order condition type 9"},
      {"no message id", payload_of({"x"}), 0, std::nullopt, "bad message id"},
      {"empty", "", 0, std::nullopt, "empty message"},
      {"unterminated", "61", 0, std::nullopt, "does not end with a NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = tws::decode_message(c.payload, 176);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message_id, c.message_id);
    EXPECT_EQ(decoded.error().req_id, c.req_id);
    EXPECT_NE(decoded.error().text.find(c.text), std::string::npos) << decoded.error().text;
  }
}

// Counts are checked against both the fields left and a total of 10,000 elements, so an announced
// count cannot make the decoder reserve or loop far beyond the payload.
TEST(TwsDecode, BoundsRepeatedGroupsByTheFieldsLeftAndInAll) {
  // Field 81 of an open order counts its combo leg prices, one field each.
  const std::vector<std::string> order = fields_of(vector_payload("open_order"));
  auto with_leg_prices = [&](std::string count, std::size_t present) {
    std::vector<std::string> f = order;
    // Index 80 is field 81, and `present` empty prices are inserted right after it.
    f[80] = std::move(count);
    f.insert(f.begin() + 81, present, "");
    return payload_of(f);
  };
  // Symbol matches (before 176: five fields and a count of derivative types each), each with
  // `derivatives` types.
  auto matches = [](int count, int derivatives) {
    // Server version 151 is used below, so each match has five fields and a derivative count with
    // no description or issuer id.
    std::vector<std::string> f = {"79", "9", std::to_string(count)};
    for (int i = 0; i < count; ++i) {
      f.insert(f.end(), {"265598", "AAPL", "STK", "NASDAQ", "USD", std::to_string(derivatives)});
      f.insert(f.end(), static_cast<std::size_t>(derivatives), "OPT");
    }
    return payload_of(f);
  };
  struct Case {
    std::string_view name;
    std::string payload;
    int server_version;
    std::string_view error;  // empty: decodes
  };
  // Traced: 2 matches with 4999 types each make 2 + 9998 = 10,000 elements, which passes. 5000
  // types each make 10,002, which fails. A count of 1e9 with three prices fails on the fields left
  // before the total limit is reached.
  const Case cases[] = {
      {"a count the fields can hold", with_leg_prices("3", 3), 176, ""},
      {"a negative count means none", with_leg_prices("-5", 0), 176, ""},
      {"more than the fields left", with_leg_prices("1000000000", 3), 176,
       "field 81: 1000000000 elements announced, but only"},
      {"10,000 in one group", with_leg_prices("10000", 10000), 176, ""},
      {"beyond 10,000 in one group", with_leg_prices("10001", 10001), 176,
       "field 81: more than 10000 elements of repeated groups"},
      {"10,000 across nested groups", matches(2, 4999), 151, ""},
      {"beyond 10,000 across nested groups", matches(2, 5000), 151,
       "more than 10000 elements of repeated groups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = tws::decode_message(c.payload, c.server_version);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << decoded.error().text;
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_NE(decoded.error().text.find(c.error), std::string::npos) << decoded.error().text;
    }
  }
}

// Message id 6 has no decoder, so it comes back as an UnknownMessage carrying its id rather than
// as an error. A reader can skip it and keep the stream in step.
TEST(TwsDecode, LeavesUnknownMessagesToBeSkipped) {
  auto decoded =
      tws::decode_message(payload_of({"6", "2", "NetLiquidation", "1", "USD", "DU1"}), 176);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<tws::UnknownMessage>(*decoded).message_id, 6);
  // A server version of 150 makes even the position vector fail, while it decodes at 176 elsewhere
  // in this file.
  EXPECT_FALSE(tws::decode_message(vector_payload("position"), 150));
}

}  // namespace

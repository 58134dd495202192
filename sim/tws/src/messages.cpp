/*
 * Builds the field lists of the messages the simulated TWS sends, frames them, and decodes the
 * reqMktData and placeOrder requests field by field. Outgoing builders chain FieldList calls,
 * writing integers through int_text and flags through flag, and add or leave out fields by
 * comparing the negotiated server version with the gate constants. Decoders walk a FieldReader in
 * wire order, reading or skipping every field, bound each announced count with read_count, and end
 * with finished(), which turns any short, left-over or unparsable field into nullopt plus an error
 * text.
 */
#include "messages.hpp"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <utility>

#include <fmt/format.h>

namespace quorvex::twssim {

namespace {

// Java's text for the largest double: how TWS writes "no value" in number fields.
constexpr std::string_view k_unset_double = "1.7976931348623157E308";
// The largest 32-bit int, written in integer fields that carry no value, such as displaySize and
// the scale sizes in openOrder.
constexpr std::string_view k_unset_int = "2147483647";

// Builder for a Fields list: each add appends one field and returns the builder so calls chain,
// and take() moves the fields out, leaving the builder spent.
class FieldList {
 public:
  FieldList& add(std::string_view text) {
    m_fields.emplace_back(text);
    return *this;
  }
  FieldList& add(const char* text) { return add(std::string_view(text)); }
  // Not for bool: flags are written as "0" or "1" on purpose.
  template <typename Int>
  requires std::integral<Int> &&(!std::same_as<Int, bool>)FieldList& add(Int value) {
    // int_text gives the field text for any integral type; the constraint keeps bool out so a flag
    // cannot slip in as a number.
    m_fields.push_back(int_text(value));
    return *this;
  }
  // A count of zero or less adds nothing; used for runs of empty or unset fields, such as the four
  // fa fields in openOrder.
  FieldList& repeat(std::string_view text, int count) {
    for (int i = 0; i < count; ++i) {
      m_fields.emplace_back(text);
    }
    return *this;
  }
  Fields take() { return std::move(m_fields); }

 private:
  Fields m_fields;
};

// The only route for a bool into a FieldList, since the integer add refuses bool.
std::string_view flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// Maps an outgoing request id to its API method name; any id not listed gives "unknown".
std::string_view request_name(int message_id) {
  switch (message_id) {
    case out_id::REQ_MKT_DATA:
      return "reqMktData";
    case out_id::CANCEL_MKT_DATA:
      return "cancelMktData";
    case out_id::PLACE_ORDER:
      return "placeOrder";
    case out_id::CANCEL_ORDER:
      return "cancelOrder";
    case out_id::REQ_OPEN_ORDERS:
      return "reqOpenOrders";
    case out_id::REQ_IDS:
      return "reqIds";
    case out_id::REQ_CONTRACT_DATA:
      return "reqContractDetails";
    case out_id::REQ_AUTO_OPEN_ORDERS:
      return "reqAutoOpenOrders";
    case out_id::REQ_ALL_OPEN_ORDERS:
      return "reqAllOpenOrders";
    case out_id::REQ_MANAGED_ACCTS:
      return "reqManagedAccts";
    case out_id::REQ_CURRENT_TIME:
      return "reqCurrentTime";
    case out_id::REQ_MARKET_DATA_TYPE:
      return "reqMarketDataType";
    case out_id::REQ_POSITIONS:
      return "reqPositions";
    case out_id::REQ_ACCOUNT_SUMMARY:
      return "reqAccountSummary";
    case out_id::CANCEL_ACCOUNT_SUMMARY:
      return "cancelAccountSummary";
    case out_id::CANCEL_POSITIONS:
      return "cancelPositions";
    case out_id::START_API:
      return "startApi";
    case out_id::REQ_MATCHING_SYMBOLS:
      return "reqMatchingSymbols";
    case out_id::REQ_PNL:
      return "reqPnL";
    case out_id::CANCEL_PNL:
      return "cancelPnL";
    default:
      return "unknown";
  }
}

// Fields go out unchanged when the server version predates ENCODE_MSG_ASCII7 or when every byte of
// every field is below 0x80. Only otherwise are the fields copied and each passed through
// escape_non_ascii before framing, so the usual all-ASCII path makes no copy.
std::string message_frame(int server_version, const Fields& fields) {
  const auto ascii_only = [](const std::string& field) {
    return std::all_of(field.begin(), field.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (server_version < gate::ENCODE_MSG_ASCII7 ||
      std::all_of(fields.begin(), fields.end(), ascii_only)) {
    return encode_frame(fields);
  }
  Fields ascii = fields;
  for (std::string& field : ascii) {
    field = escape_non_ascii(field);
  }
  return encode_frame(ascii);
}

// The handshake reply: the server version, then the connection time text, with no message id in
// front.
Fields server_version_reply(int server_version, std::string_view connection_time) {
  return FieldList().add(server_version).add(connection_time).take();
}

// Accounts are joined with commas and no trailing comma, so {"A","B"} gives "A,B" and an empty
// list gives one empty field.
Fields managed_accounts_message(const std::vector<std::string>& accounts) {
  std::string list;
  for (const std::string& account : accounts) {
    if (!list.empty()) {
      list.push_back(',');
    }
    list += account;
  }
  // As in most builders here, the first field is the message id and the second the message
  // version.
  return FieldList().add("15").add("1").add(list).take();
}

Fields next_valid_id_message(int order_id) {
  return FieldList().add("9").add("1").add(order_id).take();
}

Fields error_message(int server_version, std::int64_t id, int code, std::string_view text,
                     std::string_view advanced_reject_json) {
  FieldList f;
  // Id, code and text follow the id and version; the advanced-reject JSON is added only from
  // ADVANCED_ORDER_REJECT on, so the field count matches what a client of that version reads.
  f.add("4").add("2").add(id).add(code).add(text);
  if (server_version >= gate::ADVANCED_ORDER_REJECT) {
    f.add(advanced_reject_json);
  }
  return f.take();
}

Fields account_summary_message(int req_id, const SummaryItem& item) {
  return FieldList()
      .add("63")
      .add("1")
      .add(req_id)
      .add(item.account)
      .add(item.tag)
      .add(item.value)
      .add(item.currency)
      .take();
}

Fields account_summary_end_message(int req_id) {
  return FieldList().add("64").add("1").add(req_id).take();
}

// The contract fields come in the order the client reads them, then the position and average cost.
Fields position_message(const PositionRecord& position) {
  const ContractRecord& c = position.contract;
  return FieldList()
      .add("61")
      .add("3")
      .add(position.account)
      .add(c.con_id)
      .add(c.symbol)
      .add(c.sec_type)
      .add(c.last_trade_date)
      .add(c.strike)
      .add(c.right)
      .add(c.multiplier)
      .add(c.exchange)
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class)
      .add(position.position)
      .add(position.avg_cost)
      .take();
}

Fields position_end_message() { return FieldList().add("62").add("1").take(); }

// The field order is the wire layout of openOrder; values the simulator does not model go out as
// empty, "0" or the unset markers, and the tail grows with the server version so each client gets
// exactly the fields its version reads.
Fields open_order_message(int server_version, const OrderRecord& order) {
  const ContractRecord& c = order.contract;
  FieldList f;
  f.add("5").add(order.order_id);
  // contract
  f.add(c.con_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date).add(c.strike).add(c.right);
  f.add(c.multiplier).add(c.exchange).add(c.currency).add(c.local_symbol).add(c.trading_class);
  // the order as asked
  f.add(order.action).add(order.total_quantity).add(order.order_type);
  f.add(order.lmt_price).add(order.aux_price).add(order.tif).add(order.oca_group);
  // The "0" between openClose and orderRef fills the origin field, which decode_place_order reads
  // and discards at the same place.
  f.add(order.account).add(order.open_close).add("0").add(order.order_ref);
  f.add(order.client_id).add(order.perm_id);
  f.add(flag(order.outside_rth)).add(flag(order.hidden)).add("0");  // discretionaryAmt
  f.add("");                                                        // goodAfterTime
  f.add("");                                                        // sharesAllocation
  f.repeat("", 4);                  // faGroup, faMethod, faPercentage, faProfile
  f.add("");                        // modelCode
  f.add("").add("").add("");        // goodTillDate, rule80A, percentOffset
  f.add("").add("0").add("");       // settlingFirm, shortSaleSlot, designatedLocation
  f.add("-1").add("0");             // exemptCode, auctionStrategy
  f.repeat("", 5);                  // startingPrice .. stockRangeUpper
  f.add(k_unset_int);               // displaySize
  f.add("0").add("0").add("0");     // blockOrder, sweepToFill, allOrNone
  f.add("").add("3");               // minQty, ocaType
  f.add("0").add("0").add("");      // eTradeOnly, firmQuoteOnly, nbboPriceCap
  f.add(order.parent_id).add("0");  // parentId, triggerMethod
  f.add("").add("0");               // volatility, volatilityType
  // The empty field after the delta-neutral type is its aux price; the eight fields below follow
  // only for a non-empty type, the same count decode_place_order skips.
  f.add(order.delta_neutral_order_type).add("");
  if (!order.delta_neutral_order_type.empty()) {
    f.add("0").add("").add("").add("");    // conId, settlingFirm, clearingAccount, clearingIntent
    f.add("?").add("0").add("0").add("");  // openClose, shortSale, shortSaleSlot, location
  }
  f.add("0").add("0");           // continuousUpdate, referencePriceType
  f.add("").add("");             // trailStopPrice, trailingPercent
  f.add("").add("").add("");     // basisPoints, basisPointsType, comboLegsDescrip
  f.add("0").add("0").add("0");  // combo legs, order combo legs, smart combo routing params
  f.add(k_unset_int).add(k_unset_int).add("");  // scale sizes, scalePriceIncrement
  f.add("").add("0");                           // hedgeType, optOutSmartRouting
  f.add("").add("IB").add("0");                 // clearingAccount, clearingIntent, notHeld
  f.add("0").add("");                           // deltaNeutralContract, algoStrategy
  f.add("0").add("0");                          // solicited, whatIf
  f.add(order.status);
  f.repeat(k_unset_double, 9);                       // margins before, change and after
  f.repeat("", 5);                                   // commissions, commissionCurrency, warningText
  f.add("0").add("0");                               // randomizeSize, randomizePrice
  f.add("0");                                        // conditions
  f.add("None").repeat(k_unset_double, 6).add("0");  // adjusted order
  f.repeat("", 3);                                   // soft dollar tier
  f.add("0").add("1");                               // cashQty, dontUseAutoPriceForHedge
  f.add("0").add("0");                               // isOmsContainer, discretionaryUpToLimitPrice
  // Each gate adds its field only from that server version on, in the same order
  // decode_place_order reads them.
  if (server_version >= gate::PRICE_MGMT_ALGO) {
    f.add("0");  // usePriceMgmtAlgo
  }
  if (server_version >= gate::DURATION) {
    f.add("");  // duration
  }
  if (server_version >= gate::POST_TO_ATS) {
    f.add("");  // postToAts
  }
  if (server_version >= gate::AUTO_CANCEL_PARENT) {
    f.add("0");  // autoCancelParent
  }
  if (server_version >= gate::PEGBEST_PEGMID_OFFSETS) {
    f.repeat("", 5);  // pegged best/mid attributes
  }
  return f.take();
}

// No message version here: the order id follows the message id directly.
Fields order_status_message(const OrderRecord& order) {
  return FieldList()
      .add("3")
      .add(order.order_id)
      .add(order.status)
      .add(order.filled)
      .add(order.remaining)
      .add(order.avg_fill_price)
      .add(order.perm_id)
      .add(order.parent_id)
      .add(order.last_fill_price)
      .add(order.client_id)
      .add(order.why_held)
      .add(order.mkt_cap_price)
      .take();
}

Fields open_order_end_message() { return FieldList().add("53").add("1").take(); }

// No version field: the request id follows the message id directly.
Fields pnl_message(int req_id, const PnlValues& values) {
  return FieldList()
      .add("94")
      .add(req_id)
      .add(values.daily)
      .add(values.unrealized)
      .add(values.realized)
      .take();
}

// The symbol count comes first, and each entry carries its own count of derivative types ahead of
// them. For two symbols with one and zero derivative types, the entries take 7 and 6 fields, plus
// description and issuer id for each once the version reaches BOND_ISSUERID.
Fields symbol_samples_message(int server_version, int req_id,
                              const std::vector<const SymbolRecord*>& symbols) {
  FieldList f;
  f.add("79").add(req_id).add(static_cast<std::int64_t>(symbols.size()));
  for (const SymbolRecord* s : symbols) {
    f.add(s->con_id).add(s->symbol).add(s->sec_type).add(s->primary_exchange).add(s->currency);
    f.add(static_cast<std::int64_t>(s->derivative_sec_types.size()));
    for (const std::string& type : s->derivative_sec_types) {
      f.add(type);
    }
    if (server_version >= gate::BOND_ISSUERID) {
      f.add(s->description).add(s->issuer_id);
    }
  }
  return f.take();
}

Fields contract_data_message(int server_version, int req_id, const ContractDetailsRecord& d) {
  const ContractRecord& c = d.contract;
  // From SIZE_RULES on, the message version and mdSizeMultiplier are left out and min size, size
  // increment and suggested increment are added at the end; below it, "8" and "1" fill those two
  // places instead.
  const bool size_rules = server_version >= gate::SIZE_RULES;
  FieldList f;
  f.add("10");
  if (!size_rules) {
    f.add("8");  // the message version, which also says that the request id follows
  }
  f.add(req_id);
  f.add(c.symbol).add(c.sec_type).add(c.last_trade_date).add(c.strike).add(c.right);
  f.add(c.exchange).add(c.currency).add(c.local_symbol).add(d.market_name).add(c.trading_class);
  f.add(c.con_id).add(d.min_tick);
  if (!size_rules) {
    f.add("1");  // mdSizeMultiplier: market data sizes are not scaled
  }
  f.add(c.multiplier).add(d.order_types).add(d.valid_exchanges);
  f.add(d.price_magnifier).add(d.under_con_id).add(d.long_name).add(c.primary_exchange);
  f.add(d.contract_month).add(d.industry).add(d.category).add(d.subcategory);
  f.add(d.time_zone_id).add(d.trading_hours).add(d.liquid_hours);
  f.add(d.ev_rule).add(d.ev_multiplier);
  // Security ids go as a count followed by tag/value pairs, so two ids add five fields.
  f.add(static_cast<std::int64_t>(d.sec_ids.size()));
  for (const auto& [tag, value] : d.sec_ids) {
    f.add(tag).add(value);
  }
  f.add(d.agg_group).add(d.under_symbol).add(d.under_sec_type).add(d.market_rule_ids);
  f.add(d.real_expiration_date);
  if (server_version >= gate::STOCK_TYPE) {
    f.add(d.stock_type);
  }
  if (server_version == gate::FRACTIONAL_SIZE_SUPPORT) {
    f.add(d.size_increment);  // sizeMinTick, what the size rules replaced one version later
  }
  if (size_rules) {
    f.add(d.min_size).add(d.size_increment).add(d.suggested_size_increment);
  }
  return f.take();
}

Fields contract_data_end_message(int req_id) {
  return FieldList().add("52").add("1").add(req_id).take();
}

Fields current_time_message(std::int64_t epoch_seconds) {
  return FieldList().add("49").add("1").add(epoch_seconds).take();
}

Fields tick_req_params_message(int req_id, const MarketDataRecord& quote) {
  return FieldList()
      .add("81")
      .add(req_id)
      .add(quote.min_tick)
      .add(quote.bbo_exchange)
      .add(quote.snapshot_permissions)
      .take();
}

Fields market_data_type_message(int req_id, int type) {
  return FieldList().add("58").add("1").add(req_id).add(type).take();
}

// The tick builders differ only in message id and payload; the "6" after the id is the message
// version each of them writes.
Fields tick_price_message(int req_id, int tick_type, std::string_view price, std::string_view size,
                          int attr_mask) {
  return FieldList()
      .add("1")
      .add("6")
      .add(req_id)
      .add(tick_type)
      .add(price)
      .add(size)
      .add(attr_mask)
      .take();
}

Fields tick_size_message(int req_id, int tick_type, std::string_view size) {
  return FieldList().add("2").add("6").add(req_id).add(tick_type).add(size).take();
}

Fields tick_string_message(int req_id, int tick_type, std::string_view value) {
  return FieldList().add("46").add("6").add(req_id).add(tick_type).add(value).take();
}

Fields tick_generic_message(int req_id, int tick_type, std::string_view value) {
  return FieldList().add("45").add("6").add(req_id).add(tick_type).add(value).take();
}

Fields tick_snapshot_end_message(int req_id) {
  return FieldList().add("57").add("1").add(req_id).take();
}

Fields execution_data_message(const OrderRecord& order, const Execution& e) {
  const ContractRecord& c = order.contract;
  FieldList f;
  // The request id field is "-1" for every execution sent here.
  f.add("11").add("-1").add(order.order_id);
  f.add(c.con_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date).add(c.strike);
  // A right of "?" is sent as empty, the execution's exchange fills both the contract and the
  // execution exchange slots, and BUY becomes BOT while any other action becomes SLD.
  f.add(c.right == "?" ? std::string_view() : std::string_view(c.right)).add(c.multiplier);
  f.add(e.exchange).add(c.currency).add(c.local_symbol).add(c.trading_class);
  f.add(e.exec_id).add(e.time).add(order.account).add(e.exchange);
  f.add(order.action == "BUY" ? "BOT" : "SLD").add(e.shares).add(e.price);
  f.add(order.perm_id).add(order.client_id).add("0");
  f.add(e.cum_qty).add(e.avg_price);
  f.add(order.order_ref).add("").add("").add("");  // evRule, evMultiplier, modelCode
  f.add("2");                                      // lastLiquidity: removed liquidity
  return f.take();
}

Fields commission_report_message(std::string_view exec_id, std::string_view commission,
                                 std::string_view currency) {
  // After exec id, commission and currency come two unset doubles and an empty field, values the
  // simulator does not model.
  return FieldList()
      .add("59")
      .add("1")
      .add(exec_id)
      .add(commission)
      .add(currency)
      .add(k_unset_double)
      .add(k_unset_double)
      .add("")
      .take();
}

namespace {

// Reads and discards up to count fields, stopping once the reader has failed so no further reads
// are attempted; a count of zero or less reads nothing.
void skip(FieldReader& in, int count, std::string_view what) {
  for (int i = 0; i < count && !in.failed(); ++i) {
    (void)in.text(what);
  }
}

// A count that announces more fields than the message holds is a malformed message, not a
// reason to loop for long.
std::int64_t read_count(FieldReader& in, std::string_view what, int fields_each) {
  // Each announced item needs at least fields_each fields, so the count may not exceed the
  // remaining fields divided by that: with 10 left and 4 per item, 2 passes and 3 fails. On
  // failure the reader is marked failed and 0 is returned, so the caller's loop or skip does
  // nothing; passing also keeps count * fields_each within the remaining fields.
  const std::int64_t count = in.integer(what);
  if (count < 0 || static_cast<std::uint64_t>(count) >
                       in.remaining() / static_cast<std::uint64_t>(fields_each)) {
    in.fail(fmt::format("{} {} does not fit the message", what, count));
    return 0;
  }
  return count;
}

void read_conditions(FieldReader& in) {
  // Two is the smallest condition, type and conjunction, so that is the bound read_count checks
  // against.
  const std::int64_t count = read_count(in, "conditions count", 2);
  for (std::int64_t i = 0; i < count && !in.failed(); ++i) {
    const std::int64_t type = in.integer("condition type");
    (void)in.text("conjunction");
    // Each known type is followed by a fixed number of fields: price 5, time and margin 2,
    // execution 3, volume and percent change 4; for any other type the length is not known, so the
    // message fails.
    switch (type) {
      case 1:  // price
        skip(in, 5, "price condition");
        break;
      case 3:  // time
      case 4:  // margin
        skip(in, 2, "condition");
        break;
      case 5:  // execution
        skip(in, 3, "execution condition");
        break;
      case 6:  // volume
      case 7:  // percent change
        skip(in, 4, "condition");
        break;
      default:
        in.fail(fmt::format("unknown order condition type {}", type));
        return;
    }
  }
  // The two trailing flags are present only when at least one condition was sent.
  if (count > 0) {
    (void)in.boolean("conditionsIgnoreRth");
    (void)in.boolean("conditionsCancelOrder");
  }
}

// After the last read: the request, or nullopt and why not (a field short or left over, or one
// that does not parse).
template <typename Request>
std::optional<Request> finished(FieldReader& in, Request request, std::string* error) {
  // expect_end marks the reader failed when fields are left over, so a message longer than this
  // layout is rejected just like a short one.
  in.expect_end();
  if (in.failed()) {
    // The error text is copied out only when the caller passed somewhere to put it.
    if (error) {
      *error = *in.error();
    }
    return std::nullopt;
  }
  return request;
}

}  // namespace

std::optional<MarketDataRequest> decode_req_mkt_data(const Fields& fields, std::string* error) {
  FieldReader in(fields);
  MarketDataRequest r;
  (void)in.integer("message id");
  const std::int64_t version = in.integer("version");
  // Only version 11 is accepted; the check is skipped when reading has already failed, so an
  // earlier parse error is not replaced.
  if (!in.failed() && version != 11) {
    in.fail(fmt::format("version \"{}\", expected 11", version));
  }
  r.req_id = static_cast<int>(in.integer("tickerId"));
  r.con_id = in.integer("conId");
  r.symbol = in.text("symbol");
  r.sec_type = in.text("secType");
  (void)in.text("lastTradeDateOrContractMonth");
  (void)in.number("strike");
  // The seven fields are right, multiplier, exchange, primaryExchange, currency, localSymbol and
  // tradingClass, the same run decode_place_order reads one by one.
  skip(in, 7, "right to tradingClass");
  // Combo contracts carry legs of four fields each; read_count bounds the count so legs * 4 stays
  // within the message.
  if (r.sec_type == "BAG") {
    const std::int64_t legs = read_count(in, "combo legs count", 4);
    skip(in, static_cast<int>(legs * 4), "combo leg");
  }
  // The delta-neutral contract's three fields follow only when its presence flag is set.
  if (in.boolean("deltaNeutralContract present")) {
    (void)in.integer("deltaNeutralContract conId");
    (void)in.number("deltaNeutralContract delta");
    (void)in.number("deltaNeutralContract price");
  }
  r.generic_ticks = in.text("genericTickList");
  r.snapshot = in.boolean("snapshot");
  r.regulatory_snapshot = in.boolean("regulatorySnapshot");
  (void)in.text("mktDataOptions");
  return finished(in, std::move(r), error);
}

std::optional<PlaceOrderRequest> decode_place_order(int server_version, const Fields& fields,
                                                    std::string* error) {
  FieldReader in(fields);
  PlaceOrderRequest r;
  (void)in.integer("message id");
  // Unlike reqMktData, no version field is read: the order id follows the message id.
  r.order_id = static_cast<int>(in.integer("orderId"));
  ContractRecord& c = r.contract;
  c.con_id = in.integer("conId");
  c.symbol = in.text("symbol");
  c.sec_type = in.text("secType");
  c.last_trade_date = in.text("lastTradeDateOrContractMonth");
  const std::string strike = in.text("strike");
  // An empty strike is stored as "0" rather than kept empty.
  c.strike = strike.empty() ? "0" : strike;
  c.right = in.text("right");
  c.multiplier = in.text("multiplier");
  c.exchange = in.text("exchange");
  c.primary_exchange = in.text("primaryExchange");
  c.currency = in.text("currency");
  c.local_symbol = in.text("localSymbol");
  c.trading_class = in.text("tradingClass");
  skip(in, 2, "secIdType, secId");

  r.action = in.text("action");
  r.total_quantity = in.text("totalQuantity");
  r.order_type = in.text("orderType");
  {
    // The position is taken before the read so the raw field text can be kept beside the parsed
    // number; the guard covers a message that ends before this field, where the read fails and the
    // text stays empty.
    const std::size_t at = in.position();
    r.lmt_price = in.number("lmtPrice");
    r.lmt_price_text = at < fields.size() ? fields[at] : std::string();
  }
  {
    const std::size_t at = in.position();
    (void)in.number("auxPrice");
    r.aux_price_text = at < fields.size() ? fields[at] : std::string();
  }
  r.tif = in.text("tif");
  r.oca_group = in.text("ocaGroup");
  r.account = in.text("account");
  r.open_close = in.text("openClose");
  (void)in.integer("origin");
  r.order_ref = in.text("orderRef");
  // Any value other than "0" sets transmit, so "1" and "" both transmit and only an explicit "0"
  // clears it.
  r.transmit = in.text("transmit") != "0";  // empty means the default, transmit
  r.parent_id = static_cast<int>(in.integer("parentId"));
  (void)in.boolean("blockOrder");
  (void)in.boolean("sweepToFill");
  (void)in.integer("displaySize");
  (void)in.integer("triggerMethod");
  r.outside_rth = in.boolean("outsideRth");
  r.hidden = in.boolean("hidden");

  // Combo orders add legs of eight fields, then leg prices of one field each, then routing params
  // as pairs, each count bounded by read_count before its skip.
  if (c.sec_type == "BAG") {
    const std::int64_t legs = read_count(in, "combo legs count", 8);
    skip(in, static_cast<int>(legs * 8), "combo leg");
    const std::int64_t prices = read_count(in, "order combo legs count", 1);
    skip(in, static_cast<int>(prices), "order combo leg price");
    const std::int64_t params = read_count(in, "smart combo routing params count", 2);
    skip(in, static_cast<int>(params * 2), "smart combo routing param");
  }

  (void)in.text("sharesAllocation");
  (void)in.number("discretionaryAmt");
  skip(in, 2, "goodAfterTime, goodTillDate");
  skip(in, 4, "faGroup, faMethod, faPercentage, faProfile");
  (void)in.text("modelCode");
  (void)in.integer("shortSaleSlot");
  (void)in.text("designatedLocation");
  (void)in.integer("exemptCode");
  (void)in.integer("ocaType");
  skip(in, 2, "rule80A, settlingFirm");
  (void)in.boolean("allOrNone");
  (void)in.integer("minQty");
  (void)in.number("percentOffset");
  (void)in.boolean("eTradeOnly");
  (void)in.boolean("firmQuoteOnly");
  (void)in.number("nbboPriceCap");
  (void)in.integer("auctionStrategy");
  for (std::string_view what :
       {"startingPrice", "stockRefPrice", "delta", "stockRangeLower", "stockRangeUpper"}) {
    (void)in.number(what);
  }
  (void)in.boolean("overridePercentageConstraints");
  (void)in.number("volatility");
  (void)in.integer("volatilityType");
  // The delta-neutral order type decides whether eight more detail fields follow its aux price,
  // the same count open_order_message writes.
  const std::string delta_neutral_type = in.text("deltaNeutralOrderType");
  (void)in.number("deltaNeutralAuxPrice");
  if (!delta_neutral_type.empty()) {
    skip(in, 8, "delta-neutral order details");
  }
  (void)in.boolean("continuousUpdate");
  (void)in.integer("referencePriceType");
  (void)in.number("trailStopPrice");
  (void)in.number("trailingPercent");
  (void)in.integer("scaleInitLevelSize");
  (void)in.integer("scaleSubsLevelSize");
  const std::optional<double> scale_increment = in.number("scalePriceIncrement");
  // The seven scale detail fields follow only when the price increment parsed to a positive
  // number; a missing, zero or negative increment means they are absent.
  if (scale_increment && *scale_increment > 0) {
    skip(in, 7, "scale order details");
  }
  skip(in, 3, "scaleTable, activeStartTime, activeStopTime");
  const std::string hedge_type = in.text("hedgeType");
  // hedgeParam is present only when a hedge type was given.
  if (!hedge_type.empty()) {
    (void)in.text("hedgeParam");
  }
  (void)in.boolean("optOutSmartRouting");
  skip(in, 2, "clearingAccount, clearingIntent");
  (void)in.boolean("notHeld");
  // The three delta-neutral contract fields follow only when this flag is set.
  if (in.boolean("deltaNeutralContract")) {
    skip(in, 3, "delta-neutral contract");
  }
  const std::string algo = in.text("algoStrategy");
  // Algo params, as tag/value pairs, follow only a non-empty algo strategy.
  if (!algo.empty()) {
    const std::int64_t params = read_count(in, "algo params count", 2);
    skip(in, static_cast<int>(params * 2), "algo param");
  }
  (void)in.text("algoId");
  r.what_if = in.boolean("whatIf");
  (void)in.text("orderMiscOptions");
  (void)in.boolean("solicited");
  (void)in.boolean("randomizeSize");
  (void)in.boolean("randomizePrice");
  // Pegged-to-benchmark orders carry five extra fields ahead of the conditions.
  if (r.order_type == "PEG BENCH") {
    skip(in, 5, "pegged-to-benchmark details");
  }
  read_conditions(in);
  (void)in.text("adjustedOrderType");
  for (std::string_view what : {"triggerPrice", "lmtPriceOffset", "adjustedStopPrice",
                                "adjustedStopLimitPrice", "adjustedTrailingAmount"}) {
    (void)in.number(what);
  }
  (void)in.integer("adjustableTrailingUnit");
  (void)in.text("extOperator");
  skip(in, 2, "softDollarTier");
  (void)in.number("cashQty");
  skip(in, 4, "mifid2 fields");
  (void)in.boolean("dontUseAutoPriceForHedge");
  (void)in.boolean("isOmsContainer");
  (void)in.boolean("discretionaryUpToLimitPrice");
  // The tail depends on the negotiated server version; each gate must match the client's, or the
  // reader runs short or leaves fields over and finished() rejects the order.
  if (server_version >= gate::PRICE_MGMT_ALGO) {
    (void)in.integer("usePriceMgmtAlgo");
  }
  if (server_version >= gate::DURATION) {
    (void)in.integer("duration");
  }
  if (server_version >= gate::POST_TO_ATS) {
    (void)in.integer("postToAts");
  }
  if (server_version >= gate::AUTO_CANCEL_PARENT) {
    (void)in.boolean("autoCancelParent");
  }
  if (server_version >= gate::ADVANCED_ORDER_REJECT) {
    (void)in.text("advancedErrorOverride");
  }
  if (server_version >= gate::MANUAL_ORDER_TIME) {
    (void)in.text("manualOrderTime");
  }
  if (server_version >= gate::PEGBEST_PEGMID_OFFSETS) {
    // minTradeQty is present only for orders routed to IBKRATS.
    if (c.exchange == "IBKRATS") {
      (void)in.integer("minTradeQty");
    }
    if (r.order_type == "PEG BEST") {
      (void)in.integer("minCompeteSize");
      // The mid offsets follow a PEG BEST order only when the compete offset parsed as infinite;
      // PEG MID orders always carry them.
      const std::optional<double> offset = in.number("competeAgainstBestOffset");
      if (offset && std::isinf(*offset)) {
        (void)in.number("midOffsetAtWhole");
        (void)in.number("midOffsetAtHalf");
      }
    } else if (r.order_type == "PEG MID") {
      (void)in.number("midOffsetAtWhole");
      (void)in.number("midOffsetAtHalf");
    }
  }
  return finished(in, std::move(r), error);
}

}  // namespace quorvex::twssim

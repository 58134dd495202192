/*
 * Reads a scenario from JSON text into a Scenario, refusing any member it does not know and any
 * value of the wrong kind. Each reader takes one JSON object and the dotted path that leads to it.
 * It fills its record with defaults first, then with what the object gives, and throws a
 * ScenarioError naming that path on the first mistake. read_scenario walks the root in a fixed
 * order, reading orders before schedule and onSignal because their order changes must name an
 * existing order. parse_scenario is the one place that catches, turning each failure into the
 * error text of a std::expected.
 */
#include "scenario.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "messages.hpp"
#include "sim_files.hpp"

namespace quorvex::twssim {

namespace {

using nlohmann::json;

// A scenario mistake, with the JSON path of the member at fault.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws rather than returns, so a reader stops at the first mistake. The text reads like
// "scenario.orders[2]: an order needs ...", and parse_scenario turns it into the returned error.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ScenarioError(fmt::format("{}: {}", where, what));
}

// Returns its argument unchanged, so callers can check and bind in one step, as with secIds and
// accountGroups.
const json& object_at(const json& value, const std::string& where) {
  if (!value.is_object()) {
    fail(where, "expected an object");
  }
  return value;
}

// Unknown members are refused: a misspelt member would otherwise be a silent default.
void check_members(const json& object, const std::string& where,
                   std::initializer_list<std::string_view> known) {
  // Only names are checked here; the value of a known member is checked by the reader that uses
  // it. A stray "lmtPrise" in an order fails as "scenario.orders[0].lmtPrise: unknown member".
  for (const auto& [key, unused] : object.items()) {
    (void)unused;
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      fail(fmt::format("{}.{}", where, key), "unknown member");
    }
  }
}

// Wire text of a member given as a string or a number. JSON numbers keep the text they had in
// the file when possible (nlohmann writes 100000.0 back as "100000.0").
std::string wire_text(const json& value, const std::string& where) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_number()) {
    // Any number, integer or not, goes through dump, so 42 becomes "42". Booleans, lists, objects
    // and a null that reaches here (as a secIds value can) fall through to the failure.
    return value.dump();
  }
  fail(where, "expected a string or a number");
}

// An absent or null member leaves out as it was, which is how the readers keep the defaults they
// set before calling, such as a contract's strike.
void read_text(const json& object, std::string_view key, std::string& out,
               const std::string& where) {
  const auto it = object.find(key);
  if (it != object.end() && !it->is_null()) {
    out = wire_text(*it, fmt::format("{}.{}", where, key));
  }
}

// Same rule as read_text, but an absent member leaves the optional empty, so callers can tell a
// missing value from an empty string.
void read_optional_text(const json& object, std::string_view key, std::optional<std::string>& out,
                        const std::string& where) {
  const auto it = object.find(key);
  if (it != object.end() && !it->is_null()) {
    out = wire_text(*it, fmt::format("{}.{}", where, key));
  }
}

template <typename Int>
void read_int(const json& object, std::string_view key, Int& out, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return;
  }
  // Only JSON integers pass: 1.0 or "7" fail even where the value would fit.
  if (!it->is_number_integer()) {
    fail(fmt::format("{}.{}", where, key), "expected an integer");
  }
  const std::int64_t value = it->get<std::int64_t>();
  // The range is checked against the target type, so 3000000000 given for an int field fails as
  // out of range instead of wrapping.
  if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    fail(fmt::format("{}.{}", where, key), "out of range");
  }
  out = static_cast<Int>(value);
}

void read_bool(const json& object, std::string_view key, bool& out, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return;
  }
  // Only JSON true and false pass; 0, 1 or "true" are refused.
  if (!it->is_boolean()) {
    fail(fmt::format("{}.{}", where, key), "expected true or false");
  }
  out = it->get<bool>();
}

void read_ms(const json& object, std::string_view key, std::chrono::milliseconds& out,
             const std::string& where) {
  // Starts from the current value so an absent member keeps the default, yet the bounds below
  // still apply to that default.
  std::int64_t ms = out.count();
  read_int(object, key, ms, where);
  if (ms < 0) {
    fail(fmt::format("{}.{}", where, key), "must not be negative");
  }
  // The bounds are inclusive: 0 and 86400000 pass, while -1 and 86400001 fail.
  constexpr std::int64_t k_day_ms = 86'400'000;
  if (ms > k_day_ms) {
    fail(fmt::format("{}.{}", where, key), "at most a day (86400000)");
  }
  out = std::chrono::milliseconds(ms);
}

// Whether the log calls one of the requests the simulator reads `name`.
bool is_request_name(std::string_view name) {
  // Scans every id up to this bound through request_name. An id the simulator does not serve
  // yields "unknown", and that name is skipped, so "unknown" itself is never taken as a request
  // name.
  constexpr int k_highest_message_id = 1000;
  for (int id = 0; id <= k_highest_message_id; ++id) {
    const std::string_view known = request_name(id);
    if (known != "unknown" && known == name) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> read_string_list(const json& value, const std::string& where) {
  if (!value.is_array()) {
    fail(where, "expected a list of strings");
  }
  std::vector<std::string> out;
  // An empty list is allowed and gives no strings. The path of a bad element carries its index, as
  // in "scenario.managedAccounts[1]".
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      fail(fmt::format("{}[{}]", where, i), "expected a string");
    }
    out.push_back(value[i].get<std::string>());
  }
  return out;
}

const json& list_at(const json& object, std::string_view key, const std::string& where) {
  // A static empty array, so an absent or null list can be returned by reference and walked zero
  // times.
  static const json empty = json::array();
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return empty;
  }
  if (!it->is_array()) {
    fail(fmt::format("{}.{}", where, key), "expected a list");
  }
  return *it;
}

// The defaults depend on where the contract appears. Positions pass strike "0.0" and no right;
// orders pass strike "0" and right "?"; contract details pass strike "0" and no right.
ContractRecord read_contract(const json& value, const std::string& where,
                             std::string_view default_strike, std::string_view default_right) {
  object_at(value, where);
  check_members(
      value, where,
      {"conId", "symbol", "secType", "lastTradeDateOrContractMonth", "strike", "right",
       "multiplier", "exchange", "primaryExchange", "currency", "localSymbol", "tradingClass"});
  ContractRecord c;
  c.strike = default_strike;
  read_int(value, "conId", c.con_id, where);
  read_text(value, "symbol", c.symbol, where);
  read_text(value, "secType", c.sec_type, where);
  read_text(value, "lastTradeDateOrContractMonth", c.last_trade_date, where);
  read_text(value, "strike", c.strike, where);
  // Follows the read of secType because the default right applies to stocks only.
  // {"symbol":"AAPL","secType":"STK"} in an order gets right "?", while any other secType gets an
  // empty right unless one is given.
  c.right = c.sec_type == "STK" ? std::string(default_right) : std::string();
  read_text(value, "right", c.right, where);
  read_text(value, "multiplier", c.multiplier, where);
  read_text(value, "exchange", c.exchange, where);
  read_text(value, "primaryExchange", c.primary_exchange, where);
  read_text(value, "currency", c.currency, where);
  // Follows the read of symbol, so a contract without localSymbol repeats its symbol.
  c.local_symbol = c.symbol;
  read_text(value, "localSymbol", c.local_symbol, where);
  read_text(value, "tradingClass", c.trading_class, where);
  // A conId of 0 counts as absent, so a contract needs a non-empty symbol or a non-zero conId.
  if (c.symbol.empty() && c.con_id == 0) {
    fail(where, "a contract needs a symbol or a conId");
  }
  return c;
}

NoticeRecord read_notice(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(value, where, {"code", "text"});
  NoticeRecord n;
  // Neither member is required; an absent code keeps the record's own default.
  read_int(value, "code", n.code, where);
  read_text(value, "text", n.text, where);
  return n;
}

SummaryItem read_summary_item(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(value, where, {"account", "tag", "value", "currency", "ledger"});
  SummaryItem item;
  read_text(value, "account", item.account, where);
  read_text(value, "tag", item.tag, where);
  read_text(value, "value", item.value, where);
  read_text(value, "currency", item.currency, where);
  read_bool(value, "ledger", item.ledger, where);
  // Checked after reading, so an empty string given for account or tag fails the same way as a
  // missing one.
  if (item.account.empty() || item.tag.empty()) {
    fail(where, "an account summary item needs an account and a tag");
  }
  return item;
}

PositionRecord read_position(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(value, where, {"account", "contract", "position", "avgCost"});
  PositionRecord p;
  read_text(value, "account", p.account, where);
  // A contract that is present but null also gets past this check, and then fails in read_contract
  // as not an object.
  if (!value.contains("contract")) {
    fail(where, "a position needs a contract");
  }
  p.contract = read_contract(value.at("contract"), where + ".contract", "0.0", "");
  // Defaults set before the reads stay in place when position or avgCost is absent.
  p.position = "0";
  p.avg_cost = "0.0";
  read_text(value, "position", p.position, where);
  read_text(value, "avgCost", p.avg_cost, where);
  if (p.account.empty()) {
    fail(where, "a position needs an account");
  }
  return p;
}

OrderRecord read_order(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(value, where, {"orderId",       "clientId",      "permId",
                               "parentId",      "contract",      "action",
                               "totalQuantity", "orderType",     "lmtPrice",
                               "auxPrice",      "tif",           "ocaGroup",
                               "account",       "openClose",     "orderRef",
                               "outsideRth",    "hidden",        "deltaNeutralOrderType",
                               "status",        "filled",        "remaining",
                               "avgFillPrice",  "lastFillPrice", "whyHeld",
                               "mktCapPrice"});
  OrderRecord o;
  read_int(value, "orderId", o.order_id, where);
  read_int(value, "clientId", o.client_id, where);
  read_int(value, "permId", o.perm_id, where);
  read_int(value, "parentId", o.parent_id, where);
  if (!value.contains("contract")) {
    fail(where, "an order needs a contract");
  }
  o.contract = read_contract(value.at("contract"), where + ".contract", "0", "?");
  read_text(value, "action", o.action, where);
  read_text(value, "totalQuantity", o.total_quantity, where);
  read_text(value, "orderType", o.order_type, where);
  read_text(value, "lmtPrice", o.lmt_price, where);
  read_text(value, "auxPrice", o.aux_price, where);
  read_text(value, "tif", o.tif, where);
  read_text(value, "ocaGroup", o.oca_group, where);
  read_text(value, "account", o.account, where);
  read_text(value, "openClose", o.open_close, where);
  read_text(value, "orderRef", o.order_ref, where);
  read_bool(value, "outsideRth", o.outside_rth, where);
  read_bool(value, "hidden", o.hidden, where);
  read_text(value, "deltaNeutralOrderType", o.delta_neutral_order_type, where);
  read_text(value, "status", o.status, where);
  read_text(value, "filled", o.filled, where);
  // Set after totalQuantity is read, so an order without remaining takes its whole quantity:
  // totalQuantity 100 and no remaining give remaining "100".
  o.remaining = o.total_quantity;
  read_text(value, "remaining", o.remaining, where);
  read_text(value, "avgFillPrice", o.avg_fill_price, where);
  read_text(value, "lastFillPrice", o.last_fill_price, where);
  read_text(value, "whyHeld", o.why_held, where);
  read_text(value, "mktCapPrice", o.mkt_cap_price, where);
  // Orders entered in TWS itself and not bound to the API have order id 0 (and client id 0).
  if (o.order_id < 0 || o.total_quantity.empty() || o.account.empty()) {
    fail(where, "an order needs an orderId (0 or more), a totalQuantity and an account");
  }
  return o;
}

OrderChange read_order_change(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(
      value, where,
      {"orderId", "status", "filled", "remaining", "avgFillPrice", "lastFillPrice", "whyHeld"});
  OrderChange c;
  // An absent orderId keeps the record's default; read_event then requires the id to match an
  // order of the scenario.
  read_int(value, "orderId", c.order_id, where);
  read_text(value, "status", c.status, where);
  // These five stay empty when absent, so a change carries only the members it names, and an empty
  // string stays distinct from absence.
  read_optional_text(value, "filled", c.filled, where);
  read_optional_text(value, "remaining", c.remaining, where);
  read_optional_text(value, "avgFillPrice", c.avg_fill_price, where);
  read_optional_text(value, "lastFillPrice", c.last_fill_price, where);
  read_optional_text(value, "whyHeld", c.why_held, where);
  if (c.status.empty()) {
    fail(where, "an order change needs a status");
  }
  return c;
}

PnlValues read_pnl_values(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(value, where, {"dailyPnL", "unrealizedPnL", "realizedPnL"});
  // TWS writes the largest double for a value it does not have.
  PnlValues v{"1.7976931348623157E308", "1.7976931348623157E308", "1.7976931348623157E308"};
  // Each of the three values may be given alone; the others keep the largest-double text.
  read_text(value, "dailyPnL", v.daily, where);
  read_text(value, "unrealizedPnL", v.unrealized, where);
  read_text(value, "realizedPnL", v.realized, where);
  return v;
}

SymbolRecord read_symbol(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(value, where,
                {"conId", "symbol", "secType", "primaryExchange", "currency", "derivativeSecTypes",
                 "description", "issuerId", "keywords"});
  SymbolRecord s;
  read_int(value, "conId", s.con_id, where);
  read_text(value, "symbol", s.symbol, where);
  read_text(value, "secType", s.sec_type, where);
  read_text(value, "primaryExchange", s.primary_exchange, where);
  read_text(value, "currency", s.currency, where);
  // contains is true for a null member, so "derivativeSecTypes": null fails as not a list of
  // strings, unlike the text members, where null counts as absent.
  if (value.contains("derivativeSecTypes")) {
    s.derivative_sec_types =
        read_string_list(value.at("derivativeSecTypes"), where + ".derivativeSecTypes");
  }
  read_text(value, "description", s.description, where);
  read_text(value, "issuerId", s.issuer_id, where);
  if (value.contains("keywords")) {
    s.keywords = read_string_list(value.at("keywords"), where + ".keywords");
  }
  return s;
}

ContractDetailsRecord read_contract_details(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(value, where, {"contract",      "marketName",         "minTick",
                               "orderTypes",    "validExchanges",     "priceMagnifier",
                               "underConId",    "longName",           "contractMonth",
                               "industry",      "category",           "subcategory",
                               "timeZoneId",    "tradingHours",       "liquidHours",
                               "evRule",        "evMultiplier",       "secIds",
                               "aggGroup",      "underSymbol",        "underSecType",
                               "marketRuleIds", "realExpirationDate", "stockType",
                               "minSize",       "sizeIncrement",      "suggestedSizeIncrement"});
  ContractDetailsRecord d;
  if (!value.contains("contract")) {
    fail(where, "contract details need a contract");
  }
  d.contract = read_contract(value.at("contract"), where + ".contract", "0", "");
  // Set after read_contract, so contract details without marketName reuse the contract's
  // tradingClass.
  d.market_name = d.contract.trading_class;
  read_text(value, "marketName", d.market_name, where);
  read_text(value, "minTick", d.min_tick, where);
  read_text(value, "orderTypes", d.order_types, where);
  read_text(value, "validExchanges", d.valid_exchanges, where);
  read_text(value, "priceMagnifier", d.price_magnifier, where);
  read_text(value, "underConId", d.under_con_id, where);
  read_text(value, "longName", d.long_name, where);
  read_text(value, "contractMonth", d.contract_month, where);
  read_text(value, "industry", d.industry, where);
  read_text(value, "category", d.category, where);
  read_text(value, "subcategory", d.subcategory, where);
  read_text(value, "timeZoneId", d.time_zone_id, where);
  read_text(value, "tradingHours", d.trading_hours, where);
  read_text(value, "liquidHours", d.liquid_hours, where);
  read_text(value, "evRule", d.ev_rule, where);
  read_text(value, "evMultiplier", d.ev_multiplier, where);
  if (value.contains("secIds")) {
    const json& ids = object_at(value.at("secIds"), where + ".secIds");
    // nlohmann::json keeps object members sorted by key, so sec_ids come out in tag order, not
    // file order. Each id may be a string or a number.
    for (const auto& [tag, id] : ids.items()) {
      d.sec_ids.emplace_back(tag, wire_text(id, fmt::format("{}.secIds.{}", where, tag)));
    }
  }
  read_text(value, "aggGroup", d.agg_group, where);
  read_text(value, "underSymbol", d.under_symbol, where);
  read_text(value, "underSecType", d.under_sec_type, where);
  read_text(value, "marketRuleIds", d.market_rule_ids, where);
  read_text(value, "realExpirationDate", d.real_expiration_date, where);
  read_text(value, "stockType", d.stock_type, where);
  read_text(value, "minSize", d.min_size, where);
  read_text(value, "sizeIncrement", d.size_increment, where);
  read_text(value, "suggestedSizeIncrement", d.suggested_size_increment, where);
  return d;
}

// An entry of `schedule` (`timed`: with its afterMs) or of `onSignal` (without).
ScheduledEvent read_event(const json& value, const std::string& where, bool timed,
                          const std::vector<OrderRecord>& orders) {
  object_at(value, where);
  // Entries of onSignal refuse afterMs through check_members, so their delay keeps the record's
  // default.
  if (timed) {
    check_members(value, where, {"afterMs", "order", "position", "accountValue", "notice"});
  } else {
    check_members(value, where, {"order", "position", "accountValue", "notice"});
  }
  ScheduledEvent e;
  read_ms(value, "afterMs", e.after, where);
  // Counts which of the four event kinds are given, so both an empty event and one with two kinds
  // fail below.
  int kinds = 0;
  if (value.contains("order")) {
    e.order = read_order_change(value.at("order"), where + ".order");
    ++kinds;
  }
  if (value.contains("position")) {
    e.position = read_position(value.at("position"), where + ".position");
    ++kinds;
  }
  if (value.contains("accountValue")) {
    e.account_value = read_summary_item(value.at("accountValue"), where + ".accountValue");
    ++kinds;
  }
  if (value.contains("notice")) {
    e.notice = read_notice(value.at("notice"), where + ".notice");
    ++kinds;
  }
  if (kinds != 1) {
    fail(where, "give exactly one of order, position, accountValue, notice");
  }
  if (e.order) {
    // Matched on orderId only: an order change with orderId 7 passes if a scenario order of any
    // client has id 7.
    const int id = e.order->order_id;
    if (std::none_of(orders.begin(), orders.end(),
                     [id](const OrderRecord& o) { return o.order_id == id; })) {
      fail(where + ".order.orderId", "no order of the scenario has this id");
    }
  }
  return e;
}

MarketDataRecord read_market_data(const json& value, const std::string& where) {
  object_at(value, where);
  check_members(value, where,
                {"bid", "bidSize", "ask", "askSize", "last", "lastSize", "volume", "lastTimestamp",
                 "halted", "minTick", "bboExchange", "snapshotPermissions", "live", "delayed",
                 "notSubscribedCode", "afterMs"});
  MarketDataRecord m;
  read_optional_text(value, "bid", m.bid, where);
  read_optional_text(value, "bidSize", m.bid_size, where);
  read_optional_text(value, "ask", m.ask, where);
  read_optional_text(value, "askSize", m.ask_size, where);
  read_optional_text(value, "last", m.last, where);
  read_optional_text(value, "lastSize", m.last_size, where);
  read_optional_text(value, "volume", m.volume, where);
  read_optional_text(value, "lastTimestamp", m.last_timestamp, where);
  read_optional_text(value, "halted", m.halted, where);
  read_text(value, "minTick", m.min_tick, where);
  read_text(value, "bboExchange", m.bbo_exchange, where);
  read_text(value, "snapshotPermissions", m.snapshot_permissions, where);
  read_bool(value, "live", m.live, where);
  read_bool(value, "delayed", m.delayed, where);
  read_int(value, "notSubscribedCode", m.not_subscribed_code, where);
  // Checked even when the member is absent, so the check also applies to the record's default. Any
  // code in the file other than these two fails, 0 included.
  if (m.not_subscribed_code != 354 && m.not_subscribed_code != 10089) {
    fail(where + ".notSubscribedCode", "expected 354 or 10089");
  }
  read_ms(value, "afterMs", m.after, where);
  return m;
}

std::vector<ScheduledEvent> read_events(const json& root, std::string_view key, bool timed,
                                        const std::vector<OrderRecord>& orders,
                                        const std::string& where) {
  // The path of each entry is like "scenario.schedule[0]", which the nested readers extend, for
  // example to "scenario.schedule[0].order".
  const json& list = list_at(root, key, where);
  std::vector<ScheduledEvent> events;
  for (std::size_t i = 0; i < list.size(); ++i) {
    events.push_back(read_event(list[i], fmt::format("{}.{}[{}]", where, key, i), timed, orders));
  }
  return events;
}

Scenario read_scenario(const json& root) {
  const std::string where = "scenario";
  object_at(root, where);
  check_members(root, where, {"serverVersion",   "handshake",
                              "connectionTime",  "currentTime",
                              "nextValidId",     "masterClientId",
                              "managedAccounts", "notices",
                              "accountGroups",   "maxAccountSummaryRequests",
                              "accountSummary",  "positions",
                              "orders",          "pnl",
                              "placeOrder",      "cancelOrder",
                              "schedule",        "onSignal",
                              "symbols",         "contracts",
                              "marketData",      "silent"});
  Scenario s;
  read_int(root, "serverVersion", s.server_version, where);
  // The range is checked even when serverVersion is absent, against the Scenario's default.
  if (s.server_version < k_min_server_version || s.server_version > k_max_server_version) {
    fail(where + ".serverVersion",
         fmt::format("must be from {} to {}", k_min_server_version, k_max_server_version));
  }
  if (root.contains("handshake")) {
    // The whole JSON value is compared, so a number or any string other than "closeAfterHello"
    // fails. Without the member, the Scenario's default handshake stays.
    if (root.at("handshake") != "closeAfterHello") {
      fail(where + ".handshake", "expected \"closeAfterHello\"");
    }
    s.handshake = Handshake::CLOSE_AFTER_HELLO;
  }
  read_optional_text(root, "connectionTime", s.connection_time, where);
  // contains is true for a null member, while read_int leaves now alone on null. So "currentTime":
  // null sets the time to 0, and an absent member leaves it unassigned. masterClientId below works
  // the same way.
  if (root.contains("currentTime")) {
    std::int64_t now = 0;
    read_int(root, "currentTime", now, where);
    s.current_time = now;
  }
  read_int(root, "nextValidId", s.next_valid_id, where);
  if (root.contains("masterClientId")) {
    int master = 0;
    read_int(root, "masterClientId", master, where);
    s.master_client_id = master;
  }
  // Required, though an empty list passes.
  if (!root.contains("managedAccounts")) {
    fail(where, "managedAccounts is required");
  }
  s.managed_accounts = read_string_list(root.at("managedAccounts"), where + ".managedAccounts");
  // A given list replaces the three default notices entirely: [] or null gives none, and only an
  // absent member keeps them.
  if (root.contains("notices")) {
    const json& notices = list_at(root, "notices", where);
    for (std::size_t i = 0; i < notices.size(); ++i) {
      s.notices.push_back(read_notice(notices[i], fmt::format("{}.notices[{}]", where, i)));
    }
  } else {
    s.notices = {{2104, "Market data farm connection is OK:usfarm"},
                 {2106, "HMDS data farm connection is OK:ushmds"},
                 {2158, "Sec-def data farm connection is OK:secdefnj"}};
  }
  if (root.contains("accountGroups")) {
    const json& groups = object_at(root.at("accountGroups"), where + ".accountGroups");
    // Each group name maps to a list of account strings, checked element by element.
    for (const auto& [name, accounts] : groups.items()) {
      s.account_groups[name] = read_string_list(accounts, where + ".accountGroups." + name);
    }
  }
  read_int(root, "maxAccountSummaryRequests", s.max_account_summary_requests, where);

  // accountSummary and positions are plain lists kept in file order; each item is validated on its
  // own, with no check across items.
  const json& summary = list_at(root, "accountSummary", where);
  for (std::size_t i = 0; i < summary.size(); ++i) {
    s.account_summary.push_back(
        read_summary_item(summary[i], fmt::format("{}.accountSummary[{}]", where, i)));
  }
  const json& positions = list_at(root, "positions", where);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    s.positions.push_back(read_position(positions[i], fmt::format("{}.positions[{}]", where, i)));
  }
  const json& orders = list_at(root, "orders", where);
  // The keys are (clientId, orderId). orderId 5 twice for client 1 fails, while orderId 5 for
  // clients 1 and 2 passes. Any number of orderId 0 orders pass, since they are skipped.
  std::set<std::pair<int, int>> order_ids;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const std::string at = fmt::format("{}.orders[{}]", where, i);
    OrderRecord order = read_order(orders[i], at);
    if (order.order_id != 0 && !order_ids.emplace(order.client_id, order.order_id).second) {
      fail(at, "another order of this client has the same orderId");
    }
    s.orders.push_back(std::move(order));
  }

  if (root.contains("pnl")) {
    const std::string at = where + ".pnl";
    const json& pnl = object_at(root.at("pnl"), at);
    check_members(pnl, at, {"intervalMs", "repeat", "accounts"});
    read_ms(pnl, "intervalMs", s.pnl.interval, at);
    // read_ms allows 0, so the interval gets this extra check; it also runs on the default when
    // intervalMs is absent.
    if (s.pnl.interval.count() == 0) {
      fail(at + ".intervalMs", "must be above 0");
    }
    read_bool(pnl, "repeat", s.pnl.repeat, at);
    if (pnl.contains("accounts")) {
      const json& accounts = object_at(pnl.at("accounts"), at + ".accounts");
      for (const auto& [account, values] : accounts.items()) {
        const std::string list_where = fmt::format("{}.accounts.{}", at, account);
        if (!values.is_array()) {
          fail(list_where, "expected a list");
        }
        // operator[] creates the account's entry before the values are read, so an empty list
        // still leaves the account present with no values.
        std::vector<PnlValues>& out = s.pnl.accounts[account];
        for (std::size_t i = 0; i < values.size(); ++i) {
          out.push_back(read_pnl_values(values[i], fmt::format("{}[{}]", list_where, i)));
        }
      }
    }
  }

  // Default steps, kept only when placeOrder gives no steps: PreSubmitted at once, then Submitted
  // 50 ms later.
  s.place.steps = {{std::chrono::milliseconds(0), "PreSubmitted", std::nullopt},
                   {std::chrono::milliseconds(50), "Submitted", std::nullopt}};
  if (root.contains("placeOrder")) {
    const std::string at = where + ".placeOrder";
    const json& place = object_at(root.at("placeOrder"), at);
    check_members(place, at, {"permIdStart", "steps", "commission", "reject", "silent"});
    read_int(place, "permIdStart", s.place.perm_id_start, at);
    read_text(place, "commission", s.place.commission, at);
    read_bool(place, "silent", s.place.silent, at);
    // A reject rule is made only when the member is present; its symbols, reason and afterMs are
    // all optional.
    if (place.contains("reject")) {
      const std::string reject_at = at + ".reject";
      const json& reject = object_at(place.at("reject"), reject_at);
      check_members(reject, reject_at, {"symbols", "reason", "afterMs"});
      RejectRule rule;
      if (reject.contains("symbols")) {
        rule.symbols = read_string_list(reject.at("symbols"), reject_at + ".symbols");
      }
      read_text(reject, "reason", rule.reason, reject_at);
      read_ms(reject, "afterMs", rule.after, reject_at);
      s.place.reject = std::move(rule);
    }
    if (place.contains("steps")) {
      // Given steps replace the defaults rather than adding to them; "steps": [] or null leaves no
      // steps at all.
      s.place.steps.clear();
      const json& steps = list_at(place, "steps", at);
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string step_at = fmt::format("{}.steps[{}]", at, i);
        object_at(steps[i], step_at);
        check_members(steps[i], step_at, {"afterMs", "status", "fillPrice"});
        PlaceStep step;
        read_ms(steps[i], "afterMs", step.after, step_at);
        read_text(steps[i], "status", step.status, step_at);
        read_optional_text(steps[i], "fillPrice", step.fill_price, step_at);
        // Status is the one required member of a step: afterMs keeps the step's default and
        // fillPrice stays empty when absent.
        if (step.status.empty()) {
          fail(step_at, "a step needs a status");
        }
        s.place.steps.push_back(std::move(step));
      }
    }
  }
  if (root.contains("cancelOrder")) {
    const std::string at = where + ".cancelOrder";
    const json& cancel = object_at(root.at("cancelOrder"), at);
    // All three members are optional and keep the Scenario's defaults when absent.
    check_members(cancel, at, {"pendingCancel", "afterMs", "silent"});
    read_bool(cancel, "pendingCancel", s.cancel.pending_cancel, at);
    read_ms(cancel, "afterMs", s.cancel.after, at);
    read_bool(cancel, "silent", s.cancel.silent, at);
  }

  // Read after s.orders is filled, since read_event checks each order change against it. Schedule
  // entries carry afterMs; onSignal entries do not.
  s.schedule = read_events(root, "schedule", true, s.orders, where);
  s.on_signal = read_events(root, "onSignal", false, s.orders, where);
  const json& symbols = list_at(root, "symbols", where);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // Symbols and contracts are kept in file order, with no check for duplicates.
    s.symbols.push_back(read_symbol(symbols[i], fmt::format("{}.symbols[{}]", where, i)));
  }
  const json& contracts = list_at(root, "contracts", where);
  for (std::size_t i = 0; i < contracts.size(); ++i) {
    s.contracts.push_back(
        read_contract_details(contracts[i], fmt::format("{}.contracts[{}]", where, i)));
  }
  if (root.contains("marketData")) {
    const json& quotes = object_at(root.at("marketData"), where + ".marketData");
    // Keyed by symbol, and the key becomes part of the error path, as in
    // "scenario.marketData.AAPL.bid".
    for (const auto& [symbol, quote] : quotes.items()) {
      s.market_data[symbol] = read_market_data(quote, where + ".marketData." + symbol);
    }
  }
  if (root.contains("silent")) {
    const std::vector<std::string> names = read_string_list(root.at("silent"), where + ".silent");
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Each name is checked against request_name, so a misspelt name fails here with its index in
      // the path.
      if (!is_request_name(names[i])) {
        fail(fmt::format("{}.silent[{}]", where, i), "not a request the simulator reads");
      }
      s.silent.insert(names[i]);
    }
  }
  return s;
}

}  // namespace

std::expected<Scenario, std::string> parse_scenario(std::string_view json_text) {
  // With allow_exceptions set to false, a syntax error yields a discarded value instead of
  // throwing.
  const json root = json::parse(json_text, nullptr, false);
  if (root.is_discarded()) {
    return std::unexpected("the scenario is not valid JSON");
  }
  // ScenarioError already carries its path. Any other nlohmann exception, such as a failed type
  // conversion, gets the "scenario" prefix, so both kinds of error text start with where they come
  // from.
  try {
    return read_scenario(root);
  } catch (const ScenarioError& error) {
    return std::unexpected(std::string(error.what()));
  } catch (const json::exception& error) {
    return std::unexpected(fmt::format("scenario: {}", error.what()));
  }
}

// Reading the file is left to simcommon::load_scenario, which is handed parse_scenario for the
// text.
std::expected<Scenario, std::string> load_scenario(const std::string& path) {
  return simcommon::load_scenario(path, parse_scenario);
}

}  // namespace quorvex::twssim

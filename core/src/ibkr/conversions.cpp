/*
 * Turns what the TWS client reports (orders and their statuses, positions, summary values, profit
 * and loss, market-data ticks, contract descriptions and details) into the shared records through
 * free functions. Their only shared state is the C locale that c_strtod creates on its first call.
 * Numbers held as text pass through parse_decimal, which checks the whole text against a strict
 * grammar before strtod reads it, so a malformed or unset field becomes nullopt, or NaN in decimal
 * quantities, and never a partly read value. Codes not in the tables here keep TWS's spelling:
 * order types as they are, statuses in capitals, security types as Other(...).
 */
#include "ibkr/conversions.hpp"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "quorvex/debug.hpp"
#include "quorvex/text.hpp"

namespace quorvex::ibkr {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower` must already be lowercase, because only ASCII A to Z in `text` are folded: "INF" matches
// "inf", but nothing matches "INF".
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

// Gives 0 when `from` is at or past the end, so callers can pass i + 1 without a bounds check.
std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  while (from + n < text.size() && is_digit(text[from + n])) {
    ++n;
  }
  return n;
}

// Whether `text` is a decimal number without a sign: digits and fraction, then an exponent.
bool is_unsigned_decimal(std::string_view text) {
  // `digits` counts the integer and fraction digits together, so "5." and ".5" pass and "." fails.
  // Trace of "1.5e-3": i = 1, the point gives fraction 1, digits 2, i 3; 'e' moves i to 4, '-' to
  // 5, one exponent digit to 6, which is the size, so the text is accepted.
  std::size_t i = count_digits(text, 0);
  std::size_t digits = i;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = count_digits(text, i + 1);
    digits += fraction;
    i += 1 + fraction;
  }
  if (digits == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    const std::size_t exponent = count_digits(text, i);
    // An 'e' with nothing after it, as in "1e" or "1e+", rejects the whole text.
    if (exponent == 0) {
      return false;
    }
    i += exponent;
  }
  // Anything left over, such as "1x" or "1 ", fails here.
  return i == text.size();
}

// strtod in the C locale whatever the process's locale is: a checked text converts whole, and
// values beyond the double range come out as infinity (or 0).
double c_strtod(const std::string& text) {
  // Created once and never freed. Reading in the C locale keeps '.' as the decimal point even when
  // the process locale uses ','.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// A TWS decimal field; not a number when TWS left it unset.
double decimal_value(const tws::Decimal& decimal) {
  // Any text that parse_decimal rejects gives NaN, so quantities then carry NaN rather than 0.
  return parse_decimal(decimal.text).value_or(std::numeric_limits<double>::quiet_NaN());
}

// TWS's four basic types get the shared names; any other type, such as "TRAIL", keeps TWS's text.
std::string order_type_name(std::string_view type) {
  if (type == "MKT") {
    return "MARKET";
  }
  if (type == "LMT") {
    return "LIMIT";
  }
  if (type == "STP") {
    return "STOP";
  }
  if (type == "STP LMT") {
    return "STOP_LIMIT";
  }
  return std::string(type);
}

// Every other value, including an empty one, becomes DAY.
std::string time_in_force_code(std::string_view tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD") {
    return std::string(tif);
  }
  return "DAY";
}

// Order types whose limit-price field means nothing, whatever number TWS put there.
bool has_no_limit_price(std::string_view type) {
  // Exact, case-sensitive match; "LMT" and "STP LMT" are not listed, so both keep their limit
  // price.
  static constexpr std::string_view k_types[] = {"MKT", "MOC",   "MOO",     "MIT",
                                                 "STP", "TRAIL", "MKT PRT", "STP PRT"};
  return std::find(std::begin(k_types), std::end(k_types), type) != std::end(k_types);
}

// The price that sets off an order without a limit price: the stop or touch price, or a
// trailing stop's current stop. Absent for market orders.
std::optional<double> trigger_price(const tws::Order& o) {
  // For these types the trigger is read from aux_price.
  if (o.order_type == "STP" || o.order_type == "STP PRT" || o.order_type == "MIT") {
    return o.aux_price;
  }
  if (o.order_type == "TRAIL") {
    return o.trail_stop_price;
  }
  return std::nullopt;
}

// Tags that only the ledger delivers.
bool is_ledger_tag(std::string_view tag) { return tag == "UnrealizedPnL" || tag == "RealizedPnL"; }

// A non-zero perm id always wins: perm 98765 gives "perm:98765", while perm 0, client 2001, order
// 7 gives "order:2001/7".
std::string key_text(const OrderKey& key) {
  if (key.perm_id != 0) {
    return fmt::format("perm:{}", key.perm_id);
  }
  return fmt::format("order:{}/{}", key.client_id, key.order_id);
}

// A tag missing from the summary stays absent in the metrics; it does not become 0.
std::optional<double> summary_value(const std::map<std::string, double>& values,
                                    const std::string& tag) {
  if (auto it = values.find(tag); it != values.end()) {
    return it->second;
  }
  return std::nullopt;
}

// TWS's trading hours, "day;day;..." possibly with empty entries at either end, as "day; day".
std::optional<std::string> trading_hours_text(std::string_view hours) {
  std::string joined;
  std::size_t start = 0;
  // The `<=` lets the text after the last ';' be read. "A;;B;" gives "A; B"; "" runs once with an
  // empty entry, then stops, and gives nullopt.
  while (start <= hours.size()) {
    std::size_t end = hours.find(';', start);
    if (end == std::string_view::npos) {
      end = hours.size();
    }
    const std::string_view entry = hours.substr(start, end - start);
    if (!entry.empty()) {
      if (!joined.empty()) {
        joined += "; ";
      }
      joined += entry;
    }
    // When `end` is the size, `start` passes it and the loop ends.
    start = end + 1;
  }
  if (joined.empty()) {
    return std::nullopt;
  }
  return joined;
}

}  // namespace

// Only the magnitude is checked, but strtod reads the whole text, so the sign is kept: "-1.5e2"
// checks "1.5e2" and gives -150. Only one sign is removed, so "+-1" fails. Hex text such as "0x1A"
// also fails the check.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view magnitude = text;
  if (!magnitude.empty() && (magnitude.front() == '+' || magnitude.front() == '-')) {
    magnitude.remove_prefix(1);
  }
  const bool word = equals_ignoring_case(magnitude, "inf") ||
                    equals_ignoring_case(magnitude, "infinity") ||
                    equals_ignoring_case(magnitude, "nan");
  if (!word && !is_unsigned_decimal(magnitude)) {
    return std::nullopt;
  }
  // strtod_l needs text ending in a NUL, which a string_view does not carry; hence the copy.
  return c_strtod(std::string(text));
}

Account account_from_ibkr(std::string_view id) {
  Account account;
  account.id = std::string(id);
  account.account_code = std::string(id);
  account.currency = "USD";
  // Case-sensitive, so "du123" is not paper. The currency is USD whatever the account is.
  account.paper_money = id.starts_with("DU");
  return account;
}

std::string normalize_order_status(std::string_view status) {
  // PreSubmitted counts as pending. Any status not listed comes back in capitals, e.g. "Unknown"
  // gives "UNKNOWN".
  if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
    return "PENDING";
  }
  if (status == "Submitted") {
    return "WORKING";
  }
  if (status == "Filled") {
    return "FILLED";
  }
  if (status == "Cancelled" || status == "ApiCancelled") {
    return "CANCELLED";
  }
  if (status == "Inactive") {
    return "REJECTED";
  }
  return to_upper(status);
}

// Key rule: the perm id, when non-zero, else client id and order id.
OrderKey order_key(const tws::OpenOrder& data) {
  if (data.order.perm_id != 0) {
    return OrderKey{data.order.perm_id, 0, 0};
  }
  return OrderKey{0, data.order.client_id, data.order_id};
}

OrderKey order_key(const tws::OrderStatus& status) {
  if (status.perm_id != 0) {
    return OrderKey{status.perm_id, 0, 0};
  }
  return OrderKey{0, status.client_id, status.order_id};
}

// Inactive counts as final, matching its REJECTED mapping above.
bool is_final_order_status(std::string_view status) {
  return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
         status == "Inactive";
}

bool is_account_value(const tws::AccountSummary& item) {
  // Tags that are not ledger tags always pass. UnrealizedPnL or RealizedPnL pass only in "BASE",
  // so their "USD" and "EUR" rows are dropped.
  return !is_ledger_tag(item.tag) || item.currency == "BASE";
}

Order order_from_ibkr(const tws::OpenOrder& data, const tws::OrderStatus* status) {
  const tws::Order& o = data.order;
  Order order;
  order.account = o.account;
  order.order_id = std::to_string(data.order_id);
  order.order_chain_id = order.order_id;
  order.type = order_type_name(o.order_type);
  order.instrument = data.contract.symbol;
  // The latest OrderStatus, when given, wins over the status carried in the open order's state.
  order.status = normalize_order_status(status != nullptr ? status->status : data.state.status);
  // Any action other than "BUY" is recorded as SELL.
  order.side = o.action == "BUY" ? "BUY" : "SELL";
  order.tif = time_in_force_code(o.tif);
  order.time_in_force = order.tif;
  order.quantity = decimal_value(o.total_quantity);
  if (!has_no_limit_price(o.order_type)) {
    order.limit_price = o.lmt_price;
  }
  // Without a status, the filled and remaining quantities and the average price stay unset.
  if (status != nullptr) {
    order.filled_quantity = decimal_value(status->filled);
    order.remaining_quantity = decimal_value(status->remaining);
    // An average fill price of 0 or less leaves the average unset.
    if (status->avg_fill_price > 0) {
      order.average_price = status->avg_fill_price;
    }
  }

  // The reports read quantities and prices from the first leg; a TWS order has exactly one.
  OrderLeg leg;
  leg.instrument = order.instrument;
  leg.quantity = order.quantity;
  // A STP order with aux price 95 gets leg price 95; a MKT order gets none.
  leg.price = order.limit_price ? order.limit_price : trigger_price(o);
  leg.filled_quantity = order.filled_quantity;
  leg.remaining_quantity = order.remaining_quantity;
  leg.average_price = order.average_price;
  order.legs = std::vector<OrderLeg>{std::move(leg)};
  order.broker_key = key_text(order_key(data));
  return order;
}

Position position_from_ibkr(const tws::Position& item) {
  const double quantity = decimal_value(item.position);
  Position position;
  // The uid is the account and the contract id, e.g. "DU123-265598". The cost uses the absolute
  // quantity, so -10 at an average of 50 gives 500; a NaN quantity gives a NaN cost.
  position.uid = fmt::format("{}-{}", item.account, item.contract.con_id);
  position.account_id = item.account;
  position.position_key = PositionKey{std::to_string(item.contract.con_id), item.contract.symbol};
  position.quantity = quantity;
  position.cost = std::fabs(quantity) * item.avg_cost;
  position.cost_basis = item.avg_cost;
  position.symbol = item.contract.symbol;
  return position;
}

AccountMetrics metrics_from_summary(const std::map<std::string, double>& values) {
  AccountMetrics m;
  // Each metric comes from exactly one tag. The two P&L tags are ledger tags, which
  // is_account_value admits only in BASE.
  m.available_funds = summary_value(values, "AvailableFunds");
  m.open_pl = summary_value(values, "UnrealizedPnL");
  m.equity = summary_value(values, "EquityWithLoanValue");
  m.initial_margin = summary_value(values, "InitMarginReq");
  m.maintenance_margin = summary_value(values, "MaintMarginReq");
  m.net_liquidation = summary_value(values, "NetLiquidation");
  m.cash_without_loan = summary_value(values, "TotalCashValue");
  m.stock_buying_power = summary_value(values, "BuyingPower");
  m.day_closed_pl = summary_value(values, "RealizedPnL");
  return m;
}

AccountMetrics metrics_from_pnl(const tws::Pnl& update,
                                const std::optional<AccountMetrics>& summary) {
  AccountMetrics m;
  // Only the balances are taken from the summary. Its P&L fields are ignored even when present,
  // and the update's values are used.
  if (summary) {
    m.available_funds = summary->available_funds;
    m.equity = summary->equity;
    m.initial_margin = summary->initial_margin;
    m.maintenance_margin = summary->maintenance_margin;
    m.net_liquidation = summary->net_liquidation;
    m.cash_without_loan = summary->cash_without_loan;
    m.stock_buying_power = summary->stock_buying_power;
  }
  m.open_pl = update.unrealized_pnl;
  // A missing realized P&L reads as 0, while the unrealized and daily values stay as the update
  // carries them.
  m.day_closed_pl = update.realized_pnl.value_or(0.0);
  m.day_net_pl = update.daily_pnl;
  return m;
}

std::string security_type_name(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> k_names[] = {
      {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
      {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},     {"CFD", "CFD"},
  };
  // Linear, case-sensitive scan: "stk" is not "Stock" and gives Other(...) with the debug form of
  // the code.
  for (const auto& [tws_code, name] : k_names) {
    if (code == tws_code) {
      return std::string(name);
    }
  }
  return "Other(" + debug_repr(code) + ")";
}

std::optional<PriceQuote> quote_from_tick(std::string_view symbol,
                                          const tws::MarketDataUpdate& update, bool delayed_data) {
  PriceQuote quote;
  quote.symbol = std::string(symbol);
  quote.delayed = delayed_data;
  if (const auto* tick = std::get_if<tws::TickPrice>(&update)) {
    // TWS sends -1 (or 0) for a side that has no price at the moment.
    if (!std::isfinite(tick->price) || tick->price <= 0) {
      return std::nullopt;
    }
    switch (tick->tick_type) {
      // A delayed tick type marks the quote delayed, then falls through to fill the same field as
      // its live type.
      case tws::tick::k_delayed_bid:
        quote.delayed = true;
        [[fallthrough]];
      case tws::tick::k_bid:
        quote.bid = tick->price;
        return quote;
      case tws::tick::k_delayed_ask:
        quote.delayed = true;
        [[fallthrough]];
      case tws::tick::k_ask:
        quote.ask = tick->price;
        return quote;
      case tws::tick::k_delayed_last:
        quote.delayed = true;
        [[fallthrough]];
      case tws::tick::k_last:
        quote.last = tick->price;
        return quote;
      default:
        return std::nullopt;
    }
  }
  if (const auto* tick = std::get_if<tws::TickString>(&update)) {
    if (tick->tick_type != tws::tick::k_last_timestamp &&
        tick->tick_type != tws::tick::k_delayed_last_timestamp) {
      return std::nullopt;
    }
    std::int64_t seconds = 0;
    const char* end = tick->value.data() + tick->value.size();
    // The value must be whole integer seconds. The limit keeps the multiplication by 1000 from
    // overflowing; "1234" gives 1234000.
    const auto [ptr, ec] = std::from_chars(tick->value.data(), end, seconds);
    constexpr std::int64_t k_limit = std::numeric_limits<std::int64_t>::max() / 1000;
    if (tick->value.empty() || ec != std::errc() || ptr != end || seconds > k_limit ||
        seconds < -k_limit) {
      return std::nullopt;
    }
    quote.timestamp = seconds * 1000;
    // Delayed when the request serves delayed data or the tick type is the delayed timestamp.
    quote.delayed = delayed_data || tick->tick_type == tws::tick::k_delayed_last_timestamp;
    return quote;
  }
  return std::nullopt;
}

SymbolSuggest suggestion_from_ibkr(const tws::ContractDescription& description) {
  const tws::Contract& c = description.contract;
  SymbolSuggest suggestion;
  suggestion.id = std::to_string(c.con_id);
  suggestion.name = c.symbol;
  // An empty description stays unset rather than empty.
  if (!c.description.empty()) {
    suggestion.description = c.description;
  }
  suggestion.type = security_type_name(c.sec_type);
  return suggestion;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
  const tws::Contract& c = details.contract;
  Instrument instrument;
  instrument.id = std::to_string(c.con_id);
  instrument.symbol = c.symbol;
  // Falls back to the long name when the contract has no description.
  instrument.description = c.description.empty() ? details.long_name : c.description;
  instrument.type = security_type_name(c.sec_type);
  instrument.currency = c.currency;
  instrument.trading_hours = trading_hours_text(details.trading_hours);
  // A tick of 0 or less leaves the increment unset.
  if (details.min_tick > 0) {
    instrument.price_increment = details.min_tick;
  }
  if (!c.multiplier.empty()) {
    // Text that parse_decimal rejects also leaves the multiplier unset.
    instrument.multiplier = parse_decimal(c.multiplier);
  }
  return instrument;
}

}  // namespace quorvex::ibkr

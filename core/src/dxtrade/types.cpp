/*
 * Turns the platform's WebSocket text into typed messages and then into broker events.
 * AtmosphereReader cuts each text at "|", recognises a length prefix (digits, "|", then "{"), and
 * keeps an unfinished announced message in m_pending across calls to read until the rest arrives.
 * Each remaining part is skipped when empty or all digits, kept once as the tracking id, or parsed
 * by WsEnvelope::parse. That parse wants an object or an array of at most three members (type,
 * accountId, body) and refuses a repeated named member. into_message picks a body reader by type,
 * mostly built on Fields, and falls back to an Unknown message when a body does not read;
 * into_broker_events then maps each message to zero or more events, with short-locate orders and
 * updates becoming ShortLocateRequest through two status tables.
 */
#include "dxtrade/types.hpp"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "debug.hpp"
#include "json_read.hpp"

namespace quorvex::dxtrade {

namespace {

using Json = nlohmann::json;

// Every reader in this file reports failure as plain message text, so errors from different
// readers can be passed up unchanged.
template <typename T>
using Read = std::expected<T, std::string>;

// A part counts as the tracking id only when it has exactly this many characters, each a hex digit
// or a hyphen.
constexpr std::size_t k_tracking_id_length = 36;

// Builds messages such as "invalid type: number, expected a string for `symbol`", using the
// library's name for the JSON type found.
std::string invalid_type(const Json& value, std::string_view expected, std::string_view member) {
  return fmt::format("invalid type: {}, expected {} for `{}`", value.type_name(), expected, member);
}

// --- Member readers

template <typename T>
Read<T> read_as(const Json& value, std::string_view member);

// Only a JSON string is accepted; a number that could be printed as text still fails.
template <>
Read<std::string> read_as<std::string>(const Json& value, std::string_view member) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a string", member));
  }
  return value.get_ref<const std::string&>();
}

// The library keeps non-negative integers as unsigned, so those are range-checked:
// 9223372036854775808 is refused with "invalid value" instead of wrapping. A float such as 1.0 is
// not an integer to the library and fails as an invalid type.
template <>
Read<std::int64_t> read_as<std::int64_t>(const Json& value, std::string_view member) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(
          fmt::format("invalid value: {}, expected i64 for `{}`", number, member));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::unexpected(invalid_type(value, "i64", member));
}

// Any JSON number is accepted, integers included, and converted to double.
template <>
Read<double> read_as<double>(const Json& value, std::string_view member) {
  if (!value.is_number()) {
    return std::unexpected(invalid_type(value, "f64", member));
  }
  return value.get<double>();
}

template <>
Read<bool> read_as<bool>(const Json& value, std::string_view member) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean", member));
  }
  return value.get<bool>();
}

// One non-string element fails the whole list, and the error names the list's member rather than
// the element's position.
template <>
Read<std::vector<std::string>> read_as<std::vector<std::string>>(const Json& value,
                                                                 std::string_view member) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type(value, "a sequence", member));
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto text = read_as<std::string>(element, member);
    if (!text) {
      return std::unexpected(std::move(text.error()));
    }
    out.push_back(std::move(*text));
  }
  return out;
}

// Each value must be a string, and a failure names the offending key rather than the member. Keys
// come out of the parsed object in ascending order, so hinting at the end of the map inserts each
// one in constant time.
template <>
Read<std::map<std::string, std::string>> read_as<std::map<std::string, std::string>>(
    const Json& value, std::string_view member) {
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, "a map", member));
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, element] : value.items()) {
    auto text = read_as<std::string>(element, key);
    if (!text) {
      return std::unexpected(std::move(text.error()));
    }
    out.emplace_hint(out.end(), key, std::move(*text));
  }
  return out;
}

// Each inner object is read with its outer key as the member name, so an error points at the inner
// map that failed.
template <>
Read<std::map<std::string, std::map<std::string, std::string>>>
read_as<std::map<std::string, std::map<std::string, std::string>>>(const Json& value,
                                                                   std::string_view member) {
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, "a map", member));
  }
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& [key, element] : value.items()) {
    auto inner = read_as<std::map<std::string, std::string>>(element, key);
    if (!inner) {
      return std::unexpected(std::move(inner.error()));
    }
    out.emplace_hint(out.end(), key, std::move(*inner));
  }
  return out;
}

// Reads the members of one record, in the record's order, from a JSON object or from an array that
// holds them by position. The first failure sticks; later reads do nothing.
class Fields {
 public:
  // Anything but an object or an array fails at once, and no Fields is made. The Fields keeps a
  // pointer to `value` and a view of `record`, so both must outlive it.
  static Read<Fields> open(const Json& value, std::string_view record) {
    if (!value.is_object() && !value.is_array()) {
      return std::unexpected(
          fmt::format("invalid type: {}, expected struct {}", value.type_name(), record));
    }
    return Fields(value, record);
  }

  // Missing or null: absent.
  template <typename T>
  void optional(std::string_view name, std::optional<T>& out) {
    // Every call uses up one position, even for a missing member, so in array form the order of
    // the calls fixes which element each member comes from.
    const Json* value = next(name);
    if (value == nullptr || value->is_null()) {
      return;
    }
    take(read_as<T>(*value, name), out);
  }

  // Missing: `out` keeps its default. Null fails.
  template <typename T>
  void defaulted(std::string_view name, T& out) {
    // A missing member leaves `out` untouched, so the value written by the record's own
    // initialiser stands.
    const Json* value = next(name);
    if (value == nullptr) {
      return;
    }
    take(read_as<T>(*value, name), out);
  }

  // A missing member, or an array too short to reach its position, records "missing field `name`"
  // and leaves `out` unchanged.
  template <typename T>
  void required(std::string_view name, T& out) {
    const Json* value = next(name);
    if (value == nullptr) {
      fail(fmt::format("missing field `{}`", name));
      return;
    }
    take(read_as<T>(*value, name), out);
  }

  // The member itself (nullptr when missing), for members with their own reader.
  const Json* raw(std::string_view name) { return next(name); }

  // Only the first message is kept, so the reported error is always the earliest problem even when
  // later members also fail.
  void fail(std::string message) {
    if (!m_error) {
      m_error = std::move(message);
    }
  }

  // An array with more elements than members were read fails. For example, a QuoteWire reads five
  // members, so a six-element array gives "invalid length 6, expected struct QuoteWire with 5
  // elements". An object with extra names passes, because unknown names are never looked up.
  template <typename T>
  Read<T> finish(T record) {
    if (!m_error && m_value->is_array() && m_value->size() > m_read) {
      m_error = fmt::format("invalid length {}, expected struct {} with {} elements",
                            m_value->size(), m_record, m_read);
    }
    if (m_error) {
      return std::unexpected(std::move(*m_error));
    }
    return record;
  }

 private:
  // Reachable only through open, which has already checked that the value is an object or an
  // array.
  Fields(const Json& value, std::string_view record) : m_value(&value), m_record(record) {}

  // The position is taken before the error check, so m_read always equals the number of members
  // requested, which finish relies on. Objects are searched by name and ignore the position;
  // arrays use only the position.
  const Json* next(std::string_view name) {
    const std::size_t index = m_read++;
    if (m_error) {
      return nullptr;
    }
    if (m_value->is_object()) {
      const auto found = m_value->find(name);
      return found == m_value->end() ? nullptr : &*found;
    }
    return index < m_value->size() ? &(*m_value)[index] : nullptr;
  }

  // Once an error is recorded, even a successful read leaves `out` alone, because the record will
  // be discarded anyway.
  template <typename T, typename Out>
  void take(Read<T> result, Out& out) {
    if (!result) {
      fail(std::move(result.error()));
    } else if (!m_error) {
      out = std::move(*result);
    }
  }

  // The object or array being read; it is owned by the caller.
  const Json* m_value;
  // The record name used in "expected struct ..." messages.
  std::string_view m_record;
  // The count of members requested so far, which is also the index of the next array element.
  std::size_t m_read = 0;
  // The first failure, if any; set once and returned by finish.
  std::optional<std::string> m_error;
};

// A JSON list whose every element `read` accepts; one bad element fails the whole list.
template <typename Reader>
auto read_list(const Json& value, Reader read)
    -> Read<std::vector<typename std::invoke_result_t<Reader, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<Reader, const Json&>::value_type;
  // A non-array body fails with no member name. Otherwise the first element that fails ends the
  // read, and its own message is returned.
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", value.type_name()));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto record = read(element);
    if (!record) {
      return std::unexpected(std::move(record.error()));
    }
    out.push_back(std::move(*record));
  }
  return out;
}

// The shared records' readers report an Error; here only its message matters.
template <typename T>
Read<T> message_only(Result<T> result) {
  // The Error's kind is dropped and only its message text is kept, which matches this file's Read
  // results.
  if (!result) {
    return std::unexpected(result.error().message());
  }
  return std::move(*result);
}

// --- Values

std::string value_text(const Json& value) {
  // Null becomes "" and a string becomes its text without quotes. Any other value becomes
  // json::compact's text, so an account id sent as a number still yields a string.
  if (value.is_null()) {
    return "";
  }
  if (value.is_string()) {
    return value.get_ref<const std::string&>();
  }
  return json::compact(value);
}

// The current wall-clock time in milliseconds since the epoch, formatted by epoch_ms_to_iso. It
// stands in for creation times that are missing.
std::string now_iso() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return epoch_ms_to_iso(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// --- Body records

struct QuoteWire {
  // Every member is optional and read through Fields::optional, so a missing or null member leaves
  // nullopt.
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  // Becomes the quote's last price in quotes_from.
  std::optional<double> mark_price;
  std::optional<std::int64_t> date;
};

// For a trade, the last price and its time become the quote's last and timestamp.
struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> last_direction;
};

struct SummaryWire {
  // Shape-checked only; into_message discards the values once the list reads.
  std::optional<std::string> symbol;
  std::optional<double> day_high;
  std::optional<double> day_low;
  std::optional<double> day_open;
  std::optional<double> day_close_price;
  std::optional<double> prev_day_close;
  std::optional<std::int64_t> open_interest;
  std::optional<std::int64_t> quantity;
};

// `id` is taken raw and passed through value_text, so any JSON type is accepted: a number becomes
// its text and null becomes "". Only a missing id fails. In array form the positions are id,
// accountCode, paperMoney, cashType, tradeAssetTypes and currency, six in all.
Read<DxTradeAccount> read_account(const Json& value) {
  auto fields = Fields::open(value, "DxTradeAccount");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  DxTradeAccount account;
  if (const Json* id = fields->raw("id")) {
    account.id = value_text(*id);
  } else {
    fields->fail("missing field `id`");
  }
  fields->optional("accountCode", account.account_code);
  fields->optional("paperMoney", account.paper_money);
  fields->optional("cashType", account.cash_type);
  fields->optional("tradeAssetTypes", account.trade_asset_types);
  fields->optional("currency", account.currency);
  return fields->finish(std::move(account));
}

// A missing or null currentAccount leaves current empty, and a missing availableAccounts leaves
// the list empty. A null availableAccounts, however, fails the whole body, because read_list wants
// a sequence.
Read<msg::Accounts> read_accounts_body(const Json& body) {
  auto fields = Fields::open(body, "AccountsBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  msg::Accounts accounts;
  if (const Json* current = fields->raw("currentAccount"); current && !current->is_null()) {
    auto account = read_account(*current);
    if (account) {
      accounts.current = std::move(*account);
    } else {
      fields->fail(std::move(account.error()));
    }
  }
  if (const Json* available = fields->raw("availableAccounts")) {
    auto list = read_list(*available, read_account);
    if (list) {
      accounts.available = std::move(*list);
    } else {
      fields->fail(std::move(list.error()));
    }
  }
  return fields->finish(std::move(accounts));
}

// nullopt inside: "allMetrics" missing or null.
Read<std::optional<AccountMetrics>> read_metrics_body(const Json& body) {
  // Fails only on a bad envelope shape or on unreadable metrics. In array form, allMetrics is the
  // only position, so a second element fails in finish.
  auto fields = Fields::open(body, "AccountMetricsBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  std::optional<AccountMetrics> metrics;
  if (const Json* all = fields->raw("allMetrics"); all && !all->is_null()) {
    auto read = message_only(json::read_account_metrics(*all));
    if (read) {
      metrics = std::move(*read);
    } else {
      fields->fail(std::move(read.error()));
    }
  }
  return fields->finish(std::move(metrics));
}

// All members may be missing; a present member of the wrong type fails the quote, and with it the
// whole QUOTE list.
Read<QuoteWire> read_quote(const Json& value) {
  auto fields = Fields::open(value, "QuoteWire");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  QuoteWire quote;
  fields->optional("symbol", quote.symbol);
  fields->optional("bid", quote.bid);
  fields->optional("ask", quote.ask);
  fields->optional("markPrice", quote.mark_price);
  fields->optional("date", quote.date);
  return fields->finish(std::move(quote));
}

// Same rules as read_quote, with six positions in array form.
Read<TradeWire> read_trade(const Json& value) {
  auto fields = Fields::open(value, "TradeWire");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  TradeWire trade;
  fields->optional("symbol", trade.symbol);
  fields->optional("last", trade.last);
  fields->optional("volume", trade.volume);
  fields->optional("quantity", trade.quantity);
  fields->optional("time", trade.time);
  fields->optional("lastDirection", trade.last_direction);
  return fields->finish(std::move(trade));
}

// Same rules as read_quote, with eight positions in array form.
Read<SummaryWire> read_summary(const Json& value) {
  auto fields = Fields::open(value, "SummaryWire");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  SummaryWire summary;
  fields->optional("symbol", summary.symbol);
  fields->optional("dayHigh", summary.day_high);
  fields->optional("dayLow", summary.day_low);
  fields->optional("dayOpen", summary.day_open);
  fields->optional("dayClosePrice", summary.day_close_price);
  fields->optional("prevDayClose", summary.prev_day_close);
  fields->optional("openInterest", summary.open_interest);
  fields->optional("quantity", summary.quantity);
  return fields->finish(std::move(summary));
}

// Only orderId is required. The other members keep ShortLocateOrderWire's initialisers when
// missing and fail when null, except rejectReason, which also accepts null.
Read<ShortLocateOrderWire> read_locate_order(const Json& value) {
  auto fields = Fields::open(value, "ShortLocateOrderWire");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  ShortLocateOrderWire order;
  fields->required("orderId", order.order_id);
  fields->defaulted("accountId", order.account_id);
  fields->defaulted("accountCode", order.account_code);
  fields->defaulted("createdTime", order.created_time);
  fields->defaulted("state", order.state);
  fields->defaulted("symbol", order.symbol);
  fields->defaulted("requestedQuantity", order.requested_quantity);
  fields->defaulted("offerQuantity", order.offer_quantity);
  fields->defaulted("filledQuantity", order.filled_quantity);
  fields->defaulted("offerPrice", order.offer_price);
  fields->defaulted("fillPrice", order.fill_price);
  fields->defaulted("totalPrice", order.total_price);
  fields->defaulted("provider", order.provider);
  fields->defaulted("expiresIn", order.expires_in);
  fields->optional("rejectReason", order.reject_reason);
  return fields->finish(std::move(order));
}

// Every member is optional here; whether the update is usable (it needs an id or requestId) is
// decided later by short_locate_from_update.
Read<ShortLocateUpdateBody> read_locate_update(const Json& value) {
  auto fields = Fields::open(value, "ShortLocateUpdateBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  ShortLocateUpdateBody update;
  fields->optional("id", update.id);
  fields->optional("requestId", update.request_id);
  fields->optional("symbol", update.symbol);
  fields->optional("requestedQuantity", update.requested_quantity);
  fields->optional("quantity", update.quantity);
  fields->optional("destination", update.destination);
  fields->optional("status", update.status);
  fields->optional("availableQuantity", update.available_quantity);
  fields->optional("rate", update.rate);
  fields->optional("ratePerShare", update.rate_per_share);
  fields->optional("totalCost", update.total_cost);
  fields->optional("expiresAt", update.expires_at);
  fields->optional("expirationTime", update.expiration_time);
  fields->optional("createdTime", update.created_time);
  fields->optional("message", update.message);
  return fields->finish(std::move(update));
}

// A missing destinationCodes gives an empty list, not an error.
Read<std::vector<std::string>> read_destinations_body(const Json& body) {
  auto fields = Fields::open(body, "ShortLocateDestinationsBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  std::vector<std::string> codes;
  fields->defaulted("destinationCodes", codes);
  return fields->finish(std::move(codes));
}

// settings must be present, and each value in it must be a string.
Read<std::map<std::string, std::string>> read_settings_body(const Json& body) {
  auto fields = Fields::open(body, "UserSettingsBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  std::map<std::string, std::string> settings;
  fields->required("settings", settings);
  return fields->finish(std::move(settings));
}

// defaultRoutes must be present as an object of objects whose values are all strings.
Read<std::map<std::string, std::map<std::string, std::string>>> read_routes_body(const Json& body) {
  auto fields = Fields::open(body, "DefaultRoutesBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  std::map<std::string, std::map<std::string, std::string>> routes;
  fields->required("defaultRoutes", routes);
  return fields->finish(std::move(routes));
}

// --- Conversions

// Fills what the platform leaves out of an order; `element` is the order's own JSON.
void fill_in_order(Order& order, const Json& element, const std::string& account_id) {
  // The envelope's account id is used only when the order has none and the id is non-empty; a null
  // or missing envelope accountId gives "" through value_text, so nothing is filled.
  if (!order.account && !account_id.empty()) {
    order.account = account_id;
  }
  if (!order.instrument) {
    // The parsed object keeps its members sorted by name, so begin() is the first in byte order.
    const auto instruments = element.find("instruments");
    // A missing, non-object or empty instruments member leaves instrument unset. With
    // {"B":...,"A":...} the name chosen is "A".
    if (instruments != element.end() && instruments->is_object() && !instruments->empty()) {
      order.instrument = instruments->items().begin().key();
    }
  }
  // The side is inferred only when a quantity exists: -100 gives SELL, while 0 and 100 give BUY,
  // and NaN counts as SELL.
  if (!order.side && order.quantity) {
    const double quantity = *order.quantity;
    order.side = (quantity < 0 || std::isnan(quantity)) ? "SELL" : "BUY";
  }
  // tif falls back to whatever time_in_force holds, which may itself be absent.
  if (!order.tif) {
    order.tif = order.time_in_force;
  }
  // created_time is in epoch milliseconds and becomes the ISO issue time.
  if (!order.issue_time && order.created_time) {
    order.issue_time = epoch_ms_to_iso(*order.created_time);
  }
  // The last fill time wins over the modified time when both are present.
  if (!order.transaction_time && (order.last_fill_time || order.modified_time)) {
    order.transaction_time =
        epoch_ms_to_iso(order.last_fill_time ? *order.last_fill_time : *order.modified_time);
  }
}

// Each element is read by json::read_order and then completed by fill_in_order from its own JSON.
// One unreadable element fails the whole body.
Read<std::vector<Order>> read_orders_body(const Json& body, const std::string& account_id) {
  if (!body.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", body.type_name()));
  }
  std::vector<Order> orders;
  orders.reserve(body.size());
  for (const Json& element : body) {
    auto order = message_only(json::read_order(element));
    if (!order) {
      return std::unexpected(std::move(order.error()));
    }
    fill_in_order(*order, element, account_id);
    orders.push_back(std::move(*order));
  }
  return orders;
}

// Quotes and trades without a symbol cannot be placed and are dropped.
std::vector<PriceQuote> quotes_from(std::vector<QuoteWire> wires) {
  // Order and duplicates are kept; only entries without a symbol are left out.
  std::vector<PriceQuote> quotes;
  for (QuoteWire& wire : wires) {
    if (wire.symbol) {
      quotes.push_back(PriceQuote{.symbol = std::move(*wire.symbol),
                                  .bid = wire.bid,
                                  .ask = wire.ask,
                                  .last = wire.mark_price,
                                  .timestamp = wire.date});
    }
  }
  return quotes;
}

// A trade has no bid or ask, so both stay empty.
std::vector<PriceQuote> quotes_from(std::vector<TradeWire> wires) {
  std::vector<PriceQuote> quotes;
  for (TradeWire& wire : wires) {
    if (wire.symbol) {
      quotes.push_back(PriceQuote{.symbol = std::move(*wire.symbol),
                                  .bid = std::nullopt,
                                  .ask = std::nullopt,
                                  .last = wire.last,
                                  .timestamp = wire.time});
    }
  }
  return quotes;
}

// --- Envelope

// Builds the parsed value like the library's own DOM parser, and additionally refuses a named
// envelope member given twice. Keeps the reader's error message.
class EnvelopeSax : public json::DomBuildingSax {
 public:
  using DomBuildingSax::DomBuildingSax;

  // m_depth counts arrays as well as objects, so depth 1 is always the root container.
  bool start_object(std::size_t size) {
    ++m_depth;
    return DomBuildingSax::start_object(size);
  }
  // Only keys of the root object are checked; keys inside a body, or inside an object held in a
  // root array, sit deeper and pass straight to the DOM builder.
  bool key(std::string& name) {
    if (m_depth == 1 && !note_top_level_member(name)) {
      return false;
    }
    return DomBuildingSax::key(name);
  }
  bool end_object() {
    --m_depth;
    return DomBuildingSax::end_object();
  }
  bool start_array(std::size_t size) {
    ++m_depth;
    return DomBuildingSax::start_array(size);
  }
  bool end_array() {
    --m_depth;
    return DomBuildingSax::end_array();
  }

 private:
  // Names other than type, accountId and body may repeat and are left to the DOM builder. A second
  // occurrence of one of the three goes to refuse_duplicate, and its result is handed back to the
  // parser.
  bool note_top_level_member(const std::string& name) {
    static constexpr std::string_view k_named[] = {"type", "accountId", "body"};
    for (std::size_t i = 0; i < std::size(k_named); ++i) {
      if (name == k_named[i]) {
        if (m_seen[i]) {
          return refuse_duplicate(name);
        }
        m_seen[i] = true;
      }
    }
    return true;
  }

  // The current nesting of arrays and objects; it returns to 0 after a complete value.
  std::size_t m_depth = 0;
  // Indexed in step with k_named, one flag per named member.
  bool m_seen[3] = {false, false, false};
};

}  // namespace

// Owned through a unique_ptr; a missing accountId or body stays a default-constructed (null) Json.
struct WsEnvelope::Parsed {
  std::string type;
  Json account_id;
  Json body;
};

// These are defined here, where Parsed is a complete type, because unique_ptr needs the complete
// type to destroy or replace its object.
WsEnvelope::WsEnvelope(std::unique_ptr<Parsed> parsed) : m_parsed(std::move(parsed)) {}
WsEnvelope::WsEnvelope(WsEnvelope&& other) noexcept = default;
WsEnvelope& WsEnvelope::operator=(WsEnvelope&& other) noexcept = default;
WsEnvelope::~WsEnvelope() = default;

const std::string& WsEnvelope::type() const { return m_parsed->type; }

std::string WsEnvelope::account_id_json() const { return json::compact(m_parsed->account_id); }

// Parsing is strict, so trailing text after the value fails. A failure with no message from the
// reader becomes "invalid JSON".
std::expected<WsEnvelope, std::string> WsEnvelope::parse(std::string_view text) {
  Json root;
  // A body may nest as deep as any value; the envelope's own object comes on top.
  EnvelopeSax sax(root, json::DomBuildingSax::k_max_depth + 1);
  if (!Json::sax_parse(text, &sax, Json::input_format_t::json, true)) {
    return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  }
  // The members are moved out of the parsed root: a body can be large.
  Json* type = nullptr;
  Json* account_id = nullptr;
  Json* body = nullptr;
  // Object form: members are found by name and extra members are ignored.
  if (root.is_object()) {
    const auto member = [&root](const char* name) -> Json* {
      const auto found = root.find(name);
      return found == root.end() ? nullptr : &*found;
    };
    type = member("type");
    account_id = member("accountId");
    body = member("body");
  } else if (root.is_array()) {
    // Array form: up to three positions (type, accountId, body), and fewer are allowed. [] fails
    // below as missing type, and ["X"] gives a null accountId and body.
    if (root.size() > 3) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct WsEnvelope with 3 elements", root.size()));
    }
    Json* slots[3] = {nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < root.size(); ++i) {
      slots[i] = &root[i];
    }
    type = slots[0];
    account_id = slots[1];
    body = slots[2];
  } else {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct WsEnvelope", root.type_name()));
  }
  // Only type must be present, and it must be a string; accountId and body may have any type.
  if (type == nullptr) {
    return std::unexpected(std::string("missing field `type`"));
  }
  if (!type->is_string()) {
    return std::unexpected(invalid_type(*type, "a string", "type"));
  }
  auto parsed = std::make_unique<Parsed>();
  // The strings and values are moved out of `root`, which is destroyed on return.
  parsed->type = std::move(type->get_ref<std::string&>());
  if (account_id != nullptr) {
    parsed->account_id = std::move(*account_id);
  }
  if (body != nullptr) {
    parsed->body = std::move(*body);
  }
  return WsEnvelope(std::move(parsed));
}

// --- Messages

namespace {

// Keeps the type and the body's compact text so that into_broker_events can log them.
msg::Unknown unknown(std::string type, const Json& body) {
  return msg::Unknown{.type = std::move(type), .body = JsonValue{json::compact(body)}};
}

// These four types share one body reader and one conversion.
bool is_locate_update_type(std::string_view type) {
  return type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
         type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST";
}

// Traces the body whole, which can be long; only worth building when someone reads it.
void trace_raw_body(std::string_view type, const Json& body) {
  // Checking the flag first avoids serialising a possibly large body when nothing will be logged.
  if (debug_enabled()) {
    debug_log("[ws] {} raw body: {}", type, json::compact(body));
  }
}

}  // namespace

// The type is moved out, and the body is read in place while this function owns the envelope. A
// body that does not read, in any branch, yields an Unknown message carrying the body instead of
// an error, so a message is always produced.
DxTradeMessage into_message(WsEnvelope envelope) {
  std::string type = std::move(envelope.m_parsed->type);
  const Json& body = envelope.m_parsed->body;
  // A missing or null accountId becomes "", and a numeric one becomes its digits.
  const std::string account_id = value_text(envelope.m_parsed->account_id);

  if (type == "ACCOUNTS") {
    auto accounts = read_accounts_body(body);
    if (!accounts) {
      debug_log("[ws] Failed to parse ACCOUNTS body: {}", accounts.error());
      return unknown(std::move(type), body);
    }
    return std::move(*accounts);
  }
  if (type == "ACCOUNT_SWITCHED") {
    // This branch cannot fail: a non-object body or a non-string accountId gives an empty id.
    std::string switched;
    if (body.is_object()) {
      const auto member = body.find("accountId");
      if (member != body.end() && member->is_string()) {
        switched = member->get<std::string>();
      }
    }
    debug_log("[ws] ACCOUNT_SWITCHED to {}", switched);
    return msg::AccountSwitched{std::move(switched)};
  }
  if (type == "ACCOUNT_METRICS") {
    auto metrics = read_metrics_body(body);
    if (!metrics) {
      debug_log("[ws] Failed to parse ACCOUNT_METRICS body: {}", metrics.error());
      return unknown(std::move(type), body);
    }
    // The body read, but allMetrics was missing or null, so there is nothing to report.
    if (!*metrics) {
      return unknown(std::move(type), body);
    }
    return msg::Metrics{.metrics = std::move(**metrics), .account_id = account_id};
  }
  if (type == "ORDERS") {
    trace_raw_body("ORDERS", body);
    // The envelope's account id is passed down for orders that carry none of their own.
    auto orders = read_orders_body(body, account_id);
    if (!orders) {
      debug_log("[ws] Failed to parse ORDERS body: {}", orders.error());
      return unknown(std::move(type), body);
    }
    return msg::Orders{.account_id = account_id, .orders = std::move(*orders)};
  }
  if (type == "POSITIONS") {
    trace_raw_body("POSITIONS", body);
    auto positions = read_list(
        body, [](const Json& element) { return message_only(json::read_position(element)); });
    if (!positions) {
      debug_log("[ws] Failed to parse POSITIONS body: {}", positions.error());
      return unknown(std::move(type), body);
    }
    return msg::Positions{.account_id = account_id, .positions = std::move(*positions)};
  }
  if (type == "QUOTE") {
    auto quotes = read_list(body, read_quote);
    if (!quotes) {
      debug_log("[ws] Failed to parse QUOTE body: {}", quotes.error());
      return unknown(std::move(type), body);
    }
    // Entries without a symbol are dropped, so a valid list can give an empty Quotes message.
    return msg::Quotes{quotes_from(std::move(*quotes))};
  }
  if (type == "TRADE") {
    auto trades = read_list(body, read_trade);
    if (!trades) {
      debug_log("[ws] Failed to parse TRADE body: {}", trades.error());
      return unknown(std::move(type), body);
    }
    return msg::Trades{quotes_from(std::move(*trades))};
  }
  if (type == "SUMMARY") {
    // Checked, but a price quote has no fields for the summary figures.
    auto summaries = read_list(body, read_summary);
    if (!summaries) {
      debug_log("[ws] Failed to parse SUMMARY body: {}", summaries.error());
      return unknown(std::move(type), body);
    }
    // An empty message, for which into_broker_events produces no events.
    return msg::Summaries{};
  }
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    auto destinations = read_destinations_body(body);
    if (!destinations) {
      debug_log("[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: {}", destinations.error());
      return unknown(std::move(type), body);
    }
    return msg::LocateDestinations{std::move(*destinations)};
  }
  if (type == "SHORT_LOCATE_ORDER") {
    trace_raw_body("SHORT_LOCATE_ORDER", body);
    // The body is a list, and each order becomes one request.
    auto orders = read_list(body, read_locate_order);
    if (!orders) {
      debug_log("[ws] Failed to parse SHORT_LOCATE_ORDER body: {}", orders.error());
      return unknown(std::move(type), body);
    }
    msg::LocateOrders locates;
    locates.requests.reserve(orders->size());
    for (const ShortLocateOrderWire& order : *orders) {
      locates.requests.push_back(short_locate_from_order(order));
    }
    return locates;
  }
  if (is_locate_update_type(type)) {
    trace_raw_body(type, body);
    auto update = read_locate_update(body);
    if (!update) {
      debug_log("[ws] Failed to parse {} body: {}", type, update.error());
      return unknown(std::move(type), body);
    }
    // An update with neither id nor requestId reads fine but is reported as Unknown.
    auto request = short_locate_from_update(*update);
    if (!request) {
      debug_log("[ws] Failed to convert {} body to ShortLocateRequest", type);
      return unknown(std::move(type), body);
    }
    return msg::LocateUpdate{std::move(*request)};
  }
  if (type == "INSTRUMENTS") {
    auto instruments = read_list(
        body, [](const Json& element) { return message_only(json::read_instrument(element)); });
    if (!instruments) {
      debug_log("[ws] Failed to parse INSTRUMENTS body: {}", instruments.error());
      return unknown(std::move(type), body);
    }
    return msg::Instruments{std::move(*instruments)};
  }
  if (type == "DARO_DEFAULT_BROKERAGE_ROUTING") {
    auto routes = read_routes_body(body);
    if (!routes) {
      debug_log("[ws] Failed to parse DARO_DEFAULT_BROKERAGE_ROUTING: {}", routes.error());
      return unknown(std::move(type), body);
    }
    // debug_repr runs only when tracing is on.
    if (debug_enabled()) {
      debug_log("[ws] DEFAULT_ROUTES: {}", debug_repr(*routes));
    }
    return msg::DefaultRoutes{std::move(*routes)};
  }
  if (type == "USER_SETTINGS") {
    auto settings = read_settings_body(body);
    if (!settings) {
      debug_log("[ws] Failed to parse USER_SETTINGS: {}", settings.error());
      return unknown(std::move(type), body);
    }
    debug_log("[ws] USER_SETTINGS: {} keys", settings->size());
    return msg::UserSettings{std::move(*settings)};
  }
  // Types with no reader, e.g. one the platform adds, are kept as Unknown.
  return unknown(std::move(type), body);
}

// --- Frames

namespace {

// Empty text also passes, but read_part tests for emptiness first.
bool all_digits(std::string_view part) {
  for (const char c : part) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Only the length and the character set are checked, not where the hyphens sit.
bool looks_like_tracking_id(std::string_view part) {
  if (part.size() != k_tracking_id_length) {
    return false;
  }
  for (const char c : part) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// One part of a text cut at "|": skipped, the tracking id, or an envelope.
void read_part(std::string_view part, AtmosphereFrame& frame) {
  // Digit-only parts, such as a length prefix seen by plain cutting, are skipped.
  if (part.empty() || all_digits(part)) {
    return;
  }
  // Only the first matching part becomes the tracking id; later ones are tried as envelopes.
  if (!frame.tracking_id && looks_like_tracking_id(part)) {
    frame.tracking_id = std::string(part);
    return;
  }
  auto envelope = WsEnvelope::parse(part);
  if (!envelope) {
    // Text starting with "{" is logged as a failed envelope with up to 300 characters; anything
    // else is logged with up to 200.
    if (part.front() == '{') {
      debug_log("[ws] Failed to parse envelope: {} | raw: {:.300}", envelope.error(), part);
    } else {
      debug_log("[ws] Non-JSON frame part ({} chars): {:.200}", part.size(), part);
    }
    return;
  }
  if (debug_enabled()) {
    debug_log("[ws] Got message type={} accountId={}", envelope->type(),
              envelope->account_id_json());
  }
  // Messages are appended in the order their parts appear.
  frame.messages.push_back(into_message(std::move(*envelope)));
}

// Cuts `text` at every "|" and reads each part.
void read_parts(std::string_view text, AtmosphereFrame& frame) {
  // `start <= size` makes "a|" give the parts "a" and "" and makes "" give one empty part; both
  // empty parts are then skipped.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('|', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    read_part(text.substr(start, end - start), frame);
    start = end + 1;
  }
}

// A message announced by its length, taken whole: as one envelope when it is one, else cut as
// any other text (so that nothing reads differently from plain cutting).
void read_announced(std::string_view message, AtmosphereFrame& frame) {
  // Without a "|", this is just one part, so it may still become the tracking id or be skipped.
  if (message.find('|') == std::string_view::npos) {
    read_part(message, frame);
    return;
  }
  // A "|" may sit inside a JSON string, so the whole message is tried as one envelope first; only
  // when that fails is it cut at each "|".
  auto envelope = WsEnvelope::parse(message);
  if (!envelope) {
    read_parts(message, frame);
    return;
  }
  if (debug_enabled()) {
    debug_log("[ws] Got message type={} accountId={}", envelope->type(),
              envelope->account_id_json());
  }
  frame.messages.push_back(into_message(std::move(*envelope)));
}

// The lengths a prefix may announce: the platform counts bytes, or UTF-16 code units as a
// JavaScript string does.
struct Extent {
  std::size_t bytes = 0;
  std::size_t units = 0;
};

// Counts the bytes that are not UTF-8 continuation bytes. "é" (C3 A9) gives 2 bytes and 1 unit,
// and F0 9F 98 80 gives 4 bytes and 2 units.
Extent extent_of(std::string_view text) {
  Extent e{text.size(), 0};
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) {
      e.units += byte >= 0xF0 ? 2 : 1;  // a four-byte sequence is a surrogate pair
    }
  }
  return e;
}

// Where in `text` (from `from`) a message of `want_bytes` bytes, or of `want_units` UTF-16 units,
// would end: each candidate only when it lies within the text and is followed by "|" or the end.
// The byte count is tried first.
std::optional<std::size_t> announced_end(std::string_view text, std::size_t from,
                                         std::size_t want_bytes, std::size_t want_units) {
  // A message must end exactly at the end of the text or just before a "|".
  const auto at_boundary = [&text](std::size_t end) {
    return end == text.size() || text[end] == '|';
  };
  // Written as a subtraction so that a large announced length cannot overflow; it expects `from <=
  // text.size()`.
  if (want_bytes <= text.size() - from && at_boundary(from + want_bytes)) {
    return from + want_bytes;
  }
  // Continuation bytes count nothing: at the start of a text they finish a character that the
  // previous text began and counted.
  const auto continuation = [&text](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  std::size_t units = 0;
  std::size_t i = from;
  while (i < text.size() && continuation(i)) {
    ++i;
  }
  // Each lead byte adds its units and its continuation bytes are then skipped. With text "é|x",
  // from 0 and 1 wanted: the byte count fails at the A9 byte, but the unit walk stops at 2, where
  // the "|" is, and returns 2.
  while (units < want_units && i < text.size()) {
    units += static_cast<unsigned char>(text[i]) >= 0xF0 ? 2 : 1;
    ++i;
    while (i < text.size() && continuation(i)) {
      ++i;
    }
  }
  // A four-byte character that takes the count from one below the target to one above it does not
  // match, so no end is found.
  if (units == want_units && at_boundary(i)) {
    return i;
  }
  return std::nullopt;
}

// The value of a run of digits, or nullopt when it is too large to be a length.
std::optional<std::size_t> length_value(std::string_view digits) {
  std::size_t value = 0;
  for (const char c : digits) {
    // The check comes before each digit is added, so the value cannot overflow; a run such as
    // 99999999999999999999 gives nullopt.
    if (value > (std::size_t{1} << 40)) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

// A nullopt from complete means the whole text went into the pending message. Otherwise cutting
// resumes just past the message's closing "|", which is past the text when the message ended the
// text, so nothing more is read.
AtmosphereFrame AtmosphereReader::read(std::string_view text) {
  AtmosphereFrame frame;
  std::size_t from = 0;
  if (!m_pending.empty()) {
    const std::optional<std::size_t> rest = complete(text, frame);
    if (!rest) {
      return frame;
    }
    from = *rest;
  }
  cut(text, from, frame);
  return frame;
}

// Cuts the held text at every "|", so any whole envelopes it contains are still read. read and
// parse_atmosphere_frame call it when a held message cannot be finished.
void AtmosphereReader::drop_pending(AtmosphereFrame& frame) {
  if (!m_pending.empty()) {
    read_parts(m_pending, frame);  // cut and traced like any text without a usable prefix
    m_pending.clear();
  }
}

// Whatever is still wanted, in each way of counting, is the announced length minus what is held,
// with a floor of 0. For example, announced 10 with 6 ASCII bytes held wants 4 more, so the text
// "abcd|..." ends the message at 4 and cutting resumes at 5.
std::optional<std::size_t> AtmosphereReader::complete(std::string_view text,
                                                      AtmosphereFrame& frame) {
  const Extent have = extent_of(m_pending);
  const std::size_t want_bytes = m_announced > have.bytes ? m_announced - have.bytes : 0;
  const std::size_t want_units = m_announced > have.units ? m_announced - have.units : 0;
  if (const std::optional<std::size_t> end = announced_end(text, 0, want_bytes, want_units)) {
    m_pending.append(text.substr(0, *end));
    read_announced(m_pending, frame);
    m_pending.clear();
    return *end + 1;
  }
  // Still more to come when either way of counting says so.
  const Extent got = extent_of(text);
  // The held text is capped at k_max_pending; past that cap, the held text is dropped even if more
  // might come.
  if ((got.bytes < want_bytes || got.units < want_units) &&
      m_pending.size() + text.size() <= k_max_pending) {
    m_pending.append(text);  // still more to come
    return std::nullopt;
  }
  // This text does not go on where the message stopped (or the message grew too large).
  debug_log("[ws] Dropped a message announced as {} long that did not continue ({} bytes held)",
            m_announced, m_pending.size());
  // Returning 0 makes read cut this whole text afresh after the held text has been cut.
  drop_pending(frame);
  return 0;
}

// At each part start, a run of digits followed by "|{" is taken as a length prefix. Something like
// "12|abc" gets no special handling, because the message must begin with "{".
void AtmosphereReader::cut(std::string_view text, std::size_t from, AtmosphereFrame& frame) {
  std::size_t start = from;
  while (start <= text.size()) {
    std::size_t digits = 0;
    while (start + digits < text.size() && text[start + digits] >= '0' &&
           text[start + digits] <= '9') {
      ++digits;
    }
    // The index where the announced message starts, just past the "|".
    const std::size_t message = start + digits + 1;
    if (digits > 0 && message <= text.size() && text[message - 1] == '|' &&
        message < text.size() && text[message] == '{') {
      if (const std::optional<std::size_t> announced = length_value(text.substr(start, digits))) {
        // The same number is tried as a byte count and as a unit count, since either may have been
        // sent.
        if (auto end = announced_end(text, message, *announced, *announced)) {
          read_announced(text.substr(message, *end - message), frame);
          start = *end + 1;
          continue;
        }
        // A UTF-16 count never exceeds the byte count: past the end in units is past in both.
        const Extent rest = extent_of(text.substr(message));
        // Held only when even the unit count says more text must follow, and when it fits the cap.
        // Otherwise the prefix is cut as a plain digit part and is skipped.
        if (rest.units < *announced && rest.bytes <= k_max_pending) {
          // Nothing after this point in the text is read now; it all belongs to the held message.
          m_pending = std::string(text.substr(message));
          m_announced = *announced;
          return;
        }
      }
    }
    std::size_t end = text.find('|', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    read_part(text.substr(start, end - start), frame);
    start = end + 1;
  }
}

// A one-shot read: anything still held at the end is cut plainly, so the parts of a truncated
// announced message are not lost.
AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
  AtmosphereReader reader;
  AtmosphereFrame frame = reader.read(text);
  reader.drop_pending(frame);
  return frame;
}

// Text that does not parse, with exceptions turned off, is returned unchanged. Parsed text follows
// value_text, so a JSON string comes back without quotes and null comes back as "".
std::string value_to_string(const JsonValue& value) {
  const Json parsed = Json::parse(value.text, nullptr, false);
  if (parsed.is_discarded()) {
    return value.text;
  }
  return value_text(parsed);
}

// --- Events

Account into_normalized(DxTradeAccount account) {
  // A field-by-field move from the platform's account record into the shared one.
  return Account{.id = std::move(account.id),
                 .account_code = std::move(account.account_code),
                 .cash_type = std::move(account.cash_type),
                 .trade_asset_types = std::move(account.trade_asset_types),
                 .currency = std::move(account.currency),
                 .paper_money = account.paper_money};
}

namespace {

// Gathers the lambdas into one visitor with all their call operators, as std::visit needs.
template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas given.
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Moves the single event in; a braced list would copy it, because initializer_list elements are
// copied.
std::vector<BrokerEvent> one(BrokerEvent event) {
  std::vector<BrokerEvent> events;
  events.push_back(std::move(event));
  return events;
}

// One price update per quote; no quotes give no events.
std::vector<BrokerEvent> price_updates(std::vector<PriceQuote> quotes) {
  std::vector<BrokerEvent> events;
  events.reserve(quotes.size());
  for (PriceQuote& quote : quotes) {
    events.emplace_back(PriceUpdateEvent{std::move(quote)});
  }
  return events;
}

}  // namespace

// std::visit needs a lambda for every alternative of DxTradeMessage, so a new message kind will
// not compile until it is handled here. The lambdas move out of the message, which is held by
// value. Quotes, trades, summaries and locate orders give one event per entry, and Unknown gives
// none.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message) {
  return std::visit(
      Overloaded{
          [](msg::Accounts& m) {
            AccountsEvent event;
            if (m.current) {
              event.current = into_normalized(std::move(*m.current));
            }
            event.accounts.reserve(m.available.size());
            for (DxTradeAccount& account : m.available) {
              event.accounts.push_back(into_normalized(std::move(account)));
            }
            return one(std::move(event));
          },
          [](msg::AccountSwitched& m) {
            return one(AccountSwitchedEvent{std::move(m.account_id)});
          },
          [](msg::Metrics& m) {
            return one(AccountMetricsEvent{std::move(m.account_id), std::move(m.metrics)});
          },
          [](msg::Orders& m) {
            return one(OrdersEvent{std::move(m.account_id), std::move(m.orders)});
          },
          [](msg::Positions& m) {
            return one(PositionsEvent{std::move(m.account_id), std::move(m.positions)});
          },
          [](msg::Instruments& m) { return one(InstrumentsEvent{std::move(m.instruments)}); },
          [](msg::Quotes& m) { return price_updates(std::move(m.quotes)); },
          [](msg::Trades& m) { return price_updates(std::move(m.quotes)); },
          [](msg::Summaries& m) { return price_updates(std::move(m.quotes)); },
          [](msg::LocateDestinations& m) {
            return one(ShortLocateDestinationsEvent{std::move(m.destinations)});
          },
          [](msg::LocateUpdate& m) { return one(ShortLocateUpdateEvent{std::move(m.request)}); },
          [](msg::LocateOrders& m) {
            std::vector<BrokerEvent> events;
            events.reserve(m.requests.size());
            for (ShortLocateRequest& request : m.requests) {
              events.emplace_back(ShortLocateUpdateEvent{std::move(request)});
            }
            return events;
          },
          [](msg::DefaultRoutes& m) { return one(DefaultRoutesEvent{std::move(m.routes)}); },
          [](msg::UserSettings& m) { return one(UserSettingsEvent{std::move(m.settings)}); },
          [](msg::Unknown& m) {
            debug_log("[ws] Unhandled message type={} body={:.200}", m.type, m.body.text);
            return std::vector<BrokerEvent>{};
          },
      },
      message);
}

// --- Short locates

ShortLocateStatus locate_order_status(std::string_view state) {
  // Matching is exact and case-sensitive; "filled" in lower case falls through to Pending.
  if (state == "LOCATE_OFFER_RECEIVED") {
    return ShortLocateStatus::Quoted;
  }
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") {
    return ShortLocateStatus::Accepted;
  }
  if (state == "REJECTED") {
    return ShortLocateStatus::Failed;
  }
  if (state == "EXPIRED") {
    return ShortLocateStatus::Expired;
  }
  // "PRICE_INQUIRED" and anything unknown.
  return ShortLocateStatus::Pending;
}

ShortLocateStatus locate_update_status(const std::optional<std::string>& status) {
  // Without a status, an update counts as Pending.
  if (!status) {
    return ShortLocateStatus::Pending;
  }
  const std::string_view s = *status;
  if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") {
    return ShortLocateStatus::Quoted;
  }
  if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") {
    return ShortLocateStatus::Accepted;
  }
  if (s == "DECLINED" || s == "REJECTED_BY_USER") {
    return ShortLocateStatus::Declined;
  }
  if (s == "EXPIRED" || s == "TIMEOUT") {
    return ShortLocateStatus::Expired;
  }
  if (s == "FAILED" || s == "REJECTED" || s == "ERROR") {
    return ShortLocateStatus::Failed;
  }
  // "PENDING", "SUBMITTED", "PROCESSING" and anything unknown.
  return ShortLocateStatus::Pending;
}

// order_id is formatted as text to serve as the request id.
ShortLocateRequest short_locate_from_order(const ShortLocateOrderWire& order) {
  ShortLocateRequest request;
  request.id = fmt::format("{}", order.order_id);
  request.symbol = order.symbol;
  request.destination = order.provider;
  request.created_at = order.created_time > 0 ? epoch_ms_to_iso(order.created_time) : now_iso();
  // A quote is attached only when something is offered: an offer quantity of 0 gives no quote,
  // whatever the state says. A non-positive expiresIn gives an empty expiry.
  if (order.offer_quantity > 0) {
    request.quote = ShortLocateQuote{
        .expires_at = order.expires_in > 0 ? epoch_ms_to_iso(order.expires_in) : std::string(),
        .available_quantity = order.offer_quantity,
        .rate_per_share = order.offer_price,
        .total_cost = order.total_price};
  }
  request.quantity = order.requested_quantity;
  request.status = locate_order_status(order.state);
  return request;
}

std::optional<ShortLocateRequest> short_locate_from_update(const ShortLocateUpdateBody& update) {
  // "id" wins over "requestId" when both are present.
  const std::optional<std::string>& id = update.id ? update.id : update.request_id;
  if (!id) {
    return std::nullopt;
  }
  ShortLocateRequest request;
  request.id = *id;
  request.symbol = update.symbol.value_or("");
  request.destination = update.destination.value_or("");
  // requestedQuantity comes first, then quantity, then 0.
  request.quantity = update.requested_quantity.value_or(update.quantity.value_or(0));
  request.status = locate_update_status(update.status);
  // Only availableQuantity, rate or ratePerShare trigger a quote; a totalCost alone does not.
  if (update.available_quantity || update.rate || update.rate_per_share) {
    ShortLocateQuote quote;
    // ratePerShare wins over rate, and neither gives 0.0.
    quote.rate_per_share = update.rate_per_share.value_or(update.rate.value_or(0.0));
    quote.available_quantity = update.available_quantity.value_or(request.quantity);
    // When totalCost is missing it is computed, e.g. 200 available × 0.05 per share = 10.0.
    quote.total_cost = update.total_cost.value_or(static_cast<double>(quote.available_quantity) *
                                                  quote.rate_per_share);
    // A text expiresAt is used as it is; expirationTime is in epoch milliseconds and is formatted.
    // With neither, the quote keeps its default expiry.
    if (update.expires_at) {
      quote.expires_at = *update.expires_at;
    } else if (update.expiration_time) {
      quote.expires_at = epoch_ms_to_iso(*update.expiration_time);
    }
    request.quote = std::move(quote);
  }
  request.created_at = update.created_time ? epoch_ms_to_iso(*update.created_time) : now_iso();
  return request;
}

Error json_read_error(std::string_view reason) {
  // The reason is prefixed with "Failed to read JSON: " and wrapped as an I/O error.
  return Error::io(fmt::format("Failed to read JSON: {}", reason));
}

}  // namespace quorvex::dxtrade

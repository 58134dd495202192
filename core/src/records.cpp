#include "records.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json_read.hpp"
#include "json_writer.hpp"

namespace quorvex {

namespace json {
namespace {

using Json = nlohmann::json;

// Invalid UTF-8 can only come from values built in code (the parser rejects it); the writer
// substitutes U+FFFD instead of throwing.
std::string dump_scalar(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Error texts show the offending value, shortened so that a huge body does not flood the line.
std::string shown(const Json& value) {
  constexpr std::size_t k_max_shown = 80;
  std::string text = compact(value);
  if (text.size() <= k_max_shown) {
    return text;
  }
  std::size_t cut = k_max_shown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;  // keep whole UTF-8 sequences
  }
  text.resize(cut);
  text += "...";
  return text;
}

Error member_error(std::string_view member, std::string_view expected, const Json& got) {
  return Error::json(
      fmt::format("member \"{}\": expected {}, got {}", member, expected, shown(got)));
}

Error nested_error(std::string_view member, const Error& inner) {
  return Error::json(fmt::format("member \"{}\": {}", member, inner.message()));
}

Error not_object_error(const Json& got) {
  return Error::json(fmt::format("expected a JSON object, got {}", shown(got)));
}

// The member's value, or nullptr when it is missing or null.
const Json* find_member(const Json& object, std::string_view member) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

template <typename Int>
Result<std::optional<Int>> read_integer(const Json& object, std::string_view member,
                                        std::string_view expected) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  // The parser gives non-negative integers the unsigned type and negative ones the signed type.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(n);
    }
  } else if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) {
      return static_cast<Int>(n);
    }
  }
  return std::unexpected(member_error(member, expected, *value));
}

// Reads members one after another; the first failure is the record's, later ones are dropped.
class MemberReader {
 public:
  explicit MemberReader(const Json& object) : m_object(object) {}

  void text(std::string_view member, std::optional<std::string>& out) {
    take(read_text(m_object, member), out);
  }
  void number(std::string_view member, std::optional<double>& out) {
    take(read_number(m_object, member), out);
  }
  void int64(std::string_view member, std::optional<std::int64_t>& out) {
    take(read_int64(m_object, member), out);
  }
  void int32(std::string_view member, std::optional<std::int32_t>& out) {
    take(read_int32(m_object, member), out);
  }
  void flag(std::string_view member, std::optional<bool>& out) {
    take(read_flag(m_object, member), out);
  }
  void text_or_number(std::string_view member, std::optional<std::string>& out) {
    out = string_or_number(m_object, member);
  }
  void lenient(std::string_view member, std::optional<double>& out) {
    out = nan_as_none(m_object, member);
  }
  void json_value(std::string_view member, std::optional<JsonValue>& out) {
    out = read_json_value(m_object, member);
  }

  const Json* find(std::string_view member) const {
    return m_error ? nullptr : find_member(m_object, member);
  }
  void fail(Error error) {
    if (!m_error) {
      m_error = std::move(error);
    }
  }

  // The record, or the first failure.
  template <typename Record>
  Result<Record> finish(Record record) {
    if (m_error) {
      return std::unexpected(std::move(*m_error));
    }
    return record;
  }

 private:
  template <typename T>
  void take(Result<std::optional<T>> result, std::optional<T>& out) {
    if (m_error) {
      return;
    }
    if (!result) {
      m_error = std::move(result.error());
      return;
    }
    out = std::move(*result);
  }

  const Json& m_object;
  std::optional<Error> m_error;
};

Result<std::optional<std::vector<OrderLeg>>> read_legs(const Json& object) {
  const Json* value = find_member(object, "legs");
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_array()) {
    return std::unexpected(member_error("legs", "an array of legs", *value));
  }
  std::vector<OrderLeg> legs;
  legs.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto leg = read_order_leg((*value)[i]);
    if (!leg) {
      return std::unexpected(
          Error::json(fmt::format("member \"legs\", item {}: {}", i, leg.error().message())));
    }
    legs.push_back(std::move(*leg));
  }
  return legs;
}

Result<std::optional<std::map<std::string, std::string>>> read_string_map(const Json& object,
                                                                          std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_object()) {
    return std::unexpected(member_error(member, "an object of strings", *value));
  }
  std::map<std::string, std::string> map;
  for (const auto& [key, item] : value->items()) {
    if (!item.is_string()) {
      return std::unexpected(nested_error(member, member_error(key, "a string", item)));
    }
    map.emplace(key, item.get_ref<const std::string&>());
  }
  return map;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  return parse_json(text, DomBuildingSax::k_max_estimate);
}

Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_estimate) {
  Json value;
  DomBuildingSax reader(value, DomBuildingSax::k_max_depth, max_estimate);
  if (Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true) &&
      reader.error().empty()) {
    return value;
  }
  dispose(value);  // what was read up to the failure
  return std::unexpected(
      Error::json(reader.error().empty() ? "invalid JSON text" : reader.error()));
}

void dispose(nlohmann::json& value) {
  // The containers between `value` and the one being emptied: no longer than the nesting.
  std::vector<Json*> open{&value};
  const auto open_container = [](Json& child) {
    return (child.is_array() || child.is_object()) && !child.empty();
  };
  while (!open.empty()) {
    Json& current = *open.back();
    if (current.is_array() && !current.empty()) {
      auto& elements = current.get_ref<Json::array_t&>();
      if (open_container(elements.back())) {
        open.push_back(&elements.back());
      } else {
        elements.pop_back();
      }
    } else if (current.is_object() && !current.empty()) {
      auto& members = current.get_ref<Json::object_t&>();
      const auto last = std::prev(members.end());
      if (open_container(last->second)) {
        open.push_back(&last->second);
      } else {
        members.erase(last);
      }
    } else {
      open.pop_back();  // empty now: its container takes it away next
    }
  }
  value = nullptr;
}

std::string compact(const nlohmann::json& value) {
  // Written without recursion: a value nested a million levels deep parses fine and must not
  // overflow the stack when written.
  struct Frame {
    const Json* container;
    Json::const_iterator next;
  };
  std::string out;
  std::vector<Frame> stack;
  auto open = [&](const Json& v) {
    if (v.is_object() && !v.empty()) {
      out += '{';
      stack.push_back({&v, v.cbegin()});
    } else if (v.is_array() && !v.empty()) {
      out += '[';
      stack.push_back({&v, v.cbegin()});
    } else {
      out += dump_scalar(v);  // scalars, {} and []
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const bool is_object = frame.container->is_object();
    if (frame.next == frame.container->cend()) {
      out += is_object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (frame.next != frame.container->cbegin()) {
      out += ',';
    }
    if (is_object) {
      out += dump_scalar(Json(frame.next.key()));
      out += ':';
    }
    const Json& child = *frame.next;
    ++frame.next;
    open(child);  // may grow the stack; `frame` is not used after this
  }
  return out;
}

std::optional<std::string> string_or_number(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  return compact(*value);
}

std::optional<double> nan_as_none(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  return value->get<double>();
}

Result<std::optional<std::string>> read_text(const nlohmann::json& object,
                                             std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    return std::unexpected(member_error(member, "a string", *value));
  }
  return value->get<std::string>();
}

Result<std::optional<double>> read_number(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_number()) {
    return std::unexpected(member_error(member, "a number", *value));
  }
  return value->get<double>();
}

Result<std::optional<std::int64_t>> read_int64(const nlohmann::json& object,
                                               std::string_view member) {
  return read_integer<std::int64_t>(object, member, "a 64-bit integer");
}

Result<std::optional<std::int32_t>> read_int32(const nlohmann::json& object,
                                               std::string_view member) {
  return read_integer<std::int32_t>(object, member, "a 32-bit integer");
}

Result<std::optional<bool>> read_flag(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    return std::unexpected(member_error(member, "true or false", *value));
  }
  return value->get<bool>();
}

std::optional<JsonValue> read_json_value(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  return JsonValue{compact(*value)};
}

Result<OrderLeg> read_order_leg(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(not_object_error(value));
  }
  OrderLeg leg;
  MemberReader r(value);
  r.text("instrument", leg.instrument);
  r.text("positionEffect", leg.position_effect);
  r.lenient("price", leg.price);
  r.lenient("legRatio", leg.leg_ratio);
  r.lenient("quantity", leg.quantity);
  r.lenient("filledQuantity", leg.filled_quantity);
  r.lenient("remainingQuantity", leg.remaining_quantity);
  r.lenient("averagePrice", leg.average_price);
  return r.finish(std::move(leg));
}

Result<Order> read_order(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(not_object_error(value));
  }
  Order order;
  MemberReader r(value);
  r.text("account", order.account);
  r.text_or_number("orderId", order.order_id);
  r.text("orderCode", order.order_code);
  r.int64("version", order.version);
  r.text("clientOrderId", order.client_order_id);
  r.text("actionCode", order.action_code);
  r.int64("legCount", order.leg_count);
  r.text("type", order.type);
  r.text("instrument", order.instrument);
  r.text("status", order.status);
  r.flag("finalStatus", order.final_status);
  r.text("side", order.side);
  r.text("tif", order.tif);
  if (auto legs = read_legs(value)) {
    order.legs = std::move(*legs);
  } else {
    r.fail(std::move(legs.error()));
  }
  r.text("issueTime", order.issue_time);
  r.text("transactionTime", order.transaction_time);
  r.text_or_number("orderChainId", order.order_chain_id);
  r.lenient("quantity", order.quantity);
  r.lenient("limitPrice", order.limit_price);
  r.lenient("averagePrice", order.average_price);
  r.lenient("filledQuantity", order.filled_quantity);
  r.lenient("remainingQuantity", order.remaining_quantity);
  r.text("timeInForce", order.time_in_force);
  r.json_value("instruments", order.instruments);
  r.int64("createdTime", order.created_time);
  r.int64("modifiedTime", order.modified_time);
  r.int64("lastFillTime", order.last_fill_time);
  r.text("rejectReason", order.reject_reason);
  return r.finish(std::move(order));
}

Result<PositionKey> read_position_key(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(not_object_error(value));
  }
  PositionKey key;
  MemberReader r(value);
  r.text_or_number("instrumentId", key.instrument_id);
  r.text("positionCode", key.position_code);
  return r.finish(std::move(key));
}

Result<Position> read_position(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(not_object_error(value));
  }
  Position position;
  MemberReader r(value);
  r.text("uid", position.uid);
  r.text("accountId", position.account_id);
  if (const Json* key_value = r.find("positionKey")) {
    if (auto key = read_position_key(*key_value)) {
      position.position_key = std::move(*key);
    } else {
      r.fail(nested_error("positionKey", key.error()));
    }
  }
  r.number("quantity", position.quantity);
  r.number("cost", position.cost);
  r.number("costBasis", position.cost_basis);
  r.number("openCost", position.open_cost);
  r.number("marginRate", position.margin_rate);
  r.int64("time", position.time);
  r.int64("modifiedTime", position.modified_time);
  r.text("userLogin", position.user_login);
  r.json_value("takeProfit", position.take_profit);
  r.json_value("stopLoss", position.stop_loss);
  r.text("symbol", position.symbol);
  return r.finish(std::move(position));
}

Result<Instrument> read_instrument(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(not_object_error(value));
  }
  Instrument instrument;
  MemberReader r(value);
  r.text_or_number("id", instrument.id);
  r.text("symbol", instrument.symbol);
  r.text("description", instrument.description);
  r.text("type", instrument.type);
  r.text("subtype", instrument.subtype);
  r.text("currency", instrument.currency);
  r.int32("currencyPrecision", instrument.currency_precision);
  r.int32("precision", instrument.precision);
  r.number("pipsSize", instrument.pips_size);
  r.number("quantityIncrement", instrument.quantity_increment);
  r.int32("quantityPrecision", instrument.quantity_precision);
  r.number("priceIncrement", instrument.price_increment);
  r.number("lotSize", instrument.lot_size);
  r.number("multiplier", instrument.multiplier);
  r.flag("open", instrument.open);
  r.text("tradingHours", instrument.trading_hours);
  if (auto fields = read_string_map(value, "additionalFields")) {
    instrument.additional_fields = std::move(*fields);
  } else {
    r.fail(std::move(fields.error()));
  }
  return r.finish(std::move(instrument));
}

Result<AccountMetrics> read_account_metrics(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(not_object_error(value));
  }
  AccountMetrics metrics;
  MemberReader r(value);
  r.number("availableFunds", metrics.available_funds);
  r.number("openPl", metrics.open_pl);
  r.number("equity", metrics.equity);
  r.number("initialMargin", metrics.initial_margin);
  r.number("maintenanceMargin", metrics.maintenance_margin);
  r.number("netLiquidation", metrics.net_liquidation);
  r.number("cashWithoutLoan", metrics.cash_without_loan);
  r.number("stockBuyingPower", metrics.stock_buying_power);
  r.number("settledFunds", metrics.settled_funds);
  r.number("dayClosedPl", metrics.day_closed_pl);
  r.number("dayNetPl", metrics.day_net_pl);
  r.number("dayOpenPl", metrics.day_open_pl);
  return r.finish(std::move(metrics));
}

// --- Writing

namespace {

OrderedJson leg_value(const OrderLeg& leg) {
  return ObjectBuilder(8)
      .add("instrument", leg.instrument)
      .add("positionEffect", leg.position_effect)
      .add("price", leg.price)
      .add("legRatio", leg.leg_ratio)
      .add("quantity", leg.quantity)
      .add("filledQuantity", leg.filled_quantity)
      .add("remainingQuantity", leg.remaining_quantity)
      .add("averagePrice", leg.average_price)
      .build();
}

// A kept JSON value as it was received; our own compact text, so it always parses.
OrderedJson kept_value(const std::optional<JsonValue>& value) {
  if (!value) {
    return nullptr;
  }
  OrderedJson parsed = OrderedJson::parse(value->text, nullptr, false);
  return parsed.is_discarded() ? OrderedJson(nullptr) : parsed;
}

}  // namespace

OrderedJson order_value(const Order& order) {
  OrderedJson legs = nullptr;
  if (order.legs) {
    legs = OrderedJson::array();
    for (const OrderLeg& leg : *order.legs) {
      legs.push_back(leg_value(leg));
    }
  }
  return ObjectBuilder(23)
      .add("account", order.account)
      .add("orderId", order.order_id)
      .add("orderCode", order.order_code)
      .add("version", order.version)
      .add("clientOrderId", order.client_order_id)
      .add("actionCode", order.action_code)
      .add("legCount", order.leg_count)
      .add("type", order.type)
      .add("instrument", order.instrument)
      .add("status", order.status)
      .add("finalStatus", order.final_status)
      .add("side", order.side)
      .add("tif", order.tif)
      .add("legs", std::move(legs))
      .add("issueTime", order.issue_time)
      .add("transactionTime", order.transaction_time)
      .add("orderChainId", order.order_chain_id)
      .add("quantity", order.quantity)
      .add("limitPrice", order.limit_price)
      .add("averagePrice", order.average_price)
      .add("filledQuantity", order.filled_quantity)
      .add("remainingQuantity", order.remaining_quantity)
      .add("timeInForce", order.time_in_force)
      .build();
}

OrderedJson position_value(const Position& position) {
  OrderedJson key = nullptr;
  if (position.position_key) {
    key = ObjectBuilder(2)
              .add("instrumentId", position.position_key->instrument_id)
              .add("positionCode", position.position_key->position_code)
              .build();
  }
  return ObjectBuilder(14)
      .add("uid", position.uid)
      .add("accountId", position.account_id)
      .add("positionKey", std::move(key))
      .add("quantity", position.quantity)
      .add("cost", position.cost)
      .add("costBasis", position.cost_basis)
      .add("openCost", position.open_cost)
      .add("marginRate", position.margin_rate)
      .add("time", position.time)
      .add("modifiedTime", position.modified_time)
      .add("userLogin", position.user_login)
      .add("takeProfit", kept_value(position.take_profit))
      .add("stopLoss", kept_value(position.stop_loss))
      .add("symbol", position.symbol)
      .build();
}

OrderedJson account_value(const Account& account) {
  return ObjectBuilder(6)
      .add("id", OrderedJson(account.id))
      .add("accountCode", account.account_code)
      .add("cashType", account.cash_type)
      .add("tradeAssetTypes", account.trade_asset_types)
      .add("currency", account.currency)
      .add("paperMoney", account.paper_money)
      .build();
}

OrderedJson metrics_value(const AccountMetrics& metrics) {
  return ObjectBuilder(12)
      .add("availableFunds", metrics.available_funds)
      .add("openPl", metrics.open_pl)
      .add("equity", metrics.equity)
      .add("initialMargin", metrics.initial_margin)
      .add("maintenanceMargin", metrics.maintenance_margin)
      .add("netLiquidation", metrics.net_liquidation)
      .add("cashWithoutLoan", metrics.cash_without_loan)
      .add("stockBuyingPower", metrics.stock_buying_power)
      .add("settledFunds", metrics.settled_funds)
      .add("dayClosedPl", metrics.day_closed_pl)
      .add("dayNetPl", metrics.day_net_pl)
      .add("dayOpenPl", metrics.day_open_pl)
      .build();
}

std::string written(const OrderedJson& value, int indent) {
  // Texts may come from outside the JSON reader (the TWS adapter); invalid UTF-8 is replaced
  // rather than thrown at.
  return value.dump(indent < 0 ? -1 : indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace json

namespace {

template <typename Record>
Result<Record> parse_with(std::string_view text, Result<Record> (*read)(const nlohmann::json&)) {
  auto value = json::parse_json(text);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return read(*value);
}

// Civil date of a day count since 1970-01-01 in the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  // Eras of 400 years starting on 0000-03-01, so the leap day ends each year.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;  // [0, 146096]
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) /
      365;  // [0, 399]
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;              // [0, 11], March = 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

Result<Order> parse_order(std::string_view text) { return parse_with(text, &json::read_order); }

Result<OrderLeg> parse_order_leg(std::string_view text) {
  return parse_with(text, &json::read_order_leg);
}

Result<Position> parse_position(std::string_view text) {
  return parse_with(text, &json::read_position);
}

Result<Instrument> parse_instrument(std::string_view text) {
  return parse_with(text, &json::read_instrument);
}

Result<AccountMetrics> parse_account_metrics(std::string_view text) {
  return parse_with(text, &json::read_account_metrics);
}

std::string order_to_json(const Order& order, int indent) {
  std::string text;
  json::append_order(text, order, indent);
  return text;
}

std::string epoch_ms_to_iso(std::int64_t epoch_ms) {
  constexpr std::int64_t k_min_year = -262144;
  constexpr std::int64_t k_max_year = 262143;
  constexpr std::int64_t k_seconds_per_day = 86400;

  const std::int64_t seconds = epoch_ms / 1000;
  if (epoch_ms % 1000 < 0) {
    return "";
  }
  // Floor division: whole negative seconds before 1970 belong to the previous day.
  std::int64_t days = seconds / k_seconds_per_day;
  std::int64_t second_of_day = seconds % k_seconds_per_day;
  if (second_of_day < 0) {
    second_of_day += k_seconds_per_day;
    --days;
  }
  // |days| < 1.1e11 for any int64 input, far from overflowing the date arithmetic.
  const CivilDate date = civil_from_days(days);
  if (date.year < k_min_year || date.year > k_max_year) {
    return "";
  }
  const auto two = [](char* at, std::int64_t value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  if (date.year >= 0 && date.year <= 9999) {
    // The common case, written directly: "YYYY-MM-DDTHH:MM:SSZ".
    char text[] = "0000-00-00T00:00:00Z";
    two(text, date.year / 100);
    two(text + 2, date.year % 100);
    two(text + 5, date.month);
    two(text + 8, date.day);
    two(text + 11, second_of_day / 3600);
    two(text + 14, second_of_day % 3600 / 60);
    two(text + 17, second_of_day % 60);
    return std::string(text, sizeof text - 1);
  }
  std::string year;
  if (date.year < 0) {
    year = fmt::format("-{:04}", -date.year);
  } else if (date.year > 9999) {
    year = fmt::format("+{}", date.year);
  } else {
    year = fmt::format("{:04}", date.year);
  }
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, date.month, date.day,
                     second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60);
}

std::string_view status_name(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending:
      return "Pending";
    case ShortLocateStatus::Quoted:
      return "Quoted";
    case ShortLocateStatus::Accepted:
      return "Accepted";
    case ShortLocateStatus::Declined:
      return "Declined";
    case ShortLocateStatus::Expired:
      return "Expired";
    case ShortLocateStatus::Failed:
      return "Failed";
  }
  return "Pending";
}

}  // namespace quorvex

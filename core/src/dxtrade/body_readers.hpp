#pragma once

// Reading the bodies of push messages from parsed JSON: the member readers, the records of each
// body and the fill-ins of orders. Internal to the DXtrade message decoding; only its .cpp files
// include this header, which is the one that exposes nlohmann::json.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dxtrade/messages.hpp"
#include "json_read.hpp"

namespace quorvex::dxtrade {

// What an envelope keeps of its JSON, so that decoding the body parses nothing again.
struct WsEnvelope::Parsed {
  Parsed() = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  ~Parsed() {
    json::dispose(body);
    json::dispose(account_id);
  }

  std::string type;
  nlohmann::json account_id;
  nlohmann::json body;
};

namespace detail {

using Json = nlohmann::json;

// A read value, or the reader's message naming what was wrong.
template <typename T>
using Read = std::expected<T, std::string>;

inline std::string invalid_type(const Json& value, std::string_view expected,
                                std::string_view member) {
  return fmt::format("invalid type: {}, expected {} for `{}`", value.type_name(), expected, member);
}

template <typename T>
Read<T> read_as(const Json& value, std::string_view member);

template <>
inline Read<std::string> read_as<std::string>(const Json& value, std::string_view member) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a string", member));
  }
  return value.get_ref<const std::string&>();
}

template <>
inline Read<std::int64_t> read_as<std::int64_t>(const Json& value, std::string_view member) {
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

template <>
inline Read<double> read_as<double>(const Json& value, std::string_view member) {
  if (!value.is_number()) {
    return std::unexpected(invalid_type(value, "f64", member));
  }
  return value.get<double>();
}

template <>
inline Read<bool> read_as<bool>(const Json& value, std::string_view member) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean", member));
  }
  return value.get<bool>();
}

template <>
inline Read<std::vector<std::string>> read_as<std::vector<std::string>>(const Json& value,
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

template <>
inline Read<std::map<std::string, std::string>> read_as<std::map<std::string, std::string>>(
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

template <>
inline Read<std::map<std::string, std::map<std::string, std::string>>>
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
    const Json* value = next(name);
    if (value == nullptr || value->is_null()) {
      return;
    }
    take(read_as<T>(*value, name), out);
  }

  // Missing: `out` keeps its default. Null fails.
  template <typename T>
  void defaulted(std::string_view name, T& out) {
    const Json* value = next(name);
    if (value == nullptr) {
      return;
    }
    take(read_as<T>(*value, name), out);
  }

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

  void fail(std::string message) {
    if (!m_error) {
      m_error = std::move(message);
    }
  }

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
  Fields(const Json& value, std::string_view record) : m_value(&value), m_record(record) {}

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

  template <typename T, typename Out>
  void take(Read<T> result, Out& out) {
    if (!result) {
      fail(std::move(result.error()));
    } else if (!m_error) {
      out = std::move(*result);
    }
  }

  const Json* m_value;
  std::string_view m_record;
  std::size_t m_read = 0;
  std::optional<std::string> m_error;
};

// A JSON list whose every element `read` accepts; one bad element fails the whole list.
template <typename Reader>
auto read_list(const Json& value, Reader read)
    -> Read<std::vector<typename std::invoke_result_t<Reader, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<Reader, const Json&>::value_type;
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
  if (!result) {
    return std::unexpected(result.error().message());
  }
  return std::move(*result);
}

// The value as a text: "" for null, a string without its quotes, compact JSON otherwise.
std::string value_text(const Json& value);

// The current time as a time text.
std::string now_iso();

struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> mark_price;
  std::optional<std::int64_t> date;
};

struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> last_direction;
};

struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> day_high;
  std::optional<double> day_low;
  std::optional<double> day_open;
  std::optional<double> day_close_price;
  std::optional<double> prev_day_close;
  std::optional<std::int64_t> open_interest;
  std::optional<std::int64_t> quantity;
};

Read<DxTradeAccount> read_account(const Json& value);
Read<msg::Accounts> read_accounts_body(const Json& body);
// nullopt inside: "allMetrics" missing or null.
Read<std::optional<AccountMetrics>> read_metrics_body(const Json& body);
Read<QuoteWire> read_quote(const Json& value);
Read<TradeWire> read_trade(const Json& value);
Read<SummaryWire> read_summary(const Json& value);
Read<ShortLocateOrderWire> read_locate_order(const Json& value);
Read<ShortLocateUpdateBody> read_locate_update(const Json& value);
Read<std::vector<std::string>> read_destinations_body(const Json& body);
Read<std::map<std::string, std::string>> read_settings_body(const Json& body);
Read<std::map<std::string, std::map<std::string, std::string>>> read_routes_body(const Json& body);

// What decoding `body` as a message of `type` builds beside its document: the record each
// element of a list becomes (an order also a record per leg), with its event where each element
// becomes one. The document reader counts it against the memory bound before decoding.
std::size_t record_cost(std::string_view type, const Json& body);

// The orders of an ORDERS body, each with what the platform left out filled in.
Read<std::vector<Order>> read_orders_body(const Json& body, const std::string& account_id);

// The first instrument of an order's "instruments" object in byte order of the names, which
// names the order when it has no "instrument".
std::optional<std::string> first_instrument(const Json& instruments);

// Fills what the platform leaves out of an order: the account of the message, the instrument
// (`instrument`, when the order names none), the side from the sign of the quantity, the time in
// force, the issue and transaction times from the epoch times.
void fill_in_order(Order& order, const std::optional<std::string>& instrument,
                   const std::string& account_id);

// Quotes and trades without a symbol cannot be placed and are dropped.
std::vector<PriceQuote> quotes_from(std::vector<QuoteWire> wires);
std::vector<PriceQuote> quotes_from(std::vector<TradeWire> wires);

}  // namespace detail
}  // namespace quorvex::dxtrade

#pragma once

// The document writer: records as JSON values (nlohmann::ordered_json) with their members in
// their tables' order (record_members.hpp), and the text of such a value. The reference the fast
// order writer (json_writer) is held to, and the writer of the report documents. For the .cpp
// files of the core library; nothing public exposes nlohmann::json.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvex/records.hpp"

namespace quorvex::json {

// Every written member of a record is written, in the table's order, absent ones as null
// (non-finite numbers too, as the writer does).

using OrderedJson = nlohmann::ordered_json;

template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  if (!value) {
    return nullptr;
  }
  return OrderedJson(*value);
}

// Appends members in order, skipping the ordered map's per-key lookup: every key is new.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(std::size_t member_count) {
    m_object.get_ref<OrderedJson::object_t&>().reserve(member_count);
  }

  template <typename T>
  ObjectBuilder& add(std::string_view key, const std::optional<T>& value) {
    return add(key, or_null(value));
  }
  ObjectBuilder& add(std::string_view key, OrderedJson value) {
    auto& members = m_object.get_ref<OrderedJson::object_t&>();
    members.OrderedJson::object_t::Container::emplace_back(std::string(key), std::move(value));
    return *this;
  }
  OrderedJson build() { return std::move(m_object); }

 private:
  OrderedJson m_object = OrderedJson::object();
};

OrderedJson order_value(const Order& order);
OrderedJson position_value(const Position& position);
OrderedJson account_value(const Account& account);
OrderedJson metrics_value(const AccountMetrics& metrics);
OrderedJson instrument_value(const Instrument& instrument);

// The start of a versioned document for scripts: "schema" ("quorvex.{name}/1") and "broker", with
// room for `members` more.
ObjectBuilder versioned_document(std::string_view name, std::string_view broker,
                                 std::size_t members);

// The text of a value: compact when `indent` < 0, else indented by that many spaces a level.
// Texts that are not UTF-8 are written with U+FFFD in place of what does not decode.
std::string written(const OrderedJson& value, int indent = -1);

}  // namespace quorvex::json

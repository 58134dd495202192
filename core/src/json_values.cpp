#include "json_values.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "record_members.hpp"

namespace quorvex::json {
namespace {

using members::Kind;

// A kept JSON value as it was received; our own compact text, so it always parses.
OrderedJson kept_value(const std::optional<JsonValue>& value) {
  if (!value) {
    return nullptr;
  }
  OrderedJson parsed = OrderedJson::parse(value->text, nullptr, false);
  return parsed.is_discarded() ? OrderedJson(nullptr) : parsed;
}

template <typename Record>
OrderedJson value_of(const Record& record);

// The value of one member as its kind writes it.
template <typename Row>
OrderedJson member_value(const Row& /*row*/, const typename Row::field_type& field) {
  using Field = typename Row::field_type;
  if constexpr (Row::kind == Kind::List) {
    if (!field) {
      return nullptr;
    }
    OrderedJson list = OrderedJson::array();
    for (const auto& element : *field) {
      list.push_back(value_of(element));
    }
    return list;
  } else if constexpr (Row::kind == Kind::Object) {
    return field ? value_of(*field) : OrderedJson(nullptr);
  } else if constexpr (Row::kind == Kind::Kept) {
    return kept_value(field);
  } else if constexpr (std::is_same_v<Field, std::string>) {
    return OrderedJson(field);
  } else {
    return or_null(field);
  }
}

// Every written member, in the table's order.
template <typename Record>
OrderedJson value_of(const Record& record) {
  ObjectBuilder builder(members::k_written_count<Record>);
  members::for_each_member<Record>([&](const auto& row) {
    if constexpr (std::remove_cvref_t<decltype(row)>::written) {
      builder.add(row.name, member_value(row, record.*row.field));
    }
  });
  return builder.build();
}

}  // namespace

OrderedJson order_value(const Order& order) { return value_of(order); }

OrderedJson position_value(const Position& position) { return value_of(position); }

OrderedJson account_value(const Account& account) { return value_of(account); }

OrderedJson metrics_value(const AccountMetrics& metrics) { return value_of(metrics); }

OrderedJson instrument_value(const Instrument& instrument) { return value_of(instrument); }

ObjectBuilder versioned_document(std::string_view name, std::string_view broker,
                                 std::size_t members) {
  // Every document is at its first version; a later one adds a number.
  constexpr int k_version = 1;
  ObjectBuilder builder(members + 2);
  builder.add("schema", OrderedJson(fmt::format("quorvex.{}/{}", name, k_version)));
  builder.add("broker", OrderedJson(std::string(broker)));
  return builder;
}

std::string written(const OrderedJson& value, int indent) {
  // Texts may come from outside the JSON reader (the TWS adapter); invalid UTF-8 is replaced
  // rather than thrown at.
  return value.dump(indent < 0 ? -1 : indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace quorvex::json

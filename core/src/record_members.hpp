#pragma once

// Each record's JSON form as one table of members: the JSON name, the record's field and the kind
// of value, in the order the platform's JSON and the order's output give them. The document
// reader (json_read), the document writer (json_values), the fast order writer (json_writer) and
// the direct reader of push messages (dxtrade/direct_messages) all iterate these tables, so a
// member added to a record is one row here and nothing else. No JSON library is needed to read a
// table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvex/records.hpp"

namespace quorvex::members {

// How a member's JSON value is read; what a missing member or null gives is absent for every kind.
enum class Kind {
  Text,          // a string
  TextOrNumber,  // any value: a string as it is, anything else as its compact JSON text
  Integer,       // an integer that fits the field's integer type
  Number,        // any number
  Lenient,       // a number; anything else is absent, never a failure
  Flag,          // true or false
  Kept,          // any value, kept as its compact JSON text
  Object,        // an object, read by its own record's table
  List,          // an array of objects, each read by its own record's table
  TextList,      // an array of strings
  TextMap,       // an object whose every value is a string
};

// One row. `written`: whether the writers write it (some members are only read).
template <Kind K, bool Written, typename Record, typename Field>
struct Member {
  static constexpr Kind kind = K;
  static constexpr bool written = Written;
  using record_type = Record;
  using field_type = Field;

  std::string_view name;
  Field Record::*field;
};

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::optional<std::vector<T>>> : std::true_type {};

// Whether a field of type `Field` can hold a value of kind K.
template <Kind K, typename Field>
consteval bool fits() {
  using std::is_same_v;
  switch (K) {
    case Kind::Text:
    case Kind::TextOrNumber:
      return is_same_v<Field, std::optional<std::string>> || is_same_v<Field, std::string>;
    case Kind::Integer:
      return is_same_v<Field, std::optional<std::int64_t>> ||
             is_same_v<Field, std::optional<std::int32_t>>;
    case Kind::Number:
    case Kind::Lenient:
      return is_same_v<Field, std::optional<double>>;
    case Kind::Flag:
      return is_same_v<Field, std::optional<bool>>;
    case Kind::Kept:
      return is_same_v<Field, std::optional<JsonValue>>;
    case Kind::Object:
      return IsOptional<Field>::value && std::is_class_v<typename Field::value_type>;
    case Kind::List:
      return IsList<Field>::value;
    case Kind::TextList:
      return is_same_v<Field, std::optional<std::vector<std::string>>>;
    case Kind::TextMap:
      return is_same_v<Field, std::optional<std::map<std::string, std::string>>>;
  }
  return false;
}

}  // namespace detail

// A row that the readers read and the writers write.
template <Kind K, typename Record, typename Field>
constexpr Member<K, true, Record, Field> member(std::string_view name, Field Record::*field) {
  static_assert(detail::fits<K, Field>(), "the field's type cannot hold this kind of value");
  return {name, field};
}

// A row that the readers read and the writers leave out.
template <Kind K, typename Record, typename Field>
constexpr Member<K, false, Record, Field> read_only(std::string_view name, Field Record::*field) {
  static_assert(detail::fits<K, Field>(), "the field's type cannot hold this kind of value");
  return {name, field};
}

// The table of each record, as `k_table` of its specialization.
template <typename Record>
struct Table;

template <>
struct Table<OrderLeg> {
  using enum Kind;
  static constexpr std::tuple k_table{
      member<Text>("instrument", &OrderLeg::instrument),
      member<Text>("positionEffect", &OrderLeg::position_effect),
      member<Lenient>("price", &OrderLeg::price),
      member<Lenient>("legRatio", &OrderLeg::leg_ratio),
      member<Lenient>("quantity", &OrderLeg::quantity),
      member<Lenient>("filledQuantity", &OrderLeg::filled_quantity),
      member<Lenient>("remainingQuantity", &OrderLeg::remaining_quantity),
      member<Lenient>("averagePrice", &OrderLeg::average_price),
  };
};

// `broker_key` is neither read nor written.
template <>
struct Table<Order> {
  using enum Kind;
  static constexpr std::tuple k_table{
      member<Text>("account", &Order::account),
      member<TextOrNumber>("orderId", &Order::order_id),
      member<Text>("orderCode", &Order::order_code),
      member<Integer>("version", &Order::version),
      member<Text>("clientOrderId", &Order::client_order_id),
      member<Text>("actionCode", &Order::action_code),
      member<Integer>("legCount", &Order::leg_count),
      member<Text>("type", &Order::type),
      member<Text>("instrument", &Order::instrument),
      member<Text>("status", &Order::status),
      member<Flag>("finalStatus", &Order::final_status),
      member<Text>("side", &Order::side),
      member<Text>("tif", &Order::tif),
      member<List>("legs", &Order::legs),
      member<Text>("issueTime", &Order::issue_time),
      member<Text>("transactionTime", &Order::transaction_time),
      member<TextOrNumber>("orderChainId", &Order::order_chain_id),
      member<Lenient>("quantity", &Order::quantity),
      member<Lenient>("limitPrice", &Order::limit_price),
      member<Lenient>("averagePrice", &Order::average_price),
      member<Lenient>("filledQuantity", &Order::filled_quantity),
      member<Lenient>("remainingQuantity", &Order::remaining_quantity),
      member<Text>("timeInForce", &Order::time_in_force),
      read_only<Kept>("instruments", &Order::instruments),
      read_only<Integer>("createdTime", &Order::created_time),
      read_only<Integer>("modifiedTime", &Order::modified_time),
      read_only<Integer>("lastFillTime", &Order::last_fill_time),
      read_only<Text>("rejectReason", &Order::reject_reason),
  };
};

template <>
struct Table<PositionKey> {
  using enum Kind;
  static constexpr std::tuple k_table{
      member<TextOrNumber>("instrumentId", &PositionKey::instrument_id),
      member<Text>("positionCode", &PositionKey::position_code),
  };
};

template <>
struct Table<Position> {
  using enum Kind;
  static constexpr std::tuple k_table{
      member<Text>("uid", &Position::uid),
      member<Text>("accountId", &Position::account_id),
      member<Object>("positionKey", &Position::position_key),
      member<Number>("quantity", &Position::quantity),
      member<Number>("cost", &Position::cost),
      member<Number>("costBasis", &Position::cost_basis),
      member<Number>("openCost", &Position::open_cost),
      member<Number>("marginRate", &Position::margin_rate),
      member<Integer>("time", &Position::time),
      member<Integer>("modifiedTime", &Position::modified_time),
      member<Text>("userLogin", &Position::user_login),
      member<Kept>("takeProfit", &Position::take_profit),
      member<Kept>("stopLoss", &Position::stop_loss),
      member<Text>("symbol", &Position::symbol),
  };
};

template <>
struct Table<Instrument> {
  using enum Kind;
  static constexpr std::tuple k_table{
      member<TextOrNumber>("id", &Instrument::id),
      member<Text>("symbol", &Instrument::symbol),
      member<Text>("description", &Instrument::description),
      member<Text>("type", &Instrument::type),
      member<Text>("subtype", &Instrument::subtype),
      member<Text>("currency", &Instrument::currency),
      member<Integer>("currencyPrecision", &Instrument::currency_precision),
      member<Integer>("precision", &Instrument::precision),
      member<Number>("pipsSize", &Instrument::pips_size),
      member<Number>("quantityIncrement", &Instrument::quantity_increment),
      member<Integer>("quantityPrecision", &Instrument::quantity_precision),
      member<Number>("priceIncrement", &Instrument::price_increment),
      member<Number>("lotSize", &Instrument::lot_size),
      member<Number>("multiplier", &Instrument::multiplier),
      member<Flag>("open", &Instrument::open),
      member<Text>("tradingHours", &Instrument::trading_hours),
      member<TextMap>("additionalFields", &Instrument::additional_fields),
  };
};

template <>
struct Table<AccountMetrics> {
  using enum Kind;
  static constexpr std::tuple k_table{
      member<Number>("availableFunds", &AccountMetrics::available_funds),
      member<Number>("openPl", &AccountMetrics::open_pl),
      member<Number>("equity", &AccountMetrics::equity),
      member<Number>("initialMargin", &AccountMetrics::initial_margin),
      member<Number>("maintenanceMargin", &AccountMetrics::maintenance_margin),
      member<Number>("netLiquidation", &AccountMetrics::net_liquidation),
      member<Number>("cashWithoutLoan", &AccountMetrics::cash_without_loan),
      member<Number>("stockBuyingPower", &AccountMetrics::stock_buying_power),
      member<Number>("settledFunds", &AccountMetrics::settled_funds),
      member<Number>("dayClosedPl", &AccountMetrics::day_closed_pl),
      member<Number>("dayNetPl", &AccountMetrics::day_net_pl),
      member<Number>("dayOpenPl", &AccountMetrics::day_open_pl),
  };
};

// Written only: the adapters build accounts, nothing reads them from JSON. `id` is always there.
template <>
struct Table<Account> {
  using enum Kind;
  static constexpr std::tuple k_table{
      member<Text>("id", &Account::id),
      member<Text>("accountCode", &Account::account_code),
      member<Text>("cashType", &Account::cash_type),
      member<TextList>("tradeAssetTypes", &Account::trade_asset_types),
      member<Text>("currency", &Account::currency),
      member<Flag>("paperMoney", &Account::paper_money),
  };
};

template <typename Record>
inline constexpr const auto& k_table = Table<Record>::k_table;

template <typename Record>
inline constexpr std::size_t k_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Table<Record>::k_table)>>;

// Calls `visit(row)` for each row of the record's table, in order.
template <typename Record, typename Visit>
constexpr void for_each_member(Visit&& visit) {
  std::apply([&](const auto&... row) { (visit(row), ...); }, k_table<Record>);
}

// The JSON names of the record's rows, by position.
template <typename Record>
inline constexpr std::array<std::string_view, k_count<Record>> k_names = [] {
  std::array<std::string_view, k_count<Record>> names{};
  std::size_t at = 0;
  for_each_member<Record>([&](const auto& row) { names[at++] = row.name; });
  return names;
}();

// How many rows the writers write.
template <typename Record>
inline constexpr std::size_t k_written_count = [] {
  std::size_t count = 0;
  for_each_member<Record>(
      [&](const auto& row) { count += std::remove_cvref_t<decltype(row)>::written ? 1 : 0; });
  return count;
}();

namespace detail {

template <typename Field>
struct Element;
template <typename T>
struct Element<std::optional<T>> {
  using type = T;
};
template <typename T>
struct Element<std::optional<std::vector<T>>> {
  using type = T;
};

// Every name once, and each written as it is: printable ASCII that JSON needs no escape for (the
// fast writer copies names as they are).
template <typename Record>
consteval bool names_fit() {
  const auto& names = k_names<Record>;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const char c : names[i]) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
        return false;
      }
    }
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) {
        return false;
      }
    }
  }
  return true;
}

static_assert(names_fit<OrderLeg>() && names_fit<Order>() && names_fit<PositionKey>() &&
                  names_fit<Position>() && names_fit<Instrument>() && names_fit<AccountMetrics>() &&
                  names_fit<Account>(),
              "a JSON name appears twice in one table, or needs escaping");

}  // namespace detail

// The record a row of kind Object or List holds one or a list of.
template <typename Row>
using element_of = typename detail::Element<typename Row::field_type>::type;

}  // namespace quorvex::members

#pragma once

// The broker-neutral trading records, their JSON reading rules and the order's JSON output. Each
// record's JSON members are listed once, in its table (record_members.hpp): a field added here
// that is read or written as JSON is a row there.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/error.hpp"

namespace quorvex {

// A JSON value kept as received, held as its compact JSON text.
struct JsonValue {
  std::string text;
  bool operator==(const JsonValue&) const = default;
};

struct OrderLeg {
  std::optional<std::string> instrument;
  std::optional<std::string> position_effect;
  std::optional<double> price;
  std::optional<double> leg_ratio;
  std::optional<double> quantity;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<double> average_price;
  bool operator==(const OrderLeg&) const = default;
};

struct Order {
  std::optional<std::string> account;
  std::optional<std::string> order_id;  // text-or-number
  std::optional<std::string> order_code;
  std::optional<std::int64_t> version;
  std::optional<std::string> client_order_id;
  std::optional<std::string> action_code;
  std::optional<std::int64_t> leg_count;
  std::optional<std::string> type;
  std::optional<std::string> instrument;
  std::optional<std::string> status;
  std::optional<bool> final_status;
  std::optional<std::string> side;
  std::optional<std::string> tif;
  std::optional<std::vector<OrderLeg>> legs;  // absent and empty differ
  std::optional<std::string> issue_time;
  std::optional<std::string> transaction_time;
  std::optional<std::string> order_chain_id;  // text-or-number
  std::optional<double> quantity;
  std::optional<double> limit_price;
  std::optional<double> average_price;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<std::string> time_in_force;
  // Read but never written.
  std::optional<JsonValue> instruments;
  std::optional<std::int64_t> created_time;
  std::optional<std::int64_t> modified_time;
  std::optional<std::int64_t> last_fill_time;
  // Why the platform rejected the order ("rejectReason"), when it says.
  std::optional<std::string> reject_reason;
  // Neither read nor written: what tells this order from the login's others across its updates
  // where the order id does not (Interactive Brokers reuses order ids). Absent: the order id does.
  std::optional<std::string> broker_key;
  bool operator==(const Order&) const = default;
};

struct PositionKey {
  std::optional<std::string> instrument_id;  // text-or-number
  std::optional<std::string> position_code;
  bool operator==(const PositionKey&) const = default;
};

struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> account_id;
  std::optional<PositionKey> position_key;
  std::optional<double> quantity;
  std::optional<double> cost;
  std::optional<double> cost_basis;
  std::optional<double> open_cost;
  std::optional<double> margin_rate;
  std::optional<std::int64_t> time;
  std::optional<std::int64_t> modified_time;
  std::optional<std::string> user_login;
  std::optional<JsonValue> take_profit;
  std::optional<JsonValue> stop_loss;
  std::optional<std::string> symbol;
  bool operator==(const Position&) const = default;
};

struct Instrument {
  std::optional<std::string> id;  // text-or-number
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  std::optional<std::int32_t> currency_precision;
  std::optional<std::int32_t> precision;
  std::optional<double> pips_size;
  std::optional<double> quantity_increment;
  std::optional<std::int32_t> quantity_precision;
  std::optional<double> price_increment;
  std::optional<double> lot_size;
  std::optional<double> multiplier;
  std::optional<bool> open;
  std::optional<std::string> trading_hours;
  std::optional<std::map<std::string, std::string>> additional_fields;
  bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
  std::optional<double> available_funds;
  std::optional<double> open_pl;
  std::optional<double> equity;
  std::optional<double> initial_margin;
  std::optional<double> maintenance_margin;
  std::optional<double> net_liquidation;
  std::optional<double> cash_without_loan;
  std::optional<double> stock_buying_power;
  std::optional<double> settled_funds;
  std::optional<double> day_closed_pl;
  std::optional<double> day_net_pl;
  std::optional<double> day_open_pl;
  bool operator==(const AccountMetrics&) const = default;
};

struct Account {
  std::string id;
  std::optional<std::string> account_code;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;
  std::optional<bool> paper_money;  // absent counts as live
  bool operator==(const Account&) const = default;
};

struct PriceQuote {
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<std::int64_t> timestamp;
  // The broker serves delayed data for this symbol (the account has no live subscription).
  bool delayed = false;
  bool operator==(const PriceQuote&) const = default;
};

struct SymbolSuggest {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
  bool operator==(const SymbolSuggest&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// "Pending", "Quoted", ...
std::string_view status_name(ShortLocateStatus status);

struct ShortLocateQuote {
  std::string expires_at;  // time text or empty
  std::int64_t available_quantity = 0;
  double rate_per_share = 0.0;
  double total_cost = 0.0;
  bool operator==(const ShortLocateQuote&) const = default;
};

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::string destination;
  std::string created_at;  // time text or empty
  std::optional<ShortLocateQuote> quote;
  std::int64_t quantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  bool operator==(const ShortLocateRequest&) const = default;
};

// Reading records from JSON text (one object). Members a record does not name are ignored; a
// member of the wrong type fails the record with the JSON kind of error.
Result<Order> parse_order(std::string_view json);
Result<OrderLeg> parse_order_leg(std::string_view json);
Result<Position> parse_position(std::string_view json);
Result<Instrument> parse_instrument(std::string_view json);
Result<AccountMetrics> parse_account_metrics(std::string_view json);

// Writes the order as one JSON object of exactly 23 members (absent ones as null).
// indent < 0: compact; otherwise that many spaces per nesting level.
std::string order_to_json(const Order& order, int indent = -1);

// UTC "%Y-%m-%dT%H:%M:%SZ" of epoch milliseconds; empty for a negative input that is not a whole
// second, or a date outside the calendar's range.
std::string epoch_ms_to_iso(std::int64_t epoch_ms);

}  // namespace quorvex

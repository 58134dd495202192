#pragma once

// Reading records from parsed JSON values, for the decoders inside the core library. Only
// decoder .cpp files include this header; nothing public exposes nlohmann::json.

#include <nlohmann/json.hpp>

#include "types.hpp"

namespace quorvex::json {

// Each reads one record from a JSON object (a null or non-object value fails the record).
Result<Order> read_order(const nlohmann::json& value);
Result<OrderLeg> read_order_leg(const nlohmann::json& value);
Result<Position> read_position(const nlohmann::json& value);
Result<PositionKey> read_position_key(const nlohmann::json& value);
Result<Instrument> read_instrument(const nlohmann::json& value);
Result<AccountMetrics> read_account_metrics(const nlohmann::json& value);

// Member readers shared with the decoders. `object` is a JSON object; a missing member and null
// both give absent.
std::optional<std::string> string_or_number(const nlohmann::json& object, std::string_view member);
std::optional<double> nan_as_none(const nlohmann::json& object, std::string_view member);

// The value as the JSON writer prints it: numbers in shortest round-trip form, whole doubles
// keeping ".0", non-finite doubles as null.
std::string compact(const nlohmann::json& value);

}  // namespace quorvex::json

#pragma once

// Reading records from parsed JSON values, for the decoders inside the core library. Only
// decoder .cpp files include this header; nothing public exposes nlohmann::json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Parses JSON text without throwing; text that is not JSON fails with the JSON kind of error
// carrying the parser's message.
Result<nlohmann::json> parse_json(std::string_view text);

// Typed member readers. Missing and null give absent; any other value of the wrong type fails
// with the JSON kind of error naming the member, e.g.
// `member "version": expected a 64-bit integer, got 1.5`.
Result<std::optional<std::string>> read_text(const nlohmann::json& object, std::string_view member);
// Any JSON number, as a double.
Result<std::optional<double>> read_number(const nlohmann::json& object, std::string_view member);
// A JSON integer (no fraction, no exponent) that fits the type.
Result<std::optional<std::int64_t>> read_int64(const nlohmann::json& object,
                                               std::string_view member);
Result<std::optional<std::int32_t>> read_int32(const nlohmann::json& object,
                                               std::string_view member);
Result<std::optional<bool>> read_flag(const nlohmann::json& object, std::string_view member);
// Any JSON value, kept as its compact text; never fails.
std::optional<JsonValue> read_json_value(const nlohmann::json& object, std::string_view member);

}  // namespace quorvex::json

#pragma once

// The simulator's JSON value type and its one way of writing JSON text.

#include <nlohmann/json.hpp>
#include <string>

namespace quorvex::sim {

// Ordered, so that what a scenario file holds goes on the wire in the order it was written:
// clients may depend on member order (the first instrument of an order, for example).
using Json = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 that a client sent becomes U+FFFD instead of an exception.
inline std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvex::sim

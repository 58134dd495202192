#pragma once

// The simulator's JSON value type and its one way of writing JSON text.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::sim {

// Ordered, so that what a scenario file holds goes on the wire in the order it was written:
// clients may depend on member order (the first instrument of an order, for example).
using Json = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 that a client sent becomes U+FFFD instead of an exception.
inline std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A string member of an object; absent when missing or of another type.
inline std::optional<std::string> text_member(const Json& object, std::string_view name) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

// A number member of an object, as a double; absent when missing or of another type.
inline std::optional<double> number_member(const Json& object, std::string_view name) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto member = object.find(name);
  if (member == object.end() || !member->is_number()) {
    return std::nullopt;
  }
  return member->get<double>();
}

}  // namespace quorvex::sim

#pragma once

// The document reader: JSON text parsed within bounds into a document (nlohmann::json), and the
// records read from it by their tables of members (record_members.hpp). For the .cpp files of the
// core library that read JSON documents; nothing public exposes nlohmann::json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvex/records.hpp"

namespace quorvex::json {

// Each reads one record from a JSON object (a null or non-object value fails the record), member
// by member in its table's order; the first member that fails fails the record, naming it.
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

// Frees a parsed value without setting anything aside. The library's own destructor first moves
// the children of each container onto a list of its own, which for a moment costs more than the
// container itself; this one empties containers from their last child on, descending into a child
// container before it goes, so that the value only ever shrinks. `value` ends null.
void dispose(nlohmann::json& value);

// The value as the JSON writer prints it: numbers in shortest round-trip form, whole doubles
// keeping ".0", non-finite doubles as null.
std::string compact(const nlohmann::json& value);

// Parses JSON text without throwing, within DomBuildingSax's bounds (`max_estimate` for its
// memory); text that is not JSON, or that passes a bound, fails with the JSON kind of error
// carrying the reason.
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_estimate);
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

// The refusal of a text whose values would cost more than the memory bound allows.
inline constexpr std::string_view k_over_memory_bound =
    "more values than the memory limit of a message allows";

// Event reader for `nlohmann::json::sax_parse` that builds the value exactly like the library's own
// parser, within bounds that keep a hostile text from taking the machine's memory: nesting deeper
// than k_max_depth, or more parsed values than k_max_estimate bytes would hold, stops the parse.
// A reader that must refuse some repeated member derives from it, hides the events it watches
// (start_object, key, ...) and hands each on to this class's own once it accepts it.
class DomBuildingSax {
 public:
  static constexpr std::size_t k_max_depth = 512;
  // What the parsed values may cost, counted from their sizes in memory (a value's place in its
  // container, a container's or string's own allocation, a string's characters), not from the
  // text: a 64 MiB message of empty arrays would otherwise take gigabytes.
  static constexpr std::size_t k_max_estimate = std::size_t{512} << 20;
  // A value's place in its container, which grows by doubling and may hold twice what it needs,
  // and for a moment, while it grows, the old buffer as well.
  static constexpr std::size_t k_value_cost = 3 * sizeof(nlohmann::json);
  // A value and the allocation it owns (a container, a string), with the allocator's overhead:
  // an object's map takes 48 bytes, which the allocator serves from a chunk of 64.
  static constexpr std::size_t k_container_cost = k_value_cost + 64;

  explicit DomBuildingSax(nlohmann::json& root, std::size_t max_depth = k_max_depth,
                          std::size_t max_estimate = k_max_estimate)
      : m_dom(root, false), m_max_depth(max_depth), m_max_estimate(max_estimate) {}

  bool null() { return admit(k_value_cost) && m_dom.null(); }
  bool boolean(bool value) { return admit(k_value_cost) && m_dom.boolean(value); }
  bool number_integer(nlohmann::json::number_integer_t value) {
    return admit(k_value_cost) && m_dom.number_integer(value);
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) {
    return admit(k_value_cost) && m_dom.number_unsigned(value);
  }
  bool number_float(nlohmann::json::number_float_t value, const std::string& text) {
    return admit(k_value_cost) && m_dom.number_float(value, text);
  }
  bool string(std::string& value) {
    return admit(k_container_cost + value.size()) && m_dom.string(value);
  }
  bool binary(nlohmann::json::binary_t& value) {
    return admit(k_container_cost + value.size()) && m_dom.binary(value);
  }
  bool start_object(std::size_t size) { return enter() && m_dom.start_object(size); }
  bool key(std::string& name) { return admit(k_container_cost + name.size()) && m_dom.key(name); }
  bool end_object() {
    --m_depth;
    return m_dom.end_object();
  }
  bool start_array(std::size_t size) { return enter() && m_dom.start_array(size); }
  bool end_array() {
    --m_depth;
    return m_dom.end_array();
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    m_error = error.what();
    return m_dom.parse_error(position, token, error);
  }

  // The parser's message, the refusal of a repeated member or of a bound; empty when none
  // happened.
  const std::string& error() const { return m_error; }
  // What the values parsed so far are counted to cost.
  std::size_t estimate() const { return m_estimate; }

 protected:
  // Stops the parse: `name` was given twice.
  bool refuse_duplicate(std::string_view name) {
    m_error = fmt::format("duplicate field `{}`", name);
    return false;
  }

 private:
  bool enter() {
    if (++m_depth > m_max_depth) {
      m_error = fmt::format("nested deeper than {} levels", m_max_depth);
      return false;
    }
    return admit(k_container_cost);
  }

  bool admit(std::size_t cost) {
    m_estimate += cost;
    if (m_estimate > m_max_estimate) {
      m_error = k_over_memory_bound;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<nlohmann::json> m_dom;
  const std::size_t m_max_depth;
  const std::size_t m_max_estimate;
  std::string m_error;
  std::size_t m_depth = 0;
  std::size_t m_estimate = 0;
};

}  // namespace quorvex::json

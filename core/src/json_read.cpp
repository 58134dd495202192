/*
 * Reads JSON text and values into the program's records. parse_json builds a document through a
 * DomBuildingSax reader. Typed readers each fetch one member, treating a missing member and a null
 * one alike as absent, and report a wrong type as a json Error that shows the value shortened.
 * read_record walks a record's member table from record_members.hpp and sends each row, by its
 * Kind, to one of those readers, going back into read_record for nested objects and lists. dispose
 * and compact both walk nesting with an explicit stack rather than by recursion.
 */
#include "json_read.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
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

#include "record_members.hpp"

namespace quorvex::json {
namespace {

using Json = nlohmann::json;

// Invalid UTF-8 can only come from values built in code (the parser rejects it); the writer
// substitutes U+FFFD instead of throwing.
std::string dump_scalar(const Json& value) {
  // -1 gives compact output with no indentation, and false keeps non-ASCII characters as UTF-8
  // instead of escaping them.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Error texts show the offending value, shortened so that a huge body does not flood the line.
std::string shown(const Json& value) {
  constexpr std::size_t k_max_shown = 80;
  std::string text = compact(value);
  // Sizes are counted in bytes, not characters.
  if (text.size() <= k_max_shown) {
    return text;
  }
  std::size_t cut = k_max_shown;
  // A byte of the form 10xxxxxx continues a multibyte sequence, so cutting there would split a
  // character. For example, a two-byte character at bytes 79–80 makes text[80] a continuation
  // byte, so cut becomes 79 and the shown text is 79 bytes plus "...".
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;  // keep whole UTF-8 sequences
  }
  text.resize(cut);
  text += "...";
  return text;
}

Error member_error(std::string_view member, std::string_view expected, const Json& got) {
  return Error::json(
      fmt::format("member \"{}\": expected {}, got {}", member, expected, shown(got)));
}

Error nested_error(std::string_view member, const Error& inner) {
  return Error::json(fmt::format("member \"{}\": {}", member, inner.message()));
}

Error not_object_error(const Json& got) {
  return Error::json(fmt::format("expected a JSON object, got {}", shown(got)));
}

// The member's value, or nullptr when it is missing or null.
const Json* find_member(const Json& object, std::string_view member) {
  // On a non-object, every member reads as missing instead of throwing.
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(member);
  // An explicit null reads as absent, not as a wrong type.
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

template <typename Int>
Result<std::optional<Int>> read_integer(const Json& object, std::string_view member,
                                        std::string_view expected) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  // The parser gives non-negative integers the unsigned type and negative ones the signed type.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // For int32, 3000000000 arrives unsigned and is above 2147483647, so it falls through to the
    // error.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(n);
    }
  } else if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    // For int32, -5 passes and -3000000000 fails. Since unsigned values are checked first, this
    // branch sees only negative integers.
    if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) {
      return static_cast<Int>(n);
    }
  }
  // Reached for floats such as 1.5, for non-numbers and for integers out of Int's range.
  return std::unexpected(member_error(member, expected, *value));
}

Result<std::optional<std::map<std::string, std::string>>> read_string_map(const Json& object,
                                                                          std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_object()) {
    return std::unexpected(member_error(member, "an object of strings", *value));
  }
  std::map<std::string, std::string> map;
  for (const auto& [key, item] : value->items()) {
    if (!item.is_string()) {
      // The error names both levels, for example: member "tags": member "k": expected a string,
      // got 1.
      return std::unexpected(nested_error(member, member_error(key, "a string", item)));
    }
    map.emplace(key, item.get_ref<const std::string&>());
  }
  return map;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  return parse_json(text, DomBuildingSax::k_max_estimate);
}

Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_estimate) {
  Json value;
  DomBuildingSax reader(value, DomBuildingSax::k_max_depth, max_estimate);
  // Success needs both: the SAX parse finishing in strict mode, which also rejects trailing text,
  // and the reader having recorded no error of its own.
  if (Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true) &&
      reader.error().empty()) {
    return value;
  }
  dispose(value);  // what was read up to the failure
  // When the parser failed without the reader recording a message, the generic text is used.
  return std::unexpected(
      Error::json(reader.error().empty() ? "invalid JSON text" : reader.error()));
}

// Empties `value` from the back, one leaf at a time. Each pop_back or erase therefore destroys
// only a scalar or an empty container. For [[1]]: open the inner array, pop 1, drop the emptied
// inner array from `open`, pop it from the outer, drop the outer, then set null.
void dispose(nlohmann::json& value) {
  // The containers between `value` and the one being emptied: no longer than the nesting.
  std::vector<Json*> open{&value};
  const auto open_container = [](Json& child) {
    return (child.is_array() || child.is_object()) && !child.empty();
  };
  while (!open.empty()) {
    Json& current = *open.back();
    if (current.is_array() && !current.empty()) {
      auto& elements = current.get_ref<Json::array_t&>();
      // A pointer pushed here stays valid because its parent is not changed until this child has
      // been emptied and taken off `open`.
      if (open_container(elements.back())) {
        open.push_back(&elements.back());
      } else {
        elements.pop_back();
      }
    } else if (current.is_object() && !current.empty()) {
      auto& members = current.get_ref<Json::object_t&>();
      // The last member in the object's own iteration order.
      const auto last = std::prev(members.end());
      if (open_container(last->second)) {
        open.push_back(&last->second);
      } else {
        members.erase(last);
      }
    } else {
      open.pop_back();  // empty now: its container takes it away next
    }
  }
  value = nullptr;
}

std::string compact(const nlohmann::json& value) {
  // Written without recursion: a value nested a million levels deep parses fine and must not
  // overflow the stack when written.
  struct Frame {
    const Json* container;
    Json::const_iterator next;
  };
  std::string out;
  std::vector<Frame> stack;
  // For {"a":[1,2]}, open writes "{" and pushes the object. The loop writes "\"a\":" and opens the
  // array, writing "[". It then writes "1", ",2" and "]", and finally "}", giving {"a":[1,2]}.
  auto open = [&](const Json& v) {
    if (v.is_object() && !v.empty()) {
      out += '{';
      stack.push_back({&v, v.cbegin()});
    } else if (v.is_array() && !v.empty()) {
      out += '[';
      stack.push_back({&v, v.cbegin()});
    } else {
      out += dump_scalar(v);  // scalars, {} and []
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const bool is_object = frame.container->is_object();
    // Every child has been written, so the container closes and its parent resumes at its saved
    // iterator.
    if (frame.next == frame.container->cend()) {
      out += is_object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    // Writes a comma before every child but the first.
    if (frame.next != frame.container->cbegin()) {
      out += ',';
    }
    if (is_object) {
      // The key is dumped as a JSON string, so it gets the same quoting and escaping as string
      // values.
      out += dump_scalar(Json(frame.next.key()));
      out += ':';
    }
    const Json& child = *frame.next;
    ++frame.next;
    open(child);  // may grow the stack; `frame` is not used after this
  }
  return out;
}

std::optional<std::string> string_or_number(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  // A string comes back without quotes. Any other value comes back as its compact JSON text, for
  // example 12.5 as "12.5" or true as "true".
  if (value->is_string()) {
    return value->get<std::string>();
  }
  return compact(*value);
}

std::optional<double> nan_as_none(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  // A non-number, such as a string, reads as absent rather than as an error.
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  return value->get<double>();
}

Result<std::optional<std::string>> read_text(const nlohmann::json& object,
                                             std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    return std::unexpected(member_error(member, "a string", *value));
  }
  return value->get<std::string>();
}

Result<std::optional<double>> read_number(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_number()) {
    return std::unexpected(member_error(member, "a number", *value));
  }
  return value->get<double>();
}

Result<std::optional<std::int64_t>> read_int64(const nlohmann::json& object,
                                               std::string_view member) {
  return read_integer<std::int64_t>(object, member, "a 64-bit integer");
}

Result<std::optional<std::int32_t>> read_int32(const nlohmann::json& object,
                                               std::string_view member) {
  return read_integer<std::int32_t>(object, member, "a 32-bit integer");
}

Result<std::optional<bool>> read_flag(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    return std::unexpected(member_error(member, "true or false", *value));
  }
  return value->get<bool>();
}

// Any JSON value is kept, stored as its compact text.
std::optional<JsonValue> read_json_value(const nlohmann::json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  return JsonValue{compact(*value)};
}

namespace {

using members::Kind;

// Declared ahead of its definition because read_records and read_nested call it, and it in turn
// reaches them through read_member.
template <typename Record>
Result<Record> read_record(const Json& value);

// A list of records, each read by its table; the member's name says what the list holds.
template <typename Element>
Result<std::optional<std::vector<Element>>> read_records(const Json& object,
                                                         std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_array()) {
    return std::unexpected(member_error(member, fmt::format("an array of {}", member), *value));
  }
  std::vector<Element> list;
  list.reserve(value->size());
  // Errors name the item's index, for example: member "legs", item 2: member "qty": expected a
  // number, got "x".
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto element = read_record<Element>((*value)[i]);
    if (!element) {
      return std::unexpected(Error::json(
          fmt::format("member \"{}\", item {}: {}", member, i, element.error().message())));
    }
    list.push_back(std::move(*element));
  }
  return list;
}

// An object read by its own table; a failure inside names the member.
template <typename Element>
Result<std::optional<Element>> read_nested(const Json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) {
    return std::nullopt;
  }
  auto element = read_record<Element>(*value);
  if (!element) {
    return std::unexpected(nested_error(member, element.error()));
  }
  return std::move(*element);
}

// The member of `row` as its kind reads it.
template <typename Row>
Result<typename Row::field_type> read_member(const Json& object, const Row& row) {
  using Field = typename Row::field_type;
  constexpr Kind kind = Row::kind;
  if constexpr (kind == Kind::Text) {
    return read_text(object, row.name);
  } else if constexpr (kind == Kind::TextOrNumber) {
    return string_or_number(object, row.name);
  } else if constexpr (kind == Kind::Integer) {
    // Only an optional<int32_t> field reads as int32; every other Integer field reads as int64.
    if constexpr (std::is_same_v<Field, std::optional<std::int32_t>>) {
      return read_int32(object, row.name);
    } else {
      return read_int64(object, row.name);
    }
  } else if constexpr (kind == Kind::Number) {
    return read_number(object, row.name);
  } else if constexpr (kind == Kind::Lenient) {
    return nan_as_none(object, row.name);
  } else if constexpr (kind == Kind::Flag) {
    return read_flag(object, row.name);
  } else if constexpr (kind == Kind::Kept) {
    return read_json_value(object, row.name);
  } else if constexpr (kind == Kind::Object) {
    return read_nested<members::element_of<Row>>(object, row.name);
  } else if constexpr (kind == Kind::List) {
    return read_records<members::element_of<Row>>(object, row.name);
  } else {
    // A Kind with no branch above stops compilation here once a row of that kind is read.
    static_assert(kind == Kind::TextMap, "no record read from JSON has members of this kind");
    return read_string_map(object, row.name);
  }
}

// Member by member in the table's order; the first failure is the record's.
template <typename Record>
Result<Record> read_record(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(not_object_error(value));
  }
  Record record;
  std::optional<Error> failure;
  // After the first failure, the remaining rows are skipped, so the error names the first bad
  // member in table order.
  members::for_each_member<Record>([&](const auto& row) {
    if (failure) {
      return;
    }
    auto read = read_member(value, row);
    if (read) {
      // Absent members are assigned too, as empty optionals, so no default of Record survives for
      // a row in the table.
      record.*row.field = std::move(*read);
    } else {
      failure = std::move(read.error());
    }
  });
  if (failure) {
    return std::unexpected(std::move(*failure));
  }
  return record;
}

}  // namespace

// The public entry points: each reads its record by that record's member table.
Result<OrderLeg> read_order_leg(const nlohmann::json& value) {
  return read_record<OrderLeg>(value);
}
Result<Order> read_order(const nlohmann::json& value) { return read_record<Order>(value); }
Result<PositionKey> read_position_key(const nlohmann::json& value) {
  return read_record<PositionKey>(value);
}
Result<Position> read_position(const nlohmann::json& value) { return read_record<Position>(value); }
Result<Instrument> read_instrument(const nlohmann::json& value) {
  return read_record<Instrument>(value);
}
Result<AccountMetrics> read_account_metrics(const nlohmann::json& value) {
  return read_record<AccountMetrics>(value);
}

}  // namespace quorvex::json

#include "json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_values.hpp"
#include "quorvex/text.hpp"
#include "record_members.hpp"

namespace quorvex::json {
namespace {

// What a byte of a string becomes: itself, an escape, or the start of a multi-byte sequence.
enum class ByteClass : std::uint8_t { Plain, Escaped, Lead };

constexpr std::array<ByteClass, 256> k_byte_classes = [] {
  std::array<ByteClass, 256> classes{};
  for (std::size_t byte = 0; byte < classes.size(); ++byte) {
    if (byte < 0x20 || byte == '"' || byte == '\\') {
      classes[byte] = ByteClass::Escaped;
    } else if (byte >= 0x80) {
      classes[byte] = ByteClass::Lead;
    }
  }
  return classes;
}();

// Whether the 8 bytes at `bytes` are all Plain: none below 0x20, none a quote or a backslash,
// none with the high bit set.
bool plain_word(const char* bytes) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const auto has_zero = [](std::uint64_t w) { return (w - ones) & ~w; };
  const std::uint64_t below_space = (word - 0x20 * ones) & ~word;
  return ((word | below_space | has_zero(word ^ ('"' * ones)) | has_zero(word ^ ('\\' * ones))) &
          highs) == 0;
}

// The escape of a control character, a quote or a backslash, as the value writer spells it: the
// short forms where JSON has one, else \u00xx in lowercase hex.
std::string_view escape_of(unsigned char byte) {
  static const std::array<std::string, 0x20> control = [] {
    std::array<std::string, 0x20> escapes;
    constexpr std::string_view hex = "0123456789abcdef";
    for (std::size_t c = 0; c < escapes.size(); ++c) {
      escapes[c] = std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
    }
    escapes['\b'] = "\\b";
    escapes['\t'] = "\\t";
    escapes['\n'] = "\\n";
    escapes['\f'] = "\\f";
    escapes['\r'] = "\\r";
    return escapes;
  }();
  if (byte == '"') {
    return "\\\"";
  }
  if (byte == '\\') {
    return "\\\\";
  }
  return control[byte];
}

// Longest texts of a value: a string escapes a byte to at most 6 ("\u001f"; U+FFFD, which
// replaces at least one byte, takes 3), a double takes at most 24 ("-2.2250738585072014e-308"),
// an integer at most 20.
constexpr std::size_t k_escaped_bytes_max = 6;
constexpr std::size_t k_double_max = 32;
constexpr std::size_t k_integer_max = 20;

// The value writer's text of a string the fast loop refused (not UTF-8): what does not decode
// becomes U+FFFD.
std::string replaced(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename Out, typename Record>
void write_record(Out& out, const Record& record);

// One member's value through `out`, as its kind writes it.
template <typename Out, typename Row>
void write_member(Out& out, const Row& row, const typename Row::field_type& field) {
  using members::Kind;
  constexpr Kind kind = Row::kind;
  if constexpr (kind == Kind::List) {
    out.key(row.name);
    if (!field) {
      out.null();
    } else if (field->empty()) {
      out.empty_array();
    } else {
      out.open('[');
      for (const auto& element : *field) {
        out.item();
        write_record(out, element);
      }
      out.close(']');
    }
  } else {
    static_assert(kind != Kind::Object && kind != Kind::Kept && kind != Kind::TextList &&
                      kind != Kind::TextMap,
                  "the fast writer writes no member of this kind");
    out.member(row.name, field);
  }
}

// Writes the record's written members in its table's order through `out`, which is either the
// writer or the bound of what it will write.
template <typename Out, typename Record>
void write_record(Out& out, const Record& record) {
  out.open('{');
  members::for_each_member<Record>([&](const auto& row) {
    if constexpr (std::remove_cvref_t<decltype(row)>::written) {
      write_member(out, row, record.*row.field);
    }
  });
  out.close('}');
}

// At least the size of what Writer writes for the same calls.
class SizeBound {
 public:
  explicit SizeBound(int indent) : m_step(indent < 0 ? 0 : static_cast<std::size_t>(indent)) {}

  void open(char /*bracket*/) {
    ++m_depth;
    m_size += 1;
  }
  void close(char /*bracket*/) {
    --m_depth;
    m_size += line() + 1;
  }
  void item() { m_size += 1 + line(); }
  void key(std::string_view key) { m_size += 1 + line() + key.size() + 4; }
  void null() { m_size += 4; }
  void empty_array() { m_size += 2; }

  template <typename T>
  void member(std::string_view name, const std::optional<T>& value) {
    key(name);
    if constexpr (std::is_same_v<T, std::string>) {
      m_size += value ? 2 + k_escaped_bytes_max * value->size() : 4;
    } else if constexpr (std::is_same_v<T, double>) {
      m_size += k_double_max;
    } else {
      m_size += k_integer_max;
    }
  }

  std::size_t size() const { return m_size; }

 private:
  std::size_t line() const { return 1 + m_depth * m_step; }

  const std::size_t m_step;
  std::size_t m_depth = 0;
  std::size_t m_size = 0;
};

// Objects and arrays laid out as the value writer lays them out: compact, or one member or item a
// line, `indent` spaces a nesting level, "key": value; empty arrays as []. Writes through a raw
// pointer into room that SizeBound measured.
class Writer {
 public:
  Writer(char* at, int indent)
      : m_at(at), m_pretty(indent >= 0), m_step(m_pretty ? static_cast<std::size_t>(indent) : 0) {}

  void open(char bracket) {
    put(bracket);
    ++m_depth;
    m_first = true;
  }
  void close(char bracket) {
    --m_depth;
    if (m_pretty) {
      new_line();
    }
    put(bracket);
    m_first = false;
  }
  // Starts the next array item.
  void item() {
    if (!m_first) {
      put(',');
    }
    m_first = false;
    if (m_pretty) {
      new_line();
    }
  }
  // Starts the next member; `key` needs no escaping.
  void key(std::string_view key) {
    item();
    put('"');
    put(key);
    if (m_pretty) {
      put(std::string_view("\": "));
    } else {
      put(std::string_view("\":"));
    }
  }
  void null() { put(std::string_view("null")); }
  void empty_array() { put(std::string_view("[]")); }

  template <typename T>
  void member(std::string_view name, const std::optional<T>& value) {
    key(name);
    if (!value) {
      null();
    } else if constexpr (std::is_same_v<T, std::string>) {
      string(*value);
    } else if constexpr (std::is_same_v<T, double>) {
      number(*value);
    } else if constexpr (std::is_same_v<T, bool>) {
      put(*value ? std::string_view("true") : std::string_view("false"));
    } else {
      static_assert(std::is_integral_v<T>);
      m_at = std::to_chars(m_at, m_at + k_integer_max, *value).ptr;
    }
  }

  char* end() const { return m_at; }

 private:
  void put(char c) { *m_at++ = c; }
  void put(std::string_view text) {
    std::memcpy(m_at, text.data(), text.size());
    m_at += text.size();
  }
  void new_line() {
    put('\n');
    const std::size_t spaces = m_depth * m_step;
    std::memset(m_at, ' ', spaces);
    m_at += spaces;
  }

  // Quoted; quotes, backslashes and control characters escaped, everything else (DEL, non-ASCII)
  // as it is.
  void string(std::string_view text) {
    char* const start = m_at;
    put('"');
    std::size_t copied = 0;  // text before this is written
    std::size_t at = 0;
    while (at < text.size()) {
      if (at + 8 <= text.size() && plain_word(text.data() + at)) {
        at += 8;
        continue;
      }
      const auto byte = static_cast<unsigned char>(text[at]);
      switch (k_byte_classes[byte]) {
        case ByteClass::Plain:
          ++at;
          break;
        case ByteClass::Escaped:
          put(text.substr(copied, at - copied));
          put(escape_of(byte));
          copied = ++at;
          break;
        case ByteClass::Lead: {
          const std::size_t length = utf8_sequence_length(text, at);
          if (length == 0) {
            m_at = start;
            put(replaced(text));
            return;
          }
          at += length;
          break;
        }
      }
    }
    put(text.substr(copied));
    put('"');
  }

  // The value writer's float form, from its own conversion (Grisu2 digits that read back as the
  // same double, laid out as 1e+20, 1e-05, 5.0, -0.0); NaN and infinities as null.
  void number(double value) {
    if (!std::isfinite(value)) {
      null();
      return;
    }
    m_at = nlohmann::detail::to_chars(m_at, m_at + k_double_max, value);
  }

  char* m_at;
  const bool m_pretty;
  const std::size_t m_step;
  std::size_t m_depth = 0;
  bool m_first = true;
};

}  // namespace

void append_order(std::string& out, const Order& order, int indent) {
  SizeBound bound(indent);
  write_record(bound, order);
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + bound.size(), [&](char* text, std::size_t /*size*/) {
    Writer writer(text + start, indent);
    write_record(writer, order);
    return static_cast<std::size_t>(writer.end() - text);
  });
}

std::string order_text_by_value(const Order& order, int indent) {
  return written(order_value(order), indent);
}

}  // namespace quorvex::json

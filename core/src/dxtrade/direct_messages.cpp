#include "dxtrade/direct_messages.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/body_readers.hpp"
#include "json_read.hpp"
#include "quorvex/text.hpp"
#include "record_members.hpp"

namespace quorvex::dxtrade {

namespace {

using detail::fill_in_order;
using detail::first_instrument;
using json::DomBuildingSax;

// A JSON number as the document reader holds it: negative integers signed, other integers
// unsigned, the rest (and integers too large for 64 bits) as doubles.
struct Number {
  enum class Kind { Signed, Unsigned, Float } kind = Kind::Float;
  std::int64_t integer = 0;
  std::uint64_t natural = 0;
  double real = 0.0;

  double as_double() const {
    switch (kind) {
      case Kind::Signed:
        return static_cast<double>(integer);
      case Kind::Unsigned:
        return static_cast<double>(natural);
      case Kind::Float:
        break;
    }
    return real;
  }
};

constexpr std::size_t k_unbounded = std::numeric_limits<std::size_t>::max();

// A reader over JSON text that accepts exactly what the document reader accepts and counts the
// nesting the way DomBuildingSax does, so that a text it reads to the end is one the document
// reader would have read too. Any doubt ends the reading: the caller then leaves the text to the
// document reader.
//
// It counts memory two ways, each only when bounded: the document reader's estimate of the values
// read (`max_estimate`, to find what that reader would give up on), and what the reading holds,
// the records and texts it builds (`max_held`), which the readers of records report with hold().
class Cursor {
 public:
  Cursor(std::string_view text, std::size_t depth, std::size_t max_depth,
         std::size_t max_estimate = k_unbounded, std::size_t max_held = k_unbounded)
      : m_p(text.data()),
        m_end(text.data() + text.size()),
        m_depth(depth),
        m_max_depth(max_depth),
        m_max_estimate(max_estimate),
        m_max_held(max_held) {}

  const char* position() const { return m_p; }
  // The text from the cursor on.
  std::string_view rest() const { return {m_p, static_cast<std::size_t>(m_end - m_p)}; }

  // The next character after white space; '\0' at the end.
  char peek() {
    if (m_p<m_end&& static_cast<unsigned char>(*m_p)> ' ') {
      return *m_p;  // the usual case: no white space
    }
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
      ++m_p;
    }
    return m_p < m_end ? *m_p : '\0';
  }

  bool at_end() { return peek() == '\0' && m_p == m_end; }

  bool take(char c) {
    if (peek() != c) {
      return false;
    }
    ++m_p;
    return true;
  }

  // '{' or '[': one level deeper.
  bool enter(char open) {
    if (!take(open)) {
      return false;
    }
    if (++m_depth > m_max_depth) {
      m_over_bounds = true;
      m_too_deep = true;
      return false;
    }
    return admit(DomBuildingSax::k_container_cost);
  }
  void leave() { --m_depth; }

  // After an element of a container: true when another follows (a ','), false at `close` (taken)
  // or on anything else (then `m_broken` is set).
  bool next(char close) {
    const char c = peek();
    if (c == ',') {
      ++m_p;
      return true;
    }
    if (c != close) {
      m_broken = true;
    }
    ++m_p;
    leave();
    return false;
  }
  bool broken() const { return m_broken; }
  // True once the reading stopped at the nesting bound or the bound of the estimate; which one.
  bool over_bounds() const { return m_over_bounds; }
  bool too_deep() const { return m_too_deep; }
  // True once the reading stopped on something the document reader may read after all.
  bool in_doubt() const { return m_in_doubt; }

  // Counts `bytes` more as held; false, holding nothing more, when that would pass the bound.
  bool hold(std::size_t bytes) {
    if (bytes > m_max_held - m_held) {
      return false;
    }
    m_held += bytes;
    return true;
  }
  void release(std::size_t bytes) { m_held -= std::min(bytes, m_held); }
  // How much more may be held.
  std::size_t room() const { return m_max_held - m_held; }
  // A text that is kept: its own allocation, when it needs one, with the allocator's overhead.
  bool hold_text(const std::string& text) {
    constexpr std::size_t k_inline_capacity = 15;  // what std::string keeps without allocating
    constexpr std::size_t k_allocation_overhead = 16;
    return text.capacity() <= k_inline_capacity ||
           hold(text.capacity() + 1 + k_allocation_overhead);
  }

  // A string at the cursor into `out` (cleared first), held.
  bool string(std::string& out) {
    out.clear();
    return scan_string<true>(&out) && hold_text(out);
  }

  // A member name and its ':'.
  // A member name and its ':': a view of the text itself when the name has no escapes, else of
  // `buffer`, which holds it decoded.
  bool key(std::string& buffer, std::string_view& name) {
    peek();
    const char* open = m_p;
    m_saw_escape = false;
    if (!scan_string<false>(nullptr)) {
      return false;
    }
    if (!m_saw_escape) {
      name = std::string_view(open + 1, static_cast<std::size_t>(m_p - open - 2));
    } else {
      Cursor again(std::string_view(open, static_cast<std::size_t>(m_p - open)), 0, 0);
      if (!again.string(buffer)) {
        return false;
      }
      name = buffer;
    }
    return take(':');
  }

  bool number(Number& number) {
    if (peek() != '-' && (m_p == m_end || *m_p < '0' || *m_p > '9')) {
      return false;
    }
    return scan_number(&number);
  }

  bool literal(std::string_view word) {
    peek();
    if (static_cast<std::size_t>(m_end - m_p) < word.size() ||
        std::memcmp(m_p, word.data(), word.size()) != 0) {
      return false;
    }
    m_p += word.size();
    return admit(DomBuildingSax::k_value_cost);
  }

  // Any value, checked and counted, not kept.
  bool skip_value() {
    switch (peek()) {
      case '"':
        return scan_string<false>(nullptr);
      case '{': {
        if (!enter('{')) {
          return false;
        }
        if (take('}')) {
          leave();
          return true;
        }
        do {
          if (peek() != '"' || !scan_string<false>(nullptr) || !take(':') || !skip_value()) {
            return false;
          }
        } while (next('}'));
        return !m_broken;
      }
      case '[': {
        if (!enter('[')) {
          return false;
        }
        if (take(']')) {
          leave();
          return true;
        }
        do {
          if (!skip_value()) {
            return false;
          }
        } while (next(']'));
        return !m_broken;
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return scan_number(nullptr);
    }
  }

 private:
  bool admit(std::size_t cost) {
    if (m_max_estimate == k_unbounded) {
      return true;
    }
    m_estimate += cost;
    if (m_estimate > m_max_estimate) {
      m_over_bounds = true;
      return false;
    }
    return true;
  }

  bool hex4(std::uint32_t& value) {
    if (m_end - m_p < 4) {
      return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *m_p++;
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The escape after a backslash (taken): its character as UTF-8 into `out`, and its length.
  template <bool Keep>
  bool escape(std::string* out, std::size_t& length) {
    if (m_p == m_end) {
      return false;
    }
    char plain = 0;
    switch (*m_p++) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        std::uint32_t code = 0;
        if (!hex4(code)) {
          return false;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) {
          return false;  // a low surrogate alone
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
          std::uint32_t low = 0;
          if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') {
            return false;
          }
          m_p += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
          }
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        char bytes[4];
        std::size_t n = 0;
        if (code < 0x80) {
          bytes[n++] = static_cast<char>(code);
        } else if (code < 0x800) {
          bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
          bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
          bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
          bytes[n++] = static_cast<char>(0xF0 | (code >> 18));
          bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        if constexpr (Keep) {
          out->append(bytes, n);
        }
        length += n;
        return true;
      }
      default:
        return false;
    }
    if constexpr (Keep) {
      out->push_back(plain);
    }
    ++length;
    return true;
  }

  // A string at the cursor (after white space), kept in `out` when Keep; counted at its decoded
  // length, as the document reader counts it.
  template <bool Keep>
  bool scan_string(std::string* out) {
    if (peek() != '"') {
      return false;
    }
    ++m_p;
    std::size_t length = 0;
    const char* run = m_p;
    for (;;) {
      // Plain printable ASCII, eight bytes at a time while none of them needs a closer look.
      while (m_end - m_p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, m_p, 8);
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t slash = word ^ (ones * '\\');
        const std::uint64_t special =
            ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (word - ones * 0x20) | word;
        if ((special & highs) != 0) {
          // The lowest flagged byte is the first that needs a look: no borrow reaches it.
          m_p += std::countr_zero(special & highs) / 8;
          break;
        }
        m_p += 8;
      }
      if (m_p == m_end) {
        return false;
      }
      const auto c = static_cast<unsigned char>(*m_p);
      if (c == '"') {
        length += static_cast<std::size_t>(m_p - run);
        if constexpr (Keep) {
          out->append(run, m_p);
        }
        ++m_p;
        return admit(DomBuildingSax::k_container_cost + length);
      }
      if (c == '\\') {
        m_saw_escape = true;
        length += static_cast<std::size_t>(m_p - run);
        if constexpr (Keep) {
          out->append(run, m_p);
        }
        ++m_p;
        if (!escape<Keep>(out, length)) {
          return false;
        }
        run = m_p;
        continue;
      }
      if (c < 0x20) {
        return false;
      }
      if (c < 0x80) {
        ++m_p;
        continue;
      }
      const std::size_t n = utf8_sequence_length(rest(), 0);
      if (n == 0) {
        return false;
      }
      m_p += n;
    }
  }

  // The double of a well-formed number when its digits fit 53 bits and its power of ten is one
  // that a double holds exactly: one multiplication or division, rounded once, gives the
  // correctly rounded value. False when it needs the general conversion.
  static bool exact_double(const char* p, const char* end, double& out) {
    static constexpr double k_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t k_max_mantissa = std::uint64_t{1} << 53;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    std::uint64_t mantissa = 0;
    int exponent = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      if (mantissa > k_max_mantissa) {
        return false;
      }
    }
    if (p < end && *p == '.') {
      for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        --exponent;
        if (mantissa > k_max_mantissa) {
          return false;
        }
      }
    }
    if (p < end) {  // an exponent
      ++p;
      const bool minus = *p == '-';
      p += (*p == '-' || *p == '+') ? 1 : 0;
      int written = 0;
      for (; p < end; ++p) {
        written = written * 10 + (*p - '0');
        if (written > 1000) {
          return false;
        }
      }
      exponent += minus ? -written : written;
    }
    if (exponent < -22 || exponent > 22) {
      return false;
    }
    const auto value = static_cast<double>(mantissa);
    out = exponent >= 0 ? value * k_powers[exponent] : value / k_powers[-exponent];
    out = negative ? -out : out;
    return true;
  }

  // A number at the cursor (after white space), converted as the document reader converts it.
  bool scan_number(Number* number) {
    const char* start = m_p;
    const bool negative = m_p < m_end && *m_p == '-';
    if (negative) {
      ++m_p;
    }
    const auto digit = [this] { return m_p < m_end && *m_p >= '0' && *m_p <= '9'; };
    if (!digit()) {
      return false;
    }
    // The integer part's value on the way; exact while it has at most 19 digits.
    std::uint64_t leading = 0;
    const char* const integer_digits = m_p;
    if (*m_p == '0') {
      ++m_p;
    } else {
      while (digit()) {
        leading = leading * 10 + static_cast<std::uint64_t>(*m_p - '0');
        ++m_p;
      }
    }
    const bool leading_exact = m_p - integer_digits <= 19;
    bool real = false;
    if (m_p < m_end && *m_p == '.') {
      ++m_p;
      if (!digit()) {
        return false;
      }
      while (digit()) {
        ++m_p;
      }
      real = true;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
      ++m_p;
      if (m_p < m_end && (*m_p == '+' || *m_p == '-')) {
        ++m_p;
      }
      if (!digit()) {
        return false;
      }
      while (digit()) {
        ++m_p;
      }
      real = true;
    }
    if (!admit(DomBuildingSax::k_value_cost)) {
      return false;
    }
    Number parsed;
    if (!real) {
      std::uint64_t magnitude = leading;
      bool overflow = false;
      if (!leading_exact) {  // more digits than the value on the way holds: again, with care
        magnitude = 0;
        for (const char* d = integer_digits; d < m_p; ++d) {
          const auto value = static_cast<std::uint64_t>(*d - '0');
          if (magnitude > (std::numeric_limits<std::uint64_t>::max() - value) / 10) {
            overflow = true;
            break;
          }
          magnitude = magnitude * 10 + value;
        }
      }
      constexpr std::uint64_t k_most_negative = std::uint64_t{1} << 63;
      if (!overflow && !negative) {
        parsed.kind = Number::Kind::Unsigned;
        parsed.natural = magnitude;
      } else if (!overflow && magnitude <= k_most_negative) {
        parsed.kind = Number::Kind::Signed;
        parsed.integer = magnitude == k_most_negative ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(magnitude);
      } else {
        real = true;  // too large for 64 bits: read as a double, as the document reader does
      }
    }
    if (real) {
      if (!exact_double(start, m_p, parsed.real)) {
        const auto [end, error] = std::from_chars(start, m_p, parsed.real);
        if (error != std::errc() || end != m_p || !std::isfinite(parsed.real)) {
          m_in_doubt = true;
          return false;  // out of range: the document reader's own rules decide
        }
      }
      parsed.kind = Number::Kind::Float;
    }
    if (number != nullptr) {
      *number = parsed;
    }
    return true;
  }

  const char* m_p;
  const char* m_end;
  std::size_t m_depth;
  std::size_t m_max_depth;
  std::size_t m_max_estimate;
  std::size_t m_max_held;
  std::size_t m_held = 0;
  bool m_broken = false;
  bool m_over_bounds = false;
  bool m_too_deep = false;
  bool m_in_doubt = false;
  bool m_saw_escape = false;
  std::size_t m_estimate = 0;
};

// The value readers, one for each kind of member (record_members.hpp), each for the cursor at a
// member's value. A member given as null is absent; a value the document reader would refuse ends
// the direct reading.

bool read_text(Cursor& in, std::optional<std::string>& out) {
  if (in.peek() == 'n') {
    return in.literal("null");
  }
  out.emplace();
  return in.string(*out);
}

bool read_text_or_number(Cursor& in, std::optional<std::string>& out) {
  switch (in.peek()) {
    case 'n':
      return in.literal("null");
    case '"':
      out.emplace();
      return in.string(*out);
    default:
      break;
  }
  Number number;
  if (!in.number(number)) {
    return false;
  }
  char digits[24];
  std::to_chars_result written{};
  if (number.kind == Number::Kind::Signed) {
    written = std::to_chars(digits, digits + sizeof digits, number.integer);
  } else if (number.kind == Number::Kind::Unsigned) {
    written = std::to_chars(digits, digits + sizeof digits, number.natural);
  } else {
    return false;  // a fraction: the document reader's writer decides its text
  }
  out.emplace(digits, written.ptr);
  return in.hold_text(*out);
}

// An integer that fits `Int`.
template <typename Int>
bool read_integer(Cursor& in, std::optional<Int>& out) {
  if (in.peek() == 'n') {
    return in.literal("null");
  }
  Number number;
  if (!in.number(number)) {
    return false;
  }
  if (number.kind == Number::Kind::Signed && number.integer >= std::numeric_limits<Int>::min() &&
      number.integer <= std::numeric_limits<Int>::max()) {
    out = static_cast<Int>(number.integer);
    return true;
  }
  if (number.kind == Number::Kind::Unsigned &&
      number.natural <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
    out = static_cast<Int>(number.natural);
    return true;
  }
  return false;
}

bool read_flag(Cursor& in, std::optional<bool>& out) {
  switch (in.peek()) {
    case 'n':
      return in.literal("null");
    case 't':
      out = true;
      return in.literal("true");
    case 'f':
      out = false;
      return in.literal("false");
    default:
      return false;
  }
}

// Any number; null and every other value are absent.
bool read_lenient(Cursor& in, std::optional<double>& out) {
  const char c = in.peek();
  if (c != '-' && (c < '0' || c > '9')) {
    return in.skip_value();
  }
  Number number;
  if (!in.number(number)) {
    return false;
  }
  out = number.as_double();
  return true;
}

// A number or null.
bool read_number(Cursor& in, std::optional<double>& out) {
  if (in.peek() == 'n') {
    return in.literal("null");
  }
  Number number;
  if (!in.number(number)) {
    return false;
  }
  out = number.as_double();
  return true;
}

// Finds member names, trying first the member that followed the previous one the last time:
// the platform writes every record of a list with its members in the same order.
template <typename Record>
class MemberIndex {
 public:
  static constexpr std::size_t k_count = members::k_count<Record>;

  // A new object begins.
  void start() { m_previous = k_count; }

  // The position of `name` in the record's table; k_count when it is not there.
  std::size_t find(std::string_view name) {
    constexpr const auto& names = members::k_names<Record>;
    const std::size_t guess = m_after[m_previous];
    if (guess < k_count && names[guess] == name) {
      m_previous = guess;
      return guess;
    }
    for (std::size_t i = 0; i < k_count; ++i) {
      if (names[i] == name) {
        m_after[m_previous] = i;
        m_previous = i;
        return i;
      }
    }
    return k_count;
  }

 private:
  // By member (k_count: the start), the position of the one that followed it; k_count: none yet.
  std::array<std::size_t, k_count + 1> m_after = [] {
    std::array<std::size_t, k_count + 1> after{};
    after.fill(k_count);
    return after;
  }();
  std::size_t m_previous = k_count;
};

// A kept value in its compact form, with the first member's name of an object.
struct Kept {
  JsonValue value;
  std::optional<std::string> first_member;
};

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Kept values already written in their compact form, by their text as received: most orders name
// the same few instruments, message after message. Small texts only, and not too many of them.
class KeptCache {
 public:
  static constexpr std::size_t k_max_entries = 1024;
  static constexpr std::size_t k_max_text = 256;

  const Kept* find(std::string_view text) const {
    const auto found = m_entries.find(text);
    return found == m_entries.end() ? nullptr : &found->second;
  }
  void add(std::string_view text, const Kept& kept) {
    if (text.size() > k_max_text) {
      return;
    }
    if (m_entries.size() >= k_max_entries) {
      m_entries.clear();
    }
    m_entries.emplace(std::string(text), kept);
  }

 private:
  std::unordered_map<std::string, Kept, TransparentHash, std::equal_to<>> m_entries;
};

// Each stream thread reads its own messages.
thread_local KeptCache t_kept;

// What the reading of one message shares: a buffer for member names, the member indexes, and the
// first name in the "instruments" object of the order being read, which names its instrument
// when it names none.
struct Context {
  std::string name;
  std::tuple<MemberIndex<OrderLeg>, MemberIndex<Order>, MemberIndex<PositionKey>,
             MemberIndex<Position>>
      indexes;
  std::optional<std::string> first_instrument;

  template <typename Record>
  MemberIndex<Record>& index() {
    return std::get<MemberIndex<Record>>(indexes);
  }
};

// Any value kept in its compact form, as the document reader writes it.
bool read_kept(Cursor& in, std::optional<JsonValue>& out,
               std::optional<std::string>* first_member = nullptr) {
  if (in.peek() == 'n') {
    return in.literal("null");
  }
  const char* start = in.position();
  if (!in.skip_value()) {
    return false;
  }
  const std::string_view text(start, static_cast<std::size_t>(in.position() - start));
  if (const Kept* known = t_kept.find(text)) {
    out = known->value;
    if (first_member != nullptr) {
      *first_member = known->first_member;
    }
    return in.hold_text(out->text);
  }
  // Its document lasts only while it is written, but counts against what is left all the same.
  auto value = json::parse_json(text, in.room());
  if (!value) {
    return false;
  }
  Kept kept{JsonValue{json::compact(*value)}, std::nullopt};
  if (value->is_object() && !value->empty()) {
    kept.first_member = first_instrument(*value);
  }
  json::dispose(*value);
  t_kept.add(text, kept);
  out = std::move(kept.value);
  if (first_member != nullptr) {
    *first_member = std::move(kept.first_member);
  }
  return in.hold_text(out->text);
}

// Reads the members of an object at the cursor: `member(position)` reads the value of the member
// at that position in the record's table, a member not there is skipped. A member given twice
// stops the reading (the document reader would keep the last one), and so does `member`
// returning false.
template <typename Record, typename Member>
bool read_object(Cursor& in, Context& context, Member member) {
  static_assert(members::k_count<Record> <= 64, "the members seen are one bit each");
  if (!in.enter('{')) {
    return false;
  }
  if (in.take('}')) {
    in.leave();
    return true;
  }
  MemberIndex<Record>& names = context.index<Record>();
  names.start();
  std::uint64_t seen = 0;
  do {
    std::string_view name;
    if (!in.key(context.name, name)) {
      return false;
    }
    const std::size_t position = names.find(name);
    if (position == members::k_count<Record>) {
      if (!in.skip_value()) {
        return false;
      }
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << position;
    if ((seen & bit) != 0 || !member(position)) {
      return false;
    }
    seen |= bit;
  } while (in.next('}'));
  return !in.broken();
}

// How many elements the array at `text`'s start holds, by a quick look at its brackets, commas
// and strings only; what it gives is only the size to reserve.
std::size_t count_elements(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t depth = 0;
  std::size_t commas = 0;
  bool empty = true;
  for (; p < end; ++p) {
    switch (*p) {
      case '"': {
        // To the closing quote: the next one that no odd run of backslashes escapes.
        for (;;) {
          const auto* quote = static_cast<const char*>(std::memchr(p + 1, '"', end - p - 1));
          if (quote == nullptr) {
            return commas + 1;
          }
          p = quote;
          std::size_t backslashes = 0;
          for (const char* b = quote - 1; *b == '\\'; --b) {
            ++backslashes;
          }
          if (backslashes % 2 == 0) {
            break;
          }
        }
        empty = false;
        break;
      }
      case '[':
      case '{':
        if (depth++ == 1) {
          empty = false;
        }
        break;
      case ']':
      case '}':
        if (--depth == 0) {
          return empty ? 0 : commas + 1;
        }
        break;
      case ',':
        commas += depth == 1 ? 1 : 0;
        break;
      case ' ':
      case '\n':
      case '\r':
      case '\t':
        break;
      default:
        empty = empty && depth != 1;
        break;
    }
  }
  return empty ? 0 : commas + 1;
}

// Room for twice the records `list` has room for, held: the old buffer as long as its records
// move into the new one.
template <typename T>
bool grow(Cursor& in, std::vector<T>& list) {
  const std::size_t old = list.capacity();
  const std::size_t wanted = std::max<std::size_t>(2 * old, 1);
  if (!in.hold(wanted * sizeof(T))) {
    return false;
  }
  list.reserve(wanted);
  in.release(old * sizeof(T));
  return true;
}

// A list at the cursor whose every element `read_element` reads. Each record's room is held.
template <typename T, typename ReadElement>
bool read_list(Cursor& in, std::vector<T>& out, ReadElement read_element, bool reserve = true) {
  if (in.peek() != '[') {
    return false;
  }
  // A long list is counted first, so that its records are made once and in place, in a buffer
  // of the right size. A short one gets room for one element in every 512 bytes of what is left
  // (about what a record's text takes), which spares most of its moves at a small cost; it grows
  // when that is not enough. Never more than the memory bound still allows: the commas of a list
  // of numbers would ask for a record each.
  constexpr std::size_t k_counted_from = 256 * 1024;
  constexpr std::size_t k_guessed_element_size = 512;
  if (reserve) {
    const std::size_t left = in.rest().size();
    const std::size_t wanted =
        left >= k_counted_from ? count_elements(in.rest()) : left / k_guessed_element_size + 1;
    const std::size_t room = std::min(wanted, in.room() / sizeof(T));
    if (!in.hold(room * sizeof(T))) {
      return false;
    }
    out.reserve(room);
  }
  if (!in.enter('[')) {
    return false;
  }
  if (in.take(']')) {
    in.leave();
    return true;
  }
  do {
    if (out.size() == out.capacity() && !grow(in, out)) {
      return false;
    }
    if (!read_element(out.emplace_back())) {
      return false;
    }
  } while (in.next(']'));
  return !in.broken();
}

template <typename Record>
bool read_record(Cursor& in, Context& context, Record& record);

// The value of the member `row` names into its field of `record`, as its kind reads it.
template <typename Row>
bool read_member(Cursor& in, Context& context, const Row& row, typename Row::record_type& record) {
  using members::Kind;
  constexpr Kind kind = Row::kind;
  auto& field = record.*row.field;
  if constexpr (kind == Kind::Text) {
    return read_text(in, field);
  } else if constexpr (kind == Kind::TextOrNumber) {
    return read_text_or_number(in, field);
  } else if constexpr (kind == Kind::Integer) {
    return read_integer(in, field);
  } else if constexpr (kind == Kind::Number) {
    return read_number(in, field);
  } else if constexpr (kind == Kind::Lenient) {
    return read_lenient(in, field);
  } else if constexpr (kind == Kind::Flag) {
    return read_flag(in, field);
  } else if constexpr (kind == Kind::Kept) {
    if constexpr (std::is_same_v<typename Row::record_type, Order>) {
      if (row.field == &Order::instruments) {
        return read_kept(in, field, &context.first_instrument);
      }
    }
    return read_kept(in, field);
  } else if constexpr (kind == Kind::Object) {
    if (in.peek() == 'n') {
      return in.literal("null");
    }
    return read_record(in, context, field.emplace());
  } else {
    static_assert(kind == Kind::List, "no record read directly has members of this kind");
    if (in.peek() == 'n') {
      return in.literal("null");
    }
    using Element = members::element_of<Row>;
    return read_list(
        in, field.emplace(), [&](Element& element) { return read_record(in, context, element); },
        false);
  }
}

// The member at `position` in the record's table read into `record`: one comparison per row,
// which the compiler turns into one jump.
template <typename Record, std::size_t... Position>
bool read_member_at(std::size_t position, Cursor& in, Context& context, Record& record,
                    std::index_sequence<Position...> /*positions*/) {
  bool read = false;
  (void)((position == Position &&
          (read = read_member(in, context, std::get<Position>(members::k_table<Record>), record),
           true)) ||
         ...);
  return read;
}

template <typename Record>
bool read_record(Cursor& in, Context& context, Record& record) {
  return read_object<Record>(in, context, [&](std::size_t position) {
    return read_member_at(position, in, context, record,
                          std::make_index_sequence<members::k_count<Record>>());
  });
}

// An order, filled in as the document reader fills it in, except for the account of the message
// (which may only come after the body).
bool read_order(Cursor& in, Context& context, Order& order) {
  context.first_instrument.reset();
  if (!read_record(in, context, order)) {
    return false;
  }
  fill_in_order(order, context.first_instrument, std::string());
  return true;
}

enum class BodyType { Other, Orders, Positions };

BodyType body_type(std::string_view type) {
  if (type == "ORDERS") {
    return BodyType::Orders;
  }
  if (type == "POSITIONS") {
    return BodyType::Positions;
  }
  return BodyType::Other;
}

struct Body {
  std::vector<Order> orders;
  std::vector<Position> positions;
};

bool read_body(Cursor& in, BodyType type, Context& context, Body& body) {
  if (type == BodyType::Orders) {
    return read_list(in, body.orders, [&](Order& order) { return read_order(in, context, order); });
  }
  return read_list(in, body.positions,
                   [&](Position& position) { return read_record(in, context, position); });
}

// The account id of the envelope as value_text gives it: "" for null, a string as it is, an
// integer in digits.
bool read_account_id(Cursor& in, std::string& out) {
  switch (in.peek()) {
    case 'n':
      out.clear();
      return in.literal("null");
    case '"':
      return in.string(out);
    default: {
      std::optional<std::string> digits;
      if (!read_text_or_number(in, digits) || !digits) {
        return false;
      }
      out = std::move(*digits);
      return true;
    }
  }
}

}  // namespace

// A text shorter than the shortest checked cannot pass the bound: no value costs more than 112
// bytes of the estimate for 3 bytes of text (an empty container or string and its comma).
static_assert(k_shortest_text_checked_for_bounds * (DomBuildingSax::k_container_cost / 3) <=
              message_memory_bound(k_shortest_text_checked_for_bounds));

std::optional<std::string> document_reader_refusal(std::string_view text, std::size_t shortest) {
  if (text.size() < shortest) {
    return std::nullopt;
  }
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    return std::nullopt;  // perhaps a byte-order mark, which the document reader skips
  }
  constexpr std::size_t k_max_depth = DomBuildingSax::k_max_depth + 1;
  Cursor in(text, 0, k_max_depth, message_memory_bound(text.size()));
  const bool value = in.skip_value();
  if (in.too_deep()) {
    return fmt::format("nested deeper than {} levels", k_max_depth);
  }
  if (in.over_bounds()) {
    return std::string(json::k_over_memory_bound);
  }
  // After the value only white space, up to the end or a NUL byte, which the reader takes for the
  // end of its input.
  if ((!value && !in.in_doubt()) || (value && in.peek() != '\0')) {
    return std::string("invalid JSON");
  }
  return std::nullopt;
}

std::optional<DxTradeMessage> read_message_directly(std::string_view text) {
  return read_message_directly(text, message_memory_bound(text.size()));
}

std::optional<DxTradeMessage> read_message_directly(std::string_view text,
                                                    std::size_t memory_bound) {
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    return std::nullopt;  // perhaps a byte-order mark, which the document reader skips
  }
  // The envelope's own object comes on top of the body's levels.
  const std::size_t max_depth = DomBuildingSax::k_max_depth + 1;
  Cursor in(text, 0, max_depth, k_unbounded, memory_bound);
  Context context;
  std::string type;
  std::string account_id;
  bool has_type = false;
  bool has_account = false;
  bool has_body = false;
  std::string_view early_body;         // a body before its type
  BodyType read_as = BodyType::Other;  // what an early body was read as
  Body body;

  if (!in.enter('{') || in.take('}')) {
    return std::nullopt;
  }
  do {
    std::string_view name;
    if (!in.key(context.name, name)) {
      return std::nullopt;
    }
    if (name == "type") {
      if (has_type || in.peek() != '"' || !in.string(type) || body_type(type) == BodyType::Other) {
        return std::nullopt;
      }
      has_type = true;
    } else if (name == "accountId") {
      if (has_account || !read_account_id(in, account_id)) {
        return std::nullopt;
      }
      has_account = true;
    } else if (name == "body") {
      if (has_body) {
        return std::nullopt;
      }
      has_body = true;
      if (has_type) {
        if (!read_body(in, body_type(type), context, body)) {
          return std::nullopt;
        }
      } else {
        // Most likely a list of orders: read as one at once, and again as what the type says
        // when it says otherwise.
        in.peek();
        const char* begin = in.position();
        const Cursor before = in;
        if (read_body(in, BodyType::Orders, context, body)) {
          read_as = BodyType::Orders;
        } else {
          in = before;
          body = Body();
          if (!in.skip_value()) {
            return std::nullopt;
          }
        }
        early_body = std::string_view(begin, static_cast<std::size_t>(in.position() - begin));
      }
    } else if (!in.skip_value()) {
      return std::nullopt;
    }
  } while (in.next('}'));
  if (in.broken() || !in.at_end() || !has_type || !has_body) {
    return std::nullopt;
  }
  if (!early_body.empty() && read_as != body_type(type)) {
    // Counted and checked already; read again now that the type is known.
    body = Body();
    Cursor again(early_body, 1, max_depth, k_unbounded, memory_bound);
    if (!read_body(again, body_type(type), context, body) || !again.at_end()) {
      return std::nullopt;
    }
  }

  if (body_type(type) == BodyType::Orders) {
    if (!account_id.empty()) {
      for (Order& order : body.orders) {
        if (!order.account) {
          order.account = account_id;
        }
      }
    }
    return msg::Orders{.account_id = std::move(account_id), .orders = std::move(body.orders)};
  }
  return msg::Positions{.account_id = std::move(account_id),
                        .positions = std::move(body.positions)};
}

}  // namespace quorvex::dxtrade

/*
 * Encodes and decodes the TWS wire format, in which each message is a 4-byte big-endian length
 * followed by a payload of NUL-terminated text fields. FieldWriter builds a payload field by
 * field, and frame and hello wrap it for sending. FrameBuffer collects incoming bytes and cuts out
 * whole frames, whose payloads FieldReader reads in order. FieldReader keeps the first error it
 * meets; after that every read returns an empty, zero or unset value, so a decoder can read on and
 * check the result once. Both empty fields and the sentinel maximum values decode to "unset".
 */
#include "tws/wire.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace tws::wire {

namespace {

// from_chars rejects a leading '+', so it is stripped here first. "+-5" is refused rather than
// read as -5, and trailing text such as "12x" fails the end check.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The same '+' handling as parse_int64. The general format accepts both fixed and exponent forms,
// such as "1.5E3".
std::optional<double> parse_double(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

// Field texts in error messages are outside input: keep them short and printable.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t shown = 0;
  for (unsigned char c : text) {
    // Shows at most 32 bytes and adds "..." when there are more. Quotes, backslashes and bytes
    // outside printable ASCII become \xNN, so a NUL shows as \x00.
    if (shown++ == 32) {
      out += "...";
      break;
    }
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  out += '"';
  return out;
}

bool is_unset_decimal_text(std::string_view text) {
  // Empty text and the decimal spellings of the int32, int64 and double maxima all mean "no
  // value".
  return text.empty() || text == "2147483647" || text == "9223372036854775807" ||
         text == "1.7976931348623157E308";
}

// Writes a code point as 1 to 4 UTF-8 bytes. For example, U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code unit of a complete "\uXXXX" at `pos`, if there is one.
std::optional<std::uint32_t> escape_at(std::string_view text, std::size_t pos) {
  // Checks that all six characters are present before any of them is indexed.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

// An unset or unparsable Decimal gives NaN, never 0.
double Decimal::to_double() const {
  auto value = parse_double(text);
  return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

// hello(100, 187, "") gives the unframed bytes "API\0" followed by a framed "v100..187". Equal
// bounds give "v100", and any options follow after a space.
std::string hello(int min_version, int max_version, std::string_view options) {
  std::string text = min_version == max_version ? fmt::format("v{}", min_version)
                                                : fmt::format("v{}..{}", min_version, max_version);
  if (!options.empty()) {
    text += ' ';
    text += options;
  }
  std::string out("API\0", 4);
  out += frame(text);
  return out;
}

// The length is written big-endian, so a 5-byte payload is preceded by 00 00 00 05.
std::string frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(4 + payload.size());
  out += static_cast<char>((n >> 24) & 0xFF);
  out += static_cast<char>((n >> 16) & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
  out += payload;
  return out;
}

// A control or non-ASCII byte clears m_printable, but the text is still written unchanged.
FieldWriter& FieldWriter::add_string(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) {
      m_printable = false;
    }
  }
  return add_raw(text);
}

FieldWriter& FieldWriter::add_int(std::int64_t value) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 bytes always hold an int64
  return add_raw(std::string_view(buf, static_cast<std::size_t>(ptr - buf)));
}

FieldWriter& FieldWriter::add_bool(bool value) { return add_raw(value ? "1" : "0"); }

// NaN is written as an empty field, the same as unset. Other finite values use the shortest
// round-trip form from to_chars, so 0.1 gives "0.1".
FieldWriter& FieldWriter::add_double(double value) {
  if (std::isnan(value)) {
    return add_raw("");
  }
  if (std::isinf(value)) {
    return add_raw(value > 0 ? "Infinity" : "-Infinity");
  }
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // the shortest form of a double fits in 32 bytes
  return add_raw(std::string_view(buf, static_cast<std::size_t>(ptr - buf)));
}

// A missing value and k_unset_int both write an empty field.
FieldWriter& FieldWriter::add_max_int(std::optional<int> value) {
  if (!value || *value == k_unset_int) {
    return add_raw("");
  }
  return add_int(*value);
}

FieldWriter& FieldWriter::add_max_double(std::optional<double> value) {
  if (!value || *value == k_unset_double) {
    return add_raw("");
  }
  return add_double(*value);
}

// Every field ends in a NUL, the last one included. FieldReader and split_fields require that
// trailing NUL.
FieldWriter& FieldWriter::add_raw(std::string_view text) {
  m_payload += text;
  m_payload += '\0';
  ++m_fields;
  return *this;
}

// A payload with a bad shape leaves the reader failed from the start, so every read returns its
// default.
FieldReader::FieldReader(std::string_view payload) : m_rest(payload) {
  if (payload.empty()) {
    m_error = "empty message";
  } else if (payload.back() != '\0') {
    m_error = "message does not end with a NUL byte";
  }
}

std::optional<std::string_view> FieldReader::next() {
  if (!ok()) {
    return std::nullopt;
  }
  // Most fields are a few bytes long: a plain scan beats a call to memchr.
  std::size_t len = 0;
  while (len < m_rest.size() && m_rest[len] != '\0') {
    ++len;
  }
  // The constructor checked the trailing NUL, so this point is reached only when reading past the
  // last field, where m_rest is empty.
  if (len == m_rest.size()) {
    m_error = fmt::format("message ends before field {}", m_index + 1);
    return std::nullopt;
  }
  std::string_view field = m_rest.substr(0, len);
  m_rest.remove_prefix(len + 1);
  ++m_index;
  return field;
}

// Keeps only the first error, so the message names the earliest bad field.
void FieldReader::fail(std::string why) {
  if (ok()) {
    m_error = std::move(why);
  }
}

// Counts the NULs in the unread part on the first call and caches the total. Later calls subtract
// the fields read since then.
std::size_t FieldReader::remaining() const {
  if (!ok()) {
    return 0;
  }
  if (!m_total) {
    m_total = m_index + static_cast<std::size_t>(std::count(m_rest.begin(), m_rest.end(), '\0'));
  }
  return *m_total - m_index;
}

std::string_view FieldReader::read_string() { return next().value_or(std::string_view()); }

std::int64_t FieldReader::read_int64() {
  auto field = next();
  // An empty field reads as 0 without an error. next() has already advanced m_index, so the error
  // names the field just read, counting from 1.
  if (!field || field->empty()) {
    return 0;
  }
  auto value = parse_int64(*field);
  if (!value) {
    fail(fmt::format("field {}: expected an integer, got {}", m_index, quoted(*field)));
    return 0;
  }
  return *value;
}

int FieldReader::read_int() {
  auto field = next();
  if (!field || field->empty()) {
    return 0;
  }
  auto value = parse_int64(*field);
  // A value outside int range fails instead of being truncated.
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max()) {
    fail(fmt::format("field {}: expected a 32-bit integer, got {}", m_index, quoted(*field)));
    return 0;
  }
  return static_cast<int>(*value);
}

// Any positive integer is true; "0", an empty field or a negative value is false.
bool FieldReader::read_bool() { return read_int() > 0; }

double FieldReader::read_double() {
  auto field = next();
  if (!field || field->empty()) {
    return 0;
  }
  auto value = parse_double(*field);
  if (!value) {
    fail(fmt::format("field {}: expected a number, got {}", m_index, quoted(*field)));
    return 0;
  }
  return *value;
}

std::optional<int> FieldReader::read_max_int() {
  auto field = next();
  if (!field || field->empty()) {
    return std::nullopt;
  }
  auto value = parse_int64(*field);
  // The sentinel test runs before the range test, so the int64 maximum, though too large for int,
  // means unset rather than an error.
  if (value && (*value == k_unset_int || *value == std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max()) {
    fail(fmt::format("field {}: expected a 32-bit integer, got {}", m_index, quoted(*field)));
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

std::optional<double> FieldReader::read_max_double() {
  auto field = next();
  if (!field || field->empty()) {
    return std::nullopt;
  }
  auto value = parse_double(*field);
  if (!value) {
    fail(fmt::format("field {}: expected a number, got {}", m_index, quoted(*field)));
    return std::nullopt;
  }
  // The comparison is made after parsing, so any spelling equal to k_unset_double counts as unset.
  if (*value == k_unset_double) {
    return std::nullopt;
  }
  return value;
}

// Keeps the field's text rather than the parsed double, so the exact digits are preserved; the
// parse only validates them. A failed reader, an empty field or a sentinel text gives an empty
// Decimal.
Decimal FieldReader::read_decimal() {
  auto field = next();
  if (!field || is_unset_decimal_text(*field)) {
    return {};
  }
  auto value = parse_double(*field);
  if (!value) {
    fail(fmt::format("field {}: expected a decimal number, got {}", m_index, quoted(*field)));
    return {};
  }
  if (*value == k_unset_double) {
    return {};
  }
  return Decimal{std::string(*field)};
}

// Uses the same trailing-NUL rule as FieldReader. "a\0\0b\0" gives "a", "" and "b", with no empty
// field after the last NUL.
std::optional<std::vector<std::string_view>> split_fields(std::string_view payload) {
  if (payload.empty() || payload.back() != '\0') {
    return std::nullopt;
  }
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '\0') {
      fields.push_back(payload.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

std::string unescape_unicode(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto unit = escape_at(text, i);
    if (!unit) {
      out += text[i];
      ++i;
      continue;
    }
    i += 6;
    std::uint32_t cp = *unit;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      auto low = escape_at(text, i);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

void FrameBuffer::append(std::string_view bytes) {
  // Consumed bytes are dropped only once all of them, or at least 64 KiB, have been consumed.
  // Because this moves the data, a payload view from next() stays valid only until the next
  // append.
  if (m_pos > 0 && (m_pos == m_data.size() || m_pos >= 65536)) {
    m_data.erase(0, m_pos);
    m_pos = 0;
  }
  m_data.append(bytes);
}

// Neither TooLong nor NeedMore moves m_pos, so the same frame is examined again after more bytes
// arrive. For example, with bytes 00 00 00 03 'a' 'b', 6 are available, 2 < 3, and the result is
// NeedMore.
FrameBuffer::Next FrameBuffer::next() {
  const std::size_t available = m_data.size() - m_pos;
  if (available < 4) {
    return {};
  }
  const auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + m_pos);
  const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  if (length > m_max) {
    return {Status::TooLong, {}, length};
  }
  if (available - 4 < length) {
    // Room for the whole frame at once, rather than doubling the buffer as the frame arrives.
    m_data.reserve(m_pos + 4 + length);
    return {Status::NeedMore, {}, length};
  }
  std::string_view payload(m_data.data() + m_pos + 4, length);
  // Moving past this frame lets the next call find the one that follows.
  m_pos += 4 + length;
  return {Status::Frame, payload, length};
}

}  // namespace tws::wire

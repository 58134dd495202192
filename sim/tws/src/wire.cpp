#include "wire.hpp"

#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace quorvex::twssim {

namespace {

// Most significant byte first: 5 is appended as 00 00 00 05, and 258 as 00 00 01 02.
void append_be32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// Precondition: at least four bytes; callers check the size first. For example, 00 00 01 02 reads
// as 258.
std::uint32_t read_be32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

// from_chars rejects a leading '+' or space, and the ptr check rejects trailing text. So "176"
// gives 176, while "17x", "" and values beyond int all give nullopt; "-3" parses as -3.
std::optional<int> parse_small_int(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The explicit length keeps the NUL byte in the prefix; built from the literal alone, the view
// would stop before it.
constexpr std::string_view k_hello_prefix{"API\0", 4};

void append_escape(std::string& out, std::uint32_t unit) { out += fmt::format("\\u{:04x}", unit); }

// The code point of the UTF-8 character at the start of `bytes` and its length in bytes;
// nullopt for a byte that does not start a well-formed character.
std::optional<std::pair<std::uint32_t, std::size_t>> utf8_at(std::string_view bytes) {
  // Precondition: bytes is not empty. A continuation byte (10xxxxxx) or 0xF8 and above matches no
  // branch, so length stays 0 and the result is nullopt.
  const auto lead = static_cast<unsigned char>(bytes.front());
  std::size_t length = 0;
  std::uint32_t code_point = 0;
  std::uint32_t smallest = 0;  // anything below has a shorter form, which UTF-8 forbids
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
    smallest = 0x10000;
  }
  if (length == 0 || bytes.size() < length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Six payload bits per continuation byte. For C3 A9: lead bits 0x03, then (0x03 << 6) | 0x29 =
    // 0xE9, two bytes.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and UTF-16
  // surrogate code points.
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{code_point, length};
}

}  // namespace

std::string encode_frame(const Fields& fields) {
  // The prefix counts each field plus its NUL but not itself. For {"1", "2"} the size is 4, giving
  // 00 00 00 04 '1' NUL '2' NUL; no fields gives four zero bytes.
  std::size_t size = 0;
  for (const std::string& field : fields) {
    size += field.size() + 1;
  }
  std::string out;
  out.reserve(size + 4);
  append_be32(out, static_cast<std::uint32_t>(size));
  for (const std::string& field : fields) {
    out += field;
    out.push_back('\0');
  }
  return out;
}

std::optional<Fields> split_fields(std::string_view payload) {
  Fields fields;
  if (payload.empty()) {
    return fields;
  }
  // Because the last byte is a NUL, the find in the loop below always finds one, so nul is never
  // npos.
  if (payload.back() != '\0') {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start < payload.size()) {
    const std::size_t nul = payload.find('\0', start);
    // Consecutive NULs give empty fields: "a\0\0" splits into {"a", ""}.
    fields.emplace_back(payload.substr(start, nul - start));
    start = nul + 1;
  }
  return fields;
}

std::optional<VersionRange> parse_version_text(std::string_view text) {
  if (text.empty() || text.front() != 'v') {
    return std::nullopt;
  }
  text.remove_prefix(1);
  VersionRange range;
  // Everything after the first space is kept as options. "v100..176 +PACEAPI" gives options
  // "+PACEAPI" and leaves "100..176".
  const std::size_t space = text.find(' ');
  if (space != std::string_view::npos) {
    range.options = std::string(text.substr(space + 1));
    text = text.substr(0, space);
  }
  const std::size_t dots = text.find("..");
  // substr(0, npos) is the whole text, so "100" with no ".." gives min = max = 100. "100..176"
  // gives 100 and 176, while "100.." gives nullopt because the empty max does not parse.
  const std::optional<int> min = parse_small_int(text.substr(0, dots));
  const std::optional<int> max =
      dots == std::string_view::npos ? min : parse_small_int(text.substr(dots + 2));
  // Rejects a negative min and a reversed range such as "v176..100".
  if (!min || !max || *min > *max || *min < 0) {
    return std::nullopt;
  }
  range.min = *min;
  range.max = *max;
  return range;
}

// After a final failure, new bytes are ignored and not buffered.
void FrameReader::feed(std::string_view bytes) {
  if (m_failed) {
    return;
  }
  // Drop consumed bytes now and then rather than on every item.
  if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
    m_buffer.erase(0, m_offset);
    m_offset = 0;
  }
  m_buffer.append(bytes);
}

FrameReader::Item FrameReader::next() {
  if (m_failed) {
    return Item{*m_failed, {}, {}};
  }
  const std::string_view rest = std::string_view(m_buffer).substr(m_offset);
  if (m_expect_hello) {
    // Only as many bytes as have arrived are compared, so a hello split across reads is not
    // refused early: "AP" waits for more, while "GET " fails at once.
    const std::size_t compared = std::min(rest.size(), k_hello_prefix.size());
    if (rest.substr(0, compared) != k_hello_prefix.substr(0, compared)) {
      m_failed = Status::BAD_HELLO;
      // raw carries every unread byte, so the caller can see what the peer sent instead of a
      // hello.
      return Item{Status::BAD_HELLO, {}, std::string(rest)};
    }
    // Eight bytes: the four-byte prefix, then the four-byte length of the version text.
    if (rest.size() < 8) {
      return Item{};
    }
    const std::uint32_t length = read_be32(rest.substr(4));
    // The length is checked as soon as it arrives, before waiting for the text it announces.
    // Within this limit, 8 + length cannot overflow.
    if (length > k_max_hello_text) {
      m_failed = Status::BAD_HELLO;
      return Item{Status::BAD_HELLO, {}, std::string(rest.substr(0, 8))};
    }
    if (rest.size() < 8 + length) {
      return Item{};
    }
    Item item{Status::HELLO, std::string(rest.substr(8, length)),
              std::string(rest.substr(0, 8 + length))};
    m_offset += 8 + length;
    // Every item after the hello is a frame.
    m_expect_hello = false;
    return item;
  }
  if (rest.size() < 4) {
    return Item{};
  }
  const std::uint32_t length = read_be32(rest);
  // As with the hello, the limit is checked before waiting for the payload. Later calls return
  // OVERSIZED with empty payload and raw.
  if (length > k_max_frame) {
    m_failed = Status::OVERSIZED;
    return Item{Status::OVERSIZED, {}, std::string(rest.substr(0, 4))};
  }
  if (rest.size() < 4 + static_cast<std::size_t>(length)) {
    return Item{};
  }
  Item item{Status::FRAME, std::string(rest.substr(4, length)),
            std::string(rest.substr(0, 4 + length))};
  m_offset += 4 + length;
  return item;
}

// Plain decimal with a minus sign when negative: -5 becomes "-5".
std::string int_text(std::int64_t value) { return fmt::format("{}", value); }

std::string escape_non_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // ASCII bytes are copied unchanged; only bytes of 0x80 and above reach the decoder.
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    const auto character = utf8_at(text);
    if (!character) {
      append_escape(out, 0xFFFD);
      text.remove_prefix(1);
      continue;
    }
    const auto [code_point, length] = *character;
    if (code_point >= 0x10000) {
      const std::uint32_t above = code_point - 0x10000;
      append_escape(out, 0xD800 + (above >> 10));
      append_escape(out, 0xDC00 + (above & 0x3FF));
    } else {
      append_escape(out, code_point);
    }
    text.remove_prefix(length);
  }
  return out;
}

// Only the first message is kept, since later failures are usually caused by the first.
void FieldReader::fail(std::string message) {
  if (!m_error) {
    m_error = std::move(message);
  }
}

// A read past the end still advances m_next, so field numbers in later messages keep counting.
// Field numbers in messages start at 1.
const std::string* FieldReader::take(std::string_view what) {
  if (m_next >= m_fields.size()) {
    fail(fmt::format("missing field {} ({})", m_next + 1, what));
    ++m_next;
    return nullptr;
  }
  return &m_fields[m_next++];
}

std::string FieldReader::text(std::string_view what) {
  const std::string* field = take(what);
  return field ? *field : std::string();
}

std::int64_t FieldReader::integer(std::string_view what) {
  const std::string* field = take(what);
  if (!field || field->empty()) {
    return 0;
  }
  std::string_view digits = *field;
  // from_chars rejects a leading '+', so it is stripped first; a lone "+" is left empty and fails
  // below.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec != std::errc() || ptr != end) {
    // take() has already advanced m_next, so here it is the 1-based number of this field. "1.5"
    // fails because parsing stops at the dot; a value beyond int64 fails as out of range.
    fail(fmt::format("field {} ({}) is not an integer: \"{}\"", m_next, what, *field));
    return 0;
  }
  return value;
}

// Any positive integer is true: "1" and "2" give true, while "0", "-1" and an empty field give
// false.
bool FieldReader::boolean(std::string_view what) { return integer(what) > 0; }

std::optional<double> FieldReader::number(std::string_view what) {
  const std::string* field = take(what);
  if (!field || field->empty()) {
    return std::nullopt;
  }
  std::string_view digits = *field;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
  }
  double value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // An out-of-range result is not an error here; it is handled below. from_chars accepts "inf" and
  // "infinity", so those parse as infinity.
  if (digits.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    fail(fmt::format("field {} ({}) is not a number: \"{}\"", m_next, what, *field));
    return std::nullopt;
  }
  // Past the largest double, or exactly it, is how clients spell "unset"; infinity is a value.
  if (ec == std::errc::result_out_of_range || value == std::numeric_limits<double>::max()) {
    return std::nullopt;
  }
  return value;
}

void FieldReader::expect_end() {
  // Leftover fields are reported only when no earlier read has already failed.
  if (!m_error && m_next < m_fields.size()) {
    fail(fmt::format("{} field(s) left over after field {}", m_fields.size() - m_next, m_next));
  }
  if (!m_error && m_next > m_fields.size()) {
    fail("message ended early");
  }
}

}  // namespace quorvex::twssim

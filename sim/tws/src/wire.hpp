#pragma once

// The TWS API socket framing, as the server side sees it: the client's hello ("API\0", a
// four-byte big-endian length, the version text), then length-prefixed frames of NUL-terminated
// text fields in both directions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::twssim {

// A frame longer than this is refused: no request the simulator understands comes close, and
// the buffer of one connection stays small whatever a peer sends.
inline constexpr std::size_t k_max_frame = 1U << 20;
// The version text of the hello ("v100..176", perhaps with connect options) is short.
inline constexpr std::size_t k_max_hello_text = 1024;

using Fields = std::vector<std::string>;

// One frame as sent: the length prefix, then every field followed by one NUL.
std::string encode_frame(const Fields& fields);

// Fields of one payload. nullopt when the payload does not end with NUL (an unterminated last
// field); an empty payload has no fields.
std::optional<Fields> split_fields(std::string_view payload);

struct VersionRange {
  int min = 0;
  int max = 0;
  std::string options;  // connect options after the range, such as "+PACEAPI"; may be empty
};

// "v100..176", "v100" or "v100..176 +PACEAPI"; nullopt for anything else.
std::optional<VersionRange> parse_version_text(std::string_view text);

// Cuts a byte stream into the hello and frames. Feed it what the socket delivers, in any pieces.
class FrameReader {
 public:
  enum class Status { NEED_MORE, HELLO, FRAME, BAD_HELLO, OVERSIZED };

  struct Item {
    Status status = Status::NEED_MORE;
    std::string payload;  // HELLO: the version text; FRAME: the payload without its prefix
    std::string raw;      // every byte of the item, prefixes included
  };

  // The first item is the hello unless `expect_hello` is false.
  explicit FrameReader(bool expect_hello = true) : m_expect_hello(expect_hello) {}

  void feed(std::string_view bytes);

  // The next complete item, NEED_MORE when none is buffered yet. BAD_HELLO and OVERSIZED are
  // final: the stream cannot be followed past them, and every later call repeats them.
  Item next();

  std::size_t buffered() const { return m_buffer.size() - m_offset; }

 private:
  std::string m_buffer;
  std::size_t m_offset = 0;
  bool m_expect_hello;
  std::optional<Status> m_failed;
};

// Wire texts of the numbers that the simulator fills in itself.
std::string int_text(std::int64_t value);

// `text` (UTF-8) with every character outside ASCII written as \uXXXX, in UTF-16 code units as
// Java writes them; a byte that does not belong to a UTF-8 character becomes \ufffd.
std::string escape_non_ascii(std::string_view text);

// Reads the field list of a request one field at a time; a read past the end or a number that
// does not parse marks the reader as failed with a description, and later reads return empty or
// zero values, so that a decoder can read a whole message and check once at the end.
class FieldReader {
 public:
  explicit FieldReader(const Fields& fields) : m_fields(fields) {}

  std::string text(std::string_view what);
  // Empty reads as 0, as TWS does.
  std::int64_t integer(std::string_view what);
  bool boolean(std::string_view what);
  // nullopt for "unset": an empty field, or the largest double (or more) as clients write it.
  // "Infinity" is a value. Text that is not a number fails the reader.
  std::optional<double> number(std::string_view what);

  bool at_end() const { return m_next >= m_fields.size(); }
  std::size_t position() const { return m_next; }
  std::size_t remaining() const { return m_next < m_fields.size() ? m_fields.size() - m_next : 0; }
  bool failed() const { return m_error.has_value(); }
  const std::optional<std::string>& error() const { return m_error; }
  void fail(std::string message);

  // After the last read: fails when fields are left over.
  void expect_end();

 private:
  const std::string* take(std::string_view what);

  const Fields& m_fields;
  std::size_t m_next = 0;
  std::optional<std::string> m_error;
};

}  // namespace quorvex::twssim

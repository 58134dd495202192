#pragma once

// The TWS API wire format: the client hello, length-prefixed frames, and NUL-terminated text
// fields. Pure functions and small value types with no I/O; a fake or simulated TWS can use them
// to write server messages and read client requests.
//
// A frame is a 4-byte big-endian payload length followed by the payload; the payload is a list
// of fields, each terminated (not separated) by one NUL byte. Field 1 is the message id.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws::wire {

// The largest payload this library accepts or sends: IB's own clients refuse anything longer
// as a bad message length. A length prefix above it ends the connection without allocating.
inline constexpr std::uint32_t k_max_frame_size = 0xFFFFFF;

// The server versions this library announces in its hello, and the ones it can decode.
inline constexpr int k_min_announced_version = 100;
inline constexpr int k_max_client_version = 176;
inline constexpr int k_min_supported_version = 151;

// "Unset" as TWS writes it in number fields.
inline constexpr int k_unset_int = 2147483647;
inline constexpr double k_unset_double = 1.7976931348623157e308;

// A quantity as TWS wrote it, kept as exact decimal text; empty when TWS sent no value or one of
// its "unset" spellings.
struct Decimal {
  std::string text;

  bool is_set() const { return !text.empty(); }
  // NaN when unset or when the text is not a number.
  double to_double() const;

  bool operator==(const Decimal&) const = default;
};

// "API\0", the 4-byte length of the version text, and "v<min>..<max>" (no NUL). `options`, when
// not empty, follows the range after one space (for example "+PACEAPI").
std::string hello(int min_version = k_min_announced_version, int max_version = k_max_client_version,
                  std::string_view options = {});

// The 4-byte big-endian length of `payload`, then `payload`.
std::string frame(std::string_view payload);

// Builds one message field by field. Numbers are written the way TWS reads them: ints in
// decimal, bools as 1/0, doubles in their shortest exact text ("187.25", "0", "Infinity"). The
// max_* writers leave the field empty for "unset".
class FieldWriter {
 public:
  FieldWriter& add_string(std::string_view text);
  FieldWriter& add_int(std::int64_t value);
  FieldWriter& add_bool(bool value);
  FieldWriter& add_double(double value);
  FieldWriter& add_max_int(std::optional<int> value);
  FieldWriter& add_max_double(std::optional<double> value);
  // A field written as given, with no check at all; for sentinel texts such as
  // "1.797693135e+308".
  FieldWriter& add_raw(std::string_view text);

  const std::string& payload() const { return m_payload; }
  std::string frame() const { return wire::frame(m_payload); }
  std::size_t field_count() const { return m_fields; }
  // False when a non-empty add_string text held a byte outside printable ASCII (0x20..0x7E),
  // which TWS refuses in requests. Server messages written by a fake TWS may ignore it.
  bool strings_printable() const { return m_printable; }

 private:
  std::string m_payload;
  std::size_t m_fields = 0;
  bool m_printable = true;
};

// Reads the fields of one payload in order. A read past the last field, or a field whose text
// does not fit its type, puts the reader into a failed state: later reads return zero values
// and error() describes the first failure, so a decoder can read a whole message and check once.
//
// Numbers: an empty field reads as 0 (false for bools); a bool is true when its integer is
// above 0; doubles accept Java's spellings ("0.0", "1.7976931348623157E308", "Infinity", "NaN").
// The max_* readers return nullopt for an empty field and for TWS's "unset" values.
class FieldReader {
 public:
  // A payload must end with NUL; otherwise the reader starts failed.
  explicit FieldReader(std::string_view payload);

  std::string_view read_string();
  int read_int();
  std::int64_t read_int64();
  bool read_bool();
  double read_double();
  std::optional<int> read_max_int();
  std::optional<double> read_max_double();
  Decimal read_decimal();

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  // Fields not read yet. The first call counts them (one pass over the rest); later calls
  // subtract what was read since.
  std::size_t remaining() const;
  // True once every field has been read; looks no further than the next byte.
  bool at_end() const { return ok() && m_rest.empty(); }
  // The 1-based number of the next field.
  std::size_t position() const { return m_index + 1; }
  // Marks the reader failed with `why` unless it has already failed.
  void fail(std::string why);

 private:
  std::optional<std::string_view> next();

  std::string_view m_rest;
  std::size_t m_index = 0;
  std::string m_error;
  // m_index plus the fields left, once remaining() has counted them.
  mutable std::optional<std::size_t> m_total;
};

// The fields of a payload, or nullopt when it does not end with NUL.
std::optional<std::vector<std::string_view>> split_fields(std::string_view payload);

// Turns TWS's \uXXXX escapes (six characters) into UTF-8; surrogate pairs are joined, a lone
// surrogate becomes U+FFFD, and anything that is not a complete escape is kept as it is.
std::string unescape_unicode(std::string_view text);

// Cuts frames out of a byte stream that arrives in pieces of any size.
class FrameBuffer {
 public:
  enum class Status { NeedMore, Frame, TooLong };
  struct Next {
    Status status = Status::NeedMore;
    // For Frame: the payload, valid until the next append(). For TooLong: empty.
    std::string_view payload;
    // For Frame and TooLong: the announced length.
    std::uint32_t length = 0;
  };

  explicit FrameBuffer(std::uint32_t max_frame_size = k_max_frame_size) : m_max(max_frame_size) {}

  void append(std::string_view bytes);
  // The next complete frame. TooLong is returned as soon as the length prefix is seen, and is
  // returned again on every later call: the stream cannot be resynchronised after it.
  Next next();
  // Bytes received but not yet returned in a frame.
  std::size_t buffered() const { return m_data.size() - m_pos; }
  // Those bytes themselves, valid until the next append().
  std::string_view unread() const { return std::string_view(m_data).substr(m_pos); }

 private:
  std::string m_data;
  std::size_t m_pos = 0;
  std::uint32_t m_max;
};

}  // namespace tws::wire

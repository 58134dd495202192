#include "tws/wire.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tws::wire::FieldReader;
using tws::wire::FieldWriter;
using tws::wire::FrameBuffer;

// The payload of the given fields, each NUL-terminated.
std::string payload_of(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (std::string_view f : fields) {
    out += f;
    out += '\0';
  }
  return out;
}

// Four bytes, most significant first: 258 gives 00 00 01 02. It is built by hand so a test can
// announce a length with no payload behind it.
std::string length_prefix(std::uint32_t n) {
  std::string out;
  out += static_cast<char>((n >> 24) & 0xFF);
  out += static_cast<char>((n >> 16) & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
  return out;
}

TEST(TwsFrameBuffer, CutsFramesArrivingByteByByteAndMerged) {
  const std::string a = tws::wire::frame(payload_of({"62", "1"}));
  const std::string b = tws::wire::frame(payload_of({"53", "1"}));
  const std::string stream = a + b + a;

  FrameBuffer one_by_one;
  std::vector<std::string> frames;
  for (char c : stream) {
    one_by_one.append(std::string_view(&c, 1));
    // Drains every frame that is complete after this byte. A frame appears only once its last byte
    // has arrived, so the three come out in stream order.
    for (auto next = one_by_one.next(); next.status == FrameBuffer::Status::Frame;
         next = one_by_one.next()) {
      frames.emplace_back(next.payload);
    }
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1], payload_of({"53", "1"}));

  FrameBuffer merged;
  merged.append(stream);
  int count = 0;
  while (merged.next().status == FrameBuffer::Status::Frame) {
    ++count;
  }
  EXPECT_EQ(count, 3);
  // The third frame used up every byte, so nothing is left over.
  EXPECT_EQ(merged.buffered(), 0u);
}

TEST(TwsFrameBuffer, RefusesLengthsAboveTheLimitWithoutWaitingForThem) {
  FrameBuffer at_limit;
  // A length exactly at the limit is accepted, so with only the header present the buffer waits
  // for the body.
  at_limit.append(length_prefix(tws::wire::k_max_frame_size));
  EXPECT_EQ(at_limit.next().status, FrameBuffer::Status::NeedMore);

  FrameBuffer above;
  // One byte over the limit is refused from the header alone. The refusal repeats on later calls
  // instead of skipping ahead.
  above.append(length_prefix(tws::wire::k_max_frame_size + 1));
  auto next = above.next();
  EXPECT_EQ(next.status, FrameBuffer::Status::TooLong);
  EXPECT_EQ(next.length, tws::wire::k_max_frame_size + 1);
  EXPECT_EQ(above.next().status, FrameBuffer::Status::TooLong);
}

TEST(TwsFrameBuffer, AcceptsAnEmptyFrame) {
  FrameBuffer buffer;
  buffer.append(length_prefix(0));
  auto next = buffer.next();
  EXPECT_EQ(next.status, FrameBuffer::Status::Frame);
  EXPECT_TRUE(next.payload.empty());
}

TEST(TwsFieldWriter, WritesNumbersTheWayTwsReadsThem) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Whole numbers carry no ".0", infinity is written "Infinity", and 0.1 + 0.2 keeps all 17 digits
  // it needs to read back to the same double.
  const Case cases[] = {
      {187.25, "187.25"},
      {0, "0"},
      {10, "10"},
      {0.5, "0.5"},
      {-1.5, "-1.5"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FieldWriter w;
    w.add_double(c.value);
    EXPECT_EQ(w.payload(), std::string(c.text) + '\0');
  }
  FieldWriter w;
  // Bools are written as 1 and 0, while an absent optional and the unset double become empty
  // fields. Each call adds one field, giving six.
  w.add_int(-1)
      .add_bool(true)
      .add_bool(false)
      .add_max_int(std::nullopt)
      .add_max_int(7)
      .add_max_double(tws::wire::k_unset_double);
  EXPECT_EQ(w.payload(), payload_of({"-1", "1", "0", "", "7", ""}));
  EXPECT_EQ(w.field_count(), 6u);
}

TEST(TwsFieldWriter, FlagsTextsTwsRefuses) {
  struct Case {
    std::string_view text;
    bool printable;
  };
  // A space counts as printable, but a tab and the bytes of a UTF-8 "é" do not.
  const Case cases[] = {
      {"AAPL", true}, {"", true}, {"BRK B", true}, {"tab\t", false}, {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FieldWriter w;
    w.add_string(c.text);
    EXPECT_EQ(w.strings_printable(), c.printable);
  }
}

TEST(TwsFieldReader, ReadsNumbersInEveryFormTwsWrites) {
  const std::string payload = payload_of(
      {"", "-1", "+5", "2147483647", "0.0", "1.7976931348623157E308", "Infinity", "", "2147483647",
       "1.7976931348623157E308", "9223372036854775807", "0.0001", "1", "2", "0"});
  FieldReader r(payload);
  EXPECT_EQ(r.read_int(), 0);
  EXPECT_EQ(r.read_int(), -1);
  EXPECT_EQ(r.read_int(), 5);
  EXPECT_EQ(r.read_int(), 2147483647);
  EXPECT_EQ(r.read_double(), 0.0);
  // The largest finite double is the unset marker.
  EXPECT_EQ(r.read_double(), tws::wire::k_unset_double);
  EXPECT_TRUE(std::isinf(r.read_double()));
  EXPECT_EQ(r.read_max_double(), std::nullopt);
  // For the max_ readers, an empty field or the type's maximum (2147483647, the largest double)
  // means no value.
  EXPECT_EQ(r.read_max_int(), std::nullopt);
  EXPECT_EQ(r.read_max_double(), std::nullopt);
  // The largest 64-bit integer is the unset decimal. A set decimal keeps its text as sent.
  EXPECT_FALSE(r.read_decimal().is_set());
  EXPECT_EQ(r.read_decimal().text, "0.0001");
  EXPECT_TRUE(r.read_bool());
  // "2" also reads as true, not only "1".
  EXPECT_TRUE(r.read_bool());
  EXPECT_FALSE(r.read_bool());
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(TwsFieldReader, FailsOnTextThatIsNotItsTypeAndStaysFailed) {
  struct Case {
    std::string_view field;
    std::string_view expected;
  };
  // Rejected inputs are a non-digit, a fraction, a value beyond 32 bits, a doubled sign and
  // leading whitespace.
  const Case cases[] = {
      {"abc", "expected a 32-bit integer"},         {"1.5", "expected a 32-bit integer"},
      {"99999999999", "expected a 32-bit integer"}, {"+-1", "expected a 32-bit integer"},
      {" 1", "expected a 32-bit integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string payload(c.field);
    payload += '\0';
    // A valid field follows the bad one, so the second read_int shows that the error sticks
    // instead of moving on.
    payload += "7";
    payload += '\0';
    FieldReader r(payload);
    EXPECT_EQ(r.read_int(), 0);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error();
    EXPECT_EQ(r.read_int(), 0);  // later reads do not resume
  }

  const std::string one_field = payload_of({"1"});
  FieldReader short_message(one_field);
  (void)short_message.read_int();
  (void)short_message.read_string();
  // Fields are counted from 1, so asking for a second field of a one-field message fails.
  EXPECT_EQ(short_message.error(), "message ends before field 2");

  // The literal is split so that \0 does not take the 2 into its octal escape. The payload is
  // three bytes, 1, NUL, 2, and it is checked when the reader is built.
  EXPECT_EQ(FieldReader(std::string_view("1\0"
                                         "2",
                                         3))
                .error(),
            "message does not end with a NUL byte");
  EXPECT_EQ(FieldReader(std::string_view()).error(), "empty message");

  const std::string hex = payload_of({"0x10"});
  FieldReader bad_double(hex);
  (void)bad_double.read_double();
  EXPECT_FALSE(bad_double.ok());
  const std::string ten = payload_of({"ten"});
  FieldReader bad_decimal(ten);
  (void)bad_decimal.read_decimal();
  EXPECT_FALSE(bad_decimal.ok());
}

TEST(TwsFieldReader, KeepsErrorTextsPrintable) {
  // Bytes outside printable ASCII appear in the error as \x with two hex digits.
  FieldReader r(std::string_view("\x01\xff\0", 3));
  (void)r.read_int();
  EXPECT_EQ(r.error(), "field 1: expected a 32-bit integer, got \"\\x01\\xff\"");
}

TEST(TwsUnescapeUnicode, TurnsEscapesIntoUtf8AndKeepsTheRest) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A surrogate pair joins into one four-byte sequence. A lone high surrogate becomes U+FFFD and
  // keeps the character after it. Short or non-hex escapes and other backslashes pass through
  // unchanged.
  const Case cases[] = {
      {"Ordre refus\\u00e9", "Ordre refus\xc3\xa9"},
      {"\\u20AC1",
       "\xe2\x82\xac"
       "1"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\ud83dx", "\xef\xbf\xbdx"},  // lone high surrogate
      {"\\u12", "\\u12"},
      {"\\u00zz", "\\u00zz"},
      {"C:\\path", "C:\\path"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(tws::wire::unescape_unicode(c.in), c.out);
  }
}

TEST(TwsDecimal, ConvertsToDoubleOrNan) {
  EXPECT_EQ(tws::wire::Decimal{"-100"}.to_double(), -100.0);
  EXPECT_EQ(tws::wire::Decimal{"0.0001"}.to_double(), 0.0001);
  // A default Decimal is unset and converts to NaN.
  EXPECT_TRUE(std::isnan(tws::wire::Decimal{}.to_double()));
}

}  // namespace

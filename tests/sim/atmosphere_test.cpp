/*
 * Tests the simulator's framing helpers. message_length counts UTF-16 code units, and
 * length_prefixed puts that count and a bar before a message. opening_message builds a channel's
 * first frame from a tracking id, a timestamp, a heartbeat in seconds and a text. split_in_two
 * cuts a text in two without breaking a UTF-8 sequence.
 */
#include "atmosphere.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace quorvex::sim {
namespace {

// Lengths count UTF-16 units, not bytes. A four-byte sequence beyond the BMP counts 2, so "a", the
// pair and "z" give 4.
TEST(MessageLength, CountsUtf16CodeUnits) {
  struct Case {
    std::string_view text;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 0},
      {R"({"type":"X"})", 12},
      {"caf\xC3\xA9", 4},         // two-byte sequence: one unit
      {"\xE2\x82\xAC", 1},        // euro sign, three bytes: one unit
      {"a\xF0\x9F\x93\x88z", 4},  // beyond the BMP: a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_length(c.text), c.length);
  }
}

TEST(LengthPrefixed, PutsLengthAndBarBeforeMessage) {
  EXPECT_EQ(length_prefixed(R"({"type":"X"})"), R"(12|{"type":"X"})");
  EXPECT_EQ(length_prefixed(""), "0|");
}

// Milliseconds become seconds rounding up: 1 gives 1, 1000 gives 1, 1500 gives 2, and 0 stays 0.
// Each field of the frame, including the last, ends with a bar.
TEST(OpeningMessage, AnnouncesHeartbeatInWholeSecondsRoundedUp) {
  const std::string_view id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::chrono::milliseconds heartbeat;
    std::string_view seconds;
  };
  const Case cases[] = {{std::chrono::milliseconds(0), "0"},
                        {std::chrono::milliseconds(1), "1"},
                        {std::chrono::milliseconds(1000), "1"},
                        {std::chrono::milliseconds(1500), "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heartbeat.count());
    EXPECT_EQ(opening_message(id, 1700000000000, c.heartbeat, "X"),
              std::string(id) + "|1700000000000|" + std::string(c.seconds) + "|X|");
  }
}

// The cut starts at half the size and moves back to the start of a UTF-8 sequence it lands inside.
// The euro case is 5 bytes, so the middle, 2, falls inside the three-byte sequence and the cut
// moves to 1. A one-byte text gives an empty first half.
TEST(SplitInTwo, CutsNearMiddleOutsideUtf8Sequences) {
  struct Case {
    std::string_view text;
    std::string_view first;
  };
  const Case cases[] = {
      {"abcd", "ab"},
      {"", ""},
      {"x", ""},
      {"a\xE2\x82\xAC"
       "b",
       "a"},  // the middle falls inside the euro sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [first, second] = split_in_two(c.text);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(first + second, c.text);
  }
}

}  // namespace
}  // namespace quorvex::sim

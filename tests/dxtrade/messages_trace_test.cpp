/*
 * Runs one Atmosphere frame through parse_atmosphere_frame and then into_broker_events, sharing
 * one capturing diagnostics sink, and compares the lines both stages write. Exact outputs pin the
 * wording, the 200-character cut of long parts and bodies, and how accountId and bodies are
 * rendered. Further tests check that a failed body yields both a failure line and an Unhandled
 * line. They also check that a bad envelope reports the reader's error along with its first 300
 * bytes.
 */
#include "dxtrade/atmosphere.hpp"
#include "dxtrade/direct_messages.hpp"
#include "dxtrade/events.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/captured_diagnostics.hpp"

namespace quorvex::dxtrade {
namespace {

// Every trace of one frame, from cutting it to its events.
std::string traces_of(std::string_view text) {
  // One sink is shared by both stages, so their lines land in one text in call order.
  const auto traces = support::captured_diagnostics();
  AtmosphereFrame frame = parse_atmosphere_frame(text, traces);
  // Each message is moved into the converter and its events discarded; only the traces it writes
  // matter here.
  for (DxTradeMessage& message : frame.messages) {
    (void)into_broker_events(std::move(message), *traces);
  }
  return traces->text();
}

TEST(DxTradeFrameTraces, WritesExactLines) {
  // A 502-byte JSON string, well past the 200-character cut, so the Unhandled line ends after the
  // quote and 199 x.
  const std::string long_body = "\"" + std::string(500, 'x') + "\"";
  struct Case {
    std::string text;
    std::string expected;
  };
  // A part that is not JSON is traced with the count of bytes present, so "12|X" reports 1 and the
  // long row reports 302 (2 + 300 for a two-byte lead character). Its text is cut to 200
  // characters, keeping that lead character whole. accountId is shown as JSON, or null when
  // absent. Raw bodies are compact with sorted keys and numbers as sent (1.0 stays 1.0), while the
  // routing dump uses spaced JSON.
  const Case cases[] = {
      {"||", ""},
      {"12|X", "[ws] Non-JSON frame part (1 chars): X\n"},
      {"\xc3\xa9" + std::string(300, 'y'),
       "[ws] Non-JSON frame part (302 chars): \xc3\xa9" + std::string(199, 'y') + "\n"},
      {R"({"type":"PING","accountId":"a","body":{"a":1}})",
       "[ws] Got message type=PING accountId=\"a\"\n"
       "[ws] Unhandled message type=PING body={\"a\":1}\n"},
      {R"({"type":"PING","accountId":7,"body":)" + long_body + "}",
       "[ws] Got message type=PING accountId=7\n"
       "[ws] Unhandled message type=PING body=\"" +
           std::string(199, 'x') + "\n"},
      {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A2"}})",
       "[ws] Got message type=ACCOUNT_SWITCHED accountId=null\n"
       "[ws] ACCOUNT_SWITCHED to A2\n"},
      {R"({"type":"ACCOUNT_METRICS","body":{}})",
       "[ws] Got message type=ACCOUNT_METRICS accountId=null\n"
       "[ws] Unhandled message type=ACCOUNT_METRICS body={}\n"},
      {R"({"type":"POSITIONS","body":[ {"b":1.0, "a":2} ]})",
       "[ws] Got message type=POSITIONS accountId=null\n"
       "[ws] POSITIONS raw body: [{\"a\":2,\"b\":1.0}]\n"},
      // Read by the direct reader, traced as the document reader would.
      {R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1, "status":"WORKING"}]})",
       "[ws] Got message type=ORDERS accountId=\"A\"\n"
       "[ws] ORDERS raw body: [{\"orderId\":1,\"status\":\"WORKING\"}]\n"},
      {R"({"type":"SHORT_LOCATE_QUOTE","body":{"status":"QUOTED"}})",
       "[ws] Got message type=SHORT_LOCATE_QUOTE accountId=null\n"
       "[ws] SHORT_LOCATE_QUOTE raw body: {\"status\":\"QUOTED\"}\n"
       "[ws] Failed to convert SHORT_LOCATE_QUOTE body to ShortLocateRequest\n"
       "[ws] Unhandled message type=SHORT_LOCATE_QUOTE "
       "body={\"status\":\"QUOTED\"}\n"},
      {R"({"type":"USER_SETTINGS","body":{"settings":{"a":"1","b":"2"}}})",
       "[ws] Got message type=USER_SETTINGS accountId=null\n"
       "[ws] USER_SETTINGS: 2 keys\n"},
      {R"({"type":"DARO_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A1":{"STOCK":"R"}}}})",
       "[ws] Got message type=DARO_DEFAULT_BROKERAGE_ROUTING accountId=null\n"
       "[ws] DEFAULT_ROUTES: {\"A1\": {\"STOCK\": \"R\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(traces_of(c.text), c.expected);
  }
  // Confirms the direct reader accepts this ORDERS text, so the ORDERS row above covers that
  // reader's traces.
  EXPECT_TRUE(read_message_directly(
      R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1, "status":"WORKING"}]})"))
      << "the direct reader's traces are what the case above checks";
}

// Only the start of each failure line is fixed; the reader's own error text after it is not
// checked.
TEST(DxTradeFrameTraces, ReportsEachFailedBodyTwice) {
  struct Case {
    std::string_view text;
    std::string_view failure;  // the failure line up to the reader's message
  };
  const Case cases[] = {
      {R"({"type":"ACCOUNTS","body":null})", "[ws] Failed to parse ACCOUNTS body: "},
      {R"({"type":"ORDERS","body":{}})", "[ws] Failed to parse ORDERS body: "},
      {R"({"type":"QUOTE","body":[{"date":1.5}]})", "[ws] Failed to parse QUOTE body: "},
      {R"({"type":"SHORT_LOCATE_STATUS","body":"x"})",
       "[ws] Failed to parse SHORT_LOCATE_STATUS body: "},
      {R"({"type":"USER_SETTINGS","body":{}})", "[ws] Failed to parse USER_SETTINGS: "},
      {R"({"type":"DARO_DEFAULT_BROKERAGE_ROUTING","body":{}})",
       "[ws] Failed to parse DARO_DEFAULT_BROKERAGE_ROUTING: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string traces = traces_of(c.text);
    // The leading newline pins the match to the start of a line after the first, which is the Got
    // message line.
    std::string line_start = "\n";
    line_start += c.failure;
    EXPECT_NE(traces.find(line_start), std::string::npos) << traces;
    EXPECT_NE(traces.find("\n[ws] Unhandled message type="), std::string::npos) << traces;
  }
}

TEST(DxTradeFrameTraces, ShowsTheStartOfABadEnvelope) {
  // type appears twice, followed by 400 spaces and no closing brace, so the text is longer than
  // the 300 bytes the trace keeps.
  const std::string bad = R"({"type":"X","type":"Y",)" + std::string(400, ' ');
  const std::string traces = traces_of(bad);
  const std::string prefix = "[ws] Failed to parse envelope: ";
  // rfind from position 0 is a starts-with test: the envelope failure must be the first trace
  // line.
  ASSERT_EQ(traces.rfind(prefix, 0), 0u) << traces;
  EXPECT_NE(traces.find("duplicate"), std::string::npos);
  const std::string tail = " | raw: " + bad.substr(0, 300) + "\n";
  // Guards the substr below, which would throw out_of_range on a shorter text.
  ASSERT_GE(traces.size(), tail.size());
  EXPECT_EQ(traces.substr(traces.size() - tail.size()), tail);
}

}  // namespace
}  // namespace quorvex::dxtrade

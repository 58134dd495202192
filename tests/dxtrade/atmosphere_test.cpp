// Cutting push-channel texts into messages, one text at a time and across texts.

#include "dxtrade/atmosphere.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/message_descriptions.hpp"

namespace quorvex::dxtrade {
namespace {

using namespace test;

TEST(ParseAtmosphereFrame, CutsPartsAndKeepsOnlyEnvelopes) {
  struct Case {
    std::string text;
    std::optional<std::string> tracking_id;
    std::vector<std::string> messages;
  };
  const std::string uuid(k_uuid);
  std::string not_uuid = uuid;
  not_uuid[0] = 'g';
  const Case cases[] = {
      // The length prefix is not checked against what follows.
      {R"(14|{"type":"X"})", std::nullopt, {"Unknown X null"}},
      {"||", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"X", std::nullopt, {}},
      {uuid + R"(|{"type":"X"})", uuid, {"Unknown X null"}},
      {not_uuid + R"(|{"type":"X"})", std::nullopt, {"Unknown X null"}},
      {uuid + "|" + std::string(36, 'a'), uuid, {}},
      // Thirty-six digits are a length prefix, not a tracking id.
      {std::string(36, '1') + "|" + uuid, uuid, {}},
      {R"(5|{"type":"A"}|7|{"type":"B"}|)", std::nullopt, {"Unknown A null", "Unknown B null"}},
      // A "|" inside a string cuts the envelope in two; both halves are lost.
      {R"({"type":"X","body":"a|b"}|{"type":"Y"})", std::nullopt, {"Unknown Y null"}},
      {R"(  {"type":"X"}  )", std::nullopt, {"Unknown X null"}},
      {R"({"type":"X"} x)", std::nullopt, {}},
      {R"({"type":"X"}{"type":"Y"})", std::nullopt, {}},
      {R"({"accountId":1})", std::nullopt, {}},
      {R"({"type":1})", std::nullopt, {}},
      {R"({"type":null})", std::nullopt, {}},
      {R"({"type":"X","type":"X"})", std::nullopt, {}},
      {R"({"type":"X","body":1,"body":2})", std::nullopt, {}},
      {R"({"type":"X","typ\u0065":"Y"})", std::nullopt, {}},
      // Members the envelope does not name are ignored, also when repeated.
      {R"({"type":"X","seq":1,"seq":2})", std::nullopt, {"Unknown X null"}},
      // Inside the body the last of a repeated member counts.
      {R"({"type":"X","body":{"a":1,"a":2}})", std::nullopt, {R"(Unknown X {"a":2})"}},
      {R"({"type":"X","body":{"b":1,"a":[true,null,1.5]}})",
       std::nullopt,
       {R"(Unknown X {"a":[true,null,1.5],"b":1})"}},
      {R"(["X",null,{"a":1}])", std::nullopt, {R"(Unknown X {"a":1})"}},
      {R"(["X"])", std::nullopt, {"Unknown X null"}},
      {R"(["X",null,null,null])", std::nullopt, {}},
      {R"([])", std::nullopt, {}},
      {R"("text")", std::nullopt, {}},
      {"{\"type\":\"X\",\"body\":\"\xff\"}", std::nullopt, {}},
      // Types compare exactly.
      {R"({"type":"orders","body":[]})", std::nullopt, {"Unknown orders []"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AtmosphereFrame frame = parse_atmosphere_frame(c.text);
    EXPECT_EQ(frame.tracking_id, c.tracking_id);
    EXPECT_EQ(describe_all(frame), c.messages);
  }
}

TEST(ParseAtmosphereFrame, KeepsBodiesUpTo512LevelsAndSkipsDeeperOnes) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const DxTradeMessage kept = only_message(R"({"type":"ORDERS","body":)" + nested(512) + "}");
  ASSERT_TRUE(std::holds_alternative<msg::Unknown>(kept));
  EXPECT_EQ(std::get<msg::Unknown>(kept).body.text, nested(512));
  for (std::size_t depth : {513, 100'000}) {
    SCOPED_TRACE(depth);
    const AtmosphereFrame frame =
        parse_atmosphere_frame(R"({"type":"ORDERS","body":)" + nested(depth) + R"(}|{"type":"Y"})");
    EXPECT_EQ(describe_all(frame), std::vector<std::string>{"Unknown Y null"});
  }
}

// A message of millions of empty arrays would take the document reader to its memory bound before
// it gave up; it is skipped as before, whether or not it holds a bar, and what follows is read.
TEST(ParseAtmosphereFrame, SkipsAMessageBeyondTheReadersMemoryBound) {
  std::string arrays = "[]";
  for (int i = 1; i < 7'000'000; ++i) {
    arrays += ",[]";
  }
  for (const std::string note : {"", R"("note":"a|b",)"}) {
    const std::string message = R"({"type":"ORDERS",)" + note + R"("body":[)" + arrays + "]}";
    const std::string text = std::to_string(message.size()) + "|" + message + R"(|{"type":"Y"})";
    EXPECT_EQ(describe_all(parse_atmosphere_frame(text)),
              std::vector<std::string>{"Unknown Y null"})
        << note;
  }
}

// An ORDERS message whose order holds "|" in a text, as "<length>|<message>" with the length
// counted in bytes or in UTF-16 code units ("é" is two bytes, one unit).
std::string orders_message() {
  return R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1,"instrument":"AAPL","clientOrderId":"x|é|y"}]})";
}
std::string units_prefixed(const std::string& message) {
  return std::to_string(message.size() - 1) + "|" + message;
}
std::string bytes_prefixed(const std::string& message) {
  return std::to_string(message.size()) + "|" + message;
}

TEST(AtmosphereReader, TakesAnAnnouncedMessageWholeEvenWithBarsInside) {
  const std::string message = orders_message();
  for (const std::string& text :
       {bytes_prefixed(message), units_prefixed(message), units_prefixed(message) + "|",
        "1|X|" + bytes_prefixed(message) + R"(|7|{"type":"B"})"}) {
    SCOPED_TRACE(text);
    const std::vector<std::string> described = describe_all(parse_atmosphere_frame(text));
    ASSERT_FALSE(described.empty());
    EXPECT_TRUE(described.front().starts_with("Orders A")) << described.front();
  }
  // An announced length that ends elsewhere leaves the text to plain cutting: the message is cut
  // at its bars as before.
  EXPECT_TRUE(describe_all(parse_atmosphere_frame("3|" + message)).empty());
}

TEST(AtmosphereReader, CompletesAMessageFromTheNextTexts) {
  const std::string message = orders_message();
  const std::string text = units_prefixed(message) + R"(|{"type":"AFTER"})";
  // In two texts, and in three with the cut inside the two bytes of "é".
  const std::size_t cut_in_e = text.find("é") + 1;
  const std::vector<std::vector<std::string>> splits = {
      {text.substr(0, 40), text.substr(40)},
      {text.substr(0, 20), text.substr(20, cut_in_e - 20), text.substr(cut_in_e)},
  };
  for (const std::vector<std::string>& texts : splits) {
    AtmosphereReader reader;
    std::vector<std::string> described;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::vector<std::string> got = describe_all(reader.read(texts[i]));
      if (i + 1 < texts.size()) {
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(reader.has_pending());
      }
      described.insert(described.end(), got.begin(), got.end());
    }
    ASSERT_EQ(described.size(), 2u);
    EXPECT_TRUE(described[0].starts_with("Orders A")) << described[0];
    EXPECT_EQ(described[1], "Unknown AFTER null");
    EXPECT_FALSE(reader.has_pending());
  }
}

TEST(AtmosphereReader, DropsAMessageThatTheNextTextDoesNotContinue) {
  AtmosphereReader reader;
  EXPECT_TRUE(describe_all(reader.read(R"(40|{"type":"X","body":)")).empty());
  // A text that does not end where the rest would: the waiting part is given up and the text read
  // on its own.
  EXPECT_EQ(describe_all(reader.read(R"({"type":"Y","body":"longer than the rest"})")),
            std::vector<std::string>{R"(Unknown Y "longer than the rest")"});
  EXPECT_FALSE(reader.has_pending());
}

}  // namespace
}  // namespace quorvex::dxtrade

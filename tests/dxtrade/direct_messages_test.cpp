#include "dxtrade/direct_messages.hpp"

#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "dxtrade/messages.hpp"

namespace quorvex::dxtrade {
namespace {

// The message the document reader makes of the text, or nullopt when the text is no envelope.
std::optional<DxTradeMessage> reference(std::string_view text) {
  auto envelope = WsEnvelope::parse(text);
  if (!envelope) {
    return std::nullopt;
  }
  return into_message(std::move(*envelope));
}

void expect_same(const DxTradeMessage& direct, const DxTradeMessage& document) {
  ASSERT_EQ(direct.index(), document.index());
  if (const auto* orders = std::get_if<msg::Orders>(&direct)) {
    EXPECT_EQ(orders->account_id, std::get<msg::Orders>(document).account_id);
    EXPECT_EQ(orders->orders, std::get<msg::Orders>(document).orders);
  } else {
    const auto& positions = std::get<msg::Positions>(direct);
    EXPECT_EQ(positions.account_id, std::get<msg::Positions>(document).account_id);
    EXPECT_EQ(positions.positions, std::get<msg::Positions>(document).positions);
  }
}

TEST(DirectMessages, ReadsOrdersAndPositionsAsTheDocumentReaderDoes) {
  const std::string_view cases[] = {
      R"({"type":"ORDERS","accountId":"10001","body":[]})",
      R"({"type":"ORDERS","accountId":10001,"body":[{"orderId":500101,"orderChainId":"500101",
          "version":3,"legCount":1,"type":"LIMIT","status":"WORKING","finalStatus":false,
          "legs":[{"instrument":"MSFT","positionEffect":"OPENING","price":405.0,"legRatio":1,
          "quantity":50,"filledQuantity":0,"remainingQuantity":50,"averagePrice":"NaN"}],
          "quantity":-50,"limitPrice":405.0,"averagePrice":"NaN","timeInForce":"GTC",
          "instruments":{"MSFT":{"symbol":"MSFT","id":3489},"AAPL":{"id":1}},
          "createdTime":1717438500000,"modifiedTime":1717438500000,"unknown":[{"a":null}]},
          {"orderId":500102,"status":"REJECTED","rejectReason":"Market is closed"}]})",
      // The body before the type, escapes, white space, numbers of every kind.
      " {\"body\" : [ {\"instrument\":\"A\\u00e9\\ud83d\\ude00\\t\\\"\\/\", \"orderId\": -0,"
      " \"quantity\": 1e-3, \"filledQuantity\": 18446744073709551615, \"legs\": null,"
      " \"tif\": null, \"lastFillTime\": -9223372036854775808} ], \"type\" : \"ORDERS\" }\r\n",
      R"({"type":"POSITIONS","accountId":null,"body":[{"uid":"P-1","accountId":"10001",
          "positionKey":{"instrumentId":3489,"positionCode":"MSFT-1"},"quantity":100,
          "cost":17250.0,"costBasis":-0.0,"openCost":1e2,"marginRate":0.25,"time":1,
          "modifiedTime":2,"userLogin":"demo","takeProfit":{"price":560.0,"b":[1,2.50]},
          "stopLoss":null,"symbol":"MSFT"}],"extra":{"nested":[[[]]]}})",
      R"({"type":"POSITIONS","body":[{"positionKey":null,"takeProfit":"x"}]})",
      // Names with escapes.
      R"({"t\u0079pe":"ORDERS","body":[{"st\u0061tus":"X","\u00e9":1}]})",
  };
  for (const std::string_view text : cases) {
    SCOPED_TRACE(text);
    const std::optional<DxTradeMessage> direct = read_message_directly(text);
    ASSERT_TRUE(direct.has_value());
    const std::optional<DxTradeMessage> document = reference(text);
    ASSERT_TRUE(document.has_value());
    expect_same(*direct, *document);
  }
}

// What the direct reader cannot be sure of goes to the document reader, which may read it (and
// write its traces) or refuse it.
TEST(DirectMessages, LeavesEverythingElseToTheDocumentReader) {
  const std::string_view cases[] = {
      R"({"type":"ACCOUNTS","body":{}})",
      R"({"type":"ORDERS"})",
      R"({"type":"ORDERS","body":null})",
      R"(["ORDERS","10001",[]])",
      R"({"type":"ORDERS","type":"ORDERS","body":[]})",
      R"({"type":"ORDERS","body":[{"status":"A","status":"B"}]})",
      R"({"type":"ORDERS","body":[{"version":1.5}]})",
      R"({"type":"ORDERS","body":[{"version":9223372036854775808}]})",
      R"({"type":"ORDERS","body":[{"orderId":1.5}]})",
      R"({"type":"ORDERS","body":[{"status":1}]})",
      R"({"type":"ORDERS","body":[null]})",
      R"({"type":"POSITIONS","body":[{"quantity":"1"}]})",
      R"({"type":"POSITIONS","body":[{"positionKey":[]}]})",
      R"({"type":"ORDERS","accountId":1.5,"body":[]})",
      R"({"type":"ORDERS","body":[]} x)",
      R"({"type":"ORDERS","body":[{"quantity":1e999}]})",
      R"({"type":"ORDERS","body":[{"status":"\ud800"}]})",
      "{\"type\":\"ORDERS\",\"body\":[{\"status\":\"\xC3\"}]}",
      "{\"type\":\"ORDERS\",\"body\":[{\"status\":\"a\x01\"}]}",
      "\xEF\xBB\xBF{\"type\":\"ORDERS\",\"body\":[]}",
      R"({"type":"ORDERS","body":[],})",
      R"({"type":"ORDERS","body":[01]})",
  };
  for (const std::string_view text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_message_directly(text).has_value());
  }
  // Nesting deeper than the document reader allows.
  std::string deep = R"({"type":"ORDERS","body":[],"x":)";
  deep += std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_FALSE(read_message_directly(deep).has_value());
  EXPECT_FALSE(reference(deep).has_value());
}

// The document reader refuses a text beyond its nesting or memory bound, and one that is not JSON,
// on which its parser spends several times the failed token's length; a long text it would refuse
// is found by one reading that builds nothing.
TEST(DirectMessages, FindsLongTextsTheDocumentReaderRefuses) {
  const auto nested = [](int levels, std::string_view end) {
    return R"({"type":"ACCOUNTS","body":)" + std::string(levels, '[') + std::string(levels, ']') +
           std::string(end);
  };
  struct Case {
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {nested(512, "}"), false},  // with the envelope's own level, the deepest it reads
      {nested(513, "}"), true},
      {nested(513, ""), true},  // the bound comes before the missing end
      {R"({"type":"ACCOUNTS","x":[1,],"body":)" + nested(600, "}"), true},  // not JSON
      {R"({"type":"ORDERS","body":["never ends)", true},
      {R"({"type":"ORDERS","body":[]} {})", true},  // two values
      {std::string(R"({"type":"ORDERS","body":[]} )") + '\0' + "{",
       false},                                         // the reader ends at NUL
      {R"({"type":"ORDERS","body":[1e999]})", false},  // a number only the reader itself judges
      {"\xEF\xBB\xBF" + nested(513, "}"), false},      // a byte-order mark: left to the reader
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(document_reader_refusal(c.text, 0).has_value(), c.refused);
    if (c.refused) {
      EXPECT_FALSE(reference(c.text).has_value());
    }
  }
  EXPECT_FALSE(document_reader_refusal(nested(513, "}")).has_value())
      << "short texts are not looked at";

  // Empty arrays cost the document reader far more than their text (112 bytes for "[],"): some
  // 312,000 of them pass its memory bound for a message of their size (0.94 MB: 33.3 MiB).
  const auto empty_arrays = [](std::size_t count) {
    std::string text = R"({"type":"ORDERS","body":[)";
    for (std::size_t i = 0; i < count; ++i) {
      text += i == 0 ? "[]" : ",[]";
    }
    return text + "]}";
  };
  EXPECT_EQ(document_reader_refusal(empty_arrays(316'000)),
            "more values than the memory limit of a message allows");
  EXPECT_FALSE(document_reader_refusal(empty_arrays(308'000)).has_value());
}

}  // namespace
}  // namespace quorvex::dxtrade

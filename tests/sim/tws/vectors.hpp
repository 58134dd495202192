/*
 * Holds TWS API messages as named rows of escaped text and turns them back into raw bytes for
 * tests. Each EscapedVector pairs a name with the expected decoded length and the escaped text.
 * k_vectors is the table, and vector_bytes is its only reader: it finds a row by name, unescapes
 * the text, then checks the length. An edit that adds or drops a byte therefore fails loudly
 * instead of yielding a silently different message. Data flows one way, from table row through the
 * decoder to a std::string of raw bytes for the caller.
 */
#pragma once

// Known-good TWS API messages at server version 176, as escaped text: \xNN is one byte (always
// two hex digits), \\ a backslash, \" a double quote; every other character is itself. Convert
// with vector_bytes(), which also checks the length.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvex::twssim::testing {

// One table row. Its members are a count and views over string literals, so the row owns nothing
// and can live in a constexpr array.
struct EscapedVector {
  // Lookup key for vector_bytes, compared exactly. If two rows shared a name, the first one in the
  // table would always be returned.
  std::string_view name;
  // Byte count after unescaping, not the length of text. vector_bytes throws std::logic_error when
  // the two differ.
  std::size_t size;
  // Escaped form of the message. The raw string delimiter tws keeps each backslash literal in the
  // source, so the escapes reach vector_bytes undecoded instead of being handled by the compiler.
  std::string_view text;
};

inline constexpr EscapedVector k_vectors[] = {
    {"handshake", 17, R"tws(API\x00\x00\x00\x00\x09v100..176)tws"},
    {"server_version_reply", 30, R"tws(\x00\x00\x00\x1a176\x0020240115 09:30:00 EST\x00)tws"},
    {"start_api", 12, R"tws(\x00\x00\x00\x0871\x002\x001\x00\x00)tws"},
    {"managed_accounts", 19, R"tws(\x00\x00\x00\x0f15\x001\x00DU1234567\x00)tws"},
    {"next_valid_id", 10, R"tws(\x00\x00\x00\x069\x001\x001\x00)tws"},
    {"err_2104", 58,
     R"tws(\x00\x00\x00\x364\x002\x00-1\x002104\x00Market data farm connection is OK:usfarm\x00\x00)tws"},
    {"err_2106", 56,
     R"tws(\x00\x00\x00\x344\x002\x00-1\x002106\x00HMDS data farm connection is OK:ushmds\x00\x00)tws"},
    {"err_2158", 61,
     R"tws(\x00\x00\x00\x394\x002\x00-1\x002158\x00Sec-def data farm connection is OK:secdefnj\x00\x00)tws"},
    {"err_326", 101,
     R"tws(\x00\x00\x00\x614\x002\x00-1\x00326\x00Unable to connect as the client id is already in use. Retry with a unique client id.\x00\x00)tws"},
    {"req_managed_accts", 9, R"tws(\x00\x00\x00\x0517\x001\x00)tws"},
    {"req_account_summary", 60,
     R"tws(\x00\x00\x00\x3862\x001\x009001\x00All\x00NetLiquidation,TotalCashValue,BuyingPower\x00)tws"},
    {"req_account_summary_ledger", 30,
     R"tws(\x00\x00\x00\x1a62\x001\x009002\x00All\x00$LEDGER:ALL\x00)tws"},
    {"cancel_account_summary", 14, R"tws(\x00\x00\x00\x0a63\x001\x009001\x00)tws"},
    {"req_positions", 9, R"tws(\x00\x00\x00\x0561\x001\x00)tws"},
    {"cancel_positions", 9, R"tws(\x00\x00\x00\x0564\x001\x00)tws"},
    {"req_all_open_orders", 9, R"tws(\x00\x00\x00\x0516\x001\x00)tws"},
    {"req_ids", 10, R"tws(\x00\x00\x00\x068\x001\x001\x00)tws"},
    {"req_pnl", 23, R"tws(\x00\x00\x00\x1392\x009003\x00DU1234567\x00\x00)tws"},
    {"cancel_pnl", 12, R"tws(\x00\x00\x00\x0893\x009003\x00)tws"},
    {"place_order_mkt", 281,
     R"tws(\x00\x00\x01\x153\x0042\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x00\x00\x00BUY\x0010\x00MKT\x00\x00\x00DAY\x00\x00DU1234567\x00\x000\x00\x001\x000\x000\x000\x000\x000\x000\x000\x00\x000\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00-1\x000\x00\x00\x000\x00\x00\x000\x000\x00\x000\x00\x00\x00\x00\x00\x000\x00\x00\x00\x00\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00\x000\x000\x00\x00\x000\x00\x000\x000\x000\x000\x00\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x002147483647\x00\x00\x00\x00\x00\x00\x00\x00\x000\x000\x000\x00\x00\x00\x000\x00\x00\x00)tws"},
    {"place_order_lmt", 287,
     R"tws(\x00\x00\x01\x1b3\x0043\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x00\x00\x00SELL\x005\x00LMT\x00187.25\x00\x00GTC\x00\x00DU1234567\x00\x000\x00\x001\x000\x000\x000\x000\x000\x000\x000\x00\x000\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00-1\x000\x00\x00\x000\x00\x00\x000\x000\x00\x000\x00\x00\x00\x00\x00\x000\x00\x00\x00\x00\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00\x000\x000\x00\x00\x000\x00\x000\x000\x000\x000\x00\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x002147483647\x00\x00\x00\x00\x00\x00\x00\x00\x000\x000\x000\x00\x00\x00\x000\x00\x00\x00)tws"},
    {"cancel_order", 12, R"tws(\x00\x00\x00\x084\x001\x0042\x00\x00)tws"},
    {"cancel_order_manual_time", 29,
     R"tws(\x00\x00\x00\x194\x001\x0042\x0020240115-15:30:00\x00)tws"},
    {"req_matching_symbols", 17, R"tws(\x00\x00\x00\x0d81\x009004\x00AAPL\x00)tws"},
    {"req_contract_details", 47,
     R"tws(\x00\x00\x00\x2b9\x008\x009005\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x000\x00\x00\x00\x00)tws"},
    {"req_contract_details_conid", 42,
     R"tws(\x00\x00\x00\x269\x008\x009006\x00265598\x00\x00\x00\x000\x00\x00\x00SMART\x00\x00\x00\x00\x000\x00\x00\x00\x00)tws"},
    {"req_current_time", 9, R"tws(\x00\x00\x00\x0549\x001\x00)tws"},
    {"err_202", 41,
     R"tws(\x00\x00\x00\x254\x002\x0042\x00202\x00Order Canceled - reason:\x00\x00)tws"},
    {"err_10147", 70,
     R"tws(\x00\x00\x00\x424\x002\x0043\x0010147\x00OrderId 43 that needs to be cancelled is not found.\x00\x00)tws"},
    {"err_10148", 95,
     R"tws(\x00\x00\x00\x5b4\x002\x0042\x0010148\x00OrderId 42 that needs to be cancelled cannot be cancelled, state: Cancelled.\x00\x00)tws"},
    {"err_201_json", 73,
     R"tws(\x00\x00\x00\x454\x002\x0044\x00201\x00Order rejected - reason:EXAMPLE\x00{\"example\":\"opaque text\"}\x00)tws"},
    {"err_unicode", 58,
     R"tws(\x00\x00\x00\x364\x002\x0045\x00201\x00Order rejected - reason:Ordre refus\\u00e9\x00\x00)tws"},
    {"account_summary", 53,
     R"tws(\x00\x00\x00\x3163\x001\x009001\x00DU1234567\x00NetLiquidation\x00100000.00\x00USD\x00)tws"},
    {"account_summary_ledger", 48,
     R"tws(\x00\x00\x00\x2c63\x001\x009002\x00DU1234567\x00CashBalance\x002500.50\x00EUR\x00)tws"},
    {"account_summary_end", 14, R"tws(\x00\x00\x00\x0a64\x001\x009001\x00)tws"},
    {"position", 72,
     R"tws(\x00\x00\x00\x4461\x003\x00DU1234567\x00265598\x00AAPL\x00STK\x00\x000.0\x00\x00\x00NASDAQ\x00USD\x00AAPL\x00NMS\x0010\x00150.25\x00)tws"},
    {"position_end", 9, R"tws(\x00\x00\x00\x0562\x001\x00)tws"},
    {"open_order", 633,
     R"tws(\x00\x00\x02\x755\x0042\x00265598\x00AAPL\x00STK\x00\x000\x00?\x00\x00SMART\x00USD\x00AAPL\x00NMS\x00BUY\x0010\x00MKT\x000.0\x000.0\x00DAY\x00\x00DU1234567\x00\x000\x00\x001\x001376327563\x000\x000\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00-1\x000\x00\x00\x00\x00\x00\x002147483647\x000\x000\x000\x00\x003\x000\x000\x00\x000\x000\x00\x000\x00None\x00\x000\x00\x00\x00\x00?\x000\x000\x00\x000\x000\x00\x00\x00\x00\x00\x000\x000\x000\x002147483647\x002147483647\x00\x00\x000\x00\x00IB\x000\x000\x00\x000\x000\x00PreSubmitted\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x00\x00\x00\x00\x00\x000\x000\x000\x00None\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x000\x00\x00\x00\x000\x001\x000\x000\x000\x00\x00\x000\x00\x00\x00\x00\x00\x00)tws"},
    {"open_order_lmt_no_dn", 620,
     R"tws(\x00\x00\x02\x685\x0043\x00265598\x00AAPL\x00STK\x00\x000\x00?\x00\x00SMART\x00USD\x00AAPL\x00NMS\x00SELL\x005\x00LMT\x00187.25\x000.0\x00GTC\x00\x00DU1234567\x00\x000\x00\x001\x001376327563\x000\x000\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00-1\x000\x00\x00\x00\x00\x00\x002147483647\x000\x000\x000\x00\x003\x000\x000\x00\x000\x000\x00\x000\x00\x00\x000\x000\x00\x00\x00\x00\x00\x000\x000\x000\x002147483647\x002147483647\x00\x00\x000\x00\x00IB\x000\x000\x00\x000\x000\x00PreSubmitted\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x00\x00\x00\x00\x00\x000\x000\x000\x00None\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x000\x00\x00\x00\x000\x001\x000\x000\x000\x00\x00\x000\x00\x00\x00\x00\x00\x00)tws"},
    {"order_status", 49,
     R"tws(\x00\x00\x00\x2d3\x0042\x00PreSubmitted\x000\x0010\x000\x001376327563\x000\x000\x001\x00\x000\x00)tws"},
    {"order_status_cancelled", 46,
     R"tws(\x00\x00\x00\x2a3\x0042\x00Cancelled\x000\x0010\x000\x001376327563\x000\x000\x001\x00\x000\x00)tws"},
    {"open_order_end", 9, R"tws(\x00\x00\x00\x0553\x001\x00)tws"},
    {"execution_details", 161,
     R"tws(\x00\x00\x00\x9d11\x00-1\x0042\x00265598\x00AAPL\x00STK\x00\x000.0\x00\x00\x00ISLAND\x00USD\x00AAPL\x00NMS\x000000e0d5.65a4f1b2.01.01\x0020240115  09:31:02\x00DU1234567\x00ISLAND\x00BOT\x0010\x00185.12\x001376327563\x001\x000\x0010\x00185.12\x00\x00\x00\x00\x002\x00)tws"},
    {"execution_details_end", 14, R"tws(\x00\x00\x00\x0a55\x001\x009007\x00)tws"},
    {"commission_report", 88,
     R"tws(\x00\x00\x00\x5459\x001\x000000e0d5.65a4f1b2.01.01\x001.0\x00USD\x001.7976931348623157E308\x001.7976931348623157E308\x00\x00)tws"},
    {"pnl", 30, R"tws(\x00\x00\x00\x1a94\x009003\x00-125.5\x00312.75\x000.0\x00)tws"},
    {"symbol_samples", 103,
     R"tws(\x00\x00\x00\x6379\x009004\x002\x00265598\x00AAPL\x00STK\x00NASDAQ\x00USD\x004\x00CFD\x00OPT\x00IOPT\x00WAR\x00APPLE INC\x00\x00-1\x00\x00BOND\x00\x00\x000\x00Apple Inc\x00e1234567\x00)tws"},
    {"contract_details", 468,
     R"tws(\x00\x00\x01\xd010\x009005\x00AAPL\x00STK\x00\x000\x00\x00SMART\x00USD\x00AAPL\x00NMS\x00NMS\x00265598\x000.01\x00\x00ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AON,DAY,GTC,LMT,MKT,STP,STPLMT,TRAIL,WHATIF\x00SMART,AMEX,NYSE,ARCA,ISLAND,BATS,IEX\x001\x000\x00APPLE INC\x00NASDAQ\x00\x00Technology\x00Computers\x00Computers\x00US/Eastern\x0020240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0400-20240116:2000\x0020240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0930-20240116:1600\x00\x00\x001\x00ISIN\x00US0378331005\x001\x00\x00\x0026,26,26,26,26,26,26\x00\x00COMMON\x000.0001\x000.0001\x00100\x00)tws"},
    {"contract_details_end", 14, R"tws(\x00\x00\x00\x0a52\x001\x009005\x00)tws"},
    {"current_time", 20, R"tws(\x00\x00\x00\x1049\x001\x001705329000\x00)tws"},
    {"order_bound", 23, R"tws(\x00\x00\x00\x13100\x001376327563\x000\x007\x00)tws"},
    {"req_mkt_data", 51,
     R"tws(\x00\x00\x00\x2f1\x0011\x009010\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x000\x00\x000\x000\x00\x00)tws"},
    {"req_mkt_data_snapshot", 51,
     R"tws(\x00\x00\x00\x2f1\x0011\x009011\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x000\x00\x001\x000\x00\x00)tws"},
    {"cancel_mkt_data", 13, R"tws(\x00\x00\x00\x092\x001\x009010\x00)tws"},
    {"req_market_data_type", 11, R"tws(\x00\x00\x00\x0759\x001\x003\x00)tws"},
    {"tick_req_params", 26, R"tws(\x00\x00\x00\x1681\x009010\x000.01\x009c0001\x003\x00)tws"},
    {"market_data_type", 16, R"tws(\x00\x00\x00\x0c58\x001\x009010\x001\x00)tws"},
    {"tick_price", 27, R"tws(\x00\x00\x00\x171\x006\x009010\x001\x00189.5\x00100\x001\x00)tws"},
    {"tick_size", 21, R"tws(\x00\x00\x00\x112\x006\x009010\x008\x0012345\x00)tws"},
    {"tick_string", 28, R"tws(\x00\x00\x00\x1846\x006\x009010\x0045\x001705329000\x00)tws"},
    {"tick_generic", 19, R"tws(\x00\x00\x00\x0f45\x006\x009010\x0049\x000\x00)tws"},
    {"tick_snapshot_end", 14, R"tws(\x00\x00\x00\x0a57\x001\x009011\x00)tws"},
};

// Returns a freshly decoded copy on every call; nothing is cached, so callers may change the
// result. Lookup is a linear scan over k_vectors by exact name. An unknown name, or a decoded
// length that differs from the row's size, throws std::logic_error, which a test sees as a failure
// rather than as a shorter or longer message.
inline std::string vector_bytes(std::string_view name) {
  for (const EscapedVector& vector : k_vectors) {
    if (vector.name != name) {
      continue;
    }
    // Built byte by byte. std::string holds zero bytes like any other byte, so messages with
    // embedded \x00 survive intact.
    std::string bytes;
    const std::string_view text = vector.text;
    for (std::size_t i = 0; i < text.size();) {
      // A hex escape needs both digits present: i + 3 < size means text[i + 3], the second digit,
      // exists. If it does not, the backslash goes to the next branch and the x itself is copied.
      if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
        // std::stoi with base 16 turns the two hex digits into a value from 0 to 255, stored as
        // one char.
        bytes.push_back(
            static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
        i += 4;
      } else if (text[i] == '\\' && i + 1 < text.size()) {
        bytes.push_back(text[i + 1]);
        i += 2;
      } else {
        // Ordinary characters, and a backslash in the last position, are copied unchanged.
        bytes.push_back(text[i]);
        i += 1;
      }
    }
    // Guards the table against hand-edit mistakes: a miscounted escape or a typo in size stops the
    // test here instead of producing a malformed message.
    if (bytes.size() != vector.size) {
      throw std::logic_error("vector " + std::string(name) + " has the wrong length");
    }
    return bytes;
  }
  // Reached only when no row matched. The name is included so a misspelled lookup is easy to find.
  throw std::logic_error("no vector named " + std::string(name));
}

}  // namespace quorvex::twssim::testing

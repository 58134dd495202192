/*
 * Holds named TWS API wire frames as escaped text and turns them into bytes on demand:
 * vector_bytes finds an entry of k_vectors by name and runs unhex over its text, and
 * vector_payload cuts the length prefix from that result. Entries marked In are bytes a session is
 * fed, entries marked Out are bytes it is expected to send, as the session tests use them. Field
 * and byte counts sit beside each text, but no function here reads them. Everything is inline or
 * constexpr so several test files can include the header.
 */
#pragma once

// Wire vectors of the TWS API protocol, kept in the usual escaped notation: "\xNN" is exactly
// one byte (two hex digits, never more), "\\" one backslash and "\"" one double quote. C++'s
// own "\x" escapes would swallow the digits that follow, hence the text and unhex().

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tws_test {

// Which way a vector travels: In vectors are fed to a session as if read from its socket, Out
// vectors are compared with the bytes it sent.
enum class Direction { In, Out };

// One named wire frame with its expected sizes; name is the key vector_bytes matches exactly, case
// included.
struct Vector {
  // Must be unique within k_vectors, since a lookup stops at the first match.
  std::string_view name;
  Direction direction;
  std::size_t fields;  // 0 for the hello, which is not a frame of fields
  std::size_t bytes;   // the whole frame, length prefix included
  // The escaped notation, not the bytes: it has to go through unhex, and as a view of a string
  // literal it lasts for the whole program.
  std::string_view text;
};

// Converts the reference's notation into bytes. Test input only: a malformed escape throws.
inline std::string unhex(std::string_view text) {
  // Maps one hex digit in either case to its value, so "\x4F" and "\x4f" both give 4 * 16 + 15 =
  // 79; any other character throws instead of yielding a wrong byte.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    throw std::invalid_argument("bad hex digit in a vector");
  };
  // Each escape of two or four characters yields a single byte, so the result is never longer than
  // the text and the bytes field of a vector is checked against this decoded length, not the
  // text's.
  std::string out;
  // The index also moves inside the loop body, jumping over the rest of an escape once it has been
  // read.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Any character other than a backslash, non-ASCII bytes included, is copied as one byte
    // unchanged.
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash as the last character has nothing to escape and is rejected rather than dropped.
    if (i + 1 >= text.size()) {
      throw std::invalid_argument("dangling backslash in a vector");
    }
    // The character after the backslash picks the escape; only three are known.
    const char kind = text[i + 1];
    if (kind == '\\' || kind == '"') {
      out += kind;
      i += 1;
    } else if (kind == 'x' && i + 3 < text.size()) {
      // Exactly two digits are read, so in "\x0015" only "00" forms the byte and "15" stays text,
      // unlike a C++ "\x" escape, which would take all four digits.
      out += static_cast<char>(digit(text[i + 2]) * 16 + digit(text[i + 3]));
      // Together with the loop's increment this steps over all four characters of the escape.
      i += 3;
    } else {
      // Any other letter after a backslash, such as n or t, is refused, so such bytes have to be
      // written as "\xNN".
      throw std::invalid_argument("unknown escape in a vector");
    }
  }
  // A text without backslashes comes back unchanged, byte for byte.
  return out;
}

// The raw string delimiter tws keeps quotes, parentheses and backslashes in the text untouched, so
// every escape is read by unhex at run time rather than by the compiler. Frame texts other than
// the hello begin with their length prefix as four escaped bytes, and bytes counts those four too.
inline constexpr Vector k_vectors[] = {
    {"handshake", Direction::Out, 0, 17, R"tws(API\x00\x00\x00\x00\x09v100..176)tws"},
    {"server_version_reply", Direction::In, 2, 30,
     R"tws(\x00\x00\x00\x1a176\x0020240115 09:30:00 EST\x00)tws"},
    {"start_api", Direction::Out, 4, 12, R"tws(\x00\x00\x00\x0871\x002\x001\x00\x00)tws"},
    {"managed_accounts", Direction::In, 3, 19, R"tws(\x00\x00\x00\x0f15\x001\x00DU1234567\x00)tws"},
    {"next_valid_id", Direction::In, 3, 10, R"tws(\x00\x00\x00\x069\x001\x001\x00)tws"},
    {"err_2104", Direction::In, 6, 58,
     R"tws(\x00\x00\x00\x364\x002\x00-1\x002104\x00Market data farm connection is OK:usfarm\x00\x00)tws"},
    {"err_2106", Direction::In, 6, 56,
     R"tws(\x00\x00\x00\x344\x002\x00-1\x002106\x00HMDS data farm connection is OK:ushmds\x00\x00)tws"},
    {"err_2158", Direction::In, 6, 61,
     R"tws(\x00\x00\x00\x394\x002\x00-1\x002158\x00Sec-def data farm connection is OK:secdefnj\x00\x00)tws"},
    {"err_326", Direction::In, 6, 101,
     R"tws(\x00\x00\x00\x614\x002\x00-1\x00326\x00Unable to connect as the client id is already in use. Retry with a unique client id.\x00\x00)tws"},
    {"req_managed_accts", Direction::Out, 2, 9, R"tws(\x00\x00\x00\x0517\x001\x00)tws"},
    {"req_account_summary", Direction::Out, 5, 60,
     R"tws(\x00\x00\x00\x3862\x001\x009001\x00All\x00NetLiquidation,TotalCashValue,BuyingPower\x00)tws"},
    {"req_account_summary_ledger", Direction::Out, 5, 30,
     R"tws(\x00\x00\x00\x1a62\x001\x009002\x00All\x00$LEDGER:ALL\x00)tws"},
    {"cancel_account_summary", Direction::Out, 3, 14,
     R"tws(\x00\x00\x00\x0a63\x001\x009001\x00)tws"},
    {"req_positions", Direction::Out, 2, 9, R"tws(\x00\x00\x00\x0561\x001\x00)tws"},
    {"cancel_positions", Direction::Out, 2, 9, R"tws(\x00\x00\x00\x0564\x001\x00)tws"},
    {"req_all_open_orders", Direction::Out, 2, 9, R"tws(\x00\x00\x00\x0516\x001\x00)tws"},
    {"req_ids", Direction::Out, 3, 10, R"tws(\x00\x00\x00\x068\x001\x001\x00)tws"},
    {"req_pnl", Direction::Out, 4, 23, R"tws(\x00\x00\x00\x1392\x009003\x00DU1234567\x00\x00)tws"},
    {"cancel_pnl", Direction::Out, 2, 12, R"tws(\x00\x00\x00\x0893\x009003\x00)tws"},
    {"place_order_mkt", Direction::Out, 115, 281,
     R"tws(\x00\x00\x01\x153\x0042\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x00\x00\x00BUY\x0010\x00MKT\x00\x00\x00DAY\x00\x00DU1234567\x00\x000\x00\x001\x000\x000\x000\x000\x000\x000\x000\x00\x000\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00-1\x000\x00\x00\x000\x00\x00\x000\x000\x00\x000\x00\x00\x00\x00\x00\x000\x00\x00\x00\x00\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00\x000\x000\x00\x00\x000\x00\x000\x000\x000\x000\x00\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x002147483647\x00\x00\x00\x00\x00\x00\x00\x00\x000\x000\x000\x00\x00\x00\x000\x00\x00\x00)tws"},
    {"place_order_lmt", Direction::Out, 115, 287,
     R"tws(\x00\x00\x01\x1b3\x0043\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x00\x00\x00SELL\x005\x00LMT\x00187.25\x00\x00GTC\x00\x00DU1234567\x00\x000\x00\x001\x000\x000\x000\x000\x000\x000\x000\x00\x000\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00-1\x000\x00\x00\x000\x00\x00\x000\x000\x00\x000\x00\x00\x00\x00\x00\x000\x00\x00\x00\x00\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00\x000\x000\x00\x00\x000\x00\x000\x000\x000\x000\x00\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x001.797693135e+308\x002147483647\x00\x00\x00\x00\x00\x00\x00\x00\x000\x000\x000\x00\x00\x00\x000\x00\x00\x00)tws"},
    {"cancel_order", Direction::Out, 4, 12, R"tws(\x00\x00\x00\x084\x001\x0042\x00\x00)tws"},
    {"cancel_order_manual_time", Direction::Out, 4, 29,
     R"tws(\x00\x00\x00\x194\x001\x0042\x0020240115-15:30:00\x00)tws"},
    {"req_matching_symbols", Direction::Out, 3, 17,
     R"tws(\x00\x00\x00\x0d81\x009004\x00AAPL\x00)tws"},
    {"req_contract_details", Direction::Out, 19, 47,
     R"tws(\x00\x00\x00\x2b9\x008\x009005\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x000\x00\x00\x00\x00)tws"},
    {"req_contract_details_conid", Direction::Out, 19, 42,
     R"tws(\x00\x00\x00\x269\x008\x009006\x00265598\x00\x00\x00\x000\x00\x00\x00SMART\x00\x00\x00\x00\x000\x00\x00\x00\x00)tws"},
    {"req_current_time", Direction::Out, 2, 9, R"tws(\x00\x00\x00\x0549\x001\x00)tws"},
    {"err_202", Direction::In, 6, 41,
     R"tws(\x00\x00\x00\x254\x002\x0042\x00202\x00Order Canceled - reason:\x00\x00)tws"},
    {"err_10147", Direction::In, 6, 70,
     R"tws(\x00\x00\x00\x424\x002\x0043\x0010147\x00OrderId 43 that needs to be cancelled is not found.\x00\x00)tws"},
    {"err_10148", Direction::In, 6, 95,
     R"tws(\x00\x00\x00\x5b4\x002\x0042\x0010148\x00OrderId 42 that needs to be cancelled cannot be cancelled, state: Cancelled.\x00\x00)tws"},
    {"err_201_json", Direction::In, 6, 73,
     R"tws(\x00\x00\x00\x454\x002\x0044\x00201\x00Order rejected - reason:EXAMPLE\x00{\"example\":\"opaque text\"}\x00)tws"},
    {"err_unicode", Direction::In, 6, 58,
     R"tws(\x00\x00\x00\x364\x002\x0045\x00201\x00Order rejected - reason:Ordre refus\\u00e9\x00\x00)tws"},
    {"account_summary", Direction::In, 7, 53,
     R"tws(\x00\x00\x00\x3163\x001\x009001\x00DU1234567\x00NetLiquidation\x00100000.00\x00USD\x00)tws"},
    {"account_summary_ledger", Direction::In, 7, 48,
     R"tws(\x00\x00\x00\x2c63\x001\x009002\x00DU1234567\x00CashBalance\x002500.50\x00EUR\x00)tws"},
    {"account_summary_end", Direction::In, 3, 14, R"tws(\x00\x00\x00\x0a64\x001\x009001\x00)tws"},
    {"position", Direction::In, 16, 72,
     R"tws(\x00\x00\x00\x4461\x003\x00DU1234567\x00265598\x00AAPL\x00STK\x00\x000.0\x00\x00\x00NASDAQ\x00USD\x00AAPL\x00NMS\x0010\x00150.25\x00)tws"},
    {"position_end", Direction::In, 2, 9, R"tws(\x00\x00\x00\x0562\x001\x00)tws"},
    {"open_order", Direction::In, 136, 633,
     R"tws(\x00\x00\x02\x755\x0042\x00265598\x00AAPL\x00STK\x00\x000\x00?\x00\x00SMART\x00USD\x00AAPL\x00NMS\x00BUY\x0010\x00MKT\x000.0\x000.0\x00DAY\x00\x00DU1234567\x00\x000\x00\x001\x001376327563\x000\x000\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00-1\x000\x00\x00\x00\x00\x00\x002147483647\x000\x000\x000\x00\x003\x000\x000\x00\x000\x000\x00\x000\x00None\x00\x000\x00\x00\x00\x00?\x000\x000\x00\x000\x000\x00\x00\x00\x00\x00\x000\x000\x000\x002147483647\x002147483647\x00\x00\x000\x00\x00IB\x000\x000\x00\x000\x000\x00PreSubmitted\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x00\x00\x00\x00\x00\x000\x000\x000\x00None\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x000\x00\x00\x00\x000\x001\x000\x000\x000\x00\x00\x000\x00\x00\x00\x00\x00\x00)tws"},
    {"open_order_lmt_no_dn", Direction::In, 128, 620,
     R"tws(\x00\x00\x02\x685\x0043\x00265598\x00AAPL\x00STK\x00\x000\x00?\x00\x00SMART\x00USD\x00AAPL\x00NMS\x00SELL\x005\x00LMT\x00187.25\x000.0\x00GTC\x00\x00DU1234567\x00\x000\x00\x001\x001376327563\x000\x000\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00-1\x000\x00\x00\x00\x00\x00\x002147483647\x000\x000\x000\x00\x003\x000\x000\x00\x000\x000\x00\x000\x00\x00\x000\x000\x00\x00\x00\x00\x00\x000\x000\x000\x002147483647\x002147483647\x00\x00\x000\x00\x00IB\x000\x000\x00\x000\x000\x00PreSubmitted\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x00\x00\x00\x00\x00\x000\x000\x000\x00None\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x000\x00\x00\x00\x000\x001\x000\x000\x000\x00\x00\x000\x00\x00\x00\x00\x00\x00)tws"},
    {"order_status", Direction::In, 12, 49,
     R"tws(\x00\x00\x00\x2d3\x0042\x00PreSubmitted\x000\x0010\x000\x001376327563\x000\x000\x001\x00\x000\x00)tws"},
    {"order_status_cancelled", Direction::In, 12, 46,
     R"tws(\x00\x00\x00\x2a3\x0042\x00Cancelled\x000\x0010\x000\x001376327563\x000\x000\x001\x00\x000\x00)tws"},
    {"open_order_end", Direction::In, 2, 9, R"tws(\x00\x00\x00\x0553\x001\x00)tws"},
    {"execution_details", Direction::In, 31, 161,
     R"tws(\x00\x00\x00\x9d11\x00-1\x0042\x00265598\x00AAPL\x00STK\x00\x000.0\x00\x00\x00ISLAND\x00USD\x00AAPL\x00NMS\x000000e0d5.65a4f1b2.01.01\x0020240115  09:31:02\x00DU1234567\x00ISLAND\x00BOT\x0010\x00185.12\x001376327563\x001\x000\x0010\x00185.12\x00\x00\x00\x00\x002\x00)tws"},
    {"execution_details_end", Direction::In, 3, 14, R"tws(\x00\x00\x00\x0a55\x001\x009007\x00)tws"},
    {"commission_report", Direction::In, 8, 88,
     R"tws(\x00\x00\x00\x5459\x001\x000000e0d5.65a4f1b2.01.01\x001.0\x00USD\x001.7976931348623157E308\x001.7976931348623157E308\x00\x00)tws"},
    {"pnl", Direction::In, 5, 30,
     R"tws(\x00\x00\x00\x1a94\x009003\x00-125.5\x00312.75\x000.0\x00)tws"},
    {"symbol_samples", Direction::In, 23, 103,
     R"tws(\x00\x00\x00\x6379\x009004\x002\x00265598\x00AAPL\x00STK\x00NASDAQ\x00USD\x004\x00CFD\x00OPT\x00IOPT\x00WAR\x00APPLE INC\x00\x00-1\x00\x00BOND\x00\x00\x000\x00Apple Inc\x00e1234567\x00)tws"},
    {"contract_details", Direction::In, 42, 468,
     R"tws(\x00\x00\x01\xd010\x009005\x00AAPL\x00STK\x00\x000\x00\x00SMART\x00USD\x00AAPL\x00NMS\x00NMS\x00265598\x000.01\x00\x00ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AON,DAY,GTC,LMT,MKT,STP,STPLMT,TRAIL,WHATIF\x00SMART,AMEX,NYSE,ARCA,ISLAND,BATS,IEX\x001\x000\x00APPLE INC\x00NASDAQ\x00\x00Technology\x00Computers\x00Computers\x00US/Eastern\x0020240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0400-20240116:2000\x0020240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0930-20240116:1600\x00\x00\x001\x00ISIN\x00US0378331005\x001\x00\x00\x0026,26,26,26,26,26,26\x00\x00COMMON\x000.0001\x000.0001\x00100\x00)tws"},
    {"contract_details_end", Direction::In, 3, 14, R"tws(\x00\x00\x00\x0a52\x001\x009005\x00)tws"},
    {"current_time", Direction::In, 3, 20, R"tws(\x00\x00\x00\x1049\x001\x001705329000\x00)tws"},
    {"order_bound", Direction::In, 4, 23,
     R"tws(\x00\x00\x00\x13100\x001376327563\x000\x007\x00)tws"},
    {"req_mkt_data", Direction::Out, 20, 51,
     R"tws(\x00\x00\x00\x2f1\x0011\x009010\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x000\x00\x000\x000\x00\x00)tws"},
    {"req_mkt_data_snapshot", Direction::Out, 20, 51,
     R"tws(\x00\x00\x00\x2f1\x0011\x009011\x000\x00AAPL\x00STK\x00\x000\x00\x00\x00SMART\x00\x00USD\x00\x00\x000\x00\x001\x000\x00\x00)tws"},
    {"cancel_mkt_data", Direction::Out, 3, 13, R"tws(\x00\x00\x00\x092\x001\x009010\x00)tws"},
    {"req_market_data_type", Direction::Out, 3, 11, R"tws(\x00\x00\x00\x0759\x001\x003\x00)tws"},
    {"tick_req_params", Direction::In, 5, 26,
     R"tws(\x00\x00\x00\x1681\x009010\x000.01\x009c0001\x003\x00)tws"},
    {"market_data_type", Direction::In, 4, 16, R"tws(\x00\x00\x00\x0c58\x001\x009010\x001\x00)tws"},
    {"tick_price", Direction::In, 7, 27,
     R"tws(\x00\x00\x00\x171\x006\x009010\x001\x00189.5\x00100\x001\x00)tws"},
    {"tick_size", Direction::In, 5, 21,
     R"tws(\x00\x00\x00\x112\x006\x009010\x008\x0012345\x00)tws"},
    {"tick_string", Direction::In, 5, 28,
     R"tws(\x00\x00\x00\x1846\x006\x009010\x0045\x001705329000\x00)tws"},
    {"tick_generic", Direction::In, 5, 19,
     R"tws(\x00\x00\x00\x0f45\x006\x009010\x0049\x000\x00)tws"},
    {"tick_snapshot_end", Direction::In, 3, 14, R"tws(\x00\x00\x00\x0a57\x001\x009011\x00)tws"},
    {"err_354",
     Direction::In, 6, 115, R"tws(\x00\x00\x00\x6f4\x002\x009012\x00354\x00Requested market data is not subscribed.Delayed market data is available.TSLA NASDAQ.NMS/TOP/ALL\x00\x00)tws"},
    {"err_10167", Direction::In, 6, 93,
     R"tws(\x00\x00\x00\x594\x002\x009013\x0010167\x00Requested market data is not subscribed. Displaying delayed market data.\x00\x00)tws"},
};

// The bytes of the named vector; throws for an unknown name.
inline std::string vector_bytes(std::string_view name) {
  // A linear scan that decodes afresh on every call; if two entries shared a name, the earlier one
  // would win.
  for (const Vector& v : k_vectors) {
    if (v.name == name) {
      // Returns a new std::string, so results can be joined with + to feed several frames at once,
      // as the session tests do.
      return unhex(v.text);
    }
  }
  // An unknown name throws std::invalid_argument rather than returning empty bytes that a
  // comparison with take_sent could take as nothing sent.
  throw std::invalid_argument("unknown vector");
}

// The payload of the named frame vector (its length prefix removed).
inline std::string vector_payload(std::string_view name) { return vector_bytes(name).substr(4); }

}  // namespace tws_test

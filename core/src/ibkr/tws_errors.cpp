/*
 * Turns a tws::Error into this program's configuration-kind Error, optionally followed by a hint
 * picked from the library's text. It also tells whether TWS refused market data for lack of a
 * subscription, judged by TWS's own code. from_tws calls connection_hint only for
 * TwsHint::Connection.
 */
#include "ibkr/tws_errors.hpp"

#include <string>

#include <fmt/format.h>

#include "tws/error.hpp"
#include "tws/messages.hpp"

namespace quorvex::ibkr {

namespace {

// The library keeps the operating system's wording for these conditions: end of data during the
// handshake, a reset connection, a refused one.
std::string_view connection_hint(std::string_view library_text) {
  const auto has = [library_text](std::string_view part) {
    return library_text.find(part) != std::string_view::npos;
  };
  // These are case-sensitive substring checks, and the first group wins. A text containing both
  // "connection reset" and "Connection refused" gets this hint.
  if (has("fill whole buffer") || has("connection reset")) {
    return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
           "handshake failed). Check that TWS is running and API connections are enabled.";
  }
  if (has("Connection refused") || has("No connection")) {
    return " \u2014 is TWS/Gateway running and accepting API connections?";
  }
  // An empty view, so appending it leaves the message as it was.
  return {};
}

}  // namespace

Error from_tws(const tws::Error& error, std::string_view context, TwsHint hint) {
  // For example, context "connect" with text "Connection refused" and TwsHint::Connection gives
  // "connect: Connection refused — is TWS/Gateway running and accepting API connections?".
  const std::string_view suffix = hint == TwsHint::Connection ? connection_hint(error.text) : "";
  return Error::config(fmt::format("{}: {}{}", context, error.text, suffix));
}

bool is_not_subscribed(const tws::Error& error) {
  // Errors whose code is not Tws never count as a missing subscription, whatever their tws_code
  // holds.
  if (error.code != tws::ErrorCode::Tws) {
    return false;
  }
  return error.tws_code == tws::k_code_not_subscribed ||
         error.tws_code == tws::k_code_needs_api_subscription ||
         error.tws_code == tws::k_code_delayed_not_enabled;
}

Error from_tws(const tws::Error& error) { return Error::config(error.text); }

}  // namespace quorvex::ibkr

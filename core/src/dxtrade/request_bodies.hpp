#pragma once

// The request bodies, request ids and answers of the DXtrade login and commands, as pure
// functions: what the login and DxTradeHandle send and how they read what comes back. Bodies are
// compact JSON with their members in sorted order; a text that is not UTF-8 goes out with U+FFFD
// for the bad bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/broker.hpp"
#include "quorvex/error.hpp"
#include "quorvex/records.hpp"

namespace quorvex::dxtrade {

// {"password":…,"username":…}, compact.
[[nodiscard]] std::string login_body(std::string_view username, std::string_view password);

// {"settings":{key:value}}, the user-settings request's body; and the same settings as the push
// channel's message {"body":{"settings":{key:value}},"type":"SAVE_USER_SETTINGS"}. Compact.
[[nodiscard]] std::string user_settings_body(std::string_view key, std::string_view value);
[[nodiscard]] std::string save_user_settings_message(std::string_view key, std::string_view value);

// What the caller of place_order asked for.
struct OrderTicket {
  std::string symbol;
  std::string side;
  double quantity = 0.0;
  std::string order_type;
  std::optional<double> limit_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;  // absent: "OPENING"
  std::optional<std::string> instrument_id;    // sent only when it is a whole 64-bit number
};

// The order request as compact JSON with sorted members. The quantity's sign follows the side
// (negative only for exactly "SELL"); a whole non-zero quantity goes out as an integer, saturated
// to the 64-bit range, any other as a floating-point number (0 as 0.0, NaN as null). The limit
// price goes out, always as a floating-point number (null when not finite), only for "LIMIT" and
// "STOP_LIMIT". The route, when present, becomes additionalParameters.DXBRO_ROUTING.
[[nodiscard]] std::string order_request_body(const OrderTicket& ticket, std::string_view account_id,
                                             const std::optional<std::string>& route,
                                             std::string_view request_id);

// {"positionKey":{"accountId":…,"positionCode":…,"symbol":…},"requestId":…}, compact; accountId
// is left out when absent.
[[nodiscard]] std::string close_request_body(const std::optional<std::string>& account_id,
                                             std::string_view position_code,
                                             std::string_view symbol, std::string_view request_id);

// A whole decimal number with an optional leading "+" or "-" that fits 64 bits; nullopt for
// anything else (empty, a lone sign, other characters, white space, overflow).
[[nodiscard]] std::optional<std::int64_t> instrument_id_number(std::string_view text);

using UuidBytes = std::array<std::uint8_t, 16>;

// Sixteen random bytes with the version-4 and variant bits set, from the system's random source.
[[nodiscard]] UuidBytes random_uuid();
// The usual lower-case hyphenated form, 36 characters.
[[nodiscard]] std::string uuid_text(const UuidBytes& uuid);
// The UUID read as an unsigned big-endian 128-bit number, modulo 9000, plus 1000.
[[nodiscard]] int request_number(const UuidBytes& uuid);

// "gwt-uid-{number}-{tracking id}" with the number of a fresh UUID.
[[nodiscard]] std::string order_request_id(std::string_view tracking_id);
// "gwt-uid-{number}-{uuid}" with two independent fresh UUIDs.
[[nodiscard]] std::string close_request_id();

// {"instruments":[…]} and {"symbolsToAdd":[…],"symbolsToRemove":[]}, compact.
[[nodiscard]] std::string instrument_subscription_body(const std::vector<std::string>& symbols);
[[nodiscard]] std::string quote_subscription_body(const std::vector<std::string>& symbols);

// The answer of the symbol search: an object whose "suggests" (missing: none) lists suggestion
// objects. A suggestion's id may be any JSON value and becomes its text; name, description and
// type are strings or null. Failures, also a member given twice, are the IO kind:
// "Failed to read JSON: {reason}".
[[nodiscard]] Result<std::vector<SymbolSuggest>> parse_suggestions(std::string_view text);

// The ids in the platform's answer to an order entry ({"orderId":…,"orderChainId":…}, numbers or
// texts); whatever the answer does not give, or an answer that is not such an object, leaves
// them absent.
[[nodiscard]] OrderIds parse_order_answer(std::string_view text);

// The platform's reason in an error answer (status 400 or above): the text of its "error"
// member, else of "message" or "errorMessage"; else the body itself, trimmed and at most 500
// characters; else "HTTP {status}".
[[nodiscard]] std::string refusal_reason(long status, std::string_view body);

// The id of a short-locate request in the platform's answer to asking for it ({"orderId":…}),
// as text; nullopt when the answer does not give one.
[[nodiscard]] std::optional<std::string> parse_locate_answer(std::string_view text);

// The instrument answer, one object; failures as for the suggestions.
[[nodiscard]] Result<Instrument> parse_instrument_answer(std::string_view text);

}  // namespace quorvex::dxtrade

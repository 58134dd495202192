/*
 * Turns one parsed push-channel envelope into a DxTradeMessage. into_message looks up the
 * envelope's type in the k_decoders table and traces the whole body first for the types flagged
 * to. It then calls that type's decoder with the envelope's account id as text. A decoder returns
 * either a message or an error string. A non-empty string is traced, an empty one means fall back
 * silently, and any failure or unlisted type becomes Unknown with the compact body.
 */
#include "dxtrade/messages.hpp"

#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "dxtrade/body_readers.hpp"
#include "dxtrade/short_locates.hpp"
#include "quorvex/debug.hpp"

namespace quorvex::dxtrade {

namespace {

using namespace detail;

// A decoded message, or the trace to write before the body falls back to `Unknown` (none when
// empty).
using Decoded = Read<DxTradeMessage>;

// For example, type "ORDERS" and why "x" give "Failed to parse ORDERS body: x".
std::unexpected<std::string> body_failure(std::string_view type, std::string_view why) {
  return std::unexpected(fmt::format("Failed to parse {} body: {}", type, why));
}

Decoded decode_accounts(std::string_view type, const Json& body, const std::string&, Diagnostics&) {
  auto accounts = read_accounts_body(body);
  if (!accounts) {
    return body_failure(type, accounts.error());
  }
  return std::move(*accounts);
}

// Never fails: an account id that is not a text switches to "".
Decoded decode_account_switched(std::string_view, const Json& body, const std::string&,
                                Diagnostics& diagnostics) {
  // A body that is not an object, or whose accountId is missing or not a string (a number
  // included), gives "".
  std::string switched;
  if (body.is_object()) {
    const auto member = body.find("accountId");
    if (member != body.end() && member->is_string()) {
      switched = member->get<std::string>();
    }
  }
  debug_log(diagnostics, "[ws] ACCOUNT_SWITCHED to {}", switched);
  return msg::AccountSwitched{std::move(switched)};
}

Decoded decode_metrics(std::string_view type, const Json& body, const std::string& account_id,
                       Diagnostics&) {
  auto metrics = read_metrics_body(body);
  if (!metrics) {
    return body_failure(type, metrics.error());
  }
  // A body that reads correctly but has no metrics yields an empty error string, which
  // into_message turns into Unknown without a trace.
  if (!*metrics) {
    return std::unexpected(std::string());  // no "allMetrics": unknown, without a trace
  }
  // The account id comes from the envelope, not from the body.
  return msg::Metrics{.metrics = std::move(**metrics), .account_id = account_id};
}

Decoded decode_orders(std::string_view type, const Json& body, const std::string& account_id,
                      Diagnostics&) {
  auto orders = read_orders_body(body, account_id);
  if (!orders) {
    return body_failure(type, orders.error());
  }
  return msg::Orders{.account_id = account_id, .orders = std::move(*orders)};
}

Decoded decode_positions(std::string_view type, const Json& body, const std::string& account_id,
                         Diagnostics&) {
  auto positions = read_list(
      body, [](const Json& element) { return message_only(json::read_position(element)); });
  if (!positions) {
    return body_failure(type, positions.error());
  }
  return msg::Positions{.account_id = account_id, .positions = std::move(*positions)};
}

Decoded decode_quotes(std::string_view type, const Json& body, const std::string&, Diagnostics&) {
  auto quotes = read_list(body, read_quote);
  if (!quotes) {
    return body_failure(type, quotes.error());
  }
  return msg::Quotes{quotes_from(std::move(*quotes))};
}

Decoded decode_trades(std::string_view type, const Json& body, const std::string&, Diagnostics&) {
  auto trades = read_list(body, read_trade);
  if (!trades) {
    return body_failure(type, trades.error());
  }
  return msg::Trades{quotes_from(std::move(*trades))};
}

// Checked, but a price quote has no fields for the summary figures.
Decoded decode_summaries(std::string_view type, const Json& body, const std::string&,
                         Diagnostics&) {
  // The elements are read only to validate them. A malformed SUMMARY becomes Unknown, while a
  // valid one yields an empty Summaries whatever it held.
  auto summaries = read_list(body, read_summary);
  if (!summaries) {
    return body_failure(type, summaries.error());
  }
  return msg::Summaries{};
}

Decoded decode_destinations(std::string_view type, const Json& body, const std::string&,
                            Diagnostics&) {
  auto destinations = read_destinations_body(body);
  if (!destinations) {
    return body_failure(type, destinations.error());
  }
  return msg::LocateDestinations{std::move(*destinations)};
}

Decoded decode_locate_orders(std::string_view type, const Json& body, const std::string&,
                             Diagnostics&) {
  auto orders = read_list(body, read_locate_order);
  if (!orders) {
    return body_failure(type, orders.error());
  }
  msg::LocateOrders locates;
  locates.requests.reserve(orders->size());
  for (const ShortLocateOrderWire& order : *orders) {
    // Each wire order becomes one request, in the body's order.
    locates.requests.push_back(short_locate_from_order(order));
  }
  return locates;
}

Decoded decode_locate_update(std::string_view type, const Json& body, const std::string&,
                             Diagnostics&) {
  auto update = read_locate_update(body);
  if (!update) {
    return body_failure(type, update.error());
  }
  auto request = short_locate_from_update(*update);
  if (!request) {
    // The conversion failing is reported apart from a parse failure, without the word "body".
    return std::unexpected(fmt::format("Failed to convert {} body to ShortLocateRequest", type));
  }
  return msg::LocateUpdate{std::move(*request)};
}

Decoded decode_instruments(std::string_view type, const Json& body, const std::string&,
                           Diagnostics&) {
  auto instruments = read_list(
      body, [](const Json& element) { return message_only(json::read_instrument(element)); });
  if (!instruments) {
    return body_failure(type, instruments.error());
  }
  return msg::Instruments{std::move(*instruments)};
}

Decoded decode_routes(std::string_view type, const Json& body, const std::string&,
                      Diagnostics& diagnostics) {
  auto routes = read_routes_body(body);
  if (!routes) {
    // Unlike body_failure, this message leaves out the word "body".
    return std::unexpected(fmt::format("Failed to parse {}: {}", type, routes.error()));
  }
  // Checked first so that the debug representation of every route is built only when it will be
  // written.
  if (diagnostics.enabled()) {
    debug_log(diagnostics, "[ws] DEFAULT_ROUTES: {}", debug_repr(*routes));
  }
  return msg::DefaultRoutes{std::move(*routes)};
}

Decoded decode_settings(std::string_view type, const Json& body, const std::string&,
                        Diagnostics& diagnostics) {
  auto settings = read_settings_body(body);
  if (!settings) {
    return std::unexpected(fmt::format("Failed to parse {}: {}", type, settings.error()));
  }
  // Only the number of settings is traced, not their values.
  debug_log(diagnostics, "[ws] USER_SETTINGS: {} keys", settings->size());
  return msg::UserSettings{std::move(*settings)};
}

// One row of the dispatch table: the message type, whether its raw body is traced, and the
// function that decodes it.
struct BodyDecoder {
  std::string_view type;  // compared exactly
  bool trace_raw_body;    // the body is traced whole before it is read
  Decoded (*decode)(std::string_view type, const Json& body, const std::string& account_id,
                    Diagnostics& diagnostics);
};

// The lookup is linear, and each type appears once. All four short-locate update types share one
// decoder, and only orders, positions and short-locate bodies are traced raw.
constexpr BodyDecoder k_decoders[] = {
    {"ACCOUNTS", false, decode_accounts},
    {"ACCOUNT_SWITCHED", false, decode_account_switched},
    {"ACCOUNT_METRICS", false, decode_metrics},
    {"ORDERS", true, decode_orders},
    {"POSITIONS", true, decode_positions},
    {"QUOTE", false, decode_quotes},
    {"TRADE", false, decode_trades},
    {"SUMMARY", false, decode_summaries},
    {"SHORT_LOCATE_DESTINATIONS", false, decode_destinations},
    {"SHORT_LOCATE_ORDER", true, decode_locate_orders},
    {"SHORT_LOCATE_UPDATE", true, decode_locate_update},
    {"SHORT_LOCATE_QUOTE", true, decode_locate_update},
    {"SHORT_LOCATE_STATUS", true, decode_locate_update},
    {"SHORT_LOCATE_REQUEST", true, decode_locate_update},
    {"INSTRUMENTS", false, decode_instruments},
    {"DARO_DEFAULT_BROKERAGE_ROUTING", false, decode_routes},
    {"USER_SETTINGS", false, decode_settings},
};

msg::Unknown unknown(std::string type, const Json& body) {
  return msg::Unknown{.type = std::move(type), .body = JsonValue{json::compact(body)}};
}

}  // namespace

DxTradeMessage into_message(WsEnvelope envelope, Diagnostics& diagnostics) {
  // The envelope is owned by this call, so `body` refers into m_parsed and stays valid until the
  // return, including the fallback to Unknown.
  std::string type = std::move(envelope.m_parsed->type);
  const Json& body = envelope.m_parsed->body;
  for (const BodyDecoder& decoder : k_decoders) {
    if (decoder.type != type) {
      continue;
    }
    // The body is traced whole, which can be long; only worth building when someone reads it.
    if (decoder.trace_raw_body && diagnostics.enabled()) {
      debug_log(diagnostics, "[ws] {} raw body: {}", type, json::compact(body));
    }
    Decoded decoded =
        decoder.decode(type, body, value_text(envelope.m_parsed->account_id), diagnostics);
    if (decoded) {
      return std::move(*decoded);
    }
    if (!decoded.error().empty()) {
      debug_log(diagnostics, "[ws] {}", decoded.error());
    }
    // No other entry can match the same type, so a failed decode falls through to Unknown.
    break;
  }
  return unknown(std::move(type), body);
}

std::string value_to_string(const JsonValue& value) {
  // Parsing without a callback and with exceptions off gives a discarded value for invalid text,
  // which is then returned unchanged instead of throwing.
  const Json parsed = Json::parse(value.text, nullptr, false);
  if (parsed.is_discarded()) {
    return value.text;
  }
  return value_text(parsed);
}

Error json_read_error(std::string_view reason) {
  return Error::io(fmt::format("Failed to read JSON: {}", reason));
}

}  // namespace quorvex::dxtrade

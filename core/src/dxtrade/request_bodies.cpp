/*
 * Builds the JSON bodies and request ids that the DXtrade login and commands send, and reads the
 * platform's JSON answers. Body builders fill nlohmann objects, whose sorted members fix the
 * output order. Special numbers are shaped by quantity_value and price_value. Request ids join a
 * number derived from a random version-4 UUID with a tracking id or with a second UUID. Answers
 * are parsed with the json helpers. The symbol search goes through SuggestionSax, which builds the
 * same tree as a DOM parse but fails when the root's "suggests" or a suggestion's id, name,
 * description or type appears twice.
 */
#include "dxtrade/request_bodies.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dxtrade/messages.hpp"
#include "json_read.hpp"
#include "quorvex/text.hpp"

namespace quorvex::dxtrade {

namespace {

// Objects keep their members sorted, which is the order every body goes out in.
using Json = nlohmann::json;

// SELL 2.5 gives -2.5 as a double, BUY 3 gives the integer 3, and NaN gives null. Any side other
// than exactly "SELL" keeps the magnitude positive.
Json quantity_value(const std::string& side, double quantity) {
  if (std::isnan(quantity)) {
    return nullptr;
  }
  if (quantity == 0.0) {
    return 0.0;  // zero has no sign, whatever the side
  }
  const double magnitude = std::fabs(quantity);
  const double signed_quantity = side == "SELL" ? -magnitude : magnitude;
  // trunc of an infinity is itself, so infinities count as whole and reach the saturation below.
  if (std::trunc(signed_quantity) != signed_quantity) {
    return signed_quantity;
  }
  // Whole, infinities included: an integer, saturated to the 64-bit range.
  constexpr double k_two_pow_63 = 9223372036854775808.0;
  // 2^63 is exactly representable as a double. Anything at or above it, +inf included, is outside
  // int64 and is clamped to the maximum.
  if (signed_quantity >= k_two_pow_63) {
    return std::numeric_limits<std::int64_t>::max();
  }
  // -2^63 is int64's minimum, so the bound includes it; -inf lands here too.
  if (signed_quantity <= -k_two_pow_63) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(signed_quantity);
}

Json price_value(double price) {
  // NaN and both infinities go out as null.
  if (!std::isfinite(price)) {
    return nullptr;
  }
  return price;
}

// Texts come from the configuration or the platform; a stray invalid byte becomes U+FFFD rather
// than an exception.
std::string compact_sorted(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Builds the parsed value like the library's DOM parser and refuses the members that a suggestion
// answer may hold only once: "suggests" at the top, and the four named members of a suggestion.
class SuggestionSax : public json::DomBuildingSax {
 public:
  using DomBuildingSax::DomBuildingSax;

  // An object is the root when nothing is open, a suggestion when it sits directly in the root's
  // "suggests" array, and Other anywhere else.
  bool start_object(std::size_t size) {
    Kind kind = Kind::Other;
    if (m_frames.empty()) {
      kind = Kind::Root;
    } else if (m_frames.back().kind == Kind::Suggests) {
      kind = Kind::Suggestion;
    }
    m_frames.push_back({kind, {}, 0});
    return DomBuildingSax::start_object(size);
  }
  bool key(std::string& name) {
    Frame& frame = m_frames.back();
    // Kept so that start_array can tell whether the array it opens is the value of the root's
    // "suggests".
    frame.last_key = name;
    if (frame.kind == Kind::Root && !note(frame, name, {"suggests"})) {
      return false;
    }
    if (frame.kind == Kind::Suggestion &&
        !note(frame, name, {"id", "name", "description", "type"})) {
      return false;
    }
    return DomBuildingSax::key(name);
  }
  bool end_object() {
    m_frames.pop_back();
    return DomBuildingSax::end_object();
  }
  bool start_array(std::size_t size) {
    // Only an array directly under the root's "suggests" key is marked. Objects in arrays nested
    // inside a suggestion stay Other and go unchecked.
    const bool suggests = !m_frames.empty() && m_frames.back().kind == Kind::Root &&
                          m_frames.back().last_key == "suggests";
    m_frames.push_back({suggests ? Kind::Suggests : Kind::Other, {}, 0});
    return DomBuildingSax::start_array(size);
  }
  bool end_array() {
    m_frames.pop_back();
    return DomBuildingSax::end_array();
  }

 private:
  enum class Kind { Root, Suggests, Suggestion, Other };
  struct Frame {
    Kind kind;
    std::string last_key;
    // Bit i stands for the i-th watched name: for a suggestion, id is 1, name 2, description 4 and
    // type 8, so a second "name" finds bit 2 already set.
    unsigned seen;  // one bit per watched name
  };

  // A false return from any SAX callback stops sax_parse, which then reports failure to
  // parse_suggestions.
  bool note(Frame& frame, const std::string& name, std::initializer_list<std::string_view> names) {
    unsigned bit = 1;
    for (const std::string_view watched : names) {
      if (name == watched) {
        if ((frame.seen & bit) != 0) {
          return refuse_duplicate(name);
        }
        frame.seen |= bit;
      }
      bit <<= 1;
    }
    return true;
  }

  std::vector<Frame> m_frames;
};

Result<SymbolSuggest> read_suggestion(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(
        json_read_error(fmt::format("a suggestion is not an object: {}", json::compact(value))));
  }
  SymbolSuggest suggest;
  suggest.id = json::string_or_number(value, "id");
  // Pairs each member with its output field, so the three optional strings share one read and one
  // error path; the first failing member ends the read.
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"name", &suggest.name}, {"description", &suggest.description}, {"type", &suggest.type}};
  for (const auto& [member, out] : texts) {
    Result<std::optional<std::string>> text = json::read_text(value, member);
    if (!text) {
      return std::unexpected(json_read_error(text.error().message()));
    }
    *out = std::move(*text);
  }
  return suggest;
}

}  // namespace

std::string order_request_body(const OrderTicket& ticket, std::string_view account_id,
                               const std::optional<std::string>& route,
                               std::string_view request_id) {
  Json leg = Json::object();
  if (ticket.instrument_id) {
    // A non-numeric id such as "AAPL" leaves instrumentId out of the leg; it is not an error.
    if (const std::optional<std::int64_t> id = instrument_id_number(*ticket.instrument_id)) {
      leg["instrumentId"] = *id;
    }
  }
  leg["positionEffect"] = ticket.position_effect.value_or("OPENING");
  leg["ratioQuantity"] = 1;
  leg["symbol"] = ticket.symbol;

  Json body = Json::object();
  body["accountId"] = account_id;
  if (route) {
    body["additionalParameters"] = Json{{"DXBRO_ROUTING", *route}};
  }
  body["legs"] = Json::array({std::move(leg)});
  // A limit price on any other order type, such as MARKET, is left out.
  if (ticket.limit_price && (ticket.order_type == "LIMIT" || ticket.order_type == "STOP_LIMIT")) {
    body["limitPrice"] = price_value(*ticket.limit_price);
  }
  body["orderSide"] = ticket.side;
  body["orderType"] = ticket.order_type;
  body["quantity"] = quantity_value(ticket.side, ticket.quantity);
  body["requestId"] = request_id;
  body["timeInForce"] = ticket.time_in_force;
  return json::compact(body);
}

std::string close_request_body(const std::optional<std::string>& account_id,
                               std::string_view position_code, std::string_view symbol,
                               std::string_view request_id) {
  Json key = Json::object();
  if (account_id) {
    key["accountId"] = *account_id;
  }
  key["positionCode"] = position_code;
  key["symbol"] = symbol;
  return json::compact(Json{{"positionKey", std::move(key)}, {"requestId", request_id}});
}

std::optional<std::int64_t> instrument_id_number(std::string_view text) {
  // from_chars accepts a leading '-' but not '+', so '+' is stripped here. "+42" gives 42, while
  // "+-1" and " 5" give nullopt.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) {
      return std::nullopt;  // one sign only
    }
  }
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return number;
}

UuidBytes random_uuid() {
  // random_device reads the kernel's random source here; it is not a seeded generator.
  std::random_device device;
  UuidBytes bytes{};
  // Each 32-bit draw fills four bytes, low byte first, so the 16 bytes take four draws.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) {
      bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
  }
  // Byte 6 gets high nibble 4 for the version, and byte 8 gets top bits 10 for the variant.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string uuid_text(const UuidBytes& uuid) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits: 32 digits plus 4
    // hyphens, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += fmt::format("{:02x}", uuid[i]);
  }
  return text;
}

int request_number(const UuidBytes& uuid) {
  // Horner's rule keeps the remainder small; no 128-bit arithmetic needed.
  unsigned remainder = 0;
  for (const std::uint8_t byte : uuid) {
    // The largest intermediate, 8999*256+255 = 2,303,999, fits in unsigned. The remainder stays in
    // 0..8999, so the result is 1000..9999.
    remainder = (remainder * 256 + byte) % 9000;
  }
  return static_cast<int>(remainder) + 1000;
}

std::string order_request_id(std::string_view tracking_id) {
  return fmt::format("gwt-uid-{}-{}", request_number(random_uuid()), tracking_id);
}

std::string close_request_id() {
  // Two separate random_uuid calls, so the number is not derived from the UUID printed after it.
  return fmt::format("gwt-uid-{}-{}", request_number(random_uuid()), uuid_text(random_uuid()));
}

std::string instrument_subscription_body(const std::vector<std::string>& symbols) {
  return json::compact(Json{{"instruments", symbols}});
}

std::string quote_subscription_body(const std::vector<std::string>& symbols) {
  return json::compact(Json{{"symbolsToAdd", symbols}, {"symbolsToRemove", Json::array()}});
}

Result<std::vector<SymbolSuggest>> parse_suggestions(std::string_view text) {
  Json root;
  SuggestionSax sax(root);
  // Strict mode also rejects content left over after the first value.
  if (!Json::sax_parse(text, &sax, Json::input_format_t::json, true)) {
    return std::unexpected(json_read_error(sax.error().empty() ? "invalid JSON" : sax.error()));
  }
  if (!root.is_object()) {
    return std::unexpected(json_read_error(
        fmt::format("expected an object, got {}", json::compact(root).substr(0, 80))));
  }
  std::vector<SymbolSuggest> suggestions;
  const auto list = root.find("suggests");
  // A missing or null "suggests" yields an empty list, not an error.
  if (list == root.end() || list->is_null()) {
    return suggestions;
  }
  if (!list->is_array()) {
    return std::unexpected(json_read_error(fmt::format(
        "member \"suggests\": expected a list, got {}", json::compact(*list).substr(0, 80))));
  }
  suggestions.reserve(list->size());
  // The first element that cannot be read fails the whole answer.
  for (const Json& element : *list) {
    Result<SymbolSuggest> suggest = read_suggestion(element);
    if (!suggest) {
      return std::unexpected(std::move(suggest.error()));
    }
    suggestions.push_back(std::move(*suggest));
  }
  return suggestions;
}

OrderIds parse_order_answer(std::string_view text) {
  OrderIds ids;
  const Result<Json> answer = json::parse_json(text);
  // An answer that does not parse, or is not an object, yields empty ids rather than an error.
  if (!answer || !answer->is_object()) {
    return ids;
  }
  ids.order_id = json::string_or_number(*answer, "orderId");
  ids.order_chain_id = json::string_or_number(*answer, "orderChainId");
  return ids;
}

std::string refusal_reason(long status, std::string_view body) {
  if (const Result<Json> answer = json::parse_json(body); answer && answer->is_object()) {
    // The first non-empty string member wins. For {"error":"","message":"Bad qty"} the result is
    // "Bad qty", because empty and non-string values are skipped.
    for (const std::string_view member : {"error", "message", "errorMessage"}) {
      const auto found = answer->find(member);
      if (found != answer->end() && found->is_string() &&
          !found->get_ref<const std::string&>().empty()) {
        return found->get<std::string>();
      }
    }
  }
  // A body of only white space with status 503 gives "HTTP 503".
  const std::string_view trimmed = trim(body, " \t\r\n");
  if (trimmed.empty()) {
    return fmt::format("HTTP {}", status);
  }
  constexpr std::size_t k_longest = 500;
  return std::string(trimmed.substr(0, k_longest));
}

std::optional<std::string> parse_locate_answer(std::string_view text) {
  const Result<Json> answer = json::parse_json(text);
  if (!answer || !answer->is_object()) {
    return std::nullopt;
  }
  return json::string_or_number(*answer, "orderId");
}

Result<Instrument> parse_instrument_answer(std::string_view text) {
  Result<Instrument> instrument = parse_instrument(text);
  if (!instrument) {
    return std::unexpected(json_read_error(instrument.error().message()));
  }
  return instrument;
}

std::string login_body(std::string_view username, std::string_view password) {
  return compact_sorted(Json{{"password", password}, {"username", username}});
}

std::string user_settings_body(std::string_view key, std::string_view value) {
  return compact_sorted(Json{{"settings", Json{{key, value}}}});
}

std::string save_user_settings_message(std::string_view key, std::string_view value) {
  return compact_sorted(
      Json{{"body", Json{{"settings", Json{{key, value}}}}}, {"type", "SAVE_USER_SETTINGS"}});
}

}  // namespace quorvex::dxtrade

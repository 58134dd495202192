/*
 * Builds and changes the JSON records of simulated trading: order requests, orders, positions,
 * instrument suggestions and short-sale locates. read_order_request checks a request body and
 * gives an OrderRequest, new_order turns it into an order record, and step_order and cancel_order
 * move that record on, each raising its version. A locate starts in PRICE_INQUIRED, moves through
 * offer, acceptance and fill, and can instead be rejected, declined or expired. Each locate step
 * returns false and changes nothing when the state does not allow it. The functions keep no state
 * of their own and act on JSON the caller holds.
 */
#include "trading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "scenario.hpp"

namespace quorvex::sim {
namespace {

// Compared exactly, so the match is case-sensitive: "limit" is refused.
constexpr std::string_view k_order_types[] = {"MARKET", "LIMIT", "STOP", "STOP_LIMIT"};

// A missing or non-integer member counts as zero. A float such as 5.0 also reads as 0.
std::int64_t integer_of(const Json& object, std::string_view name) {
  const auto member = object.find(name);
  return member != object.end() && member->is_number_integer() ? member->get<std::int64_t>() : 0;
}

// Whole quantities go out as integers, as the platform writes them.
Json number_json(double value) {
  // Example: 3.0 goes out as 3 and 2.5 stays 2.5. Whole values beyond the bound stay doubles.
  if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

// Lowers ASCII letters only, and leaves every other byte as it is.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// Each change of an order counts as a new version.
void next_version(Json& order, std::int64_t now_ms) {
  // The version is raised only when it is an integer. modifiedTime is set in every case.
  if (const auto version = order.find("version");
      version != order.end() && version->is_number_integer()) {
    *version = version->get<std::int64_t>() + 1;
  }
  order["modifiedTime"] = now_ms;
}

// An order reaching any of these four statuses has finalStatus set true by step_order.
bool is_final_status(std::string_view status) {
  return status == "FILLED" || status == "CANCELED" || status == "REJECTED" || status == "EXPIRED";
}

// A missing state reads as the empty string, which none of the callers' lists contain.
bool in_state(const Json& locate, std::initializer_list<std::string_view> states) {
  const std::string state = text_member(locate, "state").value_or("");
  return std::ranges::find(states, state) != states.end();
}

}  // namespace

// Checks run in a fixed order and the first failure is returned. The symbol, instrumentId and
// positionEffect come from the single leg, and everything else from the body's top level.
std::expected<OrderRequest, std::string> read_order_request(const Json& body) {
  if (!body.is_object()) {
    return std::unexpected("expected a JSON object");
  }
  OrderRequest request;
  const auto required_text = [&body](std::string_view name, std::string& out) {
    std::optional<std::string> text = text_member(body, name);
    if (text) {
      out = std::move(*text);
    }
    return text.has_value();
  };
  if (!required_text("accountId", request.account_id)) {
    return std::unexpected("accountId must be a string");
  }
  const auto legs = body.find("legs");
  if (legs == body.end() || !legs->is_array() || legs->size() != 1 || !(*legs)[0].is_object()) {
    return std::unexpected("legs must hold exactly one leg object");
  }
  const Json& leg = (*legs)[0];
  request.symbol = text_member(leg, "symbol").value_or("");
  if (request.symbol.empty()) {
    return std::unexpected("the leg needs a symbol");
  }
  // Both string and integer ids become text, so 42 and "42" give the same instrument_id.
  if (const auto id = leg.find("instrumentId");
      id != leg.end() && (id->is_string() || id->is_number_integer())) {
    request.instrument_id = id_text(*id);
  }
  request.position_effect = text_member(leg, "positionEffect").value_or("OPENING");
  if (!required_text("orderSide", request.side) ||
      (request.side != "BUY" && request.side != "SELL")) {
    return std::unexpected("orderSide must be BUY or SELL");
  }
  if (!required_text("orderType", request.type) ||
      std::ranges::find(k_order_types, request.type) == std::end(k_order_types)) {
    return std::unexpected("orderType must be MARKET, LIMIT, STOP or STOP_LIMIT");
  }
  // The sign is kept, so a negative quantity passes. Later code uses its magnitude.
  const std::optional<double> quantity = number_member(body, "quantity");
  if (!quantity || *quantity == 0.0) {
    return std::unexpected("quantity must be a number other than zero");
  }
  request.quantity = *quantity;
  // limitPrice is read only for these two types. It is ignored on MARKET and STOP orders even when
  // present.
  if (request.type == "LIMIT" || request.type == "STOP_LIMIT") {
    request.limit_price = number_member(body, "limitPrice");
    if (!request.limit_price) {
      return std::unexpected(fmt::format("a {} order needs a limitPrice", request.type));
    }
  }
  if (!required_text("timeInForce", request.time_in_force)) {
    return std::unexpected("timeInForce must be a string");
  }
  if (!required_text("requestId", request.request_id)) {
    return std::unexpected("requestId must be a string");
  }
  return request;
}

// The value uses the quantity's magnitude, and no price counts as zero. Example: quantity -10 at
// 25 gives orderValue 250 and initialMargin 125. The commission is always 1.0.
Json prospective_metrics(const OrderRequest& request, std::optional<double> price) {
  const double value = std::fabs(request.quantity) * price.value_or(0.0);
  Json metrics = Json::object();
  metrics["requestId"] = request.request_id;
  metrics["orderValue"] = value;
  metrics["initialMargin"] = value * 0.5;
  metrics["commission"] = 1.0;
  return metrics;
}

// The order's quantity keeps the request's sign while the leg's quantities are magnitudes.
// Example: quantity -3 gives order quantity -3 and leg quantity 3, with 3 remaining on both. A new
// order is its own chain.
Json new_order(const OrderRequest& request, std::int64_t order_id, std::int64_t now_ms) {
  const double size = std::fabs(request.quantity);
  Json leg = Json::object();
  leg["instrument"] = request.symbol;
  leg["positionEffect"] = request.position_effect;
  if (request.limit_price) {
    leg["price"] = *request.limit_price;
  }
  leg["legRatio"] = 1;
  leg["quantity"] = number_json(size);
  leg["filledQuantity"] = 0;
  leg["remainingQuantity"] = number_json(size);

  Json order = Json::object();
  order["orderId"] = order_id;
  order["orderCode"] = fmt::format("SIM-{}", order_id);
  order["version"] = 1;
  order["clientOrderId"] = request.request_id;
  order["actionCode"] = "NEW";
  order["legCount"] = 1;
  order["type"] = request.type;
  order["instrument"] = request.symbol;
  order["status"] = "WORKING";
  order["finalStatus"] = false;
  order["side"] = request.side;
  order["timeInForce"] = request.time_in_force;
  order["legs"] = Json::array({std::move(leg)});
  order["orderChainId"] = order_id;
  order["quantity"] = number_json(request.quantity);
  if (request.limit_price) {
    order["limitPrice"] = *request.limit_price;
  }
  order["filledQuantity"] = 0;
  order["remainingQuantity"] = number_json(size);
  order["createdTime"] = now_ms;
  order["modifiedTime"] = now_ms;
  return order;
}

// orderChainId wins over orderId. A non-object, or an order with neither id as a string or
// integer, gives the empty string.
std::string chain_id(const Json& order) {
  if (!order.is_object()) {
    return {};
  }
  for (const char* name : {"orderChainId", "orderId"}) {
    const auto member = order.find(name);
    if (member != order.end() && (member->is_string() || member->is_number_integer())) {
      return id_text(*member);
    }
  }
  return {};
}

// A CANCELED status counts as final even when finalStatus is missing or false.
bool is_final(const Json& order) {
  const auto final_status = order.find("finalStatus");
  return (final_status != order.end() && final_status->is_boolean() && final_status->get<bool>()) ||
         text_member(order, "status") == "CANCELED";
}

// Returns false and leaves a final order unchanged, so canceling twice bumps the version only
// once.
bool cancel_order(Json& order, std::int64_t now_ms) {
  if (is_final(order)) {
    return false;
  }
  order["status"] = "CANCELED";
  order["finalStatus"] = true;
  order["actionCode"] = "CANCEL";
  next_version(order, now_ms);
  return true;
}

// Without an explicit fill, a FILLED step fills what remains and any other step fills nothing.
// Fills are capped at what remains. Example: size 10 with 4 filled at an average of 100, then
// FILLED at 110, fills 6 for an average of (400 + 660) / 10 = 106 and 0 remaining. The status
// changes even when nothing fills.
double step_order(Json& order, const OrderStep& step, double price, std::int64_t now_ms) {
  const double size = std::fabs(number_member(order, "quantity").value_or(0.0));
  const double filled_before = number_member(order, "filledQuantity").value_or(0.0);
  const double remaining = std::max(0.0, size - filled_before);
  double fill = step.fill.value_or(step.status == "FILLED" ? remaining : 0.0);
  fill = std::min(fill, remaining);

  order["status"] = step.status;
  order["finalStatus"] = is_final_status(step.status);
  if (step.reason) {
    order["rejectReason"] = *step.reason;
  }
  if (fill > 0) {
    const double filled = filled_before + fill;
    const double average =
        (number_member(order, "averagePrice").value_or(0.0) * filled_before + price * fill) /
        filled;
    const auto set_figures = [&](Json& record) {
      record["filledQuantity"] = number_json(filled);
      record["remainingQuantity"] = number_json(size - filled);
      record["averagePrice"] = average;
    };
    set_figures(order);
    // The first leg gets the same figures, so the order and its leg agree.
    if (const auto legs = order.find("legs");
        legs != order.end() && legs->is_array() && !legs->empty() && legs->at(0).is_object()) {
      set_figures(legs->at(0));
    }
    order["lastFillTime"] = now_ms;
  }
  next_version(order, now_ms);
  return fill;
}

// A symbol match anywhere wins over an instrument id match, even one found earlier in the array.
// The returned pointer is into positions and lapses once that array changes.
Json* position_of(Json& positions, std::string_view symbol,
                  const std::optional<std::string>& instrument_id) {
  const auto instrument_of = [](const Json& position) -> std::optional<std::string> {
    const auto key = position.find("positionKey");
    if (key == position.end() || !key->is_object()) {
      return std::nullopt;
    }
    const auto id = key->find("instrumentId");
    if (id == key->end() || !(id->is_string() || id->is_number_integer())) {
      return std::nullopt;
    }
    return id_text(*id);
  };
  for (Json& position : positions) {
    if (position.is_object() && text_member(position, "symbol") == symbol) {
      return &position;
    }
  }
  for (Json& position : positions) {
    if (instrument_id && position.is_object() && instrument_of(position) == instrument_id) {
      return &position;
    }
  }
  return nullptr;
}

// An empty string means the order can close the position. Example: holding -5 (short), BUY 3
// passes, SELL 3 is the wrong side, and BUY 7 exceeds the position's 5.
std::string closing_problem(const Json& position, const OrderRequest& request) {
  const double held = number_member(position, "quantity").value_or(0.0);
  if (held == 0.0) {
    return fmt::format("The position in {} is flat", request.symbol);
  }
  const std::string_view closing_side = held > 0 ? "SELL" : "BUY";
  if (request.side != closing_side) {
    return fmt::format("A {} order does not close a {} position", request.side,
                       held > 0 ? "long" : "short");
  }
  if (std::fabs(request.quantity) > std::fabs(held)) {
    return fmt::format("Closing quantity {} exceeds the position's {}", std::fabs(request.quantity),
                       std::fabs(held));
  }
  return {};
}

// Positions are matched by positionKey.positionCode. The quantity moves toward zero without
// crossing it. Example: 10 held with 4 filled leaves 6, and -5 held with 8 filled leaves 0, which
// removes the position. Erasing is safe because the loop returns right after.
bool reduce_position(Json& positions, std::string_view code, double filled) {
  for (auto position = positions.begin(); position != positions.end(); ++position) {
    const auto key = position->is_object() ? position->find("positionKey") : position->end();
    if (key == position->end() || text_member(*key, "positionCode") != code) {
      continue;
    }
    const double held = number_member(*position, "quantity").value_or(0.0);
    const double left = held > 0 ? std::max(0.0, held - filled) : std::min(0.0, held + filled);
    if (left == 0.0) {
      positions.erase(position);
    } else {
      (*position)["quantity"] = number_json(left);
    }
    return true;
  }
  return false;
}

// Both bounds are inclusive. Orders without an integer createdTime are kept rather than dropped.
Json orders_in_window(const Json& orders, std::int64_t from_ms, std::int64_t to_ms) {
  Json kept = Json::array();
  for (const Json& order : orders) {
    const auto created = order.is_object() ? order.find("createdTime") : order.end();
    if (order.is_object() && created != order.end() && created->is_number_integer()) {
      const std::int64_t time = created->get<std::int64_t>();
      if (time < from_ms || time > to_ms) {
        continue;
      }
    }
    kept.push_back(order);
  }
  return kept;
}

// An empty search matches nothing. Otherwise the symbol must start with the text, or the
// description must contain it, ignoring ASCII case. Example: "aa" suggests "AAPL". Instruments
// without a string symbol are skipped.
Json suggestions(const Json& instruments, std::string_view text) {
  Json list = Json::array();
  const std::string wanted = lower(text);
  for (const Json& instrument : instruments) {
    const std::optional<std::string> symbol = text_member(instrument, "symbol");
    if (wanted.empty() || !symbol) {
      continue;
    }
    const std::optional<std::string> description = text_member(instrument, "description");
    if (!lower(*symbol).starts_with(wanted) &&
        !(description && lower(*description).find(wanted) != std::string::npos)) {
      continue;
    }
    Json suggest = Json::object();
    if (const auto id = instrument.find("id"); id != instrument.end()) {
      suggest["id"] = *id;
    }
    suggest["name"] = *symbol;
    if (description) {
      suggest["description"] = *description;
    }
    if (const std::optional<std::string> type = text_member(instrument, "type")) {
      suggest["type"] = *type;
    }
    list.push_back(std::move(suggest));
  }
  return Json{{"suggests", std::move(list)}};
}

// Output follows the order of the symbols asked for. A repeated symbol is looked up once, and only
// the first record with that symbol is taken.
Json records_for_symbols(const Json& records, const std::vector<std::string>& symbols) {
  Json found = Json::array();
  std::vector<std::string_view> done;
  for (const std::string& symbol : symbols) {
    if (std::ranges::find(done, symbol) != done.end()) {
      continue;
    }
    done.push_back(symbol);
    const auto record = std::ranges::find_if(
        records, [&symbol](const Json& r) { return text_member(r, "symbol") == symbol; });
    if (record != records.end()) {
      found.push_back(*record);
    }
  }
  return found;
}

// Gives nothing for a non-object, a missing or non-array member, or any non-string element. An
// empty array gives an empty list.
std::optional<std::vector<std::string>> text_list(const Json& object, std::string_view name) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto member = object.find(name);
  if (member == object.end() || !member->is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> texts;
  for (const Json& element : *member) {
    if (!element.is_string()) {
      return std::nullopt;
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

// Base 10, and the whole text must be the number. "-12" passes, while "12a", "", " 12" and values
// outside int64 do not.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

// A missing id leaves accountId empty. All offer and fill figures start at zero until
// offer_locate.
Json new_locate(std::int64_t order_id, const Json& account_info, std::string_view symbol,
                std::int64_t quantity, std::string_view provider, std::int64_t now_ms) {
  Json locate = Json::object();
  locate["orderId"] = order_id;
  locate["accountId"] = account_info.contains("id") ? id_text(account_info.at("id")) : "";
  locate["accountCode"] = text_member(account_info, "accountCode").value_or("");
  locate["createdTime"] = now_ms;
  locate["state"] = "PRICE_INQUIRED";
  locate["symbol"] = symbol;
  locate["requestedQuantity"] = quantity;
  locate["offerQuantity"] = 0;
  locate["filledQuantity"] = 0;
  locate["offerPrice"] = 0.0;
  locate["fillPrice"] = 0.0;
  locate["totalPrice"] = 0.0;
  locate["provider"] = provider;
  locate["expiresIn"] = 0;
  return locate;
}

// The offer always covers the whole requested quantity. Example: 200 shares at 0.05 gives a
// totalPrice of 10.0. expiresIn takes the expiry time passed in.
bool offer_locate(Json& locate, double rate, std::int64_t expires_at_ms) {
  if (!in_state(locate, {"PRICE_INQUIRED"})) {
    return false;
  }
  const std::int64_t quantity = integer_of(locate, "requestedQuantity");
  locate["state"] = "LOCATE_OFFER_RECEIVED";
  locate["offerQuantity"] = quantity;
  locate["offerPrice"] = rate;
  locate["totalPrice"] = static_cast<double>(quantity) * rate;
  locate["expiresIn"] = expires_at_ms;
  return true;
}

// Only a locate still waiting for a price can be rejected.
bool reject_locate(Json& locate, std::string_view reason) {
  if (!in_state(locate, {"PRICE_INQUIRED"})) {
    return false;
  }
  locate["state"] = "REJECTED";
  locate["rejectReason"] = reason;
  return true;
}

// Only an offered locate can be accepted.
bool accept_locate(Json& locate) {
  if (!in_state(locate, {"LOCATE_OFFER_RECEIVED"})) {
    return false;
  }
  locate["state"] = "LOCATE_OFFER_ACCEPTED";
  return true;
}

// The fill copies the offer as it stands, with no partial fills.
bool fill_locate(Json& locate) {
  if (!in_state(locate, {"LOCATE_OFFER_ACCEPTED"})) {
    return false;
  }
  locate["state"] = "LOCATE_FILLED";
  locate["filledQuantity"] = integer_of(locate, "offerQuantity");
  locate["fillPrice"] = number_member(locate, "offerPrice").value_or(0.0);
  return true;
}

// Allowed before or after an offer, but not once it has been accepted.
bool decline_locate(Json& locate) {
  if (!in_state(locate, {"PRICE_INQUIRED", "LOCATE_OFFER_RECEIVED"})) {
    return false;
  }
  // The platform's own word, which its order messages do not carry: the update messages do.
  locate["state"] = "DECLINED";
  return true;
}

// Shares its allowed states with decline_locate. It does not compare the expiry time, so the
// caller decides when the locate is due.
bool expire_locate(Json& locate) {
  if (!in_state(locate, {"PRICE_INQUIRED", "LOCATE_OFFER_RECEIVED"})) {
    return false;
  }
  locate["state"] = "EXPIRED";
  return true;
}

// The status is passed in rather than read from the locate's state. Offer details appear only once
// an offer has a positive quantity, so an inquiry or a rejection before any offer carries none.
Json locate_update(const Json& locate, std::string_view status) {
  Json update = Json::object();
  update["id"] = locate.contains("orderId") ? id_text(locate.at("orderId")) : "";
  update["symbol"] = text_member(locate, "symbol").value_or("");
  update["requestedQuantity"] = integer_of(locate, "requestedQuantity");
  update["destination"] = text_member(locate, "provider").value_or("");
  update["status"] = status;
  update["createdTime"] = integer_of(locate, "createdTime");
  if (const std::int64_t offered = integer_of(locate, "offerQuantity"); offered > 0) {
    update["availableQuantity"] = offered;
    update["ratePerShare"] = number_member(locate, "offerPrice").value_or(0.0);
    update["totalCost"] = number_member(locate, "totalPrice").value_or(0.0);
    update["expirationTime"] = integer_of(locate, "expiresIn");
  }
  return update;
}

}  // namespace quorvex::sim

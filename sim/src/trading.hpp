#pragma once

// The platform's trading records and what its commands do to them, as plain functions on JSON
// values: orders entered and cancelled, the order history's window, symbol look-ups and the
// short-locate desk. The platform (platform.cpp) finds the records and pushes the results.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.hpp"
#include "scenario.hpp"

namespace quorvex::sim {

// An order request body, checked.
struct OrderRequest {
  std::string account_id;
  std::string symbol;
  std::optional<std::string> instrument_id;  // the leg's "instrumentId", as text
  std::string position_effect;
  std::string side;  // "BUY" or "SELL"
  std::string type;  // "MARKET", "LIMIT", "STOP" or "STOP_LIMIT"
  double quantity = 0.0;
  std::optional<double> limit_price;  // required for LIMIT and STOP_LIMIT
  std::string time_in_force;
  std::string request_id;
};

// The error says what is wrong, for the 400 answer.
std::expected<OrderRequest, std::string> read_order_request(const Json& body);

// What the platform reckons an order would cost; `price` is the limit price or the instrument's
// quote, when either is known.
Json prospective_metrics(const OrderRequest& request, std::optional<double> price);

// The platform's record of a newly entered, working order.
Json new_order(const OrderRequest& request, std::int64_t order_id, std::int64_t now_ms);

// The order's chain id as text: "orderChainId", else "orderId"; empty when it has neither.
std::string chain_id(const Json& order);

// Marks a working order cancelled; false, and nothing changed, when it is no longer working.
bool cancel_order(Json& order, std::int64_t now_ms);

// Whether the order's life has ended ("finalStatus" true, or cancelled).
bool is_final(const Json& order);

// Moves an order to a step's status. A fill (at most what remains; "FILLED" without one fills the
// rest) at `price` updates the filled and remaining quantities and the average price of the order
// and its leg; a reason becomes its "rejectReason". Returns the quantity this step filled.
double step_order(Json& order, const OrderStep& step, double price, std::int64_t now_ms);

// The position in `positions` that an order closing `symbol` would close: the one with that
// "symbol", else the one whose key names the instrument id. Null when there is none.
Json* position_of(Json& positions, std::string_view symbol,
                  const std::optional<std::string>& instrument_id);

// Why an order cannot close the position (wrong side, more than its size); empty when it can.
std::string closing_problem(const Json& position, const OrderRequest& request);

// Takes `filled` off the size of the position with that code, toward zero; a position brought to
// zero goes. False when no position has that code.
bool reduce_position(Json& positions, std::string_view code, double filled);

// The orders whose "createdTime", when it is a whole number, lies within [from, to]; orders
// without one are always kept.
Json orders_in_window(const Json& orders, std::int64_t from_ms, std::int64_t to_ms);

// {"suggests":[…]}: instruments whose symbol starts with `text` or whose description holds it,
// compared without regard to ASCII case; none for an empty text.
Json suggestions(const Json& instruments, std::string_view text);

// The records whose "symbol" is one of `symbols`, in the order of `symbols`; each at most once.
Json records_for_symbols(const Json& records, const std::vector<std::string>& symbols);

// A member that is a list of texts; nullopt when missing or of another shape.
std::optional<std::vector<std::string>> text_list(const Json& object, std::string_view name);

// A whole number in decimal text, as a query carries it.
std::optional<std::int64_t> whole_number(std::string_view text);

// A short-locate order as the platform describes it, just issued and waiting for a price.
Json new_locate(std::int64_t order_id, const Json& account_info, std::string_view symbol,
                std::int64_t quantity, std::string_view provider, std::int64_t now_ms);

// The desk's steps. Each returns false, changing nothing, when the order is not in a state that
// allows the step: an offer and a rejection follow PRICE_INQUIRED, an acceptance follows an offer,
// a fill follows an acceptance, and a decline or an expiry follows a price inquiry or an offer.
bool offer_locate(Json& locate, double rate, std::int64_t expires_at_ms);
bool reject_locate(Json& locate, std::string_view reason);
bool accept_locate(Json& locate);
bool fill_locate(Json& locate);
bool decline_locate(Json& locate);
bool expire_locate(Json& locate);

// A short-locate order's news as the platform's update messages give it: "id" (the order id as
// text), symbol, quantity, destination, `status`, creation time and the offer's figures if any.
Json locate_update(const Json& locate, std::string_view status);

}  // namespace quorvex::sim

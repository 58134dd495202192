/*
 * Gives BrokerHandle the behavior adapters inherit unless they override it. Optional features
 * succeed without doing anything or answer with empty lists, and short locates are refused with an
 * HTTP-kind error. The preview and submit steps are built on the adapter's own place_order,
 * cancel_order, close_position and request_short_locate. A close becomes either a whole-position
 * close by its code or a closing market order made by closing_order, and each submit wraps the
 * adapter's returned text in a Taken answer.
 */
#include "quorvex/broker.hpp"

#include <utility>

#include <fmt/format.h>

namespace quorvex {

Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>& /*symbols*/) {
  return {};
}

Result<std::vector<Position>> BrokerHandle::get_positions() { return std::vector<Position>{}; }

Result<std::vector<Order>> BrokerHandle::get_orders() { return std::vector<Order>{}; }

Result<void> BrokerHandle::request_order_history(std::int64_t /*from_ms*/, std::int64_t /*to_ms*/) {
  return {};
}

Result<void> BrokerHandle::request_short_locate(const std::string& /*symbol*/,
                                                std::int64_t /*quantity*/) {
  return std::unexpected(Error::http("Short locate not supported"));
}

Result<void> BrokerHandle::accept_short_locate(const std::string& /*request_id*/) {
  return std::unexpected(Error::http("Short locate not supported"));
}

Result<void> BrokerHandle::decline_short_locate(const std::string& /*request_id*/) {
  return std::unexpected(Error::http("Short locate not supported"));
}

void BrokerHandle::disconnect() {}

// Each double is formatted by fmt in its shortest round-trip form, so a quantity of 10.0 prints as
// 10 and a limit of 415.3 as 415.3, giving "BUY 10 AAPL LIMIT 415.3 GTC"; without a limit price
// that word is left out.
Result<Preview> BrokerHandle::preview_order(const OrderRequest& request) {
  std::string wire = fmt::format("{} {} {} {}", request.side, request.quantity, request.symbol,
                                 request.order_type);
  if (request.limit_price) {
    wire += fmt::format(" {}", *request.limit_price);
  }
  wire += " " + request.time_in_force;
  return Preview{{}, std::move(wire), {}};
}

// The text place_order returns is kept in the Submission, and the ids are left empty.
Result<Submission> BrokerHandle::submit_order(const OrderRequest& request) {
  Result<std::string> placed = place_order(
      request.symbol, request.side, request.quantity, request.order_type, request.limit_price,
      request.time_in_force, request.position_effect, request.instrument_id);
  if (!placed) {
    return std::unexpected(std::move(placed.error()));
  }
  return Submission{BrokerAnswer::Taken, {}, std::move(*placed), false};
}

Result<Submission> BrokerHandle::submit_cancel(const std::string& account_id,
                                               const std::string& order_id,
                                               std::chrono::milliseconds /*wait*/) {
  Result<std::string> cancelled = cancel_order(account_id, order_id);
  if (!cancelled) {
    return std::unexpected(std::move(cancelled.error()));
  }
  // The one id the caller named fills both the order id and the order chain id, whichever of the
  // two the adapter took it as.
  return Submission{BrokerAnswer::Taken, OrderIds{order_id, order_id, {}}, std::move(*cancelled),
                    false};
}

// Always a MARKET order good for the DAY and marked CLOSING, for the plan's side and quantity,
// with no limit price.
OrderRequest closing_order(const ClosePlan& plan) {
  OrderRequest order;
  order.symbol = plan.symbol;
  order.side = plan.side;
  order.quantity = plan.quantity;
  order.order_type = "MARKET";
  order.time_in_force = "DAY";
  order.position_effect = "CLOSING";
  order.instrument_id = plan.instrument_id;
  return order;
}

Result<Preview> BrokerHandle::preview_close(const ClosePlan& plan) {
  // Only a whole close with a known position code goes through close_position; a part close, or
  // one without a code, is previewed and sent as the closing order instead.
  if (!plan.whole || plan.position_code.empty()) {
    return preview_order(closing_order(plan));
  }
  return Preview{{}, fmt::format("close position {} ({})", plan.position_code, plan.symbol), {}};
}

Result<Submission> BrokerHandle::submit_close(const ClosePlan& plan) {
  if (!plan.whole || plan.position_code.empty()) {
    return submit_order(closing_order(plan));
  }
  Result<std::string> closed = close_position(plan.position_code, plan.symbol);
  if (!closed) {
    return std::unexpected(std::move(closed.error()));
  }
  return Submission{BrokerAnswer::Taken, {}, std::move(*closed), false};
}

Result<LocateSubmission> BrokerHandle::submit_short_locate(const std::string& symbol,
                                                           std::int64_t quantity) {
  if (Result<void> sent = request_short_locate(symbol, quantity); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  // No request id is given, so a LocateTracker falls back to the first new request for the same
  // symbol and quantity.
  return LocateSubmission{};
}

}  // namespace quorvex

/*
 * Turns DXtrade short-locate data, either an order record or a push update, into the broker's
 * ShortLocateRequest. Each source has its own status words, mapped onto ShortLocateStatus, and any
 * unrecognized word counts as Pending. Times given as epoch milliseconds become ISO text, and a
 * missing creation time falls back to the current time.
 */
#include "dxtrade/short_locates.hpp"

#include <utility>

#include "dxtrade/body_readers.hpp"

namespace quorvex::dxtrade {

using detail::now_iso;

ShortLocateStatus locate_order_status(std::string_view state) {
  if (state == "LOCATE_OFFER_RECEIVED") {
    return ShortLocateStatus::Quoted;
  }
  // A filled locate counts as accepted as well, since both leave the shares available.
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") {
    return ShortLocateStatus::Accepted;
  }
  if (state == "REJECTED") {
    return ShortLocateStatus::Failed;
  }
  if (state == "EXPIRED") {
    return ShortLocateStatus::Expired;
  }
  // "PRICE_INQUIRED" and anything unknown.
  return ShortLocateStatus::Pending;
}

ShortLocateStatus locate_update_status(const std::optional<std::string>& status) {
  if (!status) {
    return ShortLocateStatus::Pending;
  }
  const std::string_view s = *status;
  if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") {
    return ShortLocateStatus::Quoted;
  }
  if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") {
    return ShortLocateStatus::Accepted;
  }
  if (s == "DECLINED" || s == "REJECTED_BY_USER") {
    return ShortLocateStatus::Declined;
  }
  if (s == "EXPIRED" || s == "TIMEOUT") {
    return ShortLocateStatus::Expired;
  }
  if (s == "FAILED" || s == "REJECTED" || s == "ERROR") {
    return ShortLocateStatus::Failed;
  }
  // "PENDING", "SUBMITTED", "PROCESSING" and anything unknown.
  return ShortLocateStatus::Pending;
}

ShortLocateRequest short_locate_from_order(const ShortLocateOrderWire& order) {
  ShortLocateRequest request;
  request.id = fmt::format("{}", order.order_id);
  request.symbol = order.symbol;
  request.destination = order.provider;
  // A creation time of zero or below counts as absent and is replaced by the current time.
  request.created_at = order.created_time > 0 ? epoch_ms_to_iso(order.created_time) : now_iso();
  // A quote exists only for a positive offered quantity; an expires_in of zero or below leaves its
  // expiry text empty.
  if (order.offer_quantity > 0) {
    request.quote = ShortLocateQuote{
        .expires_at = order.expires_in > 0 ? epoch_ms_to_iso(order.expires_in) : std::string(),
        .available_quantity = order.offer_quantity,
        .rate_per_share = order.offer_price,
        .total_cost = order.total_price};
  }
  request.quantity = order.requested_quantity;
  request.status = locate_order_status(order.state);
  return request;
}

std::optional<ShortLocateRequest> short_locate_from_update(const ShortLocateUpdateBody& update) {
  // The update's id is preferred over its request_id; an update with neither yields nullopt and is
  // not converted.
  const std::optional<std::string>& id = update.id ? update.id : update.request_id;
  if (!id) {
    return std::nullopt;
  }
  ShortLocateRequest request;
  request.id = *id;
  request.symbol = update.symbol.value_or("");
  request.destination = update.destination.value_or("");
  // The requested quantity is preferred over the plain quantity, and 0 is used when both are
  // missing.
  request.quantity = update.requested_quantity.value_or(update.quantity.value_or(0));
  request.status = locate_update_status(update.status);
  // Any one of available quantity, rate or rate per share is enough to build a quote.
  if (update.available_quantity || update.rate || update.rate_per_share) {
    ShortLocateQuote quote;
    // An explicit rate per share is preferred over a plain rate.
    quote.rate_per_share = update.rate_per_share.value_or(update.rate.value_or(0.0));
    quote.available_quantity = update.available_quantity.value_or(request.quantity);
    // With 100 available at 0.02 per share and no total given, the total cost is 2.0.
    quote.total_cost = update.total_cost.value_or(static_cast<double>(quote.available_quantity) *
                                                  quote.rate_per_share);
    // An expiry already given as text is preferred over the epoch expiration time; with neither,
    // the expiry stays empty.
    if (update.expires_at) {
      quote.expires_at = *update.expires_at;
    } else if (update.expiration_time) {
      quote.expires_at = epoch_ms_to_iso(*update.expiration_time);
    }
    request.quote = std::move(quote);
  }
  // Unlike the order form, a creation time of 0 that is present is still converted rather than
  // replaced by the current time.
  request.created_at = update.created_time ? epoch_ms_to_iso(*update.created_time) : now_iso();
  return request;
}

}  // namespace quorvex::dxtrade

#pragma once

// Orders as tests write them down: only the members a test names are present, the rest absent,
// so that an expected order reads as what it is about.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/records.hpp"

namespace quorvex::test {

// The members tests of orders name most; designated, in this order. Each has a default, so that
// a test names only what it is about.
struct OrderFields {
  std::optional<std::string> account = std::nullopt;
  std::optional<std::string> id = std::nullopt;     // order id
  std::optional<std::string> chain = std::nullopt;  // order chain id
  std::optional<std::string> key = std::nullopt;    // broker key
  std::optional<std::string> instrument = std::nullopt;
  std::optional<std::string> side = std::nullopt;
  std::optional<std::string> type = std::nullopt;
  std::optional<std::string> status = std::nullopt;
  std::optional<std::string> tif = std::nullopt;  // both "tif" and "timeInForce"
  std::optional<double> quantity = std::nullopt;
  std::optional<double> limit_price = std::nullopt;
  std::optional<double> filled = std::nullopt;  // filled quantity
  std::optional<std::vector<OrderLeg>> legs = std::nullopt;
};

inline Order make_order(OrderFields fields) {
  Order o;
  o.account = std::move(fields.account);
  o.order_id = std::move(fields.id);
  o.order_chain_id = std::move(fields.chain);
  o.broker_key = std::move(fields.key);
  o.instrument = std::move(fields.instrument);
  o.side = std::move(fields.side);
  o.type = std::move(fields.type);
  o.status = std::move(fields.status);
  o.tif = fields.tif;
  o.time_in_force = std::move(fields.tif);
  o.quantity = fields.quantity;
  o.limit_price = fields.limit_price;
  o.filled_quantity = fields.filled;
  o.legs = std::move(fields.legs);
  return o;
}

}  // namespace quorvex::test

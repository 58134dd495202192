#pragma once

// Orders as a busy account holds them, for the benchmarks: the i-th is a limit order on AAPL with
// every member set; the legs are the caller's.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quorvex/records.hpp"

namespace quorvex::bench {

inline double sample_price(int i) { return 100.0 + i * 0.01; }

// A quarter-filled leg of 100 AAPL shares at the i-th price.
inline OrderLeg sample_stock_leg(int i, std::string position_effect) {
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.position_effect = std::move(position_effect);
  leg.price = sample_price(i);
  leg.leg_ratio = 1.0;
  leg.quantity = 100.0;
  leg.filled_quantity = 25.0;
  leg.remaining_quantity = 75.0;
  leg.average_price = sample_price(i) - 0.035;
  return leg;
}

inline Order sample_order(int i, std::vector<OrderLeg> legs) {
  const double price = sample_price(i);
  Order order;
  order.account = "default:dealtest-1042";
  order.order_id = std::to_string(812'000'000 + i);
  order.order_code = fmt::format("Q{}", 4'100'000 + i);
  order.version = 3;
  order.client_order_id = fmt::format("web-{:08x}", 0x5f3a0000 + i);
  order.action_code = "NEW";
  order.leg_count = static_cast<std::int64_t>(legs.size());
  order.type = "LIMIT";
  order.instrument = "AAPL";
  order.status = i % 3 == 0 ? "COMPLETED" : "WORKING";
  order.final_status = i % 3 == 0;
  order.side = i % 2 == 0 ? "BUY" : "SELL";
  order.tif = "GTC";
  order.legs = std::move(legs);
  order.issue_time = "2024-06-03T13:30:01Z";
  order.transaction_time = "2024-06-03T13:31:17Z";
  order.order_chain_id = std::to_string(900'000 + i);
  order.quantity = 100.0;
  order.limit_price = price;
  order.average_price = price - 0.035;
  order.filled_quantity = 25.0;
  order.remaining_quantity = 75.0;
  order.time_in_force = "GTC";
  return order;
}

// The i-th order with two legs: the stock and a call option on it.
inline Order sample_stock_and_option_order(int i) {
  OrderLeg option;
  option.instrument = "AAPL 240621C00190000";
  option.position_effect = "CLOSE";
  option.price = 2.45;
  option.leg_ratio = 1.0;
  option.quantity = 1.0;
  option.filled_quantity = 0.0;
  option.remaining_quantity = 1.0;
  return sample_order(i, {sample_stock_leg(i, "OPEN"), std::move(option)});
}

}  // namespace quorvex::bench

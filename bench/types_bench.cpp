/*
 * Measures how fast order_to_json serializes 10,000 identical-shape two-leg orders, once compact
 * and once indented. make_orders builds the whole set once per benchmark, outside the timed loop.
 * write_orders then serializes every order in each iteration and sums the output size. It reports
 * bytes per second and orders per second. The two registered benchmarks differ only in the indent
 * they pass through write_orders.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "types.hpp"

namespace quorvex {
namespace {

constexpr int k_order_count = 10'000;

std::vector<Order> make_orders() {
  std::vector<Order> orders;
  orders.reserve(k_order_count);
  for (int i = 0; i < k_order_count; ++i) {
    // The price steps by one cent per order, so each order carries different numbers: order 250
    // gets 100.0 + 2.5 = 102.5, and its average price is 102.465.
    const double price = 100.0 + i * 0.01;
    OrderLeg stock;
    stock.instrument = "AAPL";
    stock.position_effect = "OPEN";
    stock.price = price;
    stock.leg_ratio = 1.0;
    stock.quantity = 100.0;
    stock.filled_quantity = 25.0;
    stock.remaining_quantity = 75.0;
    stock.average_price = price - 0.035;
    OrderLeg option;
    option.instrument = "AAPL 240621C00190000";
    option.position_effect = "CLOSE";
    option.price = 2.45;
    option.leg_ratio = 1.0;
    option.quantity = 1.0;
    option.filled_quantity = 0.0;
    option.remaining_quantity = 1.0;

    Order order;
    order.account = "default:dealtest-1042";
    // Ids and chain ids are offset by the loop index, so every order's ids are distinct.
    order.order_id = std::to_string(812'000'000 + i);
    order.order_code = fmt::format("Q{}", 4'100'000 + i);
    order.version = 3;
    order.client_order_id = fmt::format("web-{:08x}", 0x5f3a0000 + i);
    order.action_code = "NEW";
    order.leg_count = 2;
    order.type = "LIMIT";
    order.instrument = "AAPL";
    order.status = "WORKING";
    order.final_status = false;
    order.side = "BUY";
    order.tif = "GTC";
    order.legs = std::vector<OrderLeg>{stock, option};
    order.issue_time = "2024-06-03T13:30:01Z";
    order.transaction_time = "2024-06-03T13:31:17Z";
    order.order_chain_id = std::to_string(900'000 + i);
    order.quantity = 100.0;
    order.limit_price = price;
    order.average_price = price - 0.035;
    order.filled_quantity = 25.0;
    order.remaining_quantity = 75.0;
    order.time_in_force = "GTC";
    orders.push_back(std::move(order));
  }
  return orders;
}

void write_orders(benchmark::State& state, int indent) {
  const std::vector<Order> orders = make_orders();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset each iteration, so after the loop it holds the size of one full pass; the byte total
    // below multiplies it by the iteration count.
    bytes = 0;
    for (const Order& order : orders) {
      std::string text = order_to_json(order, indent);
      bytes += text.size();
      // Keeps the serialized string observable, so the compiler cannot drop the order_to_json call
      // as unused work.
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // kIsRate divides the order total by elapsed time, giving orders per second across all
  // iterations.
  state.counters["orders_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * k_order_count, benchmark::Counter::kIsRate);
}

// 10,000 two-leg orders per iteration, as the history probe dumps them.
void BM_OrderToJsonCompact(benchmark::State& state) { write_orders(state, -1); }
// Identical to the compact benchmark except for the indent of 2, so the gap between the two is the
// cost of indentation.
void BM_OrderToJsonIndented(benchmark::State& state) { write_orders(state, 2); }

BENCHMARK(BM_OrderToJsonCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderToJsonIndented)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

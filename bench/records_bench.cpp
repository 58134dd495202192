/*
 * Times order_to_json over 10,000 stock-and-option sample orders, once compact (indent -1) and
 * once with an indent of 2, reporting bytes written and orders per second.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "quorvex/records.hpp"
#include "sample_orders.hpp"

namespace quorvex {
namespace {

constexpr int k_order_count = 10'000;

// Two legs each: the stock and an option.
std::vector<Order> make_orders() {
  std::vector<Order> orders;
  orders.reserve(k_order_count);
  for (int i = 0; i < k_order_count; ++i) {
    orders.push_back(bench::sample_stock_and_option_order(i));
  }
  return orders;
}

void write_orders(benchmark::State& state, int indent) {
  const std::vector<Order> orders = make_orders();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass so it holds one pass's size. For example, 4 MB per pass over 50
    // iterations reports 200 MB processed.
    bytes = 0;
    for (const Order& order : orders) {
      std::string text = order_to_json(order, indent);
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // kIsRate divides the order count by the elapsed time, giving orders per second.
  state.counters["orders_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * k_order_count, benchmark::Counter::kIsRate);
}

// 10,000 two-leg orders per iteration, as the history probe dumps them.
void BM_OrderToJsonCompact(benchmark::State& state) { write_orders(state, -1); }
void BM_OrderToJsonIndented(benchmark::State& state) { write_orders(state, 2); }

BENCHMARK(BM_OrderToJsonCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderToJsonIndented)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

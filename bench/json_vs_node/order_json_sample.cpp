// The orders of core_bench's order-writing benchmarks as order_to_json writes them, each followed
// by a newline: `order_json_sample COUNT INDENT` writes the first COUNT (default 1) with that
// indent (default -1, compact). stringify.js compares JSON.stringify's text of its own copies
// with these.

#include <cstdlib>

#include <fmt/format.h>

#include "quorvex/records.hpp"
#include "sample_orders.hpp"

int main(int argc, char** argv) {
  using namespace quorvex;
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  const int indent = argc > 2 ? std::atoi(argv[2]) : -1;
  for (int i = 0; i < count; ++i) {
    fmt::print("{}\n", order_to_json(bench::sample_stock_and_option_order(i), indent));
  }
  return 0;
}

// The live view over a long session: 1,000,000 stream events, each applied to the view's model
// and laid out as a screen (the view itself lays out at most once per refresh period, so this is
// the worst case). Peak memory after the first tenth and at the end shows whether it stays flat.

#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "quorvex/event.hpp"
#include "quorvex/records.hpp"
#include "sample_orders.hpp"
#include "watch_model.hpp"
#include "watch_view.hpp"

namespace quorvex::cli {
namespace {

constexpr int k_event_count = 1'000'000;
constexpr int k_orders = 20;
constexpr int k_positions = 12;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

AppState initial_state() {
  AppState state;
  Account account;
  account.id = "default:dealtest-1042";
  account.account_code = "dealtest-1042";
  account.paper_money = true;
  account.currency = "USD";
  state.current_account = account;
  state.accounts = {account};
  return state;
}

// A stream of the kinds a busy account sees: metrics most often, then order and position
// updates (a status, a fill or a quantity moving), idle notices and quotes.
BrokerEvent event_number(int i, std::vector<Order>& orders, std::vector<Position>& positions) {
  const std::string account = "default:dealtest-1042";
  switch (i % 10) {
    case 0:
    case 1:
    case 2:
    case 3: {
      AccountMetrics metrics;
      metrics.equity = 100'000 + i * 0.25;
      metrics.open_pl = (i % 7) - 3.5;
      metrics.available_funds = 50'000 + i * 0.5;
      return AccountMetricsEvent{account, metrics};
    }
    case 4:
    case 5: {
      Order& order = orders[static_cast<std::size_t>(i / 10) % orders.size()];
      order.status = (i / 10) % 3 == 0 ? "FILLED" : "WORKING";
      order.filled_quantity = (i / 10) % 5;
      return OrdersEvent{account, orders};
    }
    case 6:
    case 7: {
      Position& position = positions[static_cast<std::size_t>(i / 10) % positions.size()];
      position.quantity = 100 + (i % 50);
      return PositionsEvent{account, positions};
    }
    case 8:
      return StreamIdleEvent{};
    default: {
      PriceQuote quote;
      quote.symbol = "AAPL";
      quote.bid = 150 + (i % 100) * 0.01;
      return PriceUpdateEvent{quote};
    }
  }
}

void BM_WatchLongSession(benchmark::State& state) {
  std::vector<Order> orders;
  for (int i = 0; i < k_orders; ++i) {
    orders.push_back(bench::sample_order(i, {bench::sample_stock_leg(i, "OPENING")}));
  }
  std::vector<Position> positions;
  for (int i = 0; i < k_positions; ++i) {
    Position position;
    position.symbol = fmt::format("SYM{}", i);
    position.position_key = PositionKey{std::nullopt, fmt::format("P{}", i)};
    position.quantity = 100;
    position.cost = 15'000;
    position.cost_basis = 150;
    positions.push_back(std::move(position));
  }
  const TerminalSize size{50, 160};
  double rss_after_tenth = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    WatchModel model(initial_state(), "DXtrade");
    for (int i = 0; i < k_event_count; ++i) {
      model.apply(event_number(i, orders, positions), "09:30:00");
      const Screen screen = lay_out(model, size);
      lines += screen.lines.size();
      if (i == k_event_count / 10) {
        rss_after_tenth = peak_rss_mib();
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * k_event_count);
  state.counters["ns_per_event"] =
      benchmark::Counter(static_cast<double>(state.iterations() * k_event_count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_after_100k_MiB"] = rss_after_tenth;
  state.counters["peak_rss_end_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_WatchLongSession)->Iterations(1)->Unit(benchmark::kSecond);

// The same events folded into the model alone, without a screen.
void BM_WatchModelOnly(benchmark::State& state) {
  std::vector<Order> orders;
  for (int i = 0; i < k_orders; ++i) {
    orders.push_back(bench::sample_order(i, {bench::sample_stock_leg(i, "OPENING")}));
  }
  std::vector<Position> positions(k_positions);
  for (int i = 0; i < k_positions; ++i) {
    positions[static_cast<std::size_t>(i)].symbol = fmt::format("SYM{}", i);
    positions[static_cast<std::size_t>(i)].position_key =
        PositionKey{std::nullopt, fmt::format("P{}", i)};
  }
  for (auto _ : state) {
    WatchModel model(initial_state(), "DXtrade");
    for (int i = 0; i < k_event_count; ++i) {
      model.apply(event_number(i, orders, positions), "09:30:00");
    }
    benchmark::DoNotOptimize(model.log().size());
  }
  state.counters["ns_per_event"] =
      benchmark::Counter(static_cast<double>(state.iterations() * k_event_count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WatchModelOnly)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvex::cli

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvex/state.hpp"

namespace quorvex {
namespace {

constexpr int k_items = 10'000;

Instrument make_instrument(int id, int symbol) {
  Instrument instrument;
  instrument.id = std::to_string(id);
  instrument.symbol = fmt::format("SYM{}", symbol);
  instrument.description = "Benchmark instrument";
  instrument.currency = "USD";
  return instrument;
}

AppState state_on_account(const std::string& id) {
  AppState state;
  Account account;
  account.id = id;
  state.apply(AccountsEvent{{account}, account});
  return state;
}

// A state holding `k_items` instruments SYM0.. with ids 0..
AppState state_with_instruments() {
  AppState state = state_on_account("A");
  InstrumentsEvent event;
  for (int i = 0; i < k_items; ++i) {
    event.instruments.push_back(make_instrument(i, i));
  }
  state.apply(std::move(event));
  return state;
}

// Applies `incoming` to a fresh copy of `base` in each iteration; the copies are made and freed
// outside the measurement.
void apply_to_copies(benchmark::State& bench, const AppState& base, BrokerEvent incoming) {
  std::optional<AppState> state;
  BrokerEvent event;
  for (auto _ : bench) {
    bench.PauseTiming();
    state = base;
    event = incoming;
    bench.ResumeTiming();
    state->apply(std::move(event));
    benchmark::DoNotOptimize(&*state);
  }
}

// Half of the instruments replace held ones in place, half are new.
void BM_ApplyInstrumentsIntoFullState(benchmark::State& bench) {
  const AppState base = state_with_instruments();
  InstrumentsEvent incoming;
  for (int i = 0; i < k_items; ++i) {
    incoming.instruments.push_back(make_instrument(k_items + i, k_items / 2 + i));
  }
  apply_to_copies(bench, base, std::move(incoming));
  bench.SetItemsProcessed(bench.iterations() * k_items);
}
BENCHMARK(BM_ApplyInstrumentsIntoFullState)->Unit(benchmark::kMillisecond);

// Every position lacks its symbol and names an instrument id held in the state.
void BM_ApplyPositionsWithSymbolFillIn(benchmark::State& bench) {
  const AppState base = state_with_instruments();
  PositionsEvent incoming{"A", {}};
  for (int i = 0; i < k_items; ++i) {
    Position position;
    position.quantity = 100.0;
    position.position_key = PositionKey{std::to_string(k_items - 1 - i), "code"};
    incoming.positions.push_back(std::move(position));
  }
  apply_to_copies(bench, base, std::move(incoming));
  bench.SetItemsProcessed(bench.iterations() * k_items);
}
BENCHMARK(BM_ApplyPositionsWithSymbolFillIn)->Unit(benchmark::kMillisecond);

// One event per request, each with a new id: every one is looked up and appended.
void BM_ApplyShortLocateUpdates(benchmark::State& bench) {
  std::vector<BrokerEvent> incoming;
  for (int i = 0; i < k_items; ++i) {
    ShortLocateRequest request;
    request.id = fmt::format("locate-{}", i);
    request.symbol = "GME";
    request.quantity = 100;
    incoming.push_back(ShortLocateUpdateEvent{std::move(request)});
  }
  std::optional<AppState> state;
  std::vector<BrokerEvent> events;
  for (auto _ : bench) {
    bench.PauseTiming();
    state.emplace();
    events = incoming;
    bench.ResumeTiming();
    for (BrokerEvent& event : events) {
      state->apply(std::move(event));
    }
    benchmark::DoNotOptimize(state->short_locate_requests.data());
  }
  bench.SetItemsProcessed(bench.iterations() * k_items);
}
BENCHMARK(BM_ApplyShortLocateUpdates)->Unit(benchmark::kMillisecond);

// The current account's working orders, replaced 10,000 times by lists of 10.
void BM_ApplyOrdersEvents(benchmark::State& bench) {
  constexpr int k_orders_per_event = 10;
  std::vector<BrokerEvent> incoming;
  for (int i = 0; i < k_items; ++i) {
    OrdersEvent event{"A", {}};
    for (int k = 0; k < k_orders_per_event; ++k) {
      Order order;
      order.account = "A";
      order.order_id = std::to_string(i * k_orders_per_event + k);
      order.instrument = "AAPL";
      order.side = "BUY";
      order.quantity = 100.0;
      order.limit_price = 150.25;
      event.orders.push_back(std::move(order));
    }
    incoming.push_back(std::move(event));
  }
  std::optional<AppState> state;
  std::vector<BrokerEvent> events;
  for (auto _ : bench) {
    bench.PauseTiming();
    state = state_on_account("A");
    events = incoming;
    bench.ResumeTiming();
    for (BrokerEvent& event : events) {
      state->apply(std::move(event));
    }
    benchmark::DoNotOptimize(state->orders.data());
  }
  bench.SetItemsProcessed(bench.iterations() * k_items);
}
BENCHMARK(BM_ApplyOrdersEvents)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

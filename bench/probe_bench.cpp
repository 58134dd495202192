// Speed and peak memory of the trade-history probe's dump of a large ORDERS answer.

#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fakes/stub_broker_handle.hpp"
#include "probe.hpp"
#include "quorvex/broker.hpp"
#include "quorvex/event.hpp"
#include "quorvex/records.hpp"
#include "sample_orders.hpp"

namespace quorvex::cli {
namespace {

// Orders in each benchmark's answer; the items-processed figures multiply the iteration count by
// this number.
constexpr int k_order_count = 100'000;

// One leg each; every tenth order is a pair trade with a second leg.
std::vector<Order> make_orders() {
  std::vector<Order> orders;
  orders.reserve(k_order_count);
  for (int i = 0; i < k_order_count; ++i) {
    std::vector<OrderLeg> legs{bench::sample_stock_leg(i, "OPENING")};
    // Orders 0, 10, 20 and so on get a second leg, so 10,000 of the 100,000 orders have two legs.
    // The hedge copies the first leg's quantities and changes only instrument, effect and price.
    if (i % 10 == 0) {
      OrderLeg hedge = legs.front();
      hedge.instrument = "MSFT";
      hedge.position_effect = "CLOSING";
      hedge.price = 420.15;
      legs.push_back(std::move(hedge));
    }
    orders.push_back(bench::sample_order(i, std::move(legs)));
  }
  return orders;
}

// Discards everything and counts the bytes, so the benchmark measures formatting, not I/O.
class CountingNullBuffer : public std::streambuf {
 public:
  // Summed over every write in every iteration and never reset, so it is the total that
  // SetBytesProcessed turns into a rate.
  std::int64_t bytes = 0;

 protected:
  // The buffer never gets a put area, so every single character written through the stream lands
  // here. not_eof makes an EOF argument still count as success rather than a failed write.
  int_type overflow(int_type c) override {
    ++bytes;
    return traits_type::not_eof(c);
  }
  // Bulk writes are counted without copying the characters anywhere.
  std::streamsize xsputn(const char* /*s*/, std::streamsize n) override {
    bytes += n;
    return n;
  }
};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_WriteOrdersEvent(benchmark::State& state) {
  const OrdersEvent event{"default:dealtest-1042", make_orders()};
  // Taken after the orders exist but before any writing, so comparing it with the later peak shows
  // what formatting added.
  const double rss_with_orders = peak_rss_mib();
  CountingNullBuffer buffer;
  std::ostream out(&buffer);
  for (auto _ : state) {
    write_orders_event(event, out);
  }
  state.SetItemsProcessed(state.iterations() * k_order_count);
  state.SetBytesProcessed(buffer.bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_orders_only_MiB"] = rss_with_orders;
}
BENCHMARK(BM_WriteOrdersEvent)->Unit(benchmark::kMillisecond);

// The whole probe: the answer arrives after the request and the stream then closes.
class OneAnswerHandle : public fakes::StubBrokerHandle {
 public:
  OneAnswerHandle(EventSender sender, OrdersEvent answer)
      : m_sender(std::move(sender)), m_answer(std::move(answer)) {}

  // The answer is moved out, so a handle serves one request. Dropping the sender afterwards ends
  // the event stream.
  Result<void> request_order_history(std::int64_t /*from_ms*/, std::int64_t /*to_ms*/) override {
    (void)m_sender->send(std::move(m_answer));
    m_sender.reset();
    return {};
  }

 private:
  std::optional<EventSender> m_sender;
  OrdersEvent m_answer;
};

class ReadyStreamer : public BrokerStreamer {
 public:
  explicit ReadyStreamer(EventReceiver events) : m_events(std::move(events)) {}
  // Hands over the receiver already filled by the handle, with a default StreamThread, so no
  // thread of its own feeds events.
  Result<StreamStart> start() && override {
    return StreamStart{std::move(m_events), StreamThread()};
  }

 private:
  EventReceiver m_events;
};

void BM_RunProbeHistory(benchmark::State& state) {
  const std::vector<Order> orders = make_orders();
  CountingNullBuffer out_buffer;
  CountingNullBuffer err_buffer;
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  ProbeOptions options;
  options.local_zone = "America/New_York";
  for (auto _ : state) {
    // Building the queue, the session and the 100,000-order copy is kept out of the timing, so
    // only run_probe_history is measured.
    state.PauseTiming();
    EventQueue queue = make_event_queue();
    BrokerSession session;
    session.handle = std::make_shared<OneAnswerHandle>(
        std::move(queue.sender), OrdersEvent{"default:dealtest-1042", orders});
    session.streamer = std::make_unique<ReadyStreamer>(std::move(queue.receiver));
    state.ResumeTiming();
    benchmark::DoNotOptimize(run_probe_history(session, out, err, options));
  }
  state.SetItemsProcessed(state.iterations() * k_order_count);
  // Only standard output is counted; whatever goes to err is discarded unmeasured.
  state.SetBytesProcessed(out_buffer.bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_RunProbeHistory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex::cli

#include "probe.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <fmt/ostream.h>

#include "quorvex/error.hpp"
#include "quorvex/event.hpp"
#include "quorvex/text.hpp"
#include "reports.hpp"

namespace quorvex::cli {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;

constexpr std::string_view k_utc_zone = "Etc/UTC";
constexpr std::string_view k_zoneinfo_dir = "/usr/share/zoneinfo/";

// ".5" shows as ".500", 123456 µs as ".123456": the fewest of 3, 6 or 9 digits that are exact.
std::string fraction_text(std::int64_t nanos) {
  if (nanos == 0) {
    return {};
  }
  if (nanos % 1'000'000 == 0) {
    return fmt::format(".{:03}", nanos / 1'000'000);
  }
  if (nanos % 1'000 == 0) {
    return fmt::format(".{:06}", nanos / 1'000);
  }
  return fmt::format(".{:09}", nanos);
}

// "+HH:MM"; the seconds of historical offsets are dropped.
std::string offset_text(seconds offset) {
  const std::int64_t total = offset.count();
  const std::int64_t magnitude = total < 0 ? -total : total;
  return fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 3600,
                     (magnitude % 3600) / 60);
}

// Events that were queued before the request cannot be its answer: count ORDERS, keep nothing.
void drain_before_request(EventReceiver& events, std::ostream& err) {
  for (;;) {
    std::expected<BrokerEvent, RecvError> event = events.try_recv();
    if (!event) {
      return;
    }
    if (const auto* orders = std::get_if<OrdersEvent>(&*event)) {
      fmt::print(err, "[pre-POST ws] got {} orders\n", orders->orders.size());
    }
  }
}

struct Heard {
  std::size_t orders = 0;
  bool closed = false;  // the stream closed before the deadline
};

// Dumps ORDERS events until the deadline passes or the stream closes.
Heard listen(EventReceiver& events, milliseconds window, std::ostream& out, std::ostream& err,
             std::string_view closed_line) {
  const steady_clock::time_point deadline = steady_clock::now() + window;
  Heard heard;
  while (steady_clock::now() < deadline) {
    std::expected<BrokerEvent, RecvError> event = events.recv_until(deadline);
    if (!event) {
      if (event.error() == RecvError::Closed) {
        fmt::print(err, "{}\n", closed_line);
        heard.closed = true;
      }
      break;
    }
    switch (event_kind(*event)) {
      case EventKind::STREAM_IDLE:
        break;
      case EventKind::ORDERS: {
        const auto& orders = std::get<OrdersEvent>(*event);
        write_orders_event(orders, out);
        // Someone watching the probe sees each answer as it comes, also through a pipe.
        out.flush();
        heard.orders += orders.orders.size();
        break;
      }
      default:
        fmt::print(err, "[ws] other event: Discriminant({})\n", event->index());
        break;
    }
  }
  return heard;
}

}  // namespace

std::expected<TimeWindow, std::string> compute_time_window(system_clock::time_point now,
                                                           std::string_view local_zone,
                                                           std::string_view market_zone) {
  try {
    const date::time_zone* local = date::locate_zone(local_zone);
    const date::time_zone* market = date::locate_zone(market_zone);

    const date::sys_info local_info = local->get_info(std::chrono::floor<seconds>(now));
    const date::local_time<system_clock::duration> local_now{now.time_since_epoch() +
                                                             local_info.offset};
    const date::local_seconds local_seconds = std::chrono::floor<seconds>(local_now);
    const date::local_days today = std::chrono::floor<date::days>(local_now);
    // Throws when midnight is skipped or repeated there.
    const date::zoned_time<seconds> midnight(market, date::local_seconds{today});

    TimeWindow window;
    window.from_ms =
        duration_cast<milliseconds>(midnight.get_sys_time().time_since_epoch()).count();
    // Truncated, not floored: the request's bound is the whole milliseconds of now.
    window.to_ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    window.midnight_text = date::format("%F %T %Z", midnight);
    window.now_text = date::format("%F %T", local_seconds) +
                      fraction_text(duration_cast<nanoseconds>(local_now - local_seconds).count()) +
                      " " + offset_text(local_info.offset);
    return window;
  } catch (const date::nonexistent_local_time&) {
    return std::unexpected(std::string("failed to compute midnight ET"));
  } catch (const date::ambiguous_local_time&) {
    return std::unexpected(std::string("failed to compute midnight ET"));
  } catch (const std::exception& e) {
    // An unknown zone, or a database that cannot be read.
    return std::unexpected(fmt::format("failed to compute midnight ET: {}", e.what()));
  }
}

std::string local_zone_name(const char* tz) {
  try {
    if (tz == nullptr) {
      return date::current_zone()->name();
    }
    std::string_view name(tz);
    if (name.starts_with(':')) {
      name.remove_prefix(1);
    }
    if (name.starts_with(k_zoneinfo_dir)) {
      name.remove_prefix(k_zoneinfo_dir.size());
    }
    if (!name.empty()) {
      return date::locate_zone(name)->name();
    }
  } catch (const std::exception&) {
    // Like the C library, read local time as UTC when the zone cannot be found.
  }
  return std::string(k_utc_zone);
}

void write_orders_event(const OrdersEvent& event, std::ostream& out) {
  fmt::print(out, "=== ORDERS event: account={} count={} ===\n", printable(event.account_id),
             event.orders.size());
  for (const Order& order : event.orders) {
    out << order_to_json(order, 2) << '\n';
  }
}

int run_probe_history(BrokerSession& session, std::ostream& out, std::ostream& err,
                      const ProbeOptions& options) {
  const std::vector<Order>& handshake = session.state.orders;
  fmt::print(err, "Orders from WS handshake: {}\n", handshake.size());
  for (const Order& order : handshake) {
    fmt::print(err, "  [handshake] {} {} chain={}\n", shown_or_missing(order.instrument),
               shown_or_missing(order.status), shown_or_missing(order.order_chain_id));
  }

  Result<StreamStart> started = std::move(*session.streamer).start();
  session.streamer.reset();
  if (!started) {
    fmt::print(err, "Failed to start WS stream: {}\n", printable(started.error().display()));
    return k_exit_failure;
  }
  // The thread goes first: it is stopped and joined before its queue closes.
  EventReceiver events = std::move(started->events);
  StreamThread stream_thread = std::move(started->thread);

  drain_before_request(events, err);

  const std::string local_zone =
      options.local_zone ? *options.local_zone : local_zone_name(std::getenv("TZ"));
  std::expected<TimeWindow, std::string> window = compute_time_window(options.now(), local_zone);
  if (!window) {
    fmt::print(err, "{}\n", window.error());
    return k_exit_failure;
  }
  fmt::print(err, "POST /api/orders/historyToOrders from={} to={} ({} -> {})\n", window->from_ms,
             window->to_ms, window->midnight_text, window->now_text);

  Result<void> sent = session.handle->request_order_history(window->from_ms, window->to_ms);
  if (!sent) {
    fmt::print(err, "POST failed: {}\n", printable(sent.error().display()));
    return k_exit_failure;
  }
  fmt::print(err, "POST sent, listening for WS response...\n");

  // A stream that ends with the connection leaves what the probe heard incomplete; a broker may
  // also end it once it has answered.
  const StreamEnd stream_end = session.handle->stream_end();
  const Heard heard = listen(events, options.listen_window, out, err, stream_end.line);
  if (heard.orders > 0) {
    fmt::print(out, "Total orders received: {}\n", heard.orders);
  } else {
    fmt::print(out, "No ORDERS events received within 10s after POST.\n");
  }
  out.flush();
  return stream_end.connection_lost && heard.closed ? k_exit_failure : k_exit_ok;
}

}  // namespace quorvex::cli

#pragma once

// The trade-history probe: shows the orders the login delivered, starts the push stream, asks the
// broker for today's order history and dumps every ORDERS event that answers within the listen
// window. Dumps and the summary go to `out`; progress and error lines go to `err`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "quorvex/broker.hpp"
#include "quorvex/records.hpp"

namespace quorvex::cli {

// The history request's bounds and how the progress line shows them.
struct TimeWindow {
  std::int64_t from_ms = 0;   // midnight of the local date, New York time
  std::int64_t to_ms = 0;     // now, milliseconds truncated
  std::string midnight_text;  // "YYYY-MM-DD HH:MM:SS EST" or "... EDT"
  std::string now_text;       // local "YYYY-MM-DD HH:MM:SS[.fff|.ffffff|.fffffffff] +HH:MM"
};

// The window from midnight (New York wall-clock time) of the date that `now` has in the zone
// named `local_zone`, up to `now`. When the local date is already ahead of New York, from lies
// after to. Zones are names of the system's time-zone database; `market_zone` stands in for New
// York. Fails with a message when that midnight does not name exactly one instant or the
// database does not know a zone.
std::expected<TimeWindow, std::string> compute_time_window(
    std::chrono::system_clock::time_point now, std::string_view local_zone,
    std::string_view market_zone = "America/New_York");

// The name of the zone that the C library would use for local time: TZ when set (a leading ':'
// is ignored), otherwise the system's zone; "Etc/UTC" when TZ is empty or names no zone of the
// database, or when the system's zone cannot be found. `tz` is the value of TZ, nullptr when
// unset.
std::string local_zone_name(const char* tz);

// "=== ORDERS event: account=... count=N ===", then each order as two-space indented JSON.
void write_orders_event(const OrdersEvent& event, std::ostream& out);

struct ProbeOptions {
  // How long to listen after the history request, on the monotonic clock.
  std::chrono::milliseconds listen_window = std::chrono::seconds(10);
  // The current time for the request's window.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // The zone of today's date; absent: the zone TZ or the system configures.
  std::optional<std::string> local_zone;
};

// Runs the probe on a connected session, starting its streamer. Returns the exit status: 0 when
// the listen window ran out or the DXtrade stream closed, 1 when the stream could not start, the
// window could not be computed, the history request failed or the Interactive Brokers stream
// ended (TWS went away).
int run_probe_history(BrokerSession& session, std::ostream& out, std::ostream& err,
                      const ProbeOptions& options = {});

}  // namespace quorvex::cli

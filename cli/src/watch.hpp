#pragma once

// `watch`: the account followed live in a full-screen view until the user quits.

#include <chrono>
#include <cstddef>
#include <string>

#include "quorvex/broker.hpp"
#include "quorvex/config.hpp"
#include "quorvex/event.hpp"
#include "run_diagnostics.hpp"
#include "watch_model.hpp"

namespace quorvex::cli {

// Events applied in one turn of the loop at most: a sustained burst must still leave every turn
// to the keys, the stop signal and the redraw.
inline constexpr std::size_t k_events_per_turn = 256;

struct EventTurn {
  std::size_t applied = 0;
  bool ended = false;  // the stream closed, and every event it sent has been applied
};

// One turn's events: waits up to `wait` for the first, then takes what is queued, at most `limit`
// in all, and applies each to the model at `time`.
EventTurn apply_events(EventReceiver& events, WatchModel& model, std::chrono::milliseconds wait,
                       std::size_t limit, const std::string& time);

// Starts the session's stream and shows the view. 0 when the user quits, 1 when the stream had
// ended or could not start. Standard output and input must be a terminal. While the screen is
// open, the run's lines (`diagnostics`) go to the configured debug log, or are held and written
// to standard error once the screen is closed.
int run_watch(BrokerSession& session, const Config& config, RunDiagnostics& diagnostics);

}  // namespace quorvex::cli

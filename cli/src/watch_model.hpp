#pragma once

// What the `watch` view shows, without a terminal: the account state that the stream's events keep
// current, a log of what each event changed, whether the stream still runs, which pane has the
// focus and how far each pane is scrolled. Owned by the thread that applies the events.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "quorvex/event.hpp"
#include "quorvex/records.hpp"
#include "quorvex/state.hpp"

namespace quorvex::cli {

enum class Pane { Positions, Orders };

struct LogLine {
  std::string time;  // local time of day, "HH:MM:SS"
  std::string text;
};

class WatchModel {
 public:
  // The log keeps the latest lines only, so that a long session uses the same memory throughout.
  static constexpr std::size_t k_log_capacity = 200;

  WatchModel(AppState state, std::string broker);

  // Folds the event into the state and logs what it changed, if anything a trader follows.
  void apply(BrokerEvent event, const std::string& time);
  // The stream has ended: said once in the log; the state stays as it was.
  void end_stream(const std::string& time);
  // A line of the view's own in the log.
  void note(const std::string& time, std::string text);

  // Tab: the other pane gets the focus.
  void switch_focus();
  // Scrolls the focused pane by `rows` (negative: up), within 0 and `last_top`: the top row that
  // still fills the pane.
  void scroll(long rows, std::size_t last_top);
  // Home / End of the focused pane.
  void scroll_to_top();
  void scroll_to_end(std::size_t last_top);

  const AppState& state() const { return m_state; }
  const std::string& broker() const { return m_broker; }
  bool stream_ended() const { return m_stream_ended; }
  // When the last event arrived; empty before the first.
  const std::string& last_event_time() const { return m_last_event_time; }
  const std::deque<LogLine>& log() const { return m_log; }
  Pane focus() const { return m_focus; }
  std::size_t top_row(Pane pane) const;

 private:
  void log_line(const std::string& time, std::string text);
  // Replaces the last line when it is of the same kind ("METRICS ..."), so that frequent updates
  // of one kind do not push everything else out of the log.
  void log_or_replace(const std::string& time, std::string text, const std::string& kind);

  AppState m_state;
  std::string m_broker;
  bool m_stream_ended = false;
  std::string m_last_event_time;
  std::deque<LogLine> m_log;
  std::optional<std::string> m_last_kind;  // of the last log line, when it may be replaced
  Pane m_focus = Pane::Positions;
  std::size_t m_positions_top = 0;
  std::size_t m_orders_top = 0;
};

// The log lines for a new order list replacing `before`: one per order that is new, gone, or has
// a new status or filled quantity ("ORDERS MSFT WORKING → FILLED"), at most `limit` and then a
// summary; "ORDERS n orders" when the list changed otherwise; none when it did not change.
std::vector<std::string> describe_orders(const std::vector<Order>& before,
                                         const std::vector<Order>& after, std::size_t limit = 3);

// The same for positions, by quantity ("POSITIONS AAPL 100 → 150").
std::vector<std::string> describe_positions(const std::vector<Position>& before,
                                            const std::vector<Position>& after,
                                            std::size_t limit = 3);

}  // namespace quorvex::cli

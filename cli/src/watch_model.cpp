/*
 * Keeps the account state for the `watch` view and a bounded log of what each stream event
 * changed. `apply` copies the affected list before folding the event into `AppState`, then
 * `describe_orders` or `describe_positions` compares the copy with the new list by key and turns
 * the differences into log lines. `log_line` and `log_or_replace` share `m_last_kind`, so that a
 * run of idle or metrics updates keeps one line at the end of the log instead of piling up. The
 * scroll methods move the focused pane's top row and clamp it to the `last_top` the caller passes
 * from the latest layout.
 */
#include "watch_model.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "quorvex/text.hpp"
#include "reports.hpp"

namespace quorvex::cli {

namespace {

// The event log names only what it has: an absent value is left out of its line, never shown
// as a placeholder.

std::optional<std::string> number_text(const std::optional<double>& number) {
  if (!number) {
    return std::nullopt;
  }
  // Shortest form of the number, with no fixed precision; the METRICS line uses two decimals
  // instead.
  return fmt::format("{}", *number);
}

std::optional<std::string> text_of(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return printable(*text);
}

// The present ones of `words`, separated by spaces.
std::string words_of(std::initializer_list<std::optional<std::string>> words) {
  // Absent words leave no double space: {"AAPL", nullopt, "100"} gives "AAPL 100".
  std::string line;
  for (const std::optional<std::string>& word : words) {
    if (word) {
      if (!line.empty()) {
        line += ' ';
      }
      line += *word;
    }
  }
  return line;
}

// "old → new", or only the value that is known: "new" when it was unknown before, "old → unknown"
// when it is no longer known.
std::string change_text(const std::optional<std::string>& old,
                        const std::optional<std::string>& now) {
  // Both known: "WORKING → FILLED"; only the new one: "FILLED"; only the old one: "WORKING →
  // unknown"; neither: "unknown".
  if (old && now) {
    return fmt::format("{} → {}", *old, *now);
  }
  if (now) {
    return *now;
  }
  return old ? fmt::format("{} → unknown", *old) : std::string("unknown");
}

const OrderLeg* first_leg(const Order& order) {
  return order.legs && !order.legs->empty() ? &order.legs->front() : nullptr;
}

// An order with no quantity of its own takes the first leg's, else none.
std::optional<double> order_quantity(const Order& order) {
  if (order.quantity) {
    return order.quantity;
  }
  const OrderLeg* leg = first_leg(order);
  return leg ? leg->quantity : std::nullopt;
}

// How the log names an order: its instrument, else its id.
std::string order_label(const Order& order) {
  if (order.instrument) {
    return printable(*order.instrument);
  }
  // An empty identity is taken as no identity, so the order is named "an order".
  if (const std::string key = order_identity(order); !key.empty()) {
    return fmt::format("order {}", printable(key));
  }
  return "an order";
}

// How the log names a position: its symbol, else its code or uid.
std::string position_name(const Position& position) {
  if (position.symbol) {
    return printable(*position.symbol);
  }
  if (position.position_key && position.position_key->position_code) {
    return printable(*position.position_key->position_code);
  }
  return position.uid ? printable(*position.uid) : std::string("a position");
}

// The map key uses the raw code or uid, not the printable form, so two positions whose texts
// differ only in characters `printable` would change are still told apart.
std::string position_key(const Position& position) {
  if (position.position_key && position.position_key->position_code) {
    return *position.position_key->position_code;
  }
  if (position.uid) {
    return *position.uid;
  }
  return position_label(position);
}

// How the log names a list: "ORDERS", "order", "orders".
struct ListNames {
  std::string_view kind;
  std::string_view one;
  std::string_view many;
};

// The changes of one list against the one it replaces, matched by key: `added`, `changed` (which
// may give no line) and `removed` make the lines.
template <typename T, typename Key, typename Added, typename Changed, typename Removed>
std::vector<std::string> describe_changes(const std::vector<T>& before, const std::vector<T>& after,
                                          const ListNames& names, std::size_t limit, Key key,
                                          Added added, Changed changed, Removed removed) {
  // An equal list gives no line at all, not even the count summary below.
  if (before == after) {
    return {};
  }
  // Only items with a non-empty key are indexed; with duplicate keys `emplace` keeps the first.
  std::unordered_map<std::string, const T*> earlier;
  for (const T& item : before) {
    if (std::string k = key(item); !k.empty()) {
      earlier.emplace(std::move(k), &item);
    }
  }
  std::vector<std::string> changes;
  for (const T& item : after) {
    const std::string k = key(item);
    // An item without a key can never be matched, so it is always reported as added.
    const auto found = k.empty() ? earlier.end() : earlier.find(k);
    if (found == earlier.end()) {
      changes.push_back(added(item));
      continue;
    }
    if (std::optional<std::string> line = changed(*found->second, item)) {
      changes.push_back(std::move(*line));
    }
    // Each matched entry leaves the map, so a second item in `after` with the same key counts as
    // added, and the entries left after this loop are the removed ones.
    earlier.erase(found);
  }
  // Walking `before` rather than the map lists removals in the old list's order.
  for (const T& item : before) {
    const std::string k = key(item);
    if (!k.empty() && earlier.contains(k)) {
      changes.push_back(removed(item));
    }
  }

  std::vector<std::string> lines;
  // Five changes with a limit of 3 give three lines and then "ORDERS … 2 more changes".
  for (std::size_t i = 0; i < changes.size() && i < limit; ++i) {
    lines.push_back(fmt::format("{} {}", names.kind, changes[i]));
  }
  if (changes.size() > limit) {
    lines.push_back(fmt::format("{} … {} more changes", names.kind, changes.size() - limit));
  }
  // The list differed, yet `changed` gave no line (say, only a price moved): the count stands in,
  // e.g. "ORDERS 1 order".
  if (lines.empty()) {
    lines.push_back(fmt::format("{} {} {}", names.kind, after.size(),
                                after.size() == 1 ? names.one : names.many));
  }
  return lines;
}

std::string metrics_text(const AccountMetrics& metrics) {
  std::string text = "METRICS";
  // A value that is absent is left out of the line rather than shown as a placeholder.
  const auto add = [&](std::string_view label, const std::optional<double>& value) {
    if (value) {
      text += fmt::format(" {} {:.2f}", label, *value);
    }
  };
  add("equity", metrics.equity);
  add("open P&L", metrics.open_pl);
  add("available", metrics.available_funds);
  return text;
}

}  // namespace

std::vector<std::string> describe_orders(const std::vector<Order>& before,
                                         const std::vector<Order>& after, std::size_t limit) {
  return describe_changes(
      before, after, ListNames{"ORDERS", "order", "orders"}, limit, order_identity,
      [](const Order& order) {
        return words_of({order_label(order), text_of(order.side),
                         number_text(order_quantity(order)), text_of(order.type), "new",
                         text_of(order.status)});
      },
      [](const Order& old, const Order& now) -> std::optional<std::string> {
        // Status is checked first, so an event that changes both status and fill logs only the
        // status.
        if (old.status != now.status) {
          return fmt::format("{} {}", order_label(now),
                             change_text(text_of(old.status), text_of(now.status)));
        }
        if (old.filled_quantity != now.filled_quantity) {
          return fmt::format(
              "{} filled {}", order_label(now),
              change_text(number_text(old.filled_quantity), number_text(now.filled_quantity)));
        }
        return std::nullopt;
      },
      [](const Order& order) {
        return words_of({order_label(order), text_of(order.status), "removed"});
      });
}

std::vector<std::string> describe_positions(const std::vector<Position>& before,
                                            const std::vector<Position>& after, std::size_t limit) {
  return describe_changes(
      before, after, ListNames{"POSITIONS", "position", "positions"}, limit, position_key,
      [](const Position& position) {
        return words_of({position_name(position), "new", number_text(position.quantity)});
      },
      [](const Position& old, const Position& now) -> std::optional<std::string> {
        if (old.quantity != now.quantity) {
          return fmt::format("{} {}", position_name(now),
                             change_text(number_text(old.quantity), number_text(now.quantity)));
        }
        return std::nullopt;
      },
      [](const Position& position) {
        const std::optional<std::string> quantity = number_text(position.quantity);
        // "AAPL 100 → closed", or "AAPL closed" when the quantity was unknown.
        return quantity ? fmt::format("{} {} → closed", position_name(position), *quantity)
                        : fmt::format("{} closed", position_name(position));
      });
}

WatchModel::WatchModel(AppState state, std::string broker)
    : m_state(std::move(state)), m_broker(std::move(broker)) {}

void WatchModel::apply(BrokerEvent event, const std::string& time) {
  // Idle events replace the previous idle line and leave `m_last_event_time` alone, so the header
  // still shows the last account event.
  if (std::holds_alternative<StreamIdleEvent>(event)) {
    log_or_replace(time, "stream idle", "idle");
    return;  // not an event of the account
  }
  m_last_event_time = time;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, OrdersEvent>) {
          // The copy must be taken before `apply` moves the event into the state, which replaces
          // the list.
          const std::vector<Order> before = m_state.orders;
          m_state.apply(std::move(e));
          for (std::string& line : describe_orders(before, m_state.orders)) {
            log_line(time, std::move(line));
          }
        } else if constexpr (std::is_same_v<T, PositionsEvent>) {
          const std::vector<Position> before = m_state.positions;
          m_state.apply(std::move(e));
          for (std::string& line : describe_positions(before, m_state.positions)) {
            log_line(time, std::move(line));
          }
        } else if constexpr (std::is_same_v<T, AccountMetricsEvent>) {
          const std::optional<AccountMetrics> before = m_state.metrics;
          m_state.apply(std::move(e));
          // A line is logged only when metrics are present and differ; it replaces the last line
          // when that line is also METRICS.
          if (m_state.metrics && m_state.metrics != before) {
            log_or_replace(time, metrics_text(*m_state.metrics), "METRICS");
          }
        } else if constexpr (std::is_same_v<T, AccountsEvent>) {
          const std::size_t count = e.accounts.size();
          // Compared before `apply`, which moves `e.accounts` away; `count` is read first for the
          // same reason.
          const bool changed = e.accounts != m_state.accounts;
          m_state.apply(std::move(e));
          if (changed) {
            log_line(time,
                     fmt::format("ACCOUNTS {} {}", count, count == 1 ? "account" : "accounts"));
          }
        } else if constexpr (std::is_same_v<T, AccountSwitchedEvent>) {
          // Built before the move, since `e` is not readable after `apply`.
          std::string line = fmt::format("ACCOUNT switched to {}", printable(e.account_id));
          m_state.apply(std::move(e));
          log_line(time, std::move(line));
        } else if constexpr (std::is_same_v<T, ShortLocateUpdateEvent>) {
          std::string line = fmt::format("SHORT LOCATE {} {}", printable(e.request.symbol),
                                         status_name(e.request.status));
          m_state.apply(std::move(e));
          log_line(time, std::move(line));
        } else {
          // Instruments, quotes, routes and settings: nothing the view shows changes.
          m_state.apply(std::move(e));
        }
      },
      event);
}

void WatchModel::end_stream(const std::string& time) {
  // Repeated calls log nothing, so the line appears once.
  if (m_stream_ended) {
    return;
  }
  m_stream_ended = true;
  log_line(time, "stream ended");
}

void WatchModel::note(const std::string& time, std::string text) {
  log_line(time, std::move(text));
}

void WatchModel::switch_focus() {
  m_focus = m_focus == Pane::Positions ? Pane::Orders : Pane::Positions;
}

void WatchModel::scroll(long rows, std::size_t last_top) {
  // A reference, so the writes below update the focused pane's own top row.
  std::size_t& top = m_focus == Pane::Positions ? m_positions_top : m_orders_top;
  // The list may have shrunk since the top was set: top 10 with last_top 4 is first brought to 4,
  // so Up then gives 3.
  top = std::min(top, last_top);
  if (rows < 0) {
    const auto up = static_cast<std::size_t>(-rows);
    // Subtracting more than the top would wrap around an unsigned value; top 3 with rows -5 stops
    // at 0.
    top = up >= top ? 0 : top - up;
  } else {
    // Top 2, rows 10, last_top 6 gives 6.
    top = std::min(last_top, top + static_cast<std::size_t>(rows));
  }
}

void WatchModel::scroll_to_top() {
  (m_focus == Pane::Positions ? m_positions_top : m_orders_top) = 0;
}

void WatchModel::scroll_to_end(std::size_t last_top) {
  (m_focus == Pane::Positions ? m_positions_top : m_orders_top) = last_top;
}

std::size_t WatchModel::top_row(Pane pane) const {
  return pane == Pane::Positions ? m_positions_top : m_orders_top;
}

void WatchModel::log_line(const std::string& time, std::string text) {
  // Any ordinary line ends a replaceable run, so the next METRICS or idle update is appended
  // rather than overwriting this line.
  m_last_kind.reset();
  // At 200 lines the oldest is dropped before the new one is added.
  if (m_log.size() == k_log_capacity) {
    m_log.pop_front();
  }
  m_log.push_back(LogLine{time, std::move(text)});
}

void WatchModel::log_or_replace(const std::string& time, std::string text,
                                const std::string& kind) {
  // The `empty()` check guards `back()` even when the kind matches.
  if (m_last_kind == kind && !m_log.empty()) {
    m_log.back() = LogLine{time, std::move(text)};
    return;
  }
  log_line(time, std::move(text));
  // Set after `log_line`, because `log_line` clears `m_last_kind`.
  m_last_kind = kind;
}

}  // namespace quorvex::cli

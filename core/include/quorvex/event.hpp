#pragma once

// Everything an adapter learns, as events, and the queue that carries them to the consumer.

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvex/records.hpp"

namespace quorvex {

struct AccountsEvent {
  std::vector<Account> accounts;
  std::optional<Account> current;
};
struct AccountSwitchedEvent {
  std::string account_id;
};
struct AccountMetricsEvent {
  std::string account_id;
  AccountMetrics metrics;
};
// What an ORDERS event's list holds: every order of the account (DXtrade's ORDERS message, the
// Interactive Brokers snapshot at login), or only the orders that changed (the Interactive Brokers
// order stream), which the state merges into the orders it has.
enum class OrderList { Whole, Changed };
struct OrdersEvent {
  std::string account_id;
  std::vector<Order> orders;
  OrderList list = OrderList::Whole;
};
struct PositionsEvent {
  std::string account_id;
  std::vector<Position> positions;
};
struct InstrumentsEvent {
  std::vector<Instrument> instruments;
};
struct PriceUpdateEvent {
  PriceQuote quote;
};
struct ShortLocateDestinationsEvent {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdateEvent {
  ShortLocateRequest request;
};
struct DefaultRoutesEvent {
  std::map<std::string, std::map<std::string, std::string>> routes;
};
struct UserSettingsEvent {
  std::map<std::string, std::string> settings;
};
struct StreamIdleEvent {};
// What the broker said about one order outside the order's own statuses: Interactive Brokers'
// error messages for an order id (201: rejected, with TWS's reason; 202: cancelled; ...).
struct OrderNoticeEvent {
  std::string account_id;  // the order's account
  std::string order_id;
  int code = 0;
  std::string text;  // the broker's own words
  // A warning: the order goes on as it was (TWS's 399, its 2100 to 2199 range, ...).
  bool warning = false;
  bool operator==(const OrderNoticeEvent&) const = default;
};

// The alternatives' order is visible to users: the probe prints a kind's position.
using BrokerEvent =
    std::variant<AccountsEvent, AccountSwitchedEvent, AccountMetricsEvent, OrdersEvent,
                 PositionsEvent, InstrumentsEvent, PriceUpdateEvent, ShortLocateDestinationsEvent,
                 ShortLocateUpdateEvent, DefaultRoutesEvent, UserSettingsEvent, StreamIdleEvent,
                 OrderNoticeEvent>;

enum class EventKind {
  ACCOUNTS,
  ACCOUNT_SWITCHED,
  ACCOUNT_METRICS,
  ORDERS,
  POSITIONS,
  INSTRUMENTS,
  PRICE_UPDATE,
  SHORT_LOCATE_DESTINATIONS,
  SHORT_LOCATE_UPDATE,
  DEFAULT_ROUTES,
  USER_SETTINGS,
  STREAM_IDLE,
  ORDER_NOTICE,
};

inline EventKind event_kind(const BrokerEvent& event) {
  return static_cast<EventKind>(event.index());
}

namespace detail {
struct EventChannel;
}

enum class RecvError {
  Timeout,  // nothing arrived in time (or, for try_recv, nothing is queued)
  Closed,   // every sender is gone and the queue is drained
};

// A sending end. Copies are further sending ends; sending never blocks.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::EventChannel> channel);
  EventSender(const EventSender& other);
  EventSender(EventSender&& other) noexcept;
  EventSender& operator=(const EventSender& other);
  EventSender& operator=(EventSender&& other) noexcept;
  ~EventSender();

  // False once the receiving end is gone: nobody listens any more. The event is dropped then.
  [[nodiscard]] bool send(BrokerEvent event);

 private:
  void release();
  std::shared_ptr<detail::EventChannel> m_channel;
};

// The one receiving end. Releasing it makes every later send fail.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::EventChannel> channel);
  EventReceiver(EventReceiver&& other) noexcept;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // Waits up to `timeout`. Queued events come before Closed.
  std::expected<BrokerEvent, RecvError> recv_for(std::chrono::milliseconds timeout);
  // Waits until `deadline` on the monotonic clock.
  std::expected<BrokerEvent, RecvError> recv_until(std::chrono::steady_clock::time_point deadline);
  // Never waits: Timeout when nothing is queued.
  std::expected<BrokerEvent, RecvError> try_recv();

 private:
  void release();
  std::shared_ptr<detail::EventChannel> m_channel;
};

struct EventQueue {
  EventSender sender;
  EventReceiver receiver;
};

// A new unbounded first-in-first-out queue with one sending and one receiving end.
EventQueue make_event_queue();

}  // namespace quorvex

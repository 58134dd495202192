#pragma once

// The simulated TWS itself: sessions, accounts, positions, orders and subscriptions, driven by a
// scenario. It knows nothing of sockets: a connection is a Link that frames are sent on, bytes
// arrive through received(), and delays go through a Scheduler, so that tests can drive it
// without a network and without waiting. Single-threaded: every call must come from one thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messages.hpp"
#include "request_log.hpp"
#include "scenario.hpp"
#include "wire.hpp"

namespace quorvex::twssim {

using ConnectionId = std::uint64_t;

class Link {
 public:
  virtual ~Link() = default;
  // One whole frame (or the raw bytes of nothing else: the simulator only sends frames).
  virtual void send(std::string bytes) = 0;
  // Sends what is queued, then closes the connection. The broker calls disconnected() itself.
  virtual void close() = 0;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `action` once after `delay`, on the broker's thread.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> action) = 0;
};

class Broker {
 public:
  // `scheduler` and `log` must outlive the broker.
  Broker(Scenario scenario, Scheduler& scheduler, RequestLog& log);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // `link` must stay valid until disconnected(id) or the broker's end.
  void connected(ConnectionId id, Link& link);
  // Bytes as the connection delivered them, in any pieces.
  void received(ConnectionId id, std::string_view bytes);
  // The connection is gone (closed by the peer, by an error or after Link::close()).
  void disconnected(ConnectionId id);

  // Plays the scenario's `onSignal` entries once, each as a `schedule` entry due now would be,
  // for every started session (the simulator's SIGUSR1).
  void play_on_signal();
  // Closes every connection once what is queued on it has gone out (the simulator's SIGUSR2).
  void close_all();

  // The broker's view of the orders, for tests.
  const std::vector<OrderRecord>& orders() const { return m_orders; }

 private:
  struct SummarySubscription {
    std::vector<std::string> accounts;
    std::set<std::string> tags;
    std::set<std::string> ledger_currencies;  // "ALL", "BASE" or a currency code
  };
  struct PnlSubscription {
    std::string account;
    std::uint64_t token = 0;
  };
  struct Connection {
    Link* link = nullptr;
    FrameReader reader{true};
    bool hello_done = false;
    bool started = false;
    bool closing = false;
    std::optional<int> client_id;
    std::map<int, SummarySubscription> summaries;
    bool positions = false;
    std::map<int, PnlSubscription> pnls;
    int market_data_type = 1;  // as reqMarketDataType set it
    // Market-data requests under way, by ticker id; the token tells a request from a later one
    // with the same id.
    std::map<int, std::uint64_t> tickers;
  };

  // Runs `action` after `delay` unless the broker is gone by then.
  void later(std::chrono::milliseconds delay, std::function<void(Broker&)> action);
  Connection* find(ConnectionId id);
  void send(Connection& connection, const Fields& fields);
  void close(ConnectionId id, Connection& connection);
  void log(ConnectionId id, const Connection& connection, std::string_view kind, std::string raw,
           std::optional<Fields> fields = std::nullopt,
           std::optional<std::string> error = std::nullopt,
           std::optional<std::string> hello_text = std::nullopt);

  // Why a hello gets no answer (the connection then closes); nullopt when it is answered.
  std::optional<std::string> hello_refusal(std::string_view version_text) const;
  void on_hello(Connection& connection);
  void on_message(ConnectionId id, Connection& connection, const Fields& fields);
  void reject(Connection& connection, std::int64_t id, std::string_view detail);
  bool check_shape(Connection& connection, const Fields& fields, int message_id);

  void start_session(ConnectionId id, Connection& connection, int client_id);
  void run_scheduled(ConnectionId id, std::size_t index);
  // Applies a `schedule` or `onSignal` entry to the scenario and sends it to those of `sessions`
  // that follow what it changes.
  void play(const ScheduledEvent& event, const std::vector<Connection*>& sessions);

  void req_account_summary(Connection& connection, const Fields& fields);
  void req_positions(Connection& connection);
  void send_open_orders(Connection& connection, bool all_clients);
  void req_pnl(ConnectionId id, Connection& connection, const Fields& fields);
  void pnl_tick(ConnectionId id, int req_id, std::uint64_t token, std::size_t index);
  void req_mkt_data(ConnectionId id, Connection& connection, const Fields& fields);
  void send_ticks(ConnectionId id, int req_id, std::uint64_t token, const std::string& symbol,
                  bool delayed, bool snapshot);
  void place_order(ConnectionId id, Connection& connection, const Fields& fields);
  void place_step(int client_id, int order_id, std::size_t step);
  void cancel_order(Connection& connection, const Fields& fields);
  void finish_cancel(int client_id, int order_id);
  void req_matching_symbols(Connection& connection, const Fields& fields);
  void req_contract_details(Connection& connection, const Fields& fields);

  int next_order_id_for(int client_id) const;
  OrderRecord* find_order(int client_id, int order_id);
  bool entitled(const Connection& connection, const OrderRecord& order) const;
  // openOrder (unless `status_only`) and orderStatus to every session that follows the order.
  void deliver(const OrderRecord& order, bool status_only = false);
  void deliver_error(const OrderRecord& order, int code, std::string_view text);
  void fill(OrderRecord& order, const std::optional<std::string>& price);
  bool summary_wants(const SummarySubscription& subscription, const SummaryItem& item) const;

  Scenario m_scenario;
  Scheduler& m_scheduler;
  RequestLog& m_log;
  std::map<ConnectionId, Connection> m_connections;
  std::map<int, ConnectionId> m_client_ids;  // of started sessions
  std::vector<OrderRecord> m_orders;
  std::map<int, int> m_highest_order_id;  // per client id
  std::int64_t m_next_perm_id = 0;
  std::uint64_t m_next_token = 1;
  std::uint64_t m_executions = 0;
  // Timers hold a weak reference, so that nothing fires into a destroyed broker.
  std::shared_ptr<Broker*> m_alive;
};

}  // namespace quorvex::twssim

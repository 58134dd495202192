#pragma once

// The contract every broker adapter implements: the commands (BrokerHandle), the one-shot starter
// of its background reading (BrokerStreamer), and what `connect` returns (BrokerSession).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "records.hpp"
#include "state.hpp"

namespace quorvex {

// Commands a front end can send. Every operation may be called from any thread, also
// concurrently; implementations guard their own state. The declaration order is the interface's.
class BrokerHandle {
 public:
  virtual ~BrokerHandle() = default;

  virtual Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                          double quantity, const std::string& order_type,
                                          std::optional<double> limit_price,
                                          const std::string& time_in_force,
                                          const std::optional<std::string>& position_effect,
                                          const std::optional<std::string>& instrument_id) = 0;
  // DXtrade takes the order chain id as `order_id`.
  virtual Result<std::string> cancel_order(const std::string& account_id,
                                           const std::string& order_id) = 0;
  virtual Result<std::string> close_position(const std::string& position_code,
                                             const std::string& symbol) = 0;
  virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) = 0;
  virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
  virtual Result<void> switch_account(const std::string& account_id) = 0;
  // Default: succeeds without doing anything.
  virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols);
  // Default: an empty list (positions and orders may reach front ends only as events).
  virtual Result<std::vector<Position>> get_positions();
  virtual Result<std::vector<Order>> get_orders();
  // "dxtrade" or "ibkr".
  virtual std::string broker_name() const = 0;
  // The orders arrive later as ORDERS events. Default: succeeds without doing anything.
  virtual Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms);
  // The outcome arrives later as SHORT_LOCATE_UPDATE events.
  // Default: the HTTP kind of error "Short locate not supported".
  virtual Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity);
  virtual Result<void> accept_short_locate(const std::string& request_id);
  virtual Result<void> decline_short_locate(const std::string& request_id);
  // Never fails. Default: nothing.
  virtual void disconnect();
};

// A background thread that outlives its handle: releasing a StreamThread detaches the thread,
// which ends on its own when its source ends or a send fails.
class StreamThread {
 public:
  StreamThread() = default;
  explicit StreamThread(std::thread thread) : m_thread(std::move(thread)) {}
  StreamThread(StreamThread&&) noexcept = default;
  StreamThread& operator=(StreamThread&& other) noexcept;
  ~StreamThread();

  bool joinable() const { return m_thread.joinable(); }
  void join() { m_thread.join(); }

 private:
  std::thread m_thread;
};

struct StreamStart {
  EventReceiver events;
  StreamThread thread;
};

// Starts the adapter's background reading. It runs at most once per session.
class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  virtual Result<StreamStart> start() && = 0;
};

// What an adapter's `connect` returns: the state gathered while logging in, the shared handle,
// and the streamer, not yet started.
struct BrokerSession {
  AppState state;
  std::shared_ptr<BrokerHandle> handle;
  std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace quorvex

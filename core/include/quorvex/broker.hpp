#pragma once

// The contract every broker adapter implements: the commands (BrokerHandle), the one-shot starter
// of its background reading (BrokerStreamer), and what `connect` returns (BrokerSession).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorvex/error.hpp"
#include "quorvex/event.hpp"
#include "quorvex/records.hpp"
#include "quorvex/state.hpp"

namespace quorvex {

// One single-leg order as a trading front end asks for it (trading.hpp checks it).
struct OrderRequest {
  std::string symbol;
  std::string side;                   // "BUY" or "SELL"
  double quantity = 0.0;              // above 0; the side gives the direction
  std::string order_type;             // "MARKET" or "LIMIT"
  std::optional<double> limit_price;  // LIMIT only
  std::string time_in_force = "DAY";  // "DAY", "GTC" or "IOC"
  // DXtrade: "CLOSING" for an order that reduces a position of the instrument `instrument_id`.
  // Interactive Brokers ignores both.
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;
  bool operator==(const OrderRequest&) const = default;
};

// What tells an order apart in the events that follow its entry; absent: the broker did not say.
struct OrderIds {
  std::optional<std::string> order_id;
  std::optional<std::string> order_chain_id;
  std::optional<std::string> client_order_id;  // DXtrade: the request id the order carries
  bool operator==(const OrderIds&) const = default;
};

// How the broker answered a request that went out.
enum class BrokerAnswer {
  Taken,    // it has the request; what becomes of it comes later as events
  Refused,  // it said no; `text` is its reason
  None,     // no answer came (the request may still have reached it); `text` says what happened
};

// An order, a cancel or a close that was sent. A request that never left (the live-account
// guard, a bad request, a lost connection) is an Error instead.
struct Submission {
  BrokerAnswer answer = BrokerAnswer::None;
  OrderIds ids;
  // Taken: the broker's confirmation as it gave it; else as said above.
  std::string text;
  // Taken: the broker has also confirmed the outcome (a cancel that TWS reported done), so no
  // event need be waited for.
  bool confirmed = false;
  bool operator==(const Submission&) const = default;
};

// What would be sent, for a dry run: nothing leaves.
struct Preview {
  std::string account_id;  // the account it names
  std::string wire;        // the request as it would go out (DXtrade: the JSON body)
  std::string note;        // what may still change when it is sent (a fresh request id)
  bool operator==(const Preview&) const = default;
};

// How (part of) a position is closed (trading.hpp's plan_close makes it from the login's
// positions).
struct ClosePlan {
  std::string symbol;
  std::string side;                          // the side that reduces the position
  double quantity = 0.0;                     // what is closed, above 0
  double held = 0.0;                         // what the position holds (its absolute quantity)
  bool whole = false;                        // the whole position
  std::string position_code;                 // empty when the position has none
  std::optional<std::string> instrument_id;  // the position's instrument, when known
  bool operator==(const ClosePlan&) const = default;
};

// The order that closes by trading against the position: the plan's side and quantity, MARKET,
// DAY, position effect CLOSING, the position's instrument.
OrderRequest closing_order(const ClosePlan& plan);

// A short-locate request that was sent: the id the platform gave it, when its answer says.
struct LocateSubmission {
  std::optional<std::string> request_id;
  std::string text;  // the platform's answer
};

// What a front end says and concludes when the event stream ends while it waits for answers.
struct StreamEnd {
  std::string line;  // written to standard error, in the adapter's words
  // The connection to the broker is gone with the stream, so answers still due will not come.
  // Otherwise the broker may end the stream once it has said everything.
  bool connection_lost = false;
};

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
  // The broker's name as people know it, for front ends to show: "DXtrade".
  virtual std::string broker_title() const = 0;
  // What the end of the session's event stream means to a front end still waiting for answers.
  virtual StreamEnd stream_end() const = 0;
  // The orders arrive later as ORDERS events. Default: succeeds without doing anything.
  virtual Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms);
  // The outcome arrives later as SHORT_LOCATE_UPDATE events.
  // Default: the HTTP kind of error "Short locate not supported".
  virtual Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity);
  virtual Result<void> accept_short_locate(const std::string& request_id);
  virtual Result<void> decline_short_locate(const std::string& request_id);
  // Never fails. Default: nothing.
  virtual void disconnect();

  // The trading operations of a front end that follows the outcome: the same requests as the
  // ones above, with what the broker answered in a form to act on. Each applies the live-account
  // guard first, as the operations above do.

  // What submit_order would send, with nothing sent. Default: the order in words.
  virtual Result<Preview> preview_order(const OrderRequest& request);
  // Sends the order. Default: place_order, its confirmation as the text.
  virtual Result<Submission> submit_order(const OrderRequest& request);
  // Sends the cancel, waiting at most `wait` for the broker where the answer comes on the
  // request itself (Interactive Brokers); DXtrade confirms on the push channel. Default:
  // cancel_order.
  virtual Result<Submission> submit_cancel(const std::string& account_id,
                                           const std::string& order_id,
                                           std::chrono::milliseconds wait);
  // What submit_close would send. Default: as submit_close says, in words or the order's
  // preview.
  virtual Result<Preview> preview_close(const ClosePlan& plan);
  // Closes the position as planned. Default: close_position for a whole position that has a
  // code, else submit_order of the closing order.
  virtual Result<Submission> submit_close(const ClosePlan& plan);
  // Asks for a short locate. Default: request_short_locate, without an id.
  virtual Result<LocateSubmission> submit_short_locate(const std::string& symbol,
                                                       std::int64_t quantity);
};

// The thread of a started stream, and its owner. The thread watches the std::stop_token that
// std::jthread hands it: asked to stop, it wakes from whatever it waits for (its socket is shut
// down, its requests end) and returns soon, also when the broker has gone silent. Destroying a
// StreamThread, or assigning another to it, asks its thread to stop and waits for it; so does
// stop(). join() waits for the thread to end on its own.
class StreamThread {
 public:
  StreamThread() = default;
  explicit StreamThread(std::jthread thread) : m_thread(std::move(thread)) {}

  bool joinable() const { return m_thread.joinable(); }
  void join() { m_thread.join(); }
  void stop() {
    if (m_thread.joinable()) {
      m_thread.request_stop();
      m_thread.join();
    }
  }

 private:
  std::jthread m_thread;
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

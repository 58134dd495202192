#pragma once

// Quotes of the symbols a front end asked for, as PRICE_UPDATE events: one TWS market-data
// request and one forwarding thread per symbol, all owned by the feed. The IbkrHandle holds one
// feed; the streamer connects it to the session's event queue.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"
#include "quorvex/event.hpp"

namespace tws {
class Client;
}

namespace quorvex::ibkr {

// Where a forwarding thread takes the connection when it has to ask TWS again.
using ClientSource = std::function<Result<std::shared_ptr<tws::Client>>()>;

// Thread rules: every call may come from any thread. The feed's lock guards the list of symbols
// and the event sender; each symbol's lock guards its request, which only its forwarding thread
// replaces and only stop() cancels. The feed's lock is never taken while a symbol's is held.
class QuoteFeed {
 public:
  // Refusals are traced to `diagnostics`.
  QuoteFeed(ClientSource client, std::shared_ptr<Diagnostics> diagnostics);
  // stop().
  ~QuoteFeed();
  QuoteFeed(const QuoteFeed&) = delete;
  QuoteFeed& operator=(const QuoteFeed&) = delete;

  // Opens market data (US stock, SMART, USD) on `client` for each symbol not followed yet;
  // symbols already followed are left as they are. Fails when a request cannot be made (the
  // symbols before it stay followed). What TWS answers comes later:
  // - a bid, ask or last price, or the last trade's time, becomes a PRICE_UPDATE of that one
  //   value (delayed when TWS serves delayed data);
  // - no live subscription (354, 10089, 10168): traced, delayed data asked for (market-data
  //   type 3, once per connection), the symbol requested again, once;
  // - any other refusal (200: unknown symbol): traced as "[ibkr] market data for SYMBOL: ...",
  //   and that symbol is no longer followed; the others go on.
  // Does nothing once stop() has run.
  Result<void> subscribe(tws::Client& client, const std::vector<std::string>& symbols);

  // From now on quotes go to `events`: those of symbols followed already, and of later ones.
  void attach(const EventSender& events);
  // Later symbols wait for another attach(); running forwarding threads keep their own senders
  // until they end (a failed send, their request's end, stop()).
  void release_events();
  // Cancels every request and waits for every forwarding thread. Idempotent.
  void stop();

 private:
  struct Ticker;

  void start_locked(Ticker& ticker);
  static void forward(Ticker& ticker, EventSender events, const ClientSource& client,
                      std::atomic<bool>& delayed_asked, Diagnostics& diagnostics);

  const ClientSource m_client;
  const std::shared_ptr<Diagnostics> m_diagnostics;
  // Delayed data is a setting of the connection: asked for once.
  std::atomic<bool> m_delayed_asked{false};
  std::mutex m_mutex;
  bool m_stopped = false;
  std::optional<EventSender> m_events;
  std::vector<std::unique_ptr<Ticker>> m_tickers;
};

}  // namespace quorvex::ibkr

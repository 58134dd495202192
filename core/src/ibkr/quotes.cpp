/*
 * Follows market data for a set of symbols, with one Ticker per symbol that holds a TWS
 * subscription and a thread forwarding its updates as price events. subscribe opens requests under
 * the feed's lock and starts threads only once attach has supplied an event sender, while attach
 * starts a thread for each ticker that has never had one. Each thread turns updates into quotes,
 * tracks whether the data is delayed, and on a not-subscribed refusal asks for delayed data once
 * before swapping in a new request under the ticker's lock. stop moves the tickers out under the
 * feed's lock, flags and cancels each one under its own lock, and then joins them with no lock
 * held.
 */
#include "ibkr/quotes.hpp"

#include <algorithm>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ibkr/conversions.hpp"
#include "ibkr/trace.hpp"
#include "ibkr/tws_errors.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {

struct QuoteFeed::Ticker {
  explicit Ticker(std::string name, tws::Subscription<tws::MarketDataUpdate> request)
      : symbol(std::move(name)), ticks(std::move(request)) {}

  const std::string symbol;
  std::mutex mutex;
  bool stopping = false;                           // under `mutex`
  tws::Subscription<tws::MarketDataUpdate> ticks;  // replaced or cancelled under `mutex`
  std::thread thread;                              // started and joined under the feed's lock
};

namespace {

// Whether an item says that the request serves delayed data from now on.
std::optional<bool> delayed_data_from(const tws::MarketDataUpdate& update) {
  // A market-data type item reports false for the live types and true for the delayed ones. Items
  // that say nothing about the type give nullopt, so the caller keeps its previous setting.
  if (const auto* type = std::get_if<tws::MarketDataType>(&update)) {
    return type->type == tws::market_data_type::k_delayed ||
           type->type == tws::market_data_type::k_delayed_frozen;
  }
  if (const auto* notice = std::get_if<tws::Notice>(&update)) {
    if (notice->code == tws::k_code_showing_delayed) {
      return true;
    }
  }
  return std::nullopt;
}

}  // namespace

QuoteFeed::QuoteFeed(ClientSource client, std::shared_ptr<Diagnostics> diagnostics)
    : m_client(std::move(client)), m_diagnostics(std::move(diagnostics)) {}

QuoteFeed::~QuoteFeed() { stop(); }

Result<void> QuoteFeed::subscribe(tws::Client& client, const std::vector<std::string>& symbols) {
  std::lock_guard lock(m_mutex);
  for (const std::string& symbol : symbols) {
    if (m_stopped) {
      return {};
    }
    // A symbol repeated within one call is found here because of the push below, so ["AAPL",
    // "AAPL"] opens a single request.
    const bool followed = std::any_of(m_tickers.begin(), m_tickers.end(),
                                      [&](const auto& t) { return t->symbol == symbol; });
    if (followed) {
      continue;
    }
    auto request = client.market_data(tws::stock_contract(symbol));
    if (!request) {
      // Returning here leaves the earlier tickers of this call in place, with their threads
      // already running if an event sender was attached.
      return std::unexpected(
          from_tws(request.error(), fmt::format("Failed to subscribe to quotes of {}", symbol)));
    }
    m_tickers.push_back(std::make_unique<Ticker>(symbol, std::move(*request)));
    if (m_events) {
      start_locked(*m_tickers.back());
    }
  }
  return {};
}

void QuoteFeed::attach(const EventSender& events) {
  std::lock_guard lock(m_mutex);
  if (m_stopped) {
    return;
  }
  m_events = events;
  for (const auto& ticker : m_tickers) {
    // A thread that has already ended is still joinable until stop joins it, so only tickers that
    // never had a thread are started here; ended ones are not restarted.
    if (!ticker->thread.joinable()) {
      start_locked(*ticker);
    }
  }
}

void QuoteFeed::release_events() {
  std::lock_guard lock(m_mutex);
  m_events.reset();
}

void QuoteFeed::stop() {
  std::vector<std::unique_ptr<Ticker>> tickers;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_events.reset();
    // Moving the list out under the lock leaves later subscribe and attach calls with an empty
    // list and the stopped flag set.
    tickers = std::move(m_tickers);
  }
  for (const auto& ticker : tickers) {
    // Cancelling under the ticker's lock, together with the stopping flag, keeps forward from
    // swapping in a fresh request after this cancel.
    std::lock_guard lock(ticker->mutex);
    ticker->stopping = true;
    ticker->ticks.cancel();  // wakes its forwarding thread
  }
  // Joining happens after the feed's lock is released; the moved-out vector keeps each Ticker
  // alive until its thread has returned.
  for (const auto& ticker : tickers) {
    if (ticker->thread.joinable()) {
      ticker->thread.join();
    }
  }
}

void QuoteFeed::start_locked(Ticker& ticker) {
  // Precondition: m_events is set. The thread gets its own copy of the sender, but only references
  // to the ticker, the client source, the flag and diagnostics, which stop (also run by the
  // destructor) keeps alive until the join.
  ticker.thread = std::thread(forward, std::ref(ticker), *m_events, std::cref(m_client),
                              std::ref(m_delayed_asked), std::ref(*m_diagnostics));
}

void QuoteFeed::forward(Ticker& ticker, EventSender events, const ClientSource& client,
                        std::atomic<bool>& delayed_asked, Diagnostics& diagnostics) {
  bool delayed = false;
  bool asked_again = false;
  for (;;) {
    if (std::optional<tws::MarketDataUpdate> update = ticker.ticks.next()) {
      // Only a type-bearing item changes the flag, and every quote from then on carries it.
      delayed = delayed_data_from(*update).value_or(delayed);
      std::optional<PriceQuote> quote = quote_from_tick(ticker.symbol, *update, delayed);
      if (quote && !events.send(PriceUpdateEvent{std::move(*quote)})) {
        return;  // nobody listens any more
      }
      continue;
    }
    // The stopping flag is checked before the error is acted on, so a cancel from stop ends the
    // thread quietly rather than being treated as a refusal.
    const std::optional<tws::Error> why = ticker.ticks.error();
    {
      std::lock_guard lock(ticker.mutex);
      if (ticker.stopping) {
        return;
      }
    }
    if (!why || why->code != tws::ErrorCode::Tws) {
      return;  // the connection has ended
    }
    const std::string refusal = from_tws(*why, "market data for " + ticker.symbol).message();
    // The second refusal of a symbol, or any refusal other than a missing subscription, ends the
    // thread, and the symbol gets no more quotes.
    if (asked_again || !is_not_subscribed(*why)) {
      trace(diagnostics, "[ibkr] {}", refusal);
      return;
    }
    trace(diagnostics, "[ibkr] {}; asking for delayed data", refusal);
    asked_again = true;
    std::optional<tws::Subscription<tws::MarketDataUpdate>> again;
    {
      auto connection = client();
      if (!connection) {
        return;
      }
      // exchange makes exactly one thread across the feed send the delayed-type request, whichever
      // thread gets there first.
      if (!delayed_asked.exchange(true)) {
        // Fails only when the connection has ended, which the new request then reports.
        (void)(*connection)->request_market_data_type(tws::market_data_type::k_delayed);
      }
      auto request = (*connection)->market_data(tws::stock_contract(ticker.symbol));
      if (!request) {
        trace(diagnostics, "[ibkr] market data for {}: {}", ticker.symbol,
              from_tws(request.error(), "asking again failed").message());
        return;
      }
      again = std::move(*request);
    }
    std::lock_guard lock(ticker.mutex);
    if (ticker.stopping) {
      return;  // `again` is released, which cancels it
    }
    // The move-assign releases the refused subscription, and the loop goes on reading the new one.
    ticker.ticks = std::move(*again);
    delayed = true;
  }
}

}  // namespace quorvex::ibkr

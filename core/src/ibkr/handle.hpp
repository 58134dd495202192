#pragma once

// The Interactive Brokers broker handle: the connection to TWS or IB Gateway that `connect`
// opened, shared by the front end and the streamer's threads.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ibkr/quotes.hpp"
#include "quorvex/broker.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/event.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {

// Set once by disconnect(); the streamer's threads watch it.
using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

// The live-account guard: fails with the live-account-guard error unless `allow_live` is set or
// the account is a paper account (its id begins with "DU").
Result<void> guard_live_account(const std::string& account_id, bool allow_live);

// Thread rules: the client slot and the current account id each have their own lock, held only
// to copy or replace the value, never while TWS is asked anything, and never both at once. Any
// operation may run on any thread, also while the streamer's threads run.
class IbkrHandle final : public BrokerHandle {
 public:
  // `allow_live` is the configuration's: without it every trading operation refuses an account
  // that is not a paper account, also after switch_account().
  IbkrHandle(std::shared_ptr<tws::Client> client, std::string current_account_id,
             ShutdownFlag shutdown, bool allow_live = false,
             std::shared_ptr<Diagnostics> diagnostics = standard_diagnostics());
  // Stops the quote feed and waits for its threads.
  ~IbkrHandle() override;

  // The connection, for one operation: fails with "IBKR client disconnected" once disconnect()
  // has run. The connection closes when the last holder lets go of it.
  Result<std::shared_ptr<tws::Client>> client() const;
  // A copy taken under its lock.
  std::string current_account_id() const;
  const ShutdownFlag& shutdown_flag() const { return m_shutdown; }
  // Where the session's "[ibkr]" lines go; shared with the threads that outlive their share of the
  // handle.
  const std::shared_ptr<Diagnostics>& diagnostics() const { return m_diagnostics; }

  // Only a MARKET or LIMIT stock order (SMART, USD) for the current account; returns
  // "Order {id} submitted" without waiting for TWS's answer. The order is checked first, then
  // the live-account guard; nothing is sent when either refuses.
  Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                  double quantity, const std::string& order_type,
                                  std::optional<double> limit_price,
                                  const std::string& time_in_force,
                                  const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) override;
  // Waits until TWS has cancelled the order ("Order {id} cancelled"), or fails with TWS's reason
  // (an unknown order, one that can no longer be cancelled), the connection's end, or TWS's
  // silence for the answer time limit (the order's state is then unknown). The id is checked
  // first, then the live-account guard.
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override;
  // Not offered through TWS: always fails (with the live-account guard's error for a live
  // account), and nothing is sent.
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  // The first listing TWS reports for the US stock `symbol`.
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  // Only changes which account later polls and orders address; nothing is sent.
  Result<void> switch_account(const std::string& account_id) override;
  // Opens market data of each symbol (see QuoteFeed::subscribe); its quotes arrive as
  // PRICE_UPDATE events on the session's queue once the streamer has started.
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  // The positions of the current account; a request that cannot be made gives an empty list, one
  // that TWS does not answer in time fails.
  Result<std::vector<Position>> get_positions() override;
  // The open orders of the current account, likewise.
  Result<std::vector<Order>> get_orders() override;
  std::string broker_name() const override { return "ibkr"; }
  std::string broker_title() const override { return "Interactive Brokers"; }
  // The streams end only when the connection to TWS has gone.
  StreamEnd stream_end() const override {
    return {"[ibkr] stream ended: the connection to TWS is gone", true};
  }
  // Sets the shutdown flag, lets go of the connection and stops the quote feed; traces
  // "[ibkr] disconnect: ...".
  void disconnect() override;

  // The order as TWS will get it (the order id is taken when it is sent).
  Result<Preview> preview_order(const OrderRequest& request) override;
  // place_order's order: Taken with its order id; TWS's answers come on the order stream.
  Result<Submission> submit_order(const OrderRequest& request) override;
  // Reads the cancel's answers for at most `wait`: Taken and confirmed once TWS has cancelled
  // the order; Refused with TWS's reason (an unknown order, one that is filled or can no longer
  // be cancelled); None when TWS said nothing decisive in time or the connection ended.
  Result<Submission> submit_cancel(const std::string& account_id, const std::string& order_id,
                                   std::chrono::milliseconds wait) override;
  // TWS has no position close: always the closing order (a MARKET order against the position).
  Result<Preview> preview_close(const ClosePlan& plan) override;
  Result<Submission> submit_close(const ClosePlan& plan) override;

  // The streamer's queue for the quote feed (QuoteFeed::attach, release_events).
  void attach_quotes(const EventSender& events) { m_quotes.attach(events); }
  void release_quote_events() { m_quotes.release_events(); }

 private:
  struct PreparedOrder {
    tws::Contract contract;
    tws::NewOrder order;
  };

  // The account id trading operations use, once the live-account guard has let it through.
  Result<std::string> tradable_account() const;
  // The order checked (type, limit price) and then the guard; nothing is sent.
  Result<PreparedOrder> prepare_order(const OrderRequest& request) const;
  // Sends the prepared order; its order id.
  Result<int> send_order(const OrderRequest& request);
  // Checks the id and the guard and sends the cancel: its answers, the id read and the
  // connection's answer time limit.
  Result<tws::Subscription<tws::CancelOrderUpdate>> send_cancel(
      const std::string& order_id, int& id, std::chrono::milliseconds& answer_timeout);

  const ShutdownFlag m_shutdown;
  mutable std::mutex m_client_mutex;
  std::shared_ptr<tws::Client> m_client;
  mutable std::shared_mutex m_account_mutex;
  std::string m_current_account_id;
  const bool m_allow_live;
  const std::shared_ptr<Diagnostics> m_diagnostics;
  // Last: its threads take the client through this handle until it has stopped them.
  QuoteFeed m_quotes;
};

}  // namespace quorvex::ibkr

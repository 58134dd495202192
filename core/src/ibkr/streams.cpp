#include "ibkr/streams.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ibkr/conversions.hpp"
#include "ibkr/snapshots.hpp"
#include "ibkr/trace.hpp"
#include "quorvex/event.hpp"

namespace quorvex::ibkr {

namespace {

bool stopping(const ShutdownFlag& shutdown) { return shutdown->load(std::memory_order_relaxed); }

// What the order-stream thread knows about the orders it has seen, by OrderKey. An order's
// open-order data is let go once a final status of it has been handled; its status stays, so
// that a late message about the order still shows its fills.
struct OrderBook {
  std::map<OrderKey, tws::OpenOrder> open_orders;
  std::map<OrderKey, tws::OrderStatus> statuses;

  // The order that changed, when the message is about one whose open-order data is known.
  std::optional<Order> apply(tws::OrderUpdate& update) {
    if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
      const OrderKey key = order_key(*status);
      const tws::OrderStatus& stored =
          statuses.insert_or_assign(key, std::move(*status)).first->second;
      auto known = open_orders.find(key);
      if (known == open_orders.end()) {
        return std::nullopt;
      }
      Order order = order_from_ibkr(known->second, &stored);
      if (is_final_order_status(stored.status)) {
        open_orders.erase(known);
      }
      return order;
    }
    if (auto* data = std::get_if<tws::OpenOrder>(&update)) {
      const OrderKey key = order_key(*data);
      auto status = statuses.find(key);
      const tws::OrderStatus* latest = status != statuses.end() ? &status->second : nullptr;
      if (latest != nullptr && is_final_order_status(latest->status)) {
        return order_from_ibkr(*data, latest);  // already done: nothing to keep
      }
      const tws::OpenOrder& stored =
          open_orders.insert_or_assign(key, std::move(*data)).first->second;
      return order_from_ibkr(stored, latest);
    }
    return std::nullopt;  // executions, commissions, bindings and notices change no order
  }

  // The account of this client's order `order_id`, when its open-order data is known.
  std::optional<std::string> account_of(int order_id, int client_id) const {
    for (const auto& [key, data] : open_orders) {
      if (data.order_id == order_id && data.order.client_id == client_id) {
        return data.order.account;
      }
    }
    return std::nullopt;
  }
};

// TWS's error message about an order of this client, for the consumer: the order's account when
// its data is known, else the current account (an order rejected before TWS described it was
// placed by this client for the current account).
OrderNoticeEvent notice_event(const tws::Notice& notice, const OrderBook& book, int client_id,
                              const IbkrHandle& handle) {
  return OrderNoticeEvent{
      book.account_of(notice.id, client_id).value_or(handle.current_account_id()),
      std::to_string(notice.id), notice.code, notice.text, tws::is_warning_code(notice.code)};
}

// Wakes the position poller between its ticks when another thread has ended, so that a
// connection that went away ends the stream at once.
class Wakeup {
 public:
  void wake() {
    {
      std::lock_guard lock(m_mutex);
      m_woken = true;
    }
    m_cv.notify_all();
  }
  // Waits up to `timeout`; true when woken (once per wake()).
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const bool woken = m_cv.wait_for(lock, timeout, [this] { return m_woken; });
    m_woken = false;
    return woken;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_woken = false;
};

bool connection_gone(const IbkrHandle& handle) {
  auto connection = handle.client();
  return !connection || !(*connection)->is_connected();
}

// Whether the connection has ended while the handle still holds it: every subscription then ends
// on its own, once what TWS sent has been read.
bool connection_ended(const IbkrHandle& handle) {
  auto connection = handle.client();
  return connection && !(*connection)->is_connected();
}

// Each thread lets go of its subscription and its share of the handle before it traces its exit;
// its sending end goes last, so that a closed queue tells that the threads have finished. The
// order-stream and profit-and-loss threads watch `stop`, which the poller sets when it ends and
// `owner` (the poller's own) sets too. Once the stream's owner has asked for the stop, threads end
// without a trace: the owner is done with the stream.

void stream_order_updates(std::stop_token stop, std::stop_token owner, EventSender sender,
                          tws::Subscription<tws::OrderUpdate> updates,
                          std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown,
                          StreamTimings timings, std::shared_ptr<Wakeup> poller) {
  const std::shared_ptr<Diagnostics> diagnostics = handle->diagnostics();
  {
    const std::stop_callback wake(stop, updates.interrupter());
    OrderBook book;
    const int client_id = [&handle] {
      auto connection = handle->client();
      return connection ? (*connection)->client_id() : 0;
    }();
    while (!stopping(shutdown) && !stop.stop_requested()) {
      // Waits for the next update, so that an order's first word goes on at once, but no longer
      // than the idle time: the shutdown flag is looked at between waits.
      std::optional<tws::OrderUpdate> update = updates.next_for(timings.order_idle);
      if (!update) {
        if (updates.ended()) {
          break;  // the connection is gone: no update can come any more
        }
        continue;
      }
      if (const auto* notice = std::get_if<tws::Notice>(&*update)) {
        if (!sender.send(notice_event(*notice, book, client_id, *handle))) {
          break;
        }
        continue;
      }
      std::optional<Order> changed = book.apply(*update);
      if (!changed) {
        continue;
      }
      // Filed under the order's own account: the state keeps only the current account's.
      std::string account_id = changed->account.value_or("");
      if (!sender.send(
              OrdersEvent{std::move(account_id), {std::move(*changed)}, OrderList::Changed})) {
        break;
      }
    }
  }
  updates.cancel();
  handle.reset();
  if (!owner.stop_requested()) {
    trace(*diagnostics, "[ibkr] order stream thread exited");
  }
  poller->wake();
}

void stream_profit_and_loss(std::stop_token stop, std::stop_token owner, EventSender sender,
                            tws::Subscription<tws::Pnl> updates, std::shared_ptr<IbkrHandle> handle,
                            std::shared_ptr<Wakeup> poller) {
  const std::shared_ptr<Diagnostics> diagnostics = handle->diagnostics();
  const std::string account_id = handle->current_account_id();
  {
    const std::stop_callback wake(stop, updates.interrupter());
    while (std::optional<tws::Pnl> update = updates.next()) {
      auto connection = handle->client();
      if (!connection) {
        break;
      }
      auto summary = fetch_account_summary(**connection, account_id, stop);
      connection->reset();
      if (stop.stop_requested()) {
        break;
      }
      if (!summary) {
        // Metrics without the balances would blank them: wait for the next update.
        trace(*diagnostics, "[ibkr] P&L update skipped: {}", summary.error().message());
        continue;
      }
      if (!sender.send(AccountMetricsEvent{account_id, metrics_from_pnl(*update, *summary)})) {
        break;
      }
    }
  }
  updates.cancel();
  handle.reset();
  if (!owner.stop_requested()) {
    trace(*diagnostics, "[ibkr] P&L stream thread exited");
  }
  poller->wake();
}

void poll_positions(std::stop_token stop, EventSender sender,
                    tws::Subscription<tws::OrderUpdate> order_updates,
                    tws::Subscription<tws::Pnl> pnl, std::shared_ptr<IbkrHandle> handle,
                    ShutdownFlag shutdown, StreamTimings timings) {
  const std::shared_ptr<Diagnostics> diagnostics = handle->diagnostics();
  auto wakeup = std::make_shared<Wakeup>();
  const std::stop_callback wake(stop, [&wakeup] { wakeup->wake(); });
  // The order-stream and profit-and-loss threads are this thread's: stopped with it, and joined
  // before it ends.
  std::stop_source helpers;
  const std::stop_callback stop_helpers(stop, [&helpers] { helpers.request_stop(); });
  std::thread orders(stream_order_updates, helpers.get_token(), stop, sender,
                     std::move(order_updates), handle, shutdown, timings, wakeup);
  std::thread profit_and_loss(stream_profit_and_loss, helpers.get_token(), stop, sender,
                              std::move(pnl), handle, wakeup);

  int ticks = 0;
  for (;;) {
    if (stop.stop_requested()) {
      break;
    }
    if (ticks < timings.poll_ticks) {
      if (stopping(shutdown) || connection_gone(*handle)) {
        break;
      }
      if (!wakeup->wait_for(timings.tick)) {
        ++ticks;
      }
      continue;
    }
    auto connection = handle->client();
    if (!connection) {
      break;
    }
    const std::string account_id = handle->current_account_id();
    auto list = read_positions(**connection, account_id, *diagnostics, stop);
    const bool connected = (*connection)->is_connected();
    connection->reset();
    ticks = 0;
    if (stop.stop_requested()) {
      break;
    }
    if (!list) {
      trace(*diagnostics, "[ibkr] position poll skipped: {}", list.error().message());
    }
    if (!list || !list->complete) {
      // Not what the account holds. A connection that went away ends the stream; a request
      // that could not be made or was not answered is tried again at the next poll.
      if (!connected) {
        break;
      }
      continue;
    }
    if (!sender.send(PositionsEvent{account_id, std::move(list->positions)})) {
      break;
    }
  }
  // A connection that ended lets the other two read what TWS sent before it did; otherwise
  // (asked to stop, disconnected, nobody listening) they stop now.
  if (!connection_ended(*handle)) {
    helpers.request_stop();
  }
  orders.join();
  profit_and_loss.join();
  // The session's stream has ended: the quote feed's threads keep only their own senders.
  handle->release_quote_events();
  handle.reset();
  if (!stop.stop_requested()) {
    trace(*diagnostics, "[ibkr] position polling thread exited");
  }
}

}  // namespace

IbkrStreamer::IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates,
                           tws::Subscription<tws::Pnl> pnl, std::shared_ptr<IbkrHandle> handle,
                           StreamTimings timings)
    : m_order_updates(std::move(order_updates)),
      m_pnl(std::move(pnl)),
      m_handle(std::move(handle)),
      m_shutdown(m_handle->shutdown_flag()),
      m_timings(timings) {}

Result<StreamStart> IbkrStreamer::start() && {
  EventQueue queue = make_event_queue();
  m_handle->attach_quotes(queue.sender);
  std::jthread polling(poll_positions, std::move(queue.sender), std::move(m_order_updates),
                       std::move(m_pnl), std::move(m_handle), std::move(m_shutdown), m_timings);
  return StreamStart{std::move(queue.receiver), StreamThread(std::move(polling))};
}

}  // namespace quorvex::ibkr

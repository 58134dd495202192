#include "ibkr/streams.hpp"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "event.hpp"
#include "ibkr/conversions.hpp"
#include "ibkr/snapshots.hpp"
#include "ibkr/trace.hpp"

namespace quorvex::ibkr {

namespace {

bool stopping(const ShutdownFlag& shutdown) { return shutdown->load(std::memory_order_relaxed); }

// What the order-stream thread knows about each order id it has seen; never pruned.
struct OrderBook {
  std::map<int, tws::OpenOrder> open_orders;
  std::map<int, tws::OrderStatus> statuses;

  // The order that changed, when the message is about one whose open-order data is known.
  std::optional<Order> apply(tws::OrderUpdate& update) {
    if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
      const int id = status->order_id;
      const tws::OrderStatus& stored =
          statuses.insert_or_assign(id, std::move(*status)).first->second;
      auto known = open_orders.find(id);
      if (known == open_orders.end()) {
        return std::nullopt;
      }
      return order_from_ibkr(known->second, &stored);
    }
    if (auto* data = std::get_if<tws::OpenOrder>(&update)) {
      const int id = data->order_id;
      const tws::OpenOrder& stored =
          open_orders.insert_or_assign(id, std::move(*data)).first->second;
      auto status = statuses.find(id);
      return order_from_ibkr(stored, status != statuses.end() ? &status->second : nullptr);
    }
    return std::nullopt;  // executions, commissions, bindings and notices change no order
  }
};

// Each thread lets go of its subscription and its share of the handle before it traces its exit;
// its sending end goes last, so that a closed queue tells that the threads have finished.

void stream_order_updates(EventSender sender, tws::Subscription<tws::OrderUpdate> updates,
                          std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown,
                          StreamTimings timings) {
  {
    OrderBook book;
    while (!stopping(shutdown)) {
      std::optional<tws::OrderUpdate> update = updates.try_next();
      if (!update) {
        if (updates.ended()) {
          break;  // the connection is gone: no update can come any more
        }
        std::this_thread::sleep_for(timings.order_idle);
        continue;
      }
      const std::string account_id = handle->current_account_id();
      std::optional<Order> changed = book.apply(*update);
      if (changed && !sender.send(OrdersEvent{account_id, {std::move(*changed)}})) {
        break;
      }
    }
  }
  updates.cancel();
  handle.reset();
  trace("[ibkr] order stream thread exited");
}

void stream_profit_and_loss(EventSender sender, tws::Subscription<tws::Pnl> updates,
                            std::shared_ptr<IbkrHandle> handle) {
  const std::string account_id = handle->current_account_id();
  while (std::optional<tws::Pnl> update = updates.next()) {
    auto connection = handle->client();
    if (!connection) {
      break;
    }
    std::optional<AccountMetrics> summary = fetch_account_summary(**connection, account_id);
    connection->reset();
    if (!sender.send(AccountMetricsEvent{account_id, metrics_from_pnl(*update, summary)})) {
      break;
    }
  }
  updates.cancel();
  handle.reset();
  trace("[ibkr] P&L stream thread exited");
}

void poll_positions(EventSender sender, tws::Subscription<tws::OrderUpdate> order_updates,
                    tws::Subscription<tws::Pnl> pnl, std::shared_ptr<IbkrHandle> handle,
                    ShutdownFlag shutdown, StreamTimings timings) {
  std::thread(stream_order_updates, sender, std::move(order_updates), handle, shutdown, timings)
      .detach();
  std::thread(stream_profit_and_loss, sender, std::move(pnl), handle).detach();

  int ticks = 0;
  for (;;) {
    if (ticks < timings.poll_ticks) {
      if (stopping(shutdown)) {
        break;
      }
      std::this_thread::sleep_for(timings.tick);
      ++ticks;
      continue;
    }
    auto connection = handle->client();
    if (!connection) {
      break;
    }
    const std::string account_id = handle->current_account_id();
    PositionList list = read_positions(**connection, account_id);
    const bool connected = (*connection)->is_connected();
    connection->reset();
    ticks = 0;
    if (!list.complete) {
      // Not what the account holds. A connection that went away ends the stream; a request
      // that could not be made is tried again at the next poll.
      if (!connected) {
        break;
      }
      continue;
    }
    if (!sender.send(PositionsEvent{account_id, std::move(list.positions)})) {
      break;
    }
  }
  // The session's stream has ended: the quote feed's threads keep only their own senders.
  handle->detach_quotes();
  handle.reset();
  trace("[ibkr] position polling thread exited");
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
  std::thread polling(poll_positions, std::move(queue.sender), std::move(m_order_updates),
                      std::move(m_pnl), std::move(m_handle), std::move(m_shutdown), m_timings);
  return StreamStart{std::move(queue.receiver), StreamThread(std::move(polling))};
}

}  // namespace quorvex::ibkr

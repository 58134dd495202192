#pragma once

// What keeps an Interactive Brokers session's state current once it runs: three threads that
// turn TWS's order updates, profit-and-loss updates and a position poll into broker events.

#include <chrono>
#include <memory>

#include "ibkr/handle.hpp"
#include "quorvex/broker.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {

// The streamer's waits. The defaults are the production ones; tests shorten them.
struct StreamTimings {
  // The position poll comes every `poll_ticks` ticks; the shutdown flag is looked at every tick.
  std::chrono::milliseconds tick{1'000};
  int poll_ticks = 10;
  // The longest the order-stream thread waits for an order message before it looks at the
  // shutdown flag again.
  std::chrono::milliseconds order_idle{100};
};

// Owns the two subscriptions that `connect` opened until start() hands them to the threads.
class IbkrStreamer final : public BrokerStreamer {
 public:
  IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::Pnl> pnl,
               std::shared_ptr<IbkrHandle> handle, StreamTimings timings = {});

  // Starts the position-polling thread, which starts the order-stream and profit-and-loss
  // threads, owns them and joins them before it ends; returns the receiving end of their queue
  // and the polling thread. Never fails.
  //
  // - order stream: every open-order or order-status message about an order whose open-order
  //   data has been seen becomes an ORDERS event of that one order, under the order's own
  //   account. Orders are told apart by permanent id (else client id and order id). TWS's error
  //   messages about an order (201: rejected) become ORDER_NOTICE events. Ends within
  //   one idle wait of disconnect() or of the connection's end, or at a failed send.
  // - profit and loss: every update, with a fresh account summary, becomes an ACCOUNT_METRICS
  //   event of the account that was current when the thread started; an update whose summary
  //   TWS does not give in time is skipped. Ends when the subscription ends (the connection
  //   closed), when the client is gone, or at a failed send.
  // - position polling: every poll period a POSITIONS event of the current account (also an
  //   empty one) when TWS gave the whole list. Ends at the next tick after disconnect(), as soon
  //   as another thread has found the connection gone, or at a failed send.
  //
  // So the queue closes once the connection has ended. Each thread writes "[ibkr] ... thread
  // exited" to standard error when it ends.
  //
  // Stopping the returned thread (its owner's stop) ends all three at once, also while they wait
  // for a TWS that has gone silent: every wait of theirs is woken, and none of them traces its
  // exit.
  //
  // The quotes of the handle's subscribe_quotes go to the same queue, from start() until the
  // position-polling thread ends.
  Result<StreamStart> start() && override;

 private:
  tws::Subscription<tws::OrderUpdate> m_order_updates;
  tws::Subscription<tws::Pnl> m_pnl;
  std::shared_ptr<IbkrHandle> m_handle;
  ShutdownFlag m_shutdown;
  StreamTimings m_timings;
};

}  // namespace quorvex::ibkr

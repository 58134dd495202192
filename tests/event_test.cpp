/*
 * Tests the mapping from each BrokerEvent alternative to its EventKind, and the queue from
 * make_event_queue. The queue tests cover first-in first-out delivery, Closed only after the last
 * sender is gone and the queue is drained, and copies counting as further senders while moves do
 * not. They also cover a released receiver failing every later send, timed waits that keep to
 * their deadline, and per-producer order under concurrent senders. The two helpers turn an id into
 * an event and turn a receive result into text that a test can compare.
 */
#include "quorvex/event.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Tests tell events apart by the account id carried in this event.
BrokerEvent switched(std::string id) { return AccountSwitchedEvent{std::move(id)}; }

// The account id of a received AccountSwitchedEvent, or a text naming what came instead.
std::string received_id(const std::expected<BrokerEvent, RecvError>& got) {
  if (!got) {
    // An empty queue that is still open gives Timeout, even from try_recv, so "<timeout>" also
    // means "open but empty".
    return got.error() == RecvError::Closed ? "<closed>" : "<timeout>";
  }
  if (const auto* e = std::get_if<AccountSwitchedEvent>(&*got)) {
    return e->account_id;
  }
  return "<other kind>";
}

TEST(EventKind, FollowsTheVisibleOrder) {
  struct Case {
    BrokerEvent event;
    EventKind kind;
    std::size_t position;
  };
  const Case cases[] = {
      {AccountsEvent{}, EventKind::ACCOUNTS, 0},
      {AccountSwitchedEvent{}, EventKind::ACCOUNT_SWITCHED, 1},
      {AccountMetricsEvent{}, EventKind::ACCOUNT_METRICS, 2},
      {OrdersEvent{}, EventKind::ORDERS, 3},
      {PositionsEvent{}, EventKind::POSITIONS, 4},
      {InstrumentsEvent{}, EventKind::INSTRUMENTS, 5},
      {PriceUpdateEvent{}, EventKind::PRICE_UPDATE, 6},
      {ShortLocateDestinationsEvent{}, EventKind::SHORT_LOCATE_DESTINATIONS, 7},
      {ShortLocateUpdateEvent{}, EventKind::SHORT_LOCATE_UPDATE, 8},
      {DefaultRoutesEvent{}, EventKind::DEFAULT_ROUTES, 9},
      {UserSettingsEvent{}, EventKind::USER_SETTINGS, 10},
      {StreamIdleEvent{}, EventKind::STREAM_IDLE, 11},
      {OrderNoticeEvent{}, EventKind::ORDER_NOTICE, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(event_kind(c.event), c.kind);
    // Together with the line above, this ties the kind's number to the event type's place in the
    // listed order, e.g. OrdersEvent → ORDERS → 3.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), c.position);
  }
}

TEST(EventQueue, DeliversInOrderThenClosedOnceSendersAreGone) {
  auto [sender, receiver] = make_event_queue();
  EXPECT_TRUE(sender.send(switched("a")));
  EXPECT_TRUE(sender.send(StreamIdleEvent{}));
  EXPECT_TRUE(sender.send(switched("b")));
  { EventSender gone = std::move(sender); }

  // All three events were queued before the only sender went away, and they still come out in send
  // order; Closed appears only once the queue is empty.
  EXPECT_EQ(received_id(receiver.recv_for(1s)), "a");
  const auto idle = receiver.try_recv();
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(event_kind(*idle), EventKind::STREAM_IDLE);
  EXPECT_EQ(received_id(receiver.recv_until(std::chrono::steady_clock::now() + 1s)), "b");
  EXPECT_EQ(received_id(receiver.try_recv()), "<closed>");
  EXPECT_EQ(received_id(receiver.recv_for(1h)), "<closed>");  // returns at once
}

TEST(EventQueue, CopiesAreFurtherSendersMovesAreNot) {
  // Lifetime bookkeeping: the copy and the assignment from it count as senders, while the moved-to
  // end is replaced, so the queue closes only after the last of copy and assigned is released.
  auto [sender, receiver] = make_event_queue();
  EventSender copy(sender);
  EventSender assigned = make_event_queue().sender;  // from another queue: released on assign
  assigned = copy;
  EventSender moved(std::move(sender));

  moved = EventSender(copy);  // the moved-to end is replaced, not added to
  { EventSender gone = std::move(moved); }
  EXPECT_EQ(received_id(receiver.try_recv()), "<timeout>");  // copy and assigned remain
  { EventSender gone = std::move(copy); }
  // Only assigned is left, and it alone keeps the queue open.
  EXPECT_EQ(received_id(receiver.try_recv()), "<timeout>");
  EXPECT_TRUE(assigned.send(switched("last")));
  assigned = assigned;  // self-assignment keeps the end
  EXPECT_EQ(received_id(receiver.try_recv()), "last");
  { EventSender gone = std::move(assigned); }
  // With the last counted sender gone and nothing queued, the queue now reports Closed.
  EXPECT_EQ(received_id(receiver.try_recv()), "<closed>");
}

TEST(EventQueue, MovedFromEndsNeitherSendNorReceive) {
  auto [sender, receiver] = make_event_queue();
  EventSender kept = std::move(sender);
  EventReceiver other = std::move(receiver);
  // Moved-from ends do not fail hard: send returns false and try_recv reports Closed.
  EXPECT_FALSE(sender.send(StreamIdleEvent{}));             // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(received_id(receiver.try_recv()), "<closed>");  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(kept.send(switched("x")));
  EXPECT_EQ(received_id(other.try_recv()), "x");
}

// Three producers each hold their own copy of the sender and send until send fails. The receiver
// is released only after every producer has sent 10 events, so the release cuts into ongoing
// sends.
TEST(EventQueue, ReleasedReceiverFailsEveryProducersNextSend) {
  auto [sender, receiver] = make_event_queue();
  constexpr int k_producers = 3;
  std::atomic<int> sent_before_release{0};
  std::vector<std::thread> producers;
  std::vector<int> failed_after(k_producers, -1);
  for (int p = 0; p < k_producers; ++p) {
    producers.emplace_back([&, p, own = EventSender(sender)]() mutable {
      int sent = 0;
      while (own.send(StreamIdleEvent{})) {
        // Comparing with exactly 10 makes each producer signal once, so the counter reaches
        // k_producers and no more.
        if (++sent == 10) {
          sent_before_release.fetch_add(1);
        }
        std::this_thread::yield();
      }
      failed_after[p] = sent;
    });
  }
  // Spins until all three have signalled before releasing the receiver.
  while (sent_before_release.load() < k_producers) {
    std::this_thread::yield();
  }
  { EventReceiver gone = std::move(receiver); }
  for (std::thread& t : producers) {
    t.join();  // each ends because its send failed
  }
  for (int p = 0; p < k_producers; ++p) {
    // At least 10 each shows that a producer's sends only started failing after the release.
    EXPECT_GE(failed_after[p], 10) << p;
  }
  // The sender left in the test body also fails, since the receiver is gone, not the senders.
  EXPECT_FALSE(sender.send(StreamIdleEvent{}));
}

TEST(EventQueue, TimedReceiveWakesOnTime) {
  auto [sender, receiver] = make_event_queue();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(received_id(receiver.recv_for(30ms)), "<timeout>");
  // The call must not return before the wait is up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  const auto deadline = std::chrono::steady_clock::now() + 20ms;
  EXPECT_EQ(received_id(receiver.recv_until(deadline)), "<timeout>");
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);

  // A deadline already past, or no time at all, still hands out what is queued.
  EXPECT_TRUE(sender.send(switched("queued")));
  EXPECT_EQ(received_id(receiver.recv_until(std::chrono::steady_clock::now() - 1s)), "queued");
  EXPECT_TRUE(sender.send(switched("again")));
  EXPECT_EQ(received_id(receiver.recv_for(0ms)), "again");
  // With nothing queued, a negative wait gives Timeout at once instead of blocking.
  EXPECT_EQ(received_id(receiver.recv_for(-5ms)), "<timeout>");
}

TEST(EventQueue, BlockedReceiveWakesForSendAndForLastSenderLeaving) {
  auto [sender, receiver] = make_event_queue();
  std::thread producer([own = std::move(sender)]() mutable {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(own.send(switched("late")));
    std::this_thread::sleep_for(10ms);
    // `own` is released when the thread ends: the receiver learns the queue closed.
  });
  // Blocks for about 10 ms until the producer sends; the next call then wakes when the thread ends
  // and its sender is destroyed.
  EXPECT_EQ(received_id(receiver.recv_for(1h)), "late");
  EXPECT_EQ(received_id(receiver.recv_for(1h)), "<closed>");
  producer.join();
}

// Four producers send 2000 events each, 8000 in all; account_id carries the producer number and
// version carries its sequence number 0..1999.
TEST(EventQueue, ManyProducersKeepEachOnesOrder) {
  constexpr int k_producers = 4;
  constexpr int k_events = 2000;
  auto [sender, receiver] = make_event_queue();
  std::vector<std::thread> producers;
  for (int p = 0; p < k_producers; ++p) {
    producers.emplace_back([p, own = EventSender(sender)]() mutable {
      for (int i = 0; i < k_events; ++i) {
        Order order;
        order.version = i;
        EXPECT_TRUE(own.send(OrdersEvent{std::to_string(p), {std::move(order)}}));
      }
    });
  }
  { EventSender gone = std::move(sender); }

  // The version expected next from each producer; each must arrive as 0, 1, 2, … for that
  // producer.
  std::vector<std::int64_t> next(k_producers, 0);
  int received = 0;
  for (;;) {
    // The 10 s wait only guards against a hang; the loop ends on Closed after every producer
    // thread has finished and released its copy.
    auto got = receiver.recv_for(10s);
    if (!got) {
      EXPECT_EQ(got.error(), RecvError::Closed);
      break;
    }
    const auto& orders = std::get<OrdersEvent>(*got);
    const int p = std::stoi(orders.account_id);
    // Stops at the first out-of-order event so one fault does not report thousands of failures.
    if (orders.orders.at(0).version != next[p]) {
      ADD_FAILURE() << "producer " << p << " out of order at " << next[p];
      break;
    }
    ++next[p];
    ++received;
  }
  for (std::thread& t : producers) {
    t.join();
  }
  // Every event arrived, none lost or duplicated in count: 4 × 2000 = 8000.
  EXPECT_EQ(received, k_producers * k_events);
}

}  // namespace
}  // namespace quorvex

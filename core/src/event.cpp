/*
 * Implements a queue of broker events between any number of senders and one receiver, all sharing
 * one EventChannel through shared pointers. Senders append under the channel's mutex and wake the
 * receiver. The channel counts live senders, so that once the count reaches zero and the queue is
 * empty the receiver reports Closed instead of Timeout. Releasing the receiver marks it dead, so
 * later sends return false, and it discards whatever was still queued. make_event_queue creates
 * the first pair, and each copy of a sender adds one to the count.
 */
#include "quorvex/event.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace quorvex {

namespace detail {

struct EventChannel {
  std::mutex mutex;
  std::condition_variable arrived;  // an event was queued, or the last sender left
  std::deque<BrokerEvent> queue;
  // Number of live EventSender objects holding this channel. Zero means no further event can
  // arrive.
  std::size_t senders = 0;
  // Cleared when the receiver releases; any send after that is refused with false.
  bool receiver_alive = true;
};

}  // namespace detail

namespace {

// A deadline `timeout` from now that does not overflow the clock for very long waits.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  // A zero or negative timeout gives a deadline of now, so recv_for checks the queue once without
  // waiting.
  if (timeout <= std::chrono::milliseconds::zero()) {
    return now;
  }
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  // Adding the timeout would overflow past the clock's maximum. For example, milliseconds::max()
  // is clamped to time_point::max(), which waits without end.
  if (timeout >= room) {
    return Clock::time_point::max();
  }
  return now + timeout;
}

}  // namespace

EventSender::EventSender(std::shared_ptr<detail::EventChannel> channel)
    : m_channel(std::move(channel)) {
  if (m_channel) {
    std::scoped_lock lock(m_channel->mutex);
    ++m_channel->senders;
  }
}

EventSender::EventSender(const EventSender& other) : EventSender(other.m_channel) {}

// A moved-from sender holds no channel, so its release does nothing and the count stays the same.
EventSender::EventSender(EventSender&& other) noexcept : m_channel(std::move(other.m_channel)) {}

EventSender& EventSender::operator=(const EventSender& other) {
  if (this != &other) {
    // Count the new end before letting go of the old one: both may share a channel.
    EventSender copy(other);
    release();
    m_channel = std::move(copy.m_channel);
  }
  return *this;
}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    release();
    m_channel = std::move(other.m_channel);
  }
  return *this;
}

EventSender::~EventSender() { release(); }

bool EventSender::send(BrokerEvent event) {
  if (!m_channel) {
    return false;
  }
  {
    std::scoped_lock lock(m_channel->mutex);
    if (!m_channel->receiver_alive) {
      return false;
    }
    m_channel->queue.push_back(std::move(event));
  }
  // Notified after the lock is dropped, so the woken receiver can take the mutex at once.
  m_channel->arrived.notify_one();
  return true;
}

void EventSender::release() {
  if (!m_channel) {
    return;
  }
  bool last = false;
  {
    std::scoped_lock lock(m_channel->mutex);
    // The decrement happens under the lock. The last sender wakes every waiter, so a blocked
    // recv_until sees senders == 0 and returns Closed instead of waiting for its deadline.
    last = --m_channel->senders == 0;
  }
  if (last) {
    m_channel->arrived.notify_all();
  }
  m_channel.reset();
}

EventReceiver::EventReceiver(std::shared_ptr<detail::EventChannel> channel)
    : m_channel(std::move(channel)) {}

EventReceiver::EventReceiver(EventReceiver&& other) noexcept
    : m_channel(std::move(other.m_channel)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    m_channel = std::move(other.m_channel);
  }
  return *this;
}

EventReceiver::~EventReceiver() { release(); }

std::expected<BrokerEvent, RecvError> EventReceiver::recv_for(std::chrono::milliseconds timeout) {
  return recv_until(deadline_after(timeout));
}

std::expected<BrokerEvent, RecvError> EventReceiver::recv_until(
    std::chrono::steady_clock::time_point deadline) {
  if (!m_channel) {
    return std::unexpected(RecvError::Closed);
  }
  std::unique_lock lock(m_channel->mutex);
  // Wakes on a queued event, on the last sender leaving, or at the deadline; the predicate also
  // absorbs spurious wakeups.
  m_channel->arrived.wait_until(
      lock, deadline, [this] { return !m_channel->queue.empty() || m_channel->senders == 0; });
  // Queued events are still delivered after every sender has gone; Closed is reported only once
  // the queue is drained.
  if (!m_channel->queue.empty()) {
    BrokerEvent event = std::move(m_channel->queue.front());
    m_channel->queue.pop_front();
    return event;
  }
  return std::unexpected(m_channel->senders == 0 ? RecvError::Closed : RecvError::Timeout);
}

std::expected<BrokerEvent, RecvError> EventReceiver::try_recv() {
  if (!m_channel) {
    return std::unexpected(RecvError::Closed);
  }
  std::scoped_lock lock(m_channel->mutex);
  if (!m_channel->queue.empty()) {
    BrokerEvent event = std::move(m_channel->queue.front());
    m_channel->queue.pop_front();
    return event;
  }
  return std::unexpected(m_channel->senders == 0 ? RecvError::Closed : RecvError::Timeout);
}

void EventReceiver::release() {
  if (!m_channel) {
    return;
  }
  std::deque<BrokerEvent> dropped;
  {
    std::scoped_lock lock(m_channel->mutex);
    // From here on, senders return false instead of queuing events that nobody will read.
    m_channel->receiver_alive = false;
    dropped.swap(m_channel->queue);
  }
  // Unread events are destroyed here, outside the lock that producers wait on.
  m_channel.reset();
}

EventQueue make_event_queue() {
  auto channel = std::make_shared<detail::EventChannel>();
  return EventQueue{EventSender(channel), EventReceiver(channel)};
}

}  // namespace quorvex

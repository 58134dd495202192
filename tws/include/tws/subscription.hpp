#pragma once

// A stream of items that the connection's reader delivers to one consumer: the answers to one
// request, or the order updates. Every subscription ends when its answer is complete (where the
// protocol marks an end), when TWS answers its request with an error, when the caller cancels
// it, and when the connection ends; a call waiting in next() then returns.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tws/error.hpp"

namespace tws {

namespace detail {

// ErrorCode::Timeout for `request` ("positions"): "TWS did not answer the positions request
// within 30 s" (or "within 250 ms" for a limit that is not whole seconds).
inline Error no_answer(std::string_view request, std::chrono::milliseconds limit) {
  const std::string within = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                       : std::to_string(limit.count()) + " ms";
  return Error{ErrorCode::Timeout, 0,
               "TWS did not answer the " + std::string(request) + " request within " + within};
}

// The queue between the reader thread and one subscription. Thread-safe.
template <typename Item>
class Channel {
 public:
  // Dropped once the channel has ended.
  void push(Item item) {
    {
      std::lock_guard lock(m_mutex);
      if (m_ended) {
        return;
      }
      m_items.push_back(std::move(item));
    }
    m_cv.notify_all();
  }

  // The first end wins; items already queued stay readable.
  void end(std::optional<Error> error) {
    {
      std::lock_guard lock(m_mutex);
      if (m_ended) {
        return;
      }
      m_ended = true;
      m_error = std::move(error);
    }
    m_cv.notify_all();
  }

  // Waits until `deadline` (forever when nullopt) for an item.
  std::optional<Item> pop(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return !m_items.empty() || m_ended; };
    if (deadline) {
      m_cv.wait_until(lock, *deadline, ready);
    } else {
      m_cv.wait(lock, ready);
    }
    return take(lock);
  }

  std::optional<Item> try_pop() {
    std::unique_lock lock(m_mutex);
    return take(lock);
  }

  bool finished() const {
    std::lock_guard lock(m_mutex);
    return m_ended && m_items.empty();
  }

  bool ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
  }

  std::optional<Error> error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
  }

 private:
  std::optional<Item> take(std::unique_lock<std::mutex>&) {
    if (m_items.empty()) {
      return std::nullopt;
    }
    std::optional<Item> item(std::move(m_items.front()));
    m_items.pop_front();
    return item;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Item> m_items;
  bool m_ended = false;
  std::optional<Error> m_error;
};

}  // namespace detail

// Move-only. One thread uses a subscription at a time, with two exceptions: while a thread waits
// in next() or next_for(), one other thread may call cancel(), which wakes it; and an
// interrupter() may be called from any thread at any time. Releasing it
// (destructor or cancel()) before it has ended stops the delivery and sends the request's cancel
// message where the protocol has one. A subscription may outlive its Client: it has then ended.
template <typename Item>
class Subscription {
 public:
  // `request` names what was asked ("positions") in a time-out's error; it must outlive the
  // subscription (the library passes literals).
  Subscription(std::shared_ptr<detail::Channel<Item>> channel, std::function<void()> release,
               std::string_view request = "TWS")
      : m_channel(std::move(channel)), m_release(std::move(release)), m_request(request) {}
  Subscription(Subscription&& other) noexcept
      : m_channel(std::move(other.m_channel)),
        m_release(std::exchange(other.m_release, {})),
        m_request(other.m_request) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      m_channel = std::move(other.m_channel);
      m_release = std::exchange(other.m_release, {});
      m_request = other.m_request;
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  // Waits for the next item; nullopt once the subscription has ended and every item has been
  // taken (error() then tells why).
  std::optional<Item> next() { return m_channel ? m_channel->pop(std::nullopt) : std::nullopt; }

  // Like next(), but returns nullopt when nothing arrives within `timeout`.
  std::optional<Item> next_for(std::chrono::milliseconds timeout) {
    return m_channel ? m_channel->pop(std::chrono::steady_clock::now() + timeout) : std::nullopt;
  }

  // Like next_for(), but tells a wait that ran out (ErrorCode::Timeout, naming the request) from
  // the end of the subscription (nullopt). The subscription goes on after a time-out.
  Result<std::optional<Item>> next_within(std::chrono::milliseconds timeout) {
    if (std::optional<Item> item = next_for(timeout)) {
      return item;
    }
    if (ended()) {
      return std::optional<Item>();
    }
    return std::unexpected(detail::no_answer(m_request, timeout));
  }

  // Never waits: the next item if one is queued, else nullopt.
  std::optional<Item> try_next() { return m_channel ? m_channel->try_pop() : std::nullopt; }

  // True once the subscription has ended and every item has been taken.
  bool ended() const { return !m_channel || m_channel->finished(); }

  // Why the subscription ended: nullopt while it runs and after a normal end (its answer was
  // complete, or it was cancelled); otherwise TWS's error for the request or the reason the
  // connection ended.
  std::optional<Error> error() const { return m_channel ? m_channel->error() : std::nullopt; }

  // What ends the delivery from any thread, also while another thread waits in next(), and also
  // once the subscription has gone: items already queued stay readable, error() stays nullopt,
  // and releasing the subscription still sends the request's cancel. For a consumer's owner that
  // must wake it.
  std::function<void()> interrupter() const {
    return [channel = m_channel] {
      if (channel) {
        channel->end(std::nullopt);
      }
    };
  }

  // Ends the subscription now. Items already queued stay readable.
  void cancel() {
    if (m_release) {
      auto release = std::exchange(m_release, {});
      release();
    }
    if (m_channel) {
      m_channel->end(std::nullopt);
    }
  }

 private:
  std::shared_ptr<detail::Channel<Item>> m_channel;
  std::function<void()> m_release;
  std::string_view m_request;  // a literal of the library's
};

}  // namespace tws

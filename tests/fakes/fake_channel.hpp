#pragma once

// A push channel without a network: reads play a script, writes and closes are recorded. A
// scripted time-out, and every read once the script is played out, waits for the read time-out
// first, as a socket would; interrupt() cuts that wait short and ends the channel. The record is
// shared, so a test can look at it after the channel went to another thread or was destroyed.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/websocket.hpp"

namespace quorvex::fakes {

struct ChannelRecord {
  std::vector<std::string> writes;
  std::vector<std::chrono::milliseconds> read_timeouts;  // every one set, in order
  int reads = 0;
  int closes = 0;
  bool destroyed = false;
};

class SharedChannelRecord {
 public:
  template <typename F>
  auto with(F f) {
    std::scoped_lock lock(m_mutex);
    return f(m_record);
  }
  ChannelRecord copy() {
    std::scoped_lock lock(m_mutex);
    return m_record;
  }

  // Lets a channel made with `hold_first_read` go on.
  void open_gate() {
    {
      std::scoped_lock lock(m_mutex);
      m_gate_open = true;
    }
    m_gate.notify_all();
  }
  void wait_for_gate() {
    std::unique_lock lock(m_mutex);
    m_gate.wait(lock, [this] { return m_gate_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_gate;
  bool m_gate_open = false;
  ChannelRecord m_record;
};

class FakeChannel final : public dxtrade::MessageChannel {
 public:
  using Kind = dxtrade::ChannelRead::Kind;

  static dxtrade::ChannelRead text(std::string message) { return {Kind::Text, std::move(message)}; }
  static dxtrade::ChannelRead timeout() { return {Kind::TimedOut, {}}; }
  static dxtrade::ChannelRead binary() { return {Kind::Other, {}}; }
  static dxtrade::ChannelRead closed() { return {Kind::Closed, "connection closed normally"}; }
  static dxtrade::ChannelRead failed() { return {Kind::Failed, "connection reset by peer"}; }

  // With `hold_first_read`, the first read waits until the record's gate is opened.
  FakeChannel(std::vector<dxtrade::ChannelRead> script, std::shared_ptr<SharedChannelRecord> record,
              bool hold_first_read = false)
      : m_script(script.begin(), script.end()),
        m_record(std::move(record)),
        m_hold(hold_first_read) {}

  ~FakeChannel() override {
    m_record->with([](ChannelRecord& r) { r.destroyed = true; });
  }

  dxtrade::ChannelRead read() override {
    if (m_hold) {
      m_hold = false;
      m_record->wait_for_gate();
    }
    m_record->with([](ChannelRecord& r) { ++r.reads; });
    if (m_ended) {
      return *m_ended;
    }
    if (m_script.empty()) {
      return wait_out();
    }
    dxtrade::ChannelRead next = std::move(m_script.front());
    m_script.pop_front();
    if (next.kind == Kind::TimedOut) {
      return wait_out();
    }
    if (next.kind == Kind::Closed || next.kind == Kind::Failed) {
      m_ended = next;
    }
    return next;
  }

  void set_read_timeout(std::chrono::milliseconds timeout) override {
    m_record->with([timeout](ChannelRecord& r) { r.read_timeouts.push_back(timeout); });
    if (timeout > std::chrono::milliseconds::zero()) {
      m_timeout = timeout;
    }
  }

  Result<void> write_text(std::string_view text) override {
    if (m_ended) {
      return std::unexpected(Error::websocket("operation on a closed connection"));
    }
    m_record->with([text](ChannelRecord& r) { r.writes.emplace_back(text); });
    return {};
  }

  void interrupt() override {
    {
      std::scoped_lock lock(m_interrupt_mutex);
      m_interrupted = true;
    }
    m_interrupt_cv.notify_all();
  }

  Result<void> close() override {
    m_record->with([](ChannelRecord& r) { ++r.closes; });
    const bool was_open = !m_ended;
    m_ended = closed();
    if (!was_open) {
      return std::unexpected(Error::websocket("operation on a closed connection"));
    }
    return {};
  }

 private:
  // A read time-out, cut short by interrupt(), which ends the channel as a socket's end would.
  dxtrade::ChannelRead wait_out() {
    std::unique_lock lock(m_interrupt_mutex);
    if (!m_interrupt_cv.wait_for(lock, m_timeout, [this] { return m_interrupted; })) {
      return timeout();
    }
    m_ended = failed();
    return *m_ended;
  }

  std::mutex m_interrupt_mutex;
  std::condition_variable m_interrupt_cv;
  bool m_interrupted = false;
  std::deque<dxtrade::ChannelRead> m_script;
  std::shared_ptr<SharedChannelRecord> m_record;
  bool m_hold;
  std::chrono::milliseconds m_timeout{1};
  std::optional<dxtrade::ChannelRead> m_ended;
};

}  // namespace quorvex::fakes

#pragma once

// A diagnostics sink that keeps what it is given, for tests: the lines as standard error would
// show them, progress lines, traces and notices alike, in the order they came. Traces are on or
// off as the test asks. Stream threads may write while the test reads or waits.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvex/debug.hpp"
#include "quorvex/text.hpp"

namespace quorvex::support {

class CapturedDiagnostics final : public Diagnostics {
 public:
  explicit CapturedDiagnostics(bool traces = true) : m_traces(traces) {}

  bool enabled() const override { return m_traces; }
  void progress(std::string_view line) override { add(line); }
  void trace(std::string_view line) override { add(line); }
  void notice(std::string_view line) override { add(line); }

  // Everything so far, each line ending in a line feed.
  std::string text() const {
    std::scoped_lock lock(m_mutex);
    return m_text;
  }

  // Waits until `part` has been written, or `limit` has passed; the text so far either way. The
  // limit only ends a test that would otherwise hang: a passing test never waits for it.
  std::string wait_for(std::string_view part,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(m_mutex);
    m_written.wait_for(lock, limit, [&] { return m_text.find(part) != std::string::npos; });
    return m_text;
  }

 private:
  void add(std::string_view line) {
    {
      std::scoped_lock lock(m_mutex);
      m_text += printable(line);
      m_text += '\n';
    }
    m_written.notify_all();
  }

  const bool m_traces;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_written;
  std::string m_text;
};

// A shared sink, as options take it.
inline std::shared_ptr<CapturedDiagnostics> captured_diagnostics(bool traces = true) {
  return std::make_shared<CapturedDiagnostics>(traces);
}

}  // namespace quorvex::support

#include "run_diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvex::cli {
namespace {

// Writes one line of each kind.
void write_each(RunDiagnostics& sink) {
  sink.progress("progress");
  if (sink.enabled()) {
    sink.trace("trace \x1b");
  }
  sink.notice("notice");
}

// What reaches standard error follows the run's switches; control characters are shown as U+FFFD.
TEST(RunDiagnostics, WritesWhatTheRunAskedForToStandardError) {
  struct Case {
    bool traces;
    bool progress;
    std::string expected;
  };
  const Case cases[] = {
      {false, true, "progress\nnotice\n"},
      {false, false, "notice\n"},
      {true, true, "progress\ntrace \xEF\xBF\xBD\nnotice\n"},
      {true, false, "trace \xEF\xBF\xBD\nnotice\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RunDiagnostics sink(c.traces, c.progress);
    EXPECT_EQ(sink.enabled(), c.traces);
    testing::internal::CaptureStderr();
    write_each(sink);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

// While diverted, every line goes to the target and none to standard error; after restore() the
// target hears nothing more.
TEST(RunDiagnostics, DivertsUntilRestored) {
  RunDiagnostics sink(true, false);
  std::vector<std::string> diverted;
  testing::internal::CaptureStderr();
  sink.divert([&diverted](std::string_view line) { diverted.emplace_back(line); });
  write_each(sink);
  sink.restore();
  sink.notice("after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
  EXPECT_EQ(diverted, (std::vector<std::string>{"trace \x1b", "notice"}));
}

// Lines of several threads arrive whole while the main thread diverts and restores.
TEST(RunDiagnostics, TakesLinesFromSeveralThreads) {
  RunDiagnostics sink(true, true);
  std::vector<std::string> diverted;
  sink.divert([&diverted](std::string_view line) { diverted.emplace_back(line); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sink] {
      for (int i = 0; i < 200; ++i) {
        sink.trace("a line of one thread");
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  sink.restore();
  EXPECT_EQ(diverted, std::vector<std::string>(800, "a line of one thread"));
}

}  // namespace
}  // namespace quorvex::cli

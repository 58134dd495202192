#pragma once

// The diagnostics sink of one run: standard error, or, while `watch` shows its screen, whatever
// watch puts in its place.

#include <functional>
#include <mutex>
#include <string_view>

#include "quorvex/debug.hpp"

namespace quorvex::cli {

// Thread-safe: stream threads write to it while the main thread diverts and restores it. Lines
// are written whole, one call at a time, in the order the calls take its lock.
class RunDiagnostics final : public StderrDiagnostics {
 public:
  // Where each line goes while diverted: the line as given, without a line end.
  using Target = std::function<void(std::string_view line)>;

  // `traces`: QUORVEX_DEBUG (debug_enabled()); `progress`: not --quiet.
  RunDiagnostics(bool traces, bool progress) : StderrDiagnostics(traces, progress) {}

  // From now on every line goes to `target` instead of standard error, until restore(). The
  // target is called under the sink's lock: it must not write to the sink.
  void divert(Target target);
  // Standard error again; once this returns, the target of divert() is never called again.
  void restore();

 private:
  void write(std::string_view line) override;

  std::mutex m_mutex;
  Target m_target;
};

}  // namespace quorvex::cli

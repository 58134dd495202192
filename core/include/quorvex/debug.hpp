#pragma once

// Diagnostics: the sink the library writes its lines to, and the debug notation traces print
// values in.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorvex {

// Writes `line` and a line end to standard error in one write, so that lines of other threads do
// not cut into it. Lines carry texts from the broker: control characters other than line feed and
// tab are shown as U+FFFD (see printable()). The standard sink writes through here, and so do the
// few lines written before a sink exists (configuration warnings) or as the process ends.
void write_stderr_line(std::string_view line);

// Formats one line and writes it with write_stderr_line: the front end's own lines.
template <typename... Args>
void stderr_line(fmt::format_string<Args...> format, Args&&... args) {
  write_stderr_line(fmt::format(format, std::forward<Args>(args)...));
}

// Where the library's lines go: progress lines (what a run is doing), traces (only wanted while
// diagnostics are on) and notices (errors and warnings, always written). Given to a session
// through its options and shared by everything the session runs; stream threads write to it, so
// every implementation is thread-safe.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;

  // Whether traces are wanted; a caller skips building a trace's text when not.
  [[nodiscard]] virtual bool enabled() const = 0;
  // A progress line ("Connecting to ...", the login's steps); dropped when the run asked for quiet.
  virtual void progress(std::string_view line) = 0;
  // A trace line; only called while enabled().
  virtual void trace(std::string_view line) = 0;
  // An error or a warning.
  virtual void notice(std::string_view line) = 0;
};

// Keeps the lines a run asked for (traces when `traces`, progress lines when `progress`, notices
// always) and writes each to standard error with write_stderr_line, in the order the calls are
// made. A sink that writes elsewhere overrides write().
class StderrDiagnostics : public Diagnostics {
 public:
  StderrDiagnostics(bool traces, bool progress) : m_traces(traces), m_progress(progress) {}

  bool enabled() const final { return m_traces; }
  void progress(std::string_view line) final;
  void trace(std::string_view line) final;
  void notice(std::string_view line) final;

 protected:
  virtual void write(std::string_view line);

 private:
  const bool m_traces;
  const bool m_progress;
};

// True when QUORVEX_DEBUG is set to valid UTF-8 text (empty counts). Read once per process: the
// front end builds its sink from the answer; the library itself asks its sink.
bool debug_enabled();

// A sink for standard error with traces off and progress lines on: the default of options that
// were given none.
std::shared_ptr<Diagnostics> standard_diagnostics();

// A sink that drops every line: the default of values (account states, frame readers) that were
// given none.
std::shared_ptr<Diagnostics> silent_diagnostics();

// Formats one notice.
template <typename... Args>
void notice_line(Diagnostics& to, fmt::format_string<Args...> format, Args&&... args) {
  to.notice(fmt::format(format, std::forward<Args>(args)...));
}

// Formats one progress line.
template <typename... Args>
void progress_line(Diagnostics& to, fmt::format_string<Args...> format, Args&&... args) {
  to.progress(fmt::format(format, std::forward<Args>(args)...));
}

// Formats and writes one trace line when diagnostics are on; builds nothing when they are off.
template <typename... Args>
void debug_log(Diagnostics& to, fmt::format_string<Args...> format, Args&&... args) {
  if (to.enabled()) {
    to.trace(fmt::format(format, std::forward<Args>(args)...));
  }
}

// Debug notation: texts in double quotes with escapes, whole doubles with ".0",
// optionals as None / Some(...), lists as [a, b], maps as {"k": v, ...}.
std::string debug_repr(std::string_view text);
inline std::string debug_repr(const std::string& text) {
  return debug_repr(std::string_view(text));
}
inline std::string debug_repr(const char* text) { return debug_repr(std::string_view(text)); }
std::string debug_repr(double value);
std::string debug_repr(bool value);
std::string debug_repr(std::int64_t value);

// Declared before any is defined, so that nested values (an optional map, a map of maps) find
// each other: the arguments live in namespace std, where lookup would not see these.
template <typename T>
std::string debug_repr(const std::optional<T>& value);
template <typename T>
std::string debug_repr(const std::vector<T>& values);
template <typename K, typename V>
std::string debug_repr(const std::map<K, V>& values);

template <typename T>
std::string debug_repr(const std::optional<T>& value) {
  if (!value) {
    return "None";
  }
  return "Some(" + debug_repr(*value) + ")";
}

template <typename T>
std::string debug_repr(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += debug_repr(values[i]);
  }
  out += "]";
  return out;
}

template <typename K, typename V>
std::string debug_repr(const std::map<K, V>& values) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += debug_repr(key);
    out += ": ";
    out += debug_repr(value);
  }
  out += "}";
  return out;
}

}  // namespace quorvex

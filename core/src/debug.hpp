#pragma once

// Diagnostics: whether traces are on, and the debug notation traces print values in.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorvex {

// True when QUORVEX_DEBUG is set to valid UTF-8 text (empty counts). Read once per process.
bool debug_enabled();

// Writes `line` and a line end to standard error in one write, so that lines of other threads do
// not cut into it. Lines carry texts from the broker: control characters other than line feed and
// tab are shown as U+FFFD (see printable()). Every line the library writes goes through here.
void write_stderr_line(std::string_view line);

// Formats one line and writes it with write_stderr_line.
template <typename... Args>
void stderr_line(fmt::format_string<Args...> format, Args&&... args) {
  write_stderr_line(fmt::format(format, std::forward<Args>(args)...));
}

// Whether progress lines are written: on unless the run asked for quiet (set once, before any
// thread of the run starts).
void set_progress_lines(bool on);
bool progress_lines();

// Writes one progress line to standard error unless progress lines are off: what a run is doing
// ("Connecting to ...", the login's steps), as opposed to errors and warnings, which are always
// written.
template <typename... Args>
void progress_line(fmt::format_string<Args...> format, Args&&... args) {
  if (progress_lines()) {
    stderr_line(format, std::forward<Args>(args)...);
  }
}

// Writes one trace line to standard error when diagnostics are on.
template <typename... Args>
void debug_log(fmt::format_string<Args...> format, Args&&... args) {
  if (debug_enabled()) {
    stderr_line(format, std::forward<Args>(args)...);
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

#pragma once

#include <utility>

#include <fmt/format.h>

#include "debug.hpp"

namespace quorvex::ibkr {

// Writes one "[ibkr] ..." line to standard error. These traces are written in every run, whatever
// the diagnostics switch says.
template <typename... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  stderr_line(format, std::forward<Args>(args)...);
}

}  // namespace quorvex::ibkr

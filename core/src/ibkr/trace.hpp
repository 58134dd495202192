#pragma once

#include <utility>

#include <fmt/format.h>

#include "quorvex/debug.hpp"

namespace quorvex::ibkr {

// Writes one "[ibkr] ..." line to `to`. These traces are written in every run, whether traces are
// on or not.
template <typename... Args>
void trace(Diagnostics& to, fmt::format_string<Args...> format, Args&&... args) {
  notice_line(to, format, std::forward<Args>(args)...);
}

}  // namespace quorvex::ibkr

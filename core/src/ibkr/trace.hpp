#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace quorvex::ibkr {

// Writes one "[ibkr] ..." line to standard error as one write. These traces are written in every
// run, whatever the diagnostics switch says.
template <typename... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quorvex::ibkr

#include "debug.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "text.hpp"

namespace quorvex {

void write_stderr_line(std::string_view line) {
  std::string text = printable(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

namespace {
std::atomic<bool> g_progress_lines{true};
}  // namespace

void set_progress_lines(bool on) { g_progress_lines.store(on, std::memory_order_relaxed); }

bool progress_lines() { return g_progress_lines.load(std::memory_order_relaxed); }

bool debug_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("QUORVEX_DEBUG");
    return value != nullptr && is_valid_utf8(value);
  }();
  return enabled;
}

std::string debug_repr(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_repr(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  std::string out = fmt::format("{}", value);
  if (out.find_first_of(".e") == std::string::npos) {
    out += ".0";
  }
  return out;
}

std::string debug_repr(bool value) { return value ? "true" : "false"; }

std::string debug_repr(std::int64_t value) { return fmt::format("{}", value); }

}  // namespace quorvex

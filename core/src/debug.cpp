/*
 * Implements the diagnostics sinks and the debug notation. One sink writes to standard error and
 * has separate switches for progress and trace lines, and another reports itself disabled and
 * drops everything. It also holds the once-read QUORVEX_DEBUG check and debug_repr for texts,
 * doubles, bools and integers. Every line sent to standard error goes through write_stderr_line,
 * which cleans it with printable() and writes it in a single fwrite.
 */
#include "quorvex/debug.hpp"

#include <cmath>
#include <cstdlib>

#include "quorvex/text.hpp"

namespace quorvex {

void write_stderr_line(std::string_view line) {
  // The whole line, line end included, is built before writing so that one fwrite carries it.
  std::string text = printable(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void StderrDiagnostics::progress(std::string_view line) {
  if (m_progress) {
    write(line);
  }
}

void StderrDiagnostics::trace(std::string_view line) {
  if (m_traces) {
    write(line);
  }
}

// Notices skip both switches and are always written.
void StderrDiagnostics::notice(std::string_view line) { write(line); }

void StderrDiagnostics::write(std::string_view line) { write_stderr_line(line); }

namespace {

class SilentDiagnostics final : public Diagnostics {
 public:
  bool enabled() const override { return false; }
  void progress(std::string_view) override {}
  void trace(std::string_view) override {}
  void notice(std::string_view) override {}
};

}  // namespace

bool debug_enabled() {
  // The function-local static reads the environment once, so later changes to QUORVEX_DEBUG are
  // not seen.
  static const bool enabled = [] {
    const char* value = std::getenv("QUORVEX_DEBUG");
    return value != nullptr && is_valid_utf8(value);
  }();
  return enabled;
}

std::shared_ptr<Diagnostics> standard_diagnostics() {
  return std::make_shared<StderrDiagnostics>(false, true);
}

std::shared_ptr<Diagnostics> silent_diagnostics() {
  static const std::shared_ptr<Diagnostics> silent = std::make_shared<SilentDiagnostics>();
  return silent;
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
  // fmt prints a whole double without a point, so 3.0 comes out as "3" and gets ".0" added. 1e+20
  // already has an exponent and is left as it is.
  if (out.find_first_of(".e") == std::string::npos) {
    out += ".0";
  }
  return out;
}

std::string debug_repr(bool value) { return value ? "true" : "false"; }

std::string debug_repr(std::int64_t value) { return fmt::format("{}", value); }

}  // namespace quorvex

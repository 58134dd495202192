/*
 * Sends each diagnostic line, under one mutex, either to the target of divert() or to standard
 * error. divert() and restore() swap that target under the same lock, so a line is never split
 * between the two sinks.
 */
#include "run_diagnostics.hpp"

#include <utility>

namespace quorvex::cli {

void RunDiagnostics::divert(Target target) {
  std::scoped_lock lock(m_mutex);
  m_target = std::move(target);
}

void RunDiagnostics::restore() {
  std::scoped_lock lock(m_mutex);
  m_target = nullptr;
}

void RunDiagnostics::write(std::string_view line) {
  std::scoped_lock lock(m_mutex);
  if (m_target) {
    m_target(line);
  } else {
    write_stderr_line(line);
  }
}

}  // namespace quorvex::cli

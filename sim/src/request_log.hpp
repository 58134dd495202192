#pragma once

// A log of every request the simulator received, for tests to read while it runs: one JSON
// object per line, written and flushed as each request arrives, before it is answered; and of
// each control signal handled, once it has been acted on.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "http_message.hpp"
#include "sim_files.hpp"

namespace quorvex::sim {

class RequestLog {
 public:
  // A log that records nothing.
  RequestLog() = default;
  // Creates or empties the file. It is readable by its owner only: a login request carries a
  // password.
  static std::expected<RequestLog, std::string> open(const std::string& path);

  // {"kind":…,"method":…,"target":…,"headers":[[name,value],…],"body":…}. `kind` is "http",
  // "upgrade" (a WebSocket upgrade request) or "ws" (a text message received on a push
  // channel, whose method is "WS" and whose target is that of the channel's upgrade).
  void record(std::string_view kind, const Request& request);

  // {"kind":"signal","signal":…}: a control signal ("USR1", "USR2") whose pushes or closes have
  // been handed to the channels.
  void record_signal(std::string_view signal);

 private:
  explicit RequestLog(simcommon::LineFile file) : m_file(std::move(file)) {}
  simcommon::LineFile m_file;
};

// One line of the log, without its line end.
std::string log_line(std::string_view kind, const Request& request);
std::string signal_log_line(std::string_view signal);

}  // namespace quorvex::sim

#pragma once

// A log of everything the simulator received, for tests to read while it runs: one JSON object
// per line, written and flushed as each message arrives, before it is answered; and of each
// control signal handled.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sim_files.hpp"
#include "wire.hpp"

namespace quorvex::twssim {

struct LogEntry {
  std::uint64_t connection = 0;
  std::optional<int> client_id;  // known once the session has started
  // "hello", "message", or "bad" for bytes that could not be read as either
  std::string_view kind;
  std::optional<std::string> hello_text;
  std::optional<Fields> fields;
  std::string_view name;  // of the message
  std::string raw;        // every byte received for this entry
  std::optional<std::string> error;
};

// {"t":ms,"conn":n,"clientId":n,"kind":…,"msgId":n,"name":…,"fields":[…],"hex":…,"error":…};
// members without a value are left out. The line is ASCII: other characters are \u escapes, and
// bytes that are not UTF-8 become U+FFFD ("hex" keeps them all).
std::string log_line(const LogEntry& entry, std::chrono::milliseconds since_start);
// {"t":ms,"kind":"signal","signal":…}: a control signal ("USR1", "USR2") acted on.
std::string signal_log_line(std::string_view signal, std::chrono::milliseconds since_start);

class RequestLog {
 public:
  // A log that records nothing.
  RequestLog() = default;
  // Creates or empties the file, readable by its owner only.
  static std::expected<RequestLog, std::string> open(const std::string& path);

  void record(const LogEntry& entry);
  // Once what the signal asks for has been handed to the connections.
  void record_signal(std::string_view signal);

 private:
  explicit RequestLog(simcommon::LineFile file) : m_file(std::move(file)) {}
  std::chrono::milliseconds since_start() const;

  simcommon::LineFile m_file;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace quorvex::twssim

/*
 * Turns each received entry, or each control signal handled, into one compact JSON line and
 * appends it through the log's line file, stamped with the milliseconds since the log was made.
 * log_line keeps members in the order they are inserted. It adds msgId only when the first field
 * is a whole decimal integer, and it always adds a hex copy of the raw bytes. A default-made
 * RequestLog has no open file, so record and record_signal then write nothing.
 */
#include "request_log.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvex::twssim {

namespace {

// Two lowercase digits per byte, high nibble first: the bytes 0x03 0x0A become "030a".
std::string hex(std::string_view bytes) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(k_digits[byte >> 4]);
    out.push_back(k_digits[byte & 0x0F]);
  }
  return out;
}

}  // namespace

std::string log_line(const LogEntry& entry, std::chrono::milliseconds since_start) {
  nlohmann::ordered_json line;
  line["t"] = since_start.count();
  line["conn"] = entry.connection;
  if (entry.client_id) {
    line["clientId"] = *entry.client_id;
  }
  line["kind"] = entry.kind;
  if (entry.hello_text) {
    line["text"] = *entry.hello_text;
  }
  if (entry.fields) {
    if (!entry.fields->empty()) {
      int id = 0;
      const std::string& first = entry.fields->front();
      // The whole first field must be consumed without error. A first field of "3" gives msgId 3,
      // while "3x", "" or a value beyond int leaves msgId out; name and fields are written either
      // way.
      auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), id);
      if (ec == std::errc() && ptr == first.data() + first.size()) {
        line["msgId"] = id;
      }
    }
    line["name"] = entry.name;
    line["fields"] = *entry.fields;
  }
  line["hex"] = hex(entry.raw);
  if (entry.error) {
    line["error"] = *entry.error;
  }
  return line.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string signal_log_line(std::string_view signal, std::chrono::milliseconds since_start) {
  nlohmann::ordered_json line;
  line["t"] = since_start.count();
  line["kind"] = "signal";
  line["signal"] = signal;
  return line.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<RequestLog, std::string> RequestLog::open(const std::string& path) {
  std::expected<simcommon::LineFile, std::string> file = simcommon::LineFile::open(path);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return RequestLog(std::move(*file));
}

void RequestLog::record(const LogEntry& entry) {
  if (m_file.is_open()) {
    m_file.write_line(log_line(entry, since_start()));
  }
}

void RequestLog::record_signal(std::string_view signal) {
  if (m_file.is_open()) {
    m_file.write_line(signal_log_line(signal, since_start()));
  }
}

// The steady clock keeps wall-clock changes from moving the stamps; m_start is taken when the log
// object is constructed.
std::chrono::milliseconds RequestLog::since_start() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               m_start);
}

}  // namespace quorvex::twssim

/*
 * Records what the simulator sees, each request or signal, as one compact JSON line in a file.
 * RequestLog wraps the file, and its record methods build lines with log_line and signal_log_line.
 */
#include "request_log.hpp"

#include <fmt/format.h>

#include <utility>

#include "json_text.hpp"

namespace quorvex::sim {

std::expected<RequestLog, std::string> RequestLog::open(const std::string& path) {
  std::expected<simcommon::LineFile, std::string> file = simcommon::LineFile::open(path);
  if (!file) {
    // The file's error text is passed on unchanged.
    return std::unexpected(std::move(file.error()));
  }
  return RequestLog(std::move(*file));
}

void RequestLog::record(std::string_view kind, const Request& request) {
  // When the file is not open, the request goes unrecorded, with no error.
  if (m_file.is_open()) {
    m_file.write_line(log_line(kind, request));
  }
}

void RequestLog::record_signal(std::string_view signal) {
  if (m_file.is_open()) {
    m_file.write_line(signal_log_line(signal));
  }
}

std::string signal_log_line(std::string_view signal) {
  Json entry = Json::object();
  entry["kind"] = "signal";
  entry["signal"] = signal;
  return compact(entry);
}

std::string log_line(std::string_view kind, const Request& request) {
  Json headers = Json::array();
  // Headers are kept as an array of [name, value] pairs rather than an object, so duplicate names
  // are not merged.
  for (const auto& [name, value] : request.headers) {
    headers.push_back(Json::array({name, value}));
  }
  Json entry = Json::object();
  entry["kind"] = kind;
  entry["method"] = request.method;
  entry["target"] = request.target;
  entry["headers"] = std::move(headers);
  entry["body"] = request.body;
  return compact(entry);
}

}  // namespace quorvex::sim

#include "request_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "json_text.hpp"

namespace quorvex::sim {

std::expected<RequestLog, std::string> RequestLog::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(fmt::format("cannot open log {}: {}", path, std::strerror(errno)));
  }
  return RequestLog(fd);
}

RequestLog::RequestLog(RequestLog&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

RequestLog& RequestLog::operator=(RequestLog&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

RequestLog::~RequestLog() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

void RequestLog::record(std::string_view kind, const Request& request) {
  if (m_fd < 0) {
    return;
  }
  std::string line = log_line(kind, request);
  line.push_back('\n');
  // One write per line, so that a reader never sees half a line of a finished request.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(m_fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // a full disk must not stop the platform
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string log_line(std::string_view kind, const Request& request) {
  Json headers = Json::array();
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

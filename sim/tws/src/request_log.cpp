#include "request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvex::twssim {

namespace {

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

std::expected<RequestLog, std::string> RequestLog::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(fmt::format("cannot open log {}: {}", path, std::strerror(errno)));
  }
  return RequestLog(fd);
}

RequestLog::RequestLog(RequestLog&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_start(other.m_start) {}

RequestLog& RequestLog::operator=(RequestLog&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = std::exchange(other.m_fd, -1);
    m_start = other.m_start;
  }
  return *this;
}

RequestLog::~RequestLog() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

void RequestLog::record(const LogEntry& entry) {
  if (m_fd < 0) {
    return;
  }
  const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - m_start);
  std::string line = log_line(entry, since_start);
  line.push_back('\n');
  // One write per line where the system allows it, so that a reader rarely sees half a line.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(m_fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // a full disk must not stop the simulator
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace quorvex::twssim

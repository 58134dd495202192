#pragma once

// The files both simulators read and write: the scenario they are started with, and the log of
// what they received.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex::simcommon {

// The whole file, or "cannot read scenario PATH".
inline std::expected<std::string, std::string> read_scenario_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::unexpected("cannot read scenario " + path);
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The scenario file at `path` as `parse` (text to scenario or reason) reads it: "cannot read
// scenario PATH", or "{name}{path}: {reason}" when it cannot be read as a scenario.
template <typename Parse>
auto load_scenario(const std::string& path, Parse parse, std::string_view name = {})
    -> decltype(parse(std::string_view{})) {
  std::expected<std::string, std::string> text = read_scenario_text(path);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  auto scenario = parse(std::string_view(*text));
  if (!scenario) {
    return std::unexpected(std::string(name) + path + ": " + scenario.error());
  }
  return scenario;
}

// A file written one line at a time, each line with one write call where the system allows it,
// so that a reader following it rarely sees half a line. Default-constructed, it writes nothing.
class LineFile {
 public:
  LineFile() = default;

  // Creates or empties the file, readable by its owner only: what is logged may hold passwords.
  static std::expected<LineFile, std::string> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected("cannot open log " + path + ": " + std::strerror(errno));
    }
    return LineFile(fd);
  }

  LineFile(LineFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  LineFile& operator=(LineFile&& other) noexcept {
    if (this != &other) {
      close();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  ~LineFile() { close(); }

  bool is_open() const { return m_fd >= 0; }

  // Adds the line end. A failed write (a full disk) is dropped: it must not stop the simulator.
  void write_line(std::string line) {
    if (m_fd < 0) {
      return;
    }
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t written = ::write(m_fd, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  explicit LineFile(int fd) : m_fd(fd) {}
  void close() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }

  int m_fd = -1;
};

}  // namespace quorvex::simcommon

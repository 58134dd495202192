#include "prompt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "quorvex/text.hpp"

namespace quorvex::cli {

namespace {

constexpr std::size_t k_longest_secret = 64 * 1024;

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int signal) { g_signal = signal; }

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // the prompt is a courtesy; reading goes on
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Wipes the bytes of a secret that was read, before the text is freed or reused.
void wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

// One line from `fd`, byte by byte so that nothing after the line end is taken from the input.
// A signal caught meanwhile ends the reading with the signal's number in `g_signal`.
std::expected<std::string, std::string> read_line(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (g_signal != 0) {
        wipe(line);
        return std::unexpected(std::string("interrupted"));
      }
      continue;
    }
    if (n < 0) {
      wipe(line);
      return std::unexpected(fmt::format("cannot read the terminal: {}", std::strerror(errno)));
    }
    if (n == 0) {
      if (line.empty()) {
        return std::unexpected(std::string("the input ended before a line was typed"));
      }
      return line;
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return line;
    }
    if (line.size() >= k_longest_secret) {
      wipe(line);
      return std::unexpected(std::string("the line is longer than 64 KiB"));
    }
    line.push_back(c);
  }
}

// The signals that end a typing; while the echo is off each is caught, the terminal restored,
// and the signal raised again with the handler it had before.
constexpr std::array<int, 4> k_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class CaughtSignals {
 public:
  // `raise_again`: once the typing is over, a caught signal is raised again with its old handler;
  // else it only ends the typing.
  explicit CaughtSignals(bool raise_again = true) : m_raise_again(raise_again) {
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read returns with EINTR
    for (std::size_t i = 0; i < k_signals.size(); ++i) {
      sigaction(k_signals[i], &action, &m_previous[i]);
    }
  }
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;
  ~CaughtSignals() {
    for (std::size_t i = 0; i < k_signals.size(); ++i) {
      sigaction(k_signals[i], &m_previous[i], nullptr);
    }
    if (g_signal != 0) {
      const int caught = g_signal;
      g_signal = 0;
      if (m_raise_again) {
        ::raise(caught);
      }
    }
  }

 private:
  bool m_raise_again;
  std::array<struct sigaction, k_signals.size()> m_previous{};
};

// The terminal's echo off for the life of the object.
class EchoOff {
 public:
  explicit EchoOff(int fd) : m_fd(fd) {
    if (::tcgetattr(fd, &m_saved) != 0) {
      return;
    }
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (m_active) {
      while (::tcsetattr(m_fd, TCSAFLUSH, &m_saved) != 0 && errno == EINTR) {
      }
    }
  }
  bool active() const { return m_active; }

 private:
  int m_fd;
  termios m_saved{};
  bool m_active = false;
};

}  // namespace

std::expected<std::string, std::string> ask_line(int in_fd, int prompt_fd,
                                                 std::string_view prompt) {
  write_all(prompt_fd, prompt);
  return read_line(in_fd);
}

std::expected<std::string, std::string> ask_secret(int in_fd, int prompt_fd,
                                                   std::string_view prompt) {
  if (::isatty(in_fd) == 0) {
    return std::unexpected(std::string("standard input is not a terminal"));
  }
  std::expected<std::string, std::string> secret;
  {
    // Declared first, so that the echo is back on before a caught signal is raised again.
    const CaughtSignals signals;
    const EchoOff echo_off(in_fd);
    if (!echo_off.active()) {
      return std::unexpected(
          fmt::format("cannot turn off the terminal's echo: {}", std::strerror(errno)));
    }
    write_all(prompt_fd, prompt);
    secret = read_line(in_fd);
    // The terminal showed the line end of a line typed to its end (ECHONL); a line cut short
    // needs one of its own, before a caught signal ends the process.
    if (!secret) {
      write_all(prompt_fd, "\n");
    }
  }
  return secret;
}

Answer ask_yes_no(int in_fd, int prompt_fd, std::string_view prompt) {
  std::expected<std::string, std::string> line;
  {
    const CaughtSignals signals(/*raise_again=*/false);
    write_all(prompt_fd, prompt);
    line = read_line(in_fd);
  }
  if (!line) {
    write_all(prompt_fd, "\n");
    return Answer::Interrupted;
  }
  std::string answer(trim(*line, " \t"));
  std::transform(answer.begin(), answer.end(), answer.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return answer == "y" || answer == "yes" ? Answer::Yes : Answer::No;
}

bool shows_emphasis(int fd) {
  if (::isatty(fd) == 0) {
    return false;
  }
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

Tty::Tty() : m_fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

Tty::~Tty() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

int Tty::in() const { return m_fd >= 0 ? m_fd : STDIN_FILENO; }

int Tty::out() const { return m_fd >= 0 ? m_fd : STDERR_FILENO; }

std::expected<std::string, std::string> read_secret(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      wipe(text);
      return std::unexpected(fmt::format("cannot read standard input: {}", std::strerror(errno)));
    }
    if (n == 0) {
      break;
    }
    if (text.size() + static_cast<std::size_t>(n) > k_longest_secret) {
      wipe(text);
      explicit_bzero(buffer.data(), buffer.size());
      return std::unexpected(std::string("standard input holds more than 64 KiB"));
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  explicit_bzero(buffer.data(), buffer.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace quorvex::cli

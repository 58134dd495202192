#pragma once

// Runs a program in a pseudo-terminal and reads its screen through a headless xterm
// (tests/terminal/emulator.js): what a user would see of a full-screen program, which buffer is
// showing and whether the cursor is, at a size the test picks and changes. The emulator is
// installed by the terminal_emulator test fixture into the directory that ctest passes as
// QUORVEX_TERMINAL_EMULATOR_DIR; a test starts with QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR().
//
// Everything here runs on the test's thread: the program's output reaches the emulator only while
// the session pumps it, which screen(), the waits and resize() do.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quorvex::e2e {

// What the terminal shows: its rows top to bottom, trailing blanks trimmed.
struct Screen {
  std::vector<std::string> lines;
  bool alternate = false;  // the alternate buffer is showing (a full-screen program's)
  bool cursor_visible = true;
  int cursor_row = 0;  // from 0, top left
  int cursor_column = 0;

  std::string text() const {
    std::string joined;
    for (const std::string& line : lines) {
      joined += line;
      joined += '\n';
    }
    return joined;
  }
  bool contains(std::string_view needle) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(needle) != std::string::npos;
    });
  }
};

// Cells of one row with the same attributes. A colour is "default", a palette index ("0" to
// "255": "1" is red, "9" bright red) or "#rrggbb"; inverse cells keep their own colours.
struct CellRun {
  std::string text;
  std::string fg;
  std::string bg;
  bool bold = false;
  bool dim = false;
  bool italic = false;
  bool underline = false;
  bool inverse = false;
};

// The program to run in the terminal.
struct PtyProgram {
  std::vector<std::string> argv;  // argv[0]: the program's path
  // Its whole environment (client_environment() gives a clean one). TERM=xterm-256color replaces
  // any TERM; LINES and COLUMNS are dropped, so that the size comes from the terminal.
  std::vector<std::string> env;
  fs::path stderr_file;  // receives its stderr, which so never reaches the screen
  fs::path working_dir;  // empty: this process's
  int rows = 24;
  int cols = 80;
};

namespace pty_detail {

inline std::string base64(std::string_view bytes) {
  static constexpr char k_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    text += k_alphabet[n >> 18 & 63];
    text += k_alphabet[n >> 12 & 63];
    text += k_alphabet[n >> 6 & 63];
    text += k_alphabet[n & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) {
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    text += k_alphabet[n >> 18 & 63];
    text += k_alphabet[n >> 12 & 63];
    text += i + 1 < bytes.size() ? k_alphabet[n >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}

inline std::string unbase64(std::string_view text) {
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else {
      continue;  // padding
    }
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xff);
    }
  }
  return bytes;
}

inline std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

inline int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

}  // namespace pty_detail

// Why no PtySession can run here, or empty when one can: the variable unset, the emulator not
// installed where it points, or no node on PATH.
inline std::string terminal_emulator_unavailable() {
  const char* dir = std::getenv("QUORVEX_TERMINAL_EMULATOR_DIR");
  if (dir == nullptr || *dir == '\0') {
    return "QUORVEX_TERMINAL_EMULATOR_DIR is not set (ctest sets it)";
  }
  std::error_code ignored;
  if (!fs::exists(fs::path(dir) / "emulator.js", ignored) ||
      !fs::exists(fs::path(dir) / "node_modules" / "@xterm" / "headless", ignored)) {
    return fmt::format("no terminal emulator is installed in {} (ctest -R terminal_emulator)", dir);
  }
  if (!pty_detail::find_on_path("node")) {
    return "node is not on PATH";
  }
  return {};
}

// Skips the test when the terminal emulator cannot run (see terminal_emulator_unavailable()).
#define QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR()           \
  if (const std::string quorvex_emulator_unavailable =     \
          ::quorvex::e2e::terminal_emulator_unavailable(); \
      quorvex_emulator_unavailable.empty()) {              \
  } else                                                   \
    GTEST_SKIP() << quorvex_emulator_unavailable

// A program in a pseudo-terminal of its own, its output fed to the emulator. Every wait has a
// deadline; the object kills and reaps whatever still runs.
class PtySession {
 public:
  static constexpr std::chrono::milliseconds k_default_timeout{20'000};

  explicit PtySession(PtyProgram program) : m_rows(program.rows), m_cols(program.cols) {
    if (const std::string why = terminal_emulator_unavailable(); !why.empty()) {
      ADD_FAILURE() << why << "; start the test with QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR()";
      return;
    }
    if (program.argv.empty()) {
      ADD_FAILURE() << "PtySession: no program to run";
      return;
    }
    if (start_emulator() && request(Json{{"op", "screen"}})) {
      start_program(std::move(program));
    }
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  ~PtySession() {
    if (m_pid > 0 && !m_reaped) {
      kill(-m_pid, SIGKILL);  // the program leads its own session and process group
      kill(m_pid, SIGKILL);
      int status = 0;
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (m_master >= 0) {
      close(m_master);
    }
    if (m_emulator_fd >= 0) {
      close(m_emulator_fd);
    }
    if (m_emulator_pid > 0) {
      kill(m_emulator_pid, SIGKILL);
      int status = 0;
      while (waitpid(m_emulator_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Both the emulator and the program run (the program may have ended since).
  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  int rows() const { return m_rows; }
  int cols() const { return m_cols; }
  // Every byte the program has written to the terminal so far.
  const std::string& output() const { return m_output; }

  // Types `bytes` (keys as the terminal sends them: "q", "\r", "\x1b[A" for up).
  bool send_keys(std::string_view bytes, std::chrono::milliseconds timeout = k_default_timeout) {
    if (!started()) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
      const ssize_t n = write(m_master, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
        pump(std::chrono::milliseconds(10));  // the program may be waiting to write
        continue;
      }
      ADD_FAILURE() << "cannot type into the terminal: "
                    << (n < 0 ? std::strerror(errno) : "timed out");
      return false;
    }
    return true;
  }

  // Resizes the terminal as a user resizing the window would: the emulator first, then the
  // kernel's size of the pty, which sends SIGWINCH to the program. What the program drew for the
  // old size and had written by now is shown at the old size first.
  bool resize(int rows, int cols) {
    if (!started()) {
      return false;
    }
    pump(std::chrono::milliseconds(0));
    if (!request(Json{{"op", "resize"}, {"rows", rows}, {"cols", cols}})) {
      return false;
    }
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(m_master, TIOCSWINSZ, &size) != 0) {
      ADD_FAILURE() << "TIOCSWINSZ failed: " << std::strerror(errno);
      return false;
    }
    m_rows = rows;
    m_cols = cols;
    return true;
  }

  // The screen now, with whatever the program has written so far.
  Screen screen() {
    pump(std::chrono::milliseconds(0));
    return query_screen();
  }
  std::string text() { return screen().text(); }

  // The cells of row `row` (from 0) in runs of equal attributes; trailing blanks without colour
  // are left out.
  std::vector<CellRun> colors(int row) {
    pump(std::chrono::milliseconds(0));
    std::vector<CellRun> runs;
    const std::optional<Json> answer = request(Json{{"op", "colors"}, {"row", row}});
    if (!answer) {
      return runs;
    }
    for (const Json& run : answer->value("runs", Json::array())) {
      runs.push_back(CellRun{run.value("text", ""), run.value("fg", ""), run.value("bg", ""),
                             run.value("bold", false), run.value("dim", false),
                             run.value("italic", false), run.value("underline", false),
                             run.value("inverse", false)});
    }
    return runs;
  }

  // Pumps the program's output until the screen satisfies `predicate`; false when it does not
  // by the deadline, or the program's side of the terminal closed before (last_screen() and
  // describe() tell what was there). The screen is checked after each piece of output, so a frame
  // drawn in pieces is seen half drawn: wait for something the finished frame shows.
  bool wait_for(const std::function<bool(const Screen&)>& predicate,
                std::chrono::milliseconds timeout = k_default_timeout) {
    if (!started()) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pump(std::chrono::milliseconds(0));
    while (true) {
      if (predicate(query_screen())) {
        return true;
      }
      if (m_emulator_broken) {
        return false;
      }
      // Wait for more output: nothing else changes the screen.
      while (true) {
        if (m_master_closed || std::chrono::steady_clock::now() >= deadline) {
          return false;
        }
        if (pump(std::chrono::milliseconds(pty_detail::milliseconds_until(deadline))) > 0) {
          break;
        }
      }
    }
  }
  bool wait_for_text(std::string_view needle,
                     std::chrono::milliseconds timeout = k_default_timeout) {
    return wait_for([needle](const Screen& screen) { return screen.contains(needle); }, timeout);
  }

  // Waits for the program to end, pumping its output meanwhile, and then for the rest of it: the
  // bytes still in the pty, up to the end of the program's side (EIO), so that the screen shows
  // what it wrote last. The exit code; 128 + the signal's number when a signal ended it; -1 when
  // it still runs at the deadline.
  int wait_exit(std::chrono::milliseconds timeout = k_default_timeout) {
    if (!started()) {
      return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::chrono::steady_clock::time_point> ended_at;
    while (std::chrono::steady_clock::now() < deadline) {
      reap();
      if (m_reaped && !ended_at) {
        ended_at = std::chrono::steady_clock::now();
      }
      if (m_reaped && m_master_closed) {
        break;
      }
      // A process that inherited the terminal can hold it open after the program ended; its
      // output is not waited for long.
      if (ended_at && std::chrono::steady_clock::now() - *ended_at > std::chrono::seconds(2)) {
        break;
      }
      if (m_master_closed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else {
        pump(std::chrono::milliseconds(std::min(50, pty_detail::milliseconds_until(deadline))));
      }
    }
    return m_reaped ? m_exit_status : -1;
  }

  // Reads what the program wrote, waiting up to `wait` for the first bytes, and feeds it to the
  // emulator. The number of bytes read.
  std::size_t pump(std::chrono::milliseconds wait) {
    if (!started() || m_master_closed || m_emulator_broken) {
      return 0;
    }
    pollfd ready{m_master, POLLIN, 0};
    const int count = poll(&ready, 1, static_cast<int>(wait.count()));
    if (count <= 0) {
      return 0;  // nothing yet, or a signal (EINTR): the caller waits again
    }
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < (1U << 20)) {
      const ssize_t n = read(m_master, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        m_master_closed = true;  // EIO: no process has the terminal's other side open any more
        break;
      }
    }
    if (!bytes.empty()) {
      m_output += bytes;
      feed(bytes);
    }
    return bytes.size();
  }

  // The screen as last read (by screen(), colors() or a wait).
  const Screen& last_screen() const { return m_last_screen; }

  // The last screen and the end of the program's stderr, for a failed expectation's message.
  std::string describe() const {
    std::string text = fmt::format("screen ({}x{}, {} buffer, cursor {} at row {} column {}):\n",
                                   m_rows, m_cols, m_last_screen.alternate ? "alternate" : "normal",
                                   m_last_screen.cursor_visible ? "visible" : "hidden",
                                   m_last_screen.cursor_row, m_last_screen.cursor_column);
    for (const std::string& line : m_last_screen.lines) {
      text += fmt::format("  |{}\n", line);
    }
    if (!m_stderr_file.empty()) {
      std::string err = read_text_file(m_stderr_file);
      if (err.size() > 4000) {
        err = "..." + err.substr(err.size() - 4000);
      }
      text += fmt::format("stderr ({}):\n{}", m_stderr_file.string(), err);
    }
    return text;
  }

 private:
  bool start_emulator() {
    const fs::path dir = std::getenv("QUORVEX_TERMINAL_EMULATOR_DIR");
    const std::optional<fs::path> node = pty_detail::find_on_path("node");
    int ends[2] = {-1, -1};
    // A socket rather than pipes: a write to an emulator that died fails (MSG_NOSIGNAL) instead of
    // raising SIGPIPE in the test.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "socketpair failed: " << std::strerror(errno);
      return false;
    }
    std::vector<std::string> argv_text{node->string(), (dir / "emulator.js").string(),
                                       "--rows",       std::to_string(m_rows),
                                       "--cols",       std::to_string(m_cols)};
    std::vector<std::string> env_text = client_environment({});
    std::vector<char*> argv = c_strings(argv_text);
    std::vector<char*> envp = c_strings(env_text);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // Its stderr stays the test's: a failure of the emulator shows in the test's output.
    const int failed =
        posix_spawn(&m_emulator_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed != 0) {
      close(ends[0]);
      m_emulator_pid = -1;
      ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(failed);
      return false;
    }
    m_emulator_fd = ends[0];
    return true;
  }

  void start_program(PtyProgram program) {
    m_stderr_file = program.stderr_file;
    std::vector<std::string> env_text;
    for (std::string& entry : program.env) {
      if (!entry.starts_with("TERM=") && !entry.starts_with("LINES=") &&
          !entry.starts_with("COLUMNS=")) {
        env_text.push_back(std::move(entry));
      }
    }
    env_text.emplace_back("TERM=xterm-256color");
    std::vector<char*> argv = c_strings(program.argv);
    std::vector<char*> envp = c_strings(env_text);

    int err_fd = -1;
    if (!program.stderr_file.empty()) {
      err_fd = open(program.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err_fd < 0) {
        ADD_FAILURE() << "cannot open " << program.stderr_file << ": " << std::strerror(errno);
        return;
      }
    }
    winsize size{};
    size.ws_row = static_cast<unsigned short>(m_rows);
    size.ws_col = static_cast<unsigned short>(m_cols);
    const char* working_dir = program.working_dir.empty() ? nullptr : program.working_dir.c_str();

    const pid_t pid = forkpty(&m_master, nullptr, nullptr, &size);
    if (pid == 0) {
      // The child: only async-signal-safe calls from here to exec.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (err_fd >= 0) {
        dup2(err_fd, STDERR_FILENO);
      }
      if (working_dir == nullptr || chdir(working_dir) == 0) {
        execve(argv[0], argv.data(), envp.data());
      }
      static constexpr char k_message[] = "PtySession: cannot run ";
      (void)!write(STDERR_FILENO, k_message, sizeof k_message - 1);
      (void)!write(STDERR_FILENO, argv[0], std::strlen(argv[0]));
      (void)!write(STDERR_FILENO, "\n", 1);
      _exit(127);
    }
    if (err_fd >= 0) {
      close(err_fd);
    }
    if (pid < 0) {
      ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
      m_master = -1;
      return;
    }
    m_pid = pid;
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
  }

  void reap() {
    if (m_pid <= 0 || m_reaped) {
      return;
    }
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_reaped = true;
      m_exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }

  void feed(std::string_view bytes) {
    const std::optional<Json> answer =
        request(Json{{"op", "write"}, {"data", pty_detail::base64(bytes)}});
    if (!answer || !answer->contains("reply")) {
      return;
    }
    // The terminal answered a query (cursor position, device attributes): the program reads the
    // answer from its terminal, as from a real one.
    const std::string reply = pty_detail::unbase64(answer->at("reply").get<std::string>());
    std::string_view rest = reply;
    while (!rest.empty()) {
      const ssize_t n = write(m_master, rest.data(), rest.size());
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // the program stopped reading: it did not wait for the answer
      }
    }
  }

  Screen query_screen() {
    const std::optional<Json> answer = request(Json{{"op", "screen"}});
    if (!answer) {
      return m_last_screen;
    }
    Screen screen;
    screen.lines = answer->value("lines", std::vector<std::string>{});
    screen.alternate = answer->value("alternate", false);
    screen.cursor_visible = answer->value("cursorVisible", true);
    const Json cursor = answer->value("cursor", Json::array({0, 0}));
    screen.cursor_row = cursor.at(0).get<int>();
    screen.cursor_column = cursor.at(1).get<int>();
    if (answer->contains("disagreements")) {
      ADD_FAILURE() << "the emulator's views of the terminal's modes disagree: "
                    << answer->at("disagreements").dump();
    }
    m_last_screen = screen;
    return screen;
  }

  // One request to the emulator and its answer; nothing once it failed (reported once).
  std::optional<Json> request(const Json& message) {
    if (m_emulator_broken || m_emulator_fd < 0) {
      return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + k_default_timeout;
    const std::string line = message.dump() + '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = send(m_emulator_fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return emulator_failed(fmt::format("cannot write to it: {}", std::strerror(errno)));
      }
    }
    while (true) {
      const std::size_t end = m_emulator_input.find('\n');
      if (end != std::string::npos) {
        Json answer = Json::parse(m_emulator_input.substr(0, end), nullptr, false);
        m_emulator_input.erase(0, end + 1);
        if (!answer.is_object()) {
          return emulator_failed("it answered something other than a JSON object");
        }
        if (answer.contains("error")) {
          ADD_FAILURE() << "the terminal emulator refused " << message.value("op", "") << ": "
                        << answer["error"].dump();
          return std::nullopt;
        }
        return answer;
      }
      pollfd ready{m_emulator_fd, POLLIN, 0};
      const int count = poll(&ready, 1, pty_detail::milliseconds_until(deadline));
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        return emulator_failed("it did not answer within 20 s");
      }
      char buffer[65536];
      const ssize_t n = recv(m_emulator_fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        m_emulator_input.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return emulator_failed("it ended");
      }
    }
  }

  std::nullopt_t emulator_failed(const std::string& why) {
    m_emulator_broken = true;
    ADD_FAILURE() << "terminal emulator: " << why;
    return std::nullopt;
  }

  int m_rows;
  int m_cols;
  pid_t m_emulator_pid = -1;
  int m_emulator_fd = -1;
  std::string m_emulator_input;
  bool m_emulator_broken = false;
  pid_t m_pid = -1;
  int m_master = -1;
  bool m_master_closed = false;
  bool m_reaped = false;
  int m_exit_status = -1;
  fs::path m_stderr_file;
  std::string m_output;
  Screen m_last_screen;
};

}  // namespace quorvex::e2e

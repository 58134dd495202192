#pragma once

// Runs the built simulators (quorvex-sim, quorvex-tws-sim) and quorvex-cli as child processes: a
// simulator on a free loopback port with a scenario of the test's own, the client in a scratch HOME
// with a credential store scope of its own, so that neither the user's configuration nor their
// stored credentials are ever seen.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/request_log.hpp"
#include "support/text_files.hpp"

extern char** environ;

namespace quorvex::e2e {

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal, or stopped for running too long
  std::string out;
  std::string err;
  bool timed_out = false;
};

using support::lines_of;
using support::read_text_file;
using support::write_text_file;

// A private directory that goes with the object.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        fmt::format("{}/quorvex-e2e-XXXXXX", tmp != nullptr && *tmp ? tmp : "/tmp");
    if (mkdtemp(pattern.data()) != nullptr) {
      m_path = pattern;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// The texts as an exec-style list: pointers into them, then a null pointer.
inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv[0]` with the environment; stdin is /dev/null, or `stdin_fd` when given. With
// `capture`, stdout and stderr come back on pipes; otherwise they go to `log_file`.
inline Spawned spawn(std::vector<std::string> argv_text, std::vector<std::string> env_text,
                     bool capture, const fs::path& log_file = {}, int stdin_fd = -1) {
  std::vector<char*> argv = c_strings(argv_text);
  std::vector<char*> envp = c_strings(env_text);

  Spawned child;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (capture) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
      return child;
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  const int failed = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    close(out_pipe[1]);
    close(err_pipe[1]);
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
  }
  if (failed != 0) {
    ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(failed);
    if (capture) {
      close(child.out_fd);
      close(child.err_fd);
    }
    child = Spawned{};
  }
  return child;
}

// Runs the program to its end, reading both pipes together so that a child filling one never
// blocks. A child still running after `limit` is killed and reported as timed out. Standard input
// holds `input` (at most a pipe's buffer, 64 KiB) and then ends.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, std::chrono::seconds limit,
                             std::string_view input = {}) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult result;
  int in_pipe[2] = {-1, -1};
  if (pipe2(in_pipe, O_CLOEXEC) != 0 ||
      write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ADD_FAILURE() << "cannot give the input: " << std::strerror(errno);
    return result;
  }
  close(in_pipe[1]);
  Spawned child = spawn(std::move(argv), env, /*capture=*/true, {}, in_pipe[0]);
  close(in_pipe[0]);
  if (child.pid < 0) {
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<pollfd, 2> fds{pollfd{child.out_fd, POLLIN, 0}, pollfd{child.err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(child.pid, SIGKILL);
      break;
    }
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll failed: " << std::strerror(errno);
      kill(child.pid, SIGKILL);
      break;
    }
    for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  close(child.out_fd);
  close(child.err_fd);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!result.timed_out && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

// A listening socket on a free port of the loopback. The kernel accepts connections into its
// queue; nothing answers them unless the test accepts them from fd().
class LoopbackListener {
 public:
  LoopbackListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    m_port = ntohs(address.sin_port);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { ::close(m_fd); }
  int fd() const { return m_fd; }
  std::uint16_t port() const { return m_port; }
  std::string address() const { return fmt::format("127.0.0.1:{}", m_port); }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// The environment of a client run: `own` plus the variables that the machine's tools need
// (PATH, and the sanitizers' options of a sanitizer build); nothing else of this process's.
inline std::vector<std::string> client_environment(std::vector<std::string> own) {
  for (const char* name :
       {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      own.push_back(fmt::format("{}={}", name, value));
    }
  }
  return own;
}

// A simulator program on a free loopback port, stopped (SIGTERM) with the object. It is started
// with its scenario written into `dir` and "--port 0 --port-file ... --log ..." added to `args`;
// started() tells whether it listens.
class SimulatorProcess {
 public:
  SimulatorProcess(std::string program, const fs::path& dir, const Json& scenario,
                   std::vector<std::string> args = {})
      : m_dir(dir) {
    const fs::path scenario_file = dir / "scenario.json";
    const fs::path port_file = dir / "sim.port";
    write_text_file(scenario_file, scenario.dump(2));
    std::vector<std::string> argv{std::move(program), "--scenario", scenario_file.string(),
                                  "--port",           "0",          "--port-file",
                                  port_file.string(), "--log",      log_file().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      env.emplace_back(*entry);
    }
    m_pid = spawn(std::move(argv), std::move(env), /*capture=*/false, dir / "sim.out").pid;
    if (m_pid < 0) {
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        ADD_FAILURE() << "the simulator ended early: " << read_text_file(dir / "sim.out");
        return;
      }
      const std::string text = read_text_file(port_file);
      if (!text.empty()) {
        m_port = static_cast<std::uint16_t>(std::stoul(text));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the simulator wrote no port file within 20 s";
  }
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;
  ~SimulatorProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  bool started() const { return m_port != 0; }
  std::uint16_t port() const { return m_port; }
  // SIGUSR1 plays the scenario's onSignal list; SIGUSR2 closes every push channel or connection.
  void signal(int number) const {
    if (m_pid > 0) {
      kill(m_pid, number);
    }
  }
  fs::path log_file() const { return m_dir / "requests.jsonl"; }

  // Whether the log holds `count` lines of the handling of that signal ("USR1", "USR2") within
  // 10 s.
  bool signal_logged(std::string_view name, std::size_t count = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::vector<Json> entries = log_entries();
      const auto handled = std::count_if(entries.begin(), entries.end(), [&](const Json& entry) {
        return entry.value("kind", "") == "signal" && entry.value("signal", "") == name;
      });
      if (static_cast<std::size_t>(handled) >= count) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The complete lines of the log so far, each read as JSON; a line still being written has no
  // line end yet and is left for later.
  std::vector<Json> log_entries() const { return read_log_entries(log_file()); }

 private:
  fs::path m_dir;
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
};

// The simulators' paths come from the test program's build: each program names the ones it runs.
#ifdef QUORVEX_SIM_PATH
// quorvex-sim, the DXtrade platform simulator.
class Simulator : public SimulatorProcess {
 public:
  struct Tls {
    std::string certificate_file;
    std::string key_file;
  };

  Simulator(const fs::path& dir, const Json& scenario, const std::optional<Tls>& tls = {})
      : SimulatorProcess(QUORVEX_SIM_PATH, dir, scenario, tls_args(tls)), m_tls(tls.has_value()) {}

  std::string base_url() const {
    return fmt::format("{}://127.0.0.1:{}", m_tls ? "https" : "http", port());
  }

  // Its request log (request_log.hpp).
  DxRequestLog request_log() const { return DxRequestLog(log_file()); }

  // Every request logged so far, in order.
  std::vector<LoggedRequest> requests() const { return request_log().all(); }

  // The requests of one kind, or of one kind and method and path (the target without its query).
  std::vector<LoggedRequest> requests(std::string_view kind, std::string_view method = {},
                                      std::string_view path = {}) const {
    return request_log().find(
        {DxRequestPattern{std::string(kind), std::string(method), std::string(path), {}, {}}});
  }

  // The requests of a kind once at least `count` have been logged, or after 5 s whatever there
  // is. For what a client writes without waiting for an answer (push-channel messages): the
  // client may have ended before the simulator read it.
  std::vector<LoggedRequest> requests_eventually(std::string_view kind, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<LoggedRequest> list = requests(kind);
    while (list.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      list = requests(kind);
    }
    return list;
  }

 private:
  static std::vector<std::string> tls_args(const std::optional<Tls>& tls) {
    if (!tls) {
      return {};
    }
    return {"--tls-cert", tls->certificate_file, "--tls-key", tls->key_file};
  }

  bool m_tls = false;
};
#endif

#ifdef QUORVEX_TWS_SIM_PATH
// quorvex-tws-sim, the TWS simulator. Its log has one line per message received.
class TwsSimulator : public SimulatorProcess {
 public:
  TwsSimulator(const fs::path& dir, const Json& scenario)
      : SimulatorProcess(QUORVEX_TWS_SIM_PATH, dir, scenario) {}

  std::string address() const { return fmt::format("127.0.0.1:{}", port()); }

  // Its message log (request_log.hpp).
  TwsMessageLog message_log() const { return TwsMessageLog(log_file()); }

  // The fields of every message of this name received so far ("placeOrder", "cancelOrder", ...).
  std::vector<std::vector<std::string>> messages(std::string_view name) const {
    return message_log().fields_of(name);
  }

  // The messages of this name once at least `count` have been logged, or after 10 s whatever
  // there is: for what a client sends without waiting for an answer.
  std::vector<std::vector<std::string>> messages_eventually(std::string_view name,
                                                            std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto found = messages(name);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      found = messages(name);
    }
    return found;
  }
};
#endif

}  // namespace quorvex::e2e

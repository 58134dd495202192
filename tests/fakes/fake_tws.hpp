#pragma once

// A scripted TWS on 127.0.0.1 for socket tests: it accepts one connection per serve() and runs
// the test's script against it in its own thread. Reads time out after a few seconds, so a test
// whose client goes quiet fails instead of hanging.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tws_test {

class FakeConnection {
 public:
  explicit FakeConnection(int fd) : m_fd(fd) {}
  ~FakeConnection();
  FakeConnection(const FakeConnection&) = delete;
  FakeConnection& operator=(const FakeConnection&) = delete;

  // Up to `n` bytes; fewer when the client closes or goes quiet.
  std::string read_exact(std::size_t n);
  // The next frame's payload; nullopt on end of data or time-out.
  std::optional<std::string> read_frame();
  // The next frame split into fields; empty on end of data or time-out.
  std::vector<std::string> read_fields();

  void send(std::string_view bytes);
  // One frame of the given fields.
  void send_fields(std::initializer_list<std::string_view> fields);
  void send_fields(const std::vector<std::string>& fields);
  // The server half of a session start: reads the hello and start-API (checked by the caller
  // through the returned start-API fields), sends the version reply, the account list and the
  // next valid id.
  std::vector<std::string> accept_session(int server_version = 176,
                                          std::string_view accounts = "DU1234567",
                                          int next_valid_id = 1);

  // Reads requests and answers none, as a TWS that a dialog holds, until the client closes or
  // goes quiet.
  void ignore_requests();

  // An orderly close (the client reads end of data) or a reset.
  void close();
  void reset();

 private:
  int m_fd;
};

class FakeTws {
 public:
  FakeTws();
  ~FakeTws();
  FakeTws(const FakeTws&) = delete;
  FakeTws& operator=(const FakeTws&) = delete;

  std::string address() const;
  // Accepts the next connection and runs `script` on it in the fake's thread.
  void serve(std::function<void(FakeConnection&)> script);
  // Serves a session that reads every request and answers none.
  void serve_without_answers();
  // Waits until the script has finished.
  void join();

 private:
  int m_listen_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

// A local port on which nothing listens.
int unused_port();

}  // namespace tws_test

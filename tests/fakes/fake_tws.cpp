/*
 * A fake TWS server. It listens on a loopback port chosen by the system and, for each serve(),
 * accepts one client on a background thread. That socket gets a 10 s receive time-out and
 * no-delay, and the test's script then runs against it. FakeConnection reads frames whose 4-byte
 * big-endian length comes first and sends frames built with the wire FieldWriter. close() gives
 * the client an orderly end of data; reset() gives it a connection reset.
 */
#include "fakes/fake_tws.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tws/wire.hpp"

namespace tws_test {

namespace {

// Serves both as the wait for a client to connect (poll, in ms) and as SO_RCVTIMEO on the accepted
// socket.
constexpr int k_read_timeout_seconds = 10;

// Binding port 0 lets the system choose a free port, which getsockname then writes to `port`. A
// failure is only reported to the test; the descriptor is still returned.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ADD_FAILURE() << "fake TWS cannot listen";
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

FakeConnection::~FakeConnection() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

// recv may return fewer bytes than asked for, so it loops. EINTR retries; end of data, an error,
// or the SO_RCVTIMEO time-out stops the loop and returns the bytes read so far.
std::string FakeConnection::read_exact(std::size_t n) {
  std::string out;
  while (out.size() < n && m_fd >= 0) {
    char buf[4096];
    const std::size_t want = std::min(sizeof buf, n - out.size());
    const ssize_t got = ::recv(m_fd, buf, want, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

std::optional<std::string> FakeConnection::read_frame() {
  const std::string prefix = read_exact(4);
  if (prefix.size() < 4) {
    return std::nullopt;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(prefix.data());
  // The length is big-endian, e.g. bytes 00 00 01 02 give 258.
  const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                             (std::size_t{p[2]} << 8) | std::size_t{p[3]};
  // A zero length reads nothing and yields an empty payload, which still counts as a frame.
  std::string payload = read_exact(length);
  if (payload.size() < length) {
    return std::nullopt;
  }
  return payload;
}

std::vector<std::string> FakeConnection::read_fields() {
  auto payload = read_frame();
  if (!payload) {
    return {};
  }
  auto fields = tws::wire::split_fields(*payload);
  if (!fields) {
    ADD_FAILURE() << "client sent a frame that does not end with NUL";
    return {};
  }
  return std::vector<std::string>(fields->begin(), fields->end());
}

void FakeConnection::send(std::string_view bytes) {
  while (!bytes.empty() && m_fd >= 0) {
    // MSG_NOSIGNAL makes a closed client produce an error instead of a SIGPIPE that would end the
    // test process.
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // the client is gone; the test sees that on its side
    }
    // A partial send leaves the rest of the bytes for the next turn of the loop.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FakeConnection::send_fields(std::initializer_list<std::string_view> fields) {
  tws::wire::FieldWriter w;
  for (std::string_view f : fields) {
    // Fields are added raw, one after another, so the script controls each field's exact text.
    w.add_raw(f);
  }
  send(w.frame());
}

void FakeConnection::send_fields(const std::vector<std::string>& fields) {
  tws::wire::FieldWriter w;
  for (const std::string& f : fields) {
    w.add_raw(f);
  }
  send(w.frame());
}

std::vector<std::string> FakeConnection::accept_session(int server_version,
                                                        std::string_view accounts,
                                                        int next_valid_id) {
  // Reads exactly the hello's length, so the start-API frame that follows stays unread, and
  // compares it byte for byte.
  const std::string hello = read_exact(tws::wire::hello().size());
  EXPECT_EQ(hello, tws::wire::hello());
  // The server version and a time text go out as the first reply frame, as written here.
  send_fields({std::to_string(server_version), "20240115 09:30:00 EST"});
  // The start-API frame is read before the remaining replies are sent, so a client that skips it
  // makes the session stall until the time-out.
  std::vector<std::string> start_api = read_fields();
  send_fields({"15", "1", accounts});
  send_fields({"9", "1", std::to_string(next_valid_id)});
  return start_api;
}

void FakeConnection::ignore_requests() {
  // Ends only when read_frame fails: the client closed, or sent nothing for 10 s.
  while (read_frame()) {
  }
}

void FakeConnection::close() {
  // shutdown before close sends the end of data at once; setting m_fd to -1 turns later calls and
  // the destructor into no-ops.
  if (m_fd >= 0) {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
  }
}

void FakeConnection::reset() {
  if (m_fd >= 0) {
    // Lingering on with a zero time makes close send a reset instead of an orderly end.
    linger lin{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    ::close(m_fd);
    m_fd = -1;
  }
}

FakeTws::FakeTws() { m_listen_fd = listen_on_loopback(m_port); }

FakeTws::~FakeTws() {
  // Joins first, so a running script never sees the listening socket closed under it.
  join();
  ::close(m_listen_fd);
}

std::string FakeTws::address() const { return "127.0.0.1:" + std::to_string(m_port); }

void FakeTws::serve(std::function<void(FakeConnection&)> script) {
  // Waits for any earlier script, so only one script thread runs at a time and m_thread can be
  // reused.
  join();
  m_thread = std::thread([this, script = std::move(script)] {
    pollfd p{m_listen_fd, POLLIN, 0};
    // Waiting with poll instead of blocking in accept makes a client that never connects fail the
    // test instead of hanging it.
    if (::poll(&p, 1, k_read_timeout_seconds * 1000) != 1) {
      ADD_FAILURE() << "fake TWS: no client connected";
      return;
    }
    const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "fake TWS: accept failed";
      return;
    }
    timeval tv{k_read_timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The connection owns the descriptor and closes it when the script returns.
    FakeConnection connection(fd);
    script(connection);
  });
}

void FakeTws::serve_without_answers() {
  serve([](FakeConnection& tws) {
    tws.accept_session();
    tws.ignore_requests();
  });
}

void FakeTws::join() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

// The port is bound and released at once, so nothing is listening on it when it is returned.
int unused_port() {
  int port = 0;
  const int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace tws_test

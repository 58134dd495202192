/*
 * Opens and tunes the TCP connection to TWS. connect_tcp splits the address with split_address,
 * resolves it with getaddrinfo, and tries each result in turn on a non-blocking socket, so that
 * connect_one can bound the wait with poll. The first socket that connects is switched back to
 * blocking mode and given set_connection_options before its descriptor is returned. A failed
 * attempt closes its socket and keeps its errno for the final error text. send_all and
 * io_error_text serve the later writes and the error reports.
 */
#include "socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace tws::detail {

namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// Takes "host:port", split at the last colon, or "[v6addr]:port": "[::1]:7497" gives host "::1"
// and port "7497". An empty host, an empty port or a port outside 1..65535 gives nullopt.
std::optional<HostPort> split_address(std::string_view address) {
  std::string_view host;
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    // Rejects "[::1]" with nothing after the bracket, and any character other than ':' right after
    // it.
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return std::nullopt;
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      return std::nullopt;  // a bare IPv6 address is ambiguous
    }
  }
  int number = 0;
  // from_chars stops at the first non-digit, so the end check rejects "7497x". A leading '-'
  // parses, but the range check then fails it.
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || port.empty() || ec != std::errc() || ptr != port.data() + port.size() ||
      number < 1 || number > 65535) {
    return std::nullopt;
  }
  return HostPort{std::string(host), std::string(port)};
}

// 0 on success, else the errno of the failure (ETIMEDOUT when `timeout` passed).
int connect_one(int fd, const addrinfo& ai, std::chrono::milliseconds timeout) {
  // On a non-blocking socket connect normally returns EINPROGRESS. An immediate 0 means it is
  // already connected.
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) {
    return 0;
  }
  if (errno != EINPROGRESS) {
    return errno;
  }
  // The deadline is fixed once, so a retry after EINTR polls only for the time that is left rather
  // than the whole timeout again.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return ETIMEDOUT;
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      return ETIMEDOUT;
    }
    // Writability only means the attempt has finished. SO_ERROR holds its outcome: 0 on success,
    // otherwise the errno, such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      return errno;
    }
    return err;
  }
}

}  // namespace

std::string io_error_text(int err) {
  switch (err) {
    case ECONNRESET:
      return "connection reset by peer";
    case ECONNREFUSED:
      return "Connection refused";
    default:
      return std::system_category().message(err);
  }
}

void set_connection_options(int fd) {
  // Each setsockopt result is ignored, so an option the system rejects leaves the connection
  // working without it.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A TWS that went away without closing (a machine that lost power, a dropped VPN) ends the
  // connection, and with it every waiting call, instead of leaving them blocked for good: probes
  // after 30 s of silence, every 10 s, 3 unanswered; data unacknowledged for 60 s likewise.
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  const int idle_seconds = k_keepalive_idle_seconds;
  const int interval_seconds = k_keepalive_interval_seconds;
  const int probes = k_keepalive_probes;
  // TCP_USER_TIMEOUT takes milliseconds as an unsigned int, while the keep-alive options take int
  // seconds.
  const unsigned int user_timeout_ms = k_unacknowledged_limit_ms;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

Result<int> connect_tcp(std::string_view address, std::chrono::milliseconds timeout) {
  auto parts = split_address(address);
  if (!parts) {
    return std::unexpected(
        Error{ErrorCode::ConnectFailed, 0,
              fmt::format("invalid address \"{}\": expected host:port", address)});
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // split_address has already checked that the port is numeric, so no service-name lookup is
  // wanted.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found);
  if (rc != 0) {
    return std::unexpected(
        Error{ErrorCode::ConnectFailed, 0,
              fmt::format("could not resolve \"{}\": {}", parts->host, ::gai_strerror(rc))});
  }
  // Frees the resolved list on every return path below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  // Only the last failure is reported. With two addresses, one refused and then one timed out, the
  // text reads "timed out after N ms".
  int last_error = EADDRNOTAVAIL;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    const int err = connect_one(fd, *ai, timeout);
    if (err != 0) {
      last_error = err;
      ::close(fd);
      continue;
    }
    // send_all treats any error but EINTR as a failure, so the descriptor has to block again
    // before it is handed out.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    set_connection_options(fd);
    return fd;
  }
  std::string why = last_error == ETIMEDOUT ? fmt::format("timed out after {} ms", timeout.count())
                                            : io_error_text(last_error);
  return std::unexpected(
      Error{ErrorCode::ConnectFailed, 0, fmt::format("could not connect to {}: {}", address, why)});
}

int send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // A partial write is normal for a large buffer. The loop skips the bytes already sent and
    // sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace tws::detail

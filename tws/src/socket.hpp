#pragma once

// The only file pair that talks to the operating system's sockets.

#include <chrono>
#include <string>
#include <string_view>

#include "tws/error.hpp"

namespace tws::detail {

// How long a silent or unresponsive peer keeps a connection alive.
inline constexpr int k_keepalive_idle_seconds = 30;
inline constexpr int k_keepalive_interval_seconds = 10;
inline constexpr int k_keepalive_probes = 3;
inline constexpr unsigned int k_unacknowledged_limit_ms = 60'000;

// Resolves "host:port" ("[v6addr]:port" for IPv6) and opens a TCP connection within `timeout`.
// The descriptor is blocking, close-on-exec, with Nagle's delay off and TCP keep-alive on (see
// set_connection_options).
Result<int> connect_tcp(std::string_view address, std::chrono::milliseconds timeout);

// No delay, keep-alive probes and the limit on unacknowledged data, on a connected socket.
void set_connection_options(int fd);

// Writes all of `bytes`; 0 or the errno of the failure. Never raises SIGPIPE.
int send_all(int fd, std::string_view bytes);

// The text for an errno value. Keeps the wording callers match on: "Connection refused" and a
// lower-case "connection reset by peer".
std::string io_error_text(int err);

}  // namespace tws::detail

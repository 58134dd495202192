#pragma once

// One WebSocket client connection of text messages, over TLS ("wss") or plain TCP ("ws"). This is
// the only code that talks to the WebSocket and TLS libraries; callers see these types only.
//
// Thread rules: a channel is used by one thread at a time. It may move to another thread between
// calls (login reads it first, the stream thread later); nothing in it is locked. The one
// exception is interrupt(), which any thread may call at any time while the channel exists.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/http.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"

namespace quorvex::dxtrade {

// What one read gave.
struct ChannelRead {
  enum class Kind {
    Text,      // one whole text message, in `text`
    Other,     // a binary message, which nobody here reads
    TimedOut,  // no whole message within the read time-out; the channel stays usable
    Closed,    // the peer ended the connection with a close message
    Failed,    // any other end: reset, end of stream, protocol error, too large a message...
  };
  Kind kind = Kind::TimedOut;
  // Text: the message. Closed and Failed: the WebSocket client's description of the end.
  std::string text{};
};

// The client's own limits.
struct ChannelLimits {
  // Longer messages end the connection (a read then gives Failed); what is held per message
  // never exceeds this, whatever the peer announces.
  std::size_t max_message_bytes = std::size_t{64} * 1024 * 1024;
  // Bounds the TLS and upgrade exchange of each connection attempt, and each write.
  std::chrono::milliseconds exchange_timeout{30'000};
  // How long `close` waits for the peer to finish the closing exchange before it drops the
  // connection anyway.
  std::chrono::milliseconds close_timeout{1'000};
  // Redirections followed while opening; one more fails.
  int max_redirects = 3;
};

class MessageChannel {
 public:
  // Drops a connection that is still open, without a close message.
  virtual ~MessageChannel() = default;

  // Waits for one whole message, for at most the read time-out. A message that is still arriving
  // when the time-out ends is not lost: the next read goes on with it. Pings are answered while
  // reading. After Closed or Failed, every later read gives the same again.
  virtual ChannelRead read() = 0;

  // The time-out of later reads. A new channel has none (reads wait as long as it takes); a
  // duration that is not positive leaves the time-out unchanged.
  virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;

  // Sends one text message and returns once it is written. The WebSocket kind of error with the
  // client's description when it cannot be.
  virtual Result<void> write_text(std::string_view text) = 0;

  // Sends a close message without status code and ends the connection; later reads give Closed.
  // Fails when the connection had already ended or the message could not be sent.
  virtual Result<void> close() = 0;

  // Ends the connection at once, without a close message, from any thread: a read waiting in
  // another thread returns Failed, and so does every later read. For the owner of a thread that
  // reads the channel, so that the thread does not wait out its read time-out.
  virtual void interrupt() = 0;
};

// Opens a connection to a "ws://" or "wss://" URL and upgrades it with exactly these headers, in
// this order and with these spellings; the value given for Sec-WebSocket-Key is replaced by a
// fresh key (16 random bytes in base64), and the Host, Connection, Upgrade,
// Sec-WebSocket-Version and Sec-WebSocket-Key headers an upgrade needs are added at the end when
// missing. No User-Agent, subprotocol or extension is sent unless listed.
//
// "wss" verifies the server's certificate against the system's public roots, or only against the
// file SSL_CERT_FILE names when that variable is set and not empty (read on every call), and
// checks that it was issued for the URL's host; nothing is sent to a server that fails this.
// Redirections (status 3xx with Location) are followed with the same headers, except that a
// redirection to another host or port gets that host in Host and an empty Cookie, and one from
// "wss" to "ws" is refused; each redirection is traced to `diagnostics`.
//
// Errors are of the WebSocket kind: "Failed to build WS request: {reason}" when the URL or a
// header cannot form a request; the client's description of the failure otherwise.
[[nodiscard]] Result<std::unique_ptr<MessageChannel>> open_channel(
    std::string_view url, const HeaderList& headers, const ChannelLimits& limits = {},
    Diagnostics& diagnostics = *silent_diagnostics());

}  // namespace quorvex::dxtrade

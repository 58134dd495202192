#pragma once

// The DXtrade push channel: opening it with the first read that fills the account state during
// login, and the stream thread that turns every later frame into events on the event queue.
// There is no reconnection: when the connection ends, the thread ends.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "dxtrade/atmosphere.hpp"
#include "dxtrade/http.hpp"
#include "dxtrade/websocket.hpp"
#include "quorvex/broker.hpp"
#include "quorvex/error.hpp"
#include "quorvex/state.hpp"

namespace quorvex::dxtrade {

// The time windows of the first read.
struct HandshakeWindows {
  // Reading goes on until this much time has passed, or until a frame brought accounts...
  std::chrono::milliseconds main_window{12'000};
  // ...after which it goes on for this much longer.
  std::chrono::milliseconds tail_window{3'000};
  // The socket's read time-out from the first read on; a read may overrun a window by this much.
  std::chrono::milliseconds read_timeout{15'000};
};

struct HandshakeResult {
  AppState state;           // connected, "Connected", with every event of the first read applied
  std::string tracking_id;  // the Atmosphere tracking id the frames named; possibly empty
  std::unique_ptr<MessageChannel> socket;  // open, with the read time-out of the windows
  // The cutting of this socket's texts, holding a message that the last one did not finish.
  AtmosphereReader frames;
};

// "wss://" or "ws://" in place of the base URL's HTTP scheme, then "/client/connector" and the
// Atmosphere query, always with tracking id 0.
[[nodiscard]] std::string push_channel_url(std::string_view base_url);

// The base URL's host, with its port if it names one.
[[nodiscard]] std::string push_channel_host(std::string_view base_url);

// The upgrade request's headers, in the order they are sent: Host, Cookie (also when empty),
// Origin (the base URL), Connection, Upgrade, Sec-WebSocket-Version and Sec-WebSocket-Key.
[[nodiscard]] HeaderList push_channel_headers(std::string_view base_url,
                                              std::string_view cookie_header);

// Opens the push channel for the base URL with the jar's cookie header, then reads it for the
// windows' time and returns what that gathered. A read error or a close message during the first
// read ends it early without failing. Errors are the WebSocket kind: "Failed to build WS request:
// {}" when the URL or cookie cannot form a request, the client's description of any other failure.
// The traces of the channel, its frames and the state go to `diagnostics`, and so do those of the
// stream that goes on from the result.
[[nodiscard]] Result<HandshakeResult> handshake(
    std::string_view base_url, std::string_view cookie_header, const HandshakeWindows& windows = {},
    const ChannelLimits& limits = {},
    const std::shared_ptr<Diagnostics>& diagnostics = silent_diagnostics());

// The first read on a socket already open.
[[nodiscard]] HandshakeResult read_first_frames(
    std::unique_ptr<MessageChannel> socket, const HandshakeWindows& windows = {},
    const std::shared_ptr<Diagnostics>& diagnostics = silent_diagnostics());

// Sets the read time-out of the socket's connection; a duration that cannot be set is ignored.
void set_read_timeout(MessageChannel& socket, std::chrono::milliseconds duration);

// Turns one push message into its events and applies each to the state, in order, tracing to the
// state's diagnostics.
void apply_message(AppState& state, DxTradeMessage message);

// The DXtrade streamer: owns the push socket that login left open, and nothing else.
class DxTradeStreamer final : public BrokerStreamer {
 public:
  // `idle_timeout` is the read time-out of the stream thread: each one that passes without a
  // message gives one STREAM_IDLE event.
  // `frames` goes on cutting the socket's texts where the login's reading left off; the stream's
  // traces go to its diagnostics.
  explicit DxTradeStreamer(std::unique_ptr<MessageChannel> socket,
                           std::chrono::milliseconds idle_timeout = std::chrono::seconds(5),
                           AtmosphereReader frames = {});

  // Starts the stream thread, which owns the socket from then on. It sends the events of every
  // frame in order, and STREAM_IDLE on every read time-out; it sends a close message without
  // status code and ends when the connection ends or a send fails because the receiving end is
  // gone. Asked to stop, it ends the connection without a close message and returns at once,
  // also from a read that is waiting. The IO kind of error when the thread cannot be created.
  Result<StreamStart> start() && override;

 private:
  std::unique_ptr<MessageChannel> m_socket;
  std::chrono::milliseconds m_idle_timeout;
  AtmosphereReader m_frames;
};

}  // namespace quorvex::dxtrade

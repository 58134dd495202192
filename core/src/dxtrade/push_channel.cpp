/*
 * Opens the DXtrade push WebSocket, reads its first frames into an account state during login,
 * then hands the socket to a background thread that streams events. handshake builds the URL and
 * upgrade headers, opens the channel and passes it to read_first_frames. read_first_frames reads
 * until a time window closes and returns the state, the tracking id, the socket and the
 * AtmosphereReader that may hold an unfinished message. DxTradeStreamer takes that socket and
 * reader. Its start moves both into run_stream on a jthread, which turns each text into broker
 * events on the queue's sender until the connection ends, the receiver is gone or a stop is asked.
 */
#include "dxtrade/push_channel.hpp"

#include <algorithm>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "dxtrade/events.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/event.hpp"

namespace quorvex::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

// The tracking id in this query is always 0; the one the session uses is taken from the frames
// that read_first_frames parses.
constexpr std::string_view k_connector_query =
    "/client/connector?X-Atmosphere-tracking-id=0"
    "&X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket"
    "&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8"
    "&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Searching again from just past the inserted text keeps a replacement that contains `from` from
  // being matched again. The whole string is scanned, not only its start.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool has_accounts(const AtmosphereFrame& frame) {
  return std::any_of(frame.messages.begin(), frame.messages.end(), [](const DxTradeMessage& m) {
    return std::holds_alternative<msg::Accounts>(m);
  });
}

// Sends every event of one frame in order; false once nobody listens any more.
bool send_frame(EventSender& sender, AtmosphereReader& frames, const std::string& text) {
  // One reader must see the texts in arrival order, because a text may end inside a message that
  // the reader keeps for the next call.
  AtmosphereFrame frame = frames.read(text);
  for (DxTradeMessage& message : frame.messages) {
    for (BrokerEvent& event : into_broker_events(std::move(message), frames.diagnostics())) {
      if (!sender.send(std::move(event))) {
        return false;
      }
    }
  }
  return true;
}

void run_stream(std::stop_token stop, std::unique_ptr<MessageChannel> socket,
                AtmosphereReader frames, EventSender sender) {
  // Asked to stop, the thread ends the connection from its read on, as the end of a run did.
  const std::stop_callback wake(stop, [&socket] { socket->interrupt(); });
  while (!stop.stop_requested()) {
    ChannelRead got = socket->read();
    // A stop that arrives while read waits makes it return through interrupt. That result is
    // dropped and no close message is sent, unlike the ends below.
    if (stop.stop_requested()) {
      return;
    }
    bool listened = true;
    switch (got.kind) {
      case ChannelRead::Kind::Text:
        listened = send_frame(sender, frames, got.text);
        break;
      case ChannelRead::Kind::TimedOut:
        // Each read time-out, which start sets to the streamer's idle timeout before the thread
        // begins, yields one StreamIdleEvent. A failed send ends the stream just as a failed frame
        // send does.
        listened = sender.send(StreamIdleEvent{});
        break;
      // Neither text nor an end: the loop simply reads again.
      case ChannelRead::Kind::Other:
        break;
      case ChannelRead::Kind::Closed:
      case ChannelRead::Kind::Failed:
        debug_log(frames.diagnostics(), "[ws] Stream ended: {}", got.text);
        (void)socket->close();  // the outcome changes nothing
        return;
    }
    if (!listened) {
      (void)socket->close();  // the outcome changes nothing
      return;
    }
  }
}

}  // namespace

std::string push_channel_url(std::string_view base_url) {
  std::string base = replace_all(std::string(base_url), "https://", "wss://");
  base = replace_all(std::move(base), "http://", "ws://");
  return base + std::string(k_connector_query);
}

std::string push_channel_host(std::string_view base_url) {
  const auto scheme_end = base_url.find("://");
  std::string_view rest =
      scheme_end == std::string_view::npos ? base_url : base_url.substr(scheme_end + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

HeaderList push_channel_headers(std::string_view base_url, std::string_view cookie_header) {
  return {
      {"Host", push_channel_host(base_url)},
      {"Cookie", std::string(cookie_header)},
      {"Origin", std::string(base_url)},
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", ""},  // the client makes a fresh one
  };
}

// diagnostics is dereferenced here, so it must not be null; the same pointer is passed on to the
// state and the reader.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const HandshakeWindows& windows, const ChannelLimits& limits,
                                  const std::shared_ptr<Diagnostics>& diagnostics) {
  auto socket = open_channel(push_channel_url(base_url),
                             push_channel_headers(base_url, cookie_header), limits, *diagnostics);
  if (!socket) {
    return std::unexpected(std::move(socket.error()));
  }
  return read_first_frames(std::move(*socket), windows, diagnostics);
}

HandshakeResult read_first_frames(std::unique_ptr<MessageChannel> socket,
                                  const HandshakeWindows& windows,
                                  const std::shared_ptr<Diagnostics>& diagnostics) {
  HandshakeResult result{AppState{diagnostics}, std::string(), std::move(socket),
                         AtmosphereReader{diagnostics}};
  set_read_timeout(*result.socket, windows.read_timeout);
  // Becomes true once a frame with accounts has been seen and the deadline has moved to the tail
  // window; it never goes back.
  bool in_tail = false;
  // The deadline is looked at between reads only, so a read may overrun it by its time-out.
  auto deadline = Clock::now() + windows.main_window;
  // With the default windows, accounts at 2 s end reading near 5 s and accounts at 11 s near 14 s;
  // without accounts reading stops near 12 s.
  while (Clock::now() <= deadline) {
    ChannelRead got = result.socket->read();
    if (got.kind == ChannelRead::Kind::Closed || got.kind == ChannelRead::Kind::Failed) {
      debug_log(*diagnostics, "[ws] First read ended: {}", got.text);
      break;
    }
    if (got.kind != ChannelRead::Kind::Text) {
      continue;
    }
    AtmosphereFrame frame = result.frames.read(got.text);
    // Before the tail, each frame's tracking id replaces the last one; inside the tail, one only
    // fills a tracking id that is still empty.
    if (frame.tracking_id && (!in_tail || result.tracking_id.empty())) {
      result.tracking_id = std::move(*frame.tracking_id);
    }
    // Checked before the loop below moves the messages out of the frame.
    const bool accounts = has_accounts(frame);
    for (DxTradeMessage& message : frame.messages) {
      apply_message(result.state, std::move(message));
    }
    if (accounts && !in_tail) {
      in_tail = true;
      deadline = Clock::now() + windows.tail_window;
    }
  }
  // Marked connected however the loop ended, even after a failed read or with no frame at all.
  result.state.connected = true;
  result.state.status_text = "Connected";
  return result;
}

void set_read_timeout(MessageChannel& socket, std::chrono::milliseconds duration) {
  socket.set_read_timeout(duration);
}

void apply_message(AppState& state, DxTradeMessage message) {
  for (BrokerEvent& event : into_broker_events(std::move(message), *state.diagnostics())) {
    state.apply(std::move(event));
  }
}

DxTradeStreamer::DxTradeStreamer(std::unique_ptr<MessageChannel> socket,
                                 std::chrono::milliseconds idle_timeout, AtmosphereReader frames)
    : m_socket(std::move(socket)), m_idle_timeout(idle_timeout), m_frames(std::move(frames)) {}

// Callable only on an rvalue: the moves below leave m_socket null, so a second start returns the
// error above.
Result<StreamStart> DxTradeStreamer::start() && {
  if (!m_socket) {
    return std::unexpected(Error::websocket("operation on a closed connection"));
  }
  // Set here because the socket is out of reach once it moves into the thread.
  set_read_timeout(*m_socket, m_idle_timeout);
  EventQueue queue = make_event_queue();
  try {
    // jthread passes its own stop token as run_stream's first argument, ahead of the three moved
    // values.
    std::jthread thread(run_stream, std::move(m_socket), std::move(m_frames),
                        std::move(queue.sender));
    return StreamStart{std::move(queue.receiver), StreamThread(std::move(thread))};
  } catch (const std::system_error& failure) {
    // The socket went with the thread's arguments: it is dropped without a close message.
    return std::unexpected(Error::io(failure.code().message()));
  }
}

}  // namespace quorvex::dxtrade

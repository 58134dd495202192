/*
 * Runs one API connection to TWS over TCP, with a writer thread that sends queued frames and a
 * reader thread that splits received bytes into frames, decodes them and routes each message to
 * the channels of waiting callers. open() runs the handshake in order: start the writer, queue the
 * hello, start the reader, wait for the version reply, send start_api, then wait until both the
 * next valid order id and the account list have arrived. Every request follows the same pattern:
 * register a channel under m_mutex, then send. The returned Subscription's release callback holds
 * only a weak pointer to the session, removes the entry, and sends a cancel where the protocol has
 * one. end_connection ends every channel with one reason, and only its first call does anything. A
 * detached session has no socket or threads; it collects what would be sent in m_sent.
 */
#include "session.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "socket.hpp"

namespace tws::detail {

namespace {

// Size of the recv buffer, and also the largest piece feed() appends to the frame buffer in one
// step.
constexpr std::size_t k_read_chunk = 64 * 1024;
// A detached session stops appending once m_sent has reached 1 MiB, so a last append can take it
// somewhat past that.
constexpr std::size_t k_detached_sent_limit = 1 << 20;
// What close() leaves the writer to put out what it was handed (the cancels of released
// subscriptions), when TWS keeps taking it.
constexpr std::chrono::seconds k_close_flush_time{1};

// Statuses after which on(OrderStatus) ends every cancel waiter of that order.
bool is_final_status(std::string_view status) {
  return status == "Cancelled" || status == "ApiCancelled" || status == "Filled" ||
         status == "Inactive";
}

// Keeps TWS's own code next to ErrorCode::Tws, so callers can tell which TWS error ended a
// request.
Error tws_error(const Notice& n) {
  return Error{ErrorCode::Tws, n.code, fmt::format("TWS error {}: {}", n.code, n.text)};
}

// Why a peer whose first bytes are no TWS frame is not TWS, with those bytes (their first line,
// printable ASCII as is, anything else as \xNN) and what kind of server sends them.
std::string not_tws_text(std::string_view first_bytes) {
  // At most 60 bytes of the first line are shown; a longer line gets "..." appended.
  constexpr std::size_t k_shown = 60;
  const std::string_view line = first_bytes.substr(0, first_bytes.find_first_of("\r\n"));
  std::string shown;
  for (const char c : line.substr(0, k_shown)) {
    const auto byte = static_cast<unsigned char>(c);
    // Quote and backslash are escaped along with control and non-ASCII bytes, so the shown text
    // cannot break the quotes it is printed in; a byte 0x07 shows as \x07.
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      shown.push_back(c);
    } else {
      shown += fmt::format("\\x{:02x}", byte);
    }
  }
  if (line.size() > k_shown) {
    shown += "...";
  }
  std::string_view kind;
  // The kind is judged from the start of all the bytes, not only the shown part.
  if (first_bytes.starts_with("HTTP/")) {
    kind = " (an HTTP server)";
  } else if (first_bytes.starts_with("SSH-")) {
    kind = " (an SSH server)";
  }
  return fmt::format(
      "the peer is not TWS or IB Gateway: it answered \"{}\"{} where TWS sends its version", shown,
      kind);
}

// Removes the members with this id; a release of an id already gone changes nothing.
template <typename Item>
void erase_member(std::vector<Item>& members, std::uint64_t id) {
  std::erase_if(members, [id](const Item& m) { return m.id == id; });
}

// Maps a request id to the channel that receives that request's items.
template <typename Item>
using Requests = std::map<int, std::shared_ptr<Channel<Item>>>;

// Gives `item` to the request `req_id` names, if it is one of `requests`.
template <typename Item, typename Value>
bool deliver_to(Requests<Item>& requests, int req_id, Value&& item) {
  // A missing id means the request was released or already ended; the item is dropped and the
  // caller learns that from false.
  auto it = requests.find(req_id);
  if (it == requests.end()) {
    return false;
  }
  it->second->push(std::forward<Value>(item));
  return true;
}

// Ends the request `req_id` names, if it is one of `requests`, and forgets it: with `error`, or
// as a complete answer when nullopt. False when it is not one of them.
template <typename Item>
bool end_request(Requests<Item>& requests, int req_id, std::optional<Error> error) {
  // Erasing after end() means later messages for this id find nothing and are dropped by
  // deliver_to.
  auto it = requests.find(req_id);
  if (it == requests.end()) {
    return false;
  }
  it->second->end(std::move(error));
  requests.erase(it);
  return true;
}

// Ends every one of `requests` with `reason` and forgets them.
template <typename Item>
void end_all(Requests<Item>& requests, const Error& reason) {
  // Each channel hears the same reason; the map is emptied so no later message reaches an ended
  // channel.
  for (auto& [id, channel] : requests) {
    channel->end(reason);
  }
  requests.clear();
}

// For requests that take notices among their items: a warning is one of them, an error ends
// the request. False when the notice is not about one of `requests`.
template <typename Item>
bool notice_to(Requests<Item>& requests, Notice& notice) {
  // The warning case moves the notice into the channel, so the caller must not read `notice` after
  // a true result.
  auto it = requests.find(notice.id);
  if (it == requests.end()) {
    return false;
  }
  if (is_warning_code(notice.code)) {
    it->second->push(std::move(notice));
  } else {
    end_request(requests, notice.id, tws_error(notice));
  }
  return true;
}

}  // namespace

// The request id counter starts at first_request_id and wraps back to it; a detached session gets
// fd -1.
Session::Session(Token, int fd, int client_id, int first_request_id, bool detached,
                 const ConnectOptions& options)
    : m_client_id(client_id),
      m_detached(detached),
      m_answer_timeout(options.answer_timeout),
      m_on_bad_message(options.on_bad_message),
      m_fd(fd),
      m_first_request_id(first_request_id),
      m_next_request_id(first_request_id) {}

// close() joins the reader and writer, whose lambdas capture this, before the members they use are
// destroyed.
Session::~Session() { close(); }

// Any failure after the session exists goes through fail(), which closes it so its threads are
// joined before the error returns.
Result<std::shared_ptr<Session>> Session::open(std::string_view address, int client_id,
                                               const ConnectOptions& options) {
  auto fd = connect_tcp(address, options.connect_timeout);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  // A connected session is never detached and numbers its requests from k_first_request_id.
  auto session =
      std::make_shared<Session>(Token{}, *fd, client_id, k_first_request_id, false, options);
  // One deadline covers both waits: handshake_timeout bounds the whole handshake, not each step of
  // it.
  const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;

  // Waits for the phase after `phase`; the error to return when it does not come.
  auto await = [&](Phase phase, std::string_view waiting_for) -> std::optional<Error> {
    // Three outcomes: the connection ended (its recorded reason), the phase never moved (a
    // timeout), or it moved on (nullopt).
    std::unique_lock lock(session->m_mutex);
    session->m_state_cv.wait_until(lock, deadline, [&] { return session->m_phase != phase; });
    if (session->m_phase == Phase::Closed) {
      return session->m_close_error;
    }
    if (session->m_phase == phase) {
      return Error{ErrorCode::HandshakeFailed, 0,
                   fmt::format("timed out after {} ms waiting for TWS to send {}",
                               options.handshake_timeout.count(), waiting_for)};
    }
    return std::nullopt;
  };
  // Returning the error alone would leave the reader and writer running; close() stops and joins
  // them.
  auto fail = [&](Error error) -> Result<std::shared_ptr<Session>> {
    session->close();
    return std::unexpected(std::move(error));
  };
  // Keeps the send error's text but reports it as a handshake failure.
  auto send_failed = [](const Error& error) {
    return Error{ErrorCode::HandshakeFailed, 0, "during the handshake: " + error.text};
  };

  // The writer must run before the first send, because send() only queues frames for it.
  session->start_writer();
  // Queuing fails only when the session has closed or the outbox is already shut.
  if (auto sent = session->send(wire::hello()); !sent) {
    return fail(send_failed(sent.error()));
  }
  session->start_reader();
  // handle_version_reply moves the phase from AwaitingVersion to AwaitingReady, or ends the
  // connection with the reason.
  if (auto error = await(Phase::AwaitingVersion, "its server version")) {
    return fail(std::move(*error));
  }
  // start_api goes out only once the server version is known.
  if (auto sent = session->send(encode::start_api(client_id)); !sent) {
    return fail(send_failed(sent.error()));
  }
  // check_ready_locked leaves AwaitingReady only after both the next valid id and the managed
  // accounts have come.
  if (auto error = await(Phase::AwaitingReady, "the next valid order id and the accounts")) {
    return fail(std::move(*error));
  }
  return session;
}

// No socket and no threads: send() only records bytes, which take_sent() hands back.
std::shared_ptr<Session> Session::detached(int client_id, int first_request_id,
                                           ConnectOptions options) {
  return std::make_shared<Session>(Token{}, -1, client_id, first_request_id, true, options);
}

Error Session::no_answer(std::string_view request) const {
  return detail::no_answer(request, m_answer_timeout);
}

// The thread captures this; close() joins it before the session goes away.
void Session::start_reader() {
  m_reader = std::thread([this] { reader_loop(); });
}

void Session::start_writer() {
  m_writer = std::thread([this] { writer_loop(); });
}

// Takes one frame at a time and sends it outside the lock. m_writing marks a frame that was taken
// but not yet sent, so close() can wait for it to be sent too.
void Session::writer_loop() {
  for (;;) {
    std::string bytes;
    {
      std::unique_lock lock(m_outbox_mutex);
      m_outbox_cv.wait(lock, [this] { return !m_outbox.empty() || m_outbox_closed; });
      // A closed outbox ends the loop even with frames still queued; close_outbox has already
      // dropped them.
      if (m_outbox_closed) {
        return;
      }
      bytes = std::move(m_outbox.front());
      m_outbox.pop_front();
      m_writing = true;
    }
    // A non-zero result is treated as a failed send and described with io_error_text.
    const int err = send_all(m_fd, bytes);
    {
      std::lock_guard lock(m_outbox_mutex);
      m_writing = false;
    }
    // Wakes close()'s flush wait, which needs an empty outbox and no frame in flight.
    m_outbox_cv.notify_all();
    if (err != 0) {
      // Ending the connection also closes the outbox, so no later send is queued for a dead
      // socket.
      end_connection(
          Error{ErrorCode::ConnectionLost, 0, "sending to TWS failed: " + io_error_text(err)});
      return;
    }
  }
}

// Frames still queued are dropped; any later send() fails with closed_error().
void Session::close_outbox() {
  {
    std::lock_guard lock(m_outbox_mutex);
    m_outbox_closed = true;
    m_outbox.clear();
  }
  m_outbox_cv.notify_all();
}

// Blocks in recv until data, end of stream or an error. shutdown() in close() wakes it, and the
// loop then exits on m_closed.
void Session::reader_loop() {
  std::vector<char> buffer(k_read_chunk);
  while (!m_closed.load()) {
    const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      continue;
    }
    // A signal interrupting recv is not an end; the read is retried.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // An orderly close by TWS (n == 0) is passed as error 0 so the message can say TWS closed it.
    end_connection(read_end_error(n == 0 ? 0 : errno));
    return;
  }
}

// After Ready this is a plain lost connection. Before Ready it is a handshake failure that carries
// the last error notice TWS sent during the handshake, if any, so its code and text explain why
// TWS hung up.
Error Session::read_end_error(int err) const {
  std::lock_guard lock(m_mutex);
  if (m_phase == Phase::Ready) {
    if (err == 0) {
      return Error{ErrorCode::ConnectionLost, 0, "TWS closed the connection"};
    }
    return Error{ErrorCode::ConnectionLost, 0, "reading from TWS failed: " + io_error_text(err)};
  }
  std::string after;
  int code = 0;
  if (m_handshake_notice) {
    code = m_handshake_notice->code;
    after = fmt::format(" after error {} \"{}\"", code, m_handshake_notice->text);
  }
  if (err == 0) {
    return Error{
        ErrorCode::HandshakeFailed, code,
        fmt::format("TWS closed the connection during the handshake{}: failed to fill whole "
                    "buffer",
                    after)};
  }
  return Error{
      ErrorCode::HandshakeFailed, code,
      fmt::format("reading from TWS failed during the handshake{}: {}", after, io_error_text(err))};
}

// m_close_mutex serializes concurrent calls, e.g. from the destructor and from open()'s failure
// path.
void Session::close() {
  std::lock_guard close_lock(m_close_mutex);
  // Gives the writer up to k_close_flush_time to send what is queued, such as cancels from
  // released subscriptions. A session without a writer skips the wait.
  if (m_writer.joinable()) {
    std::unique_lock lock(m_outbox_mutex);
    m_outbox_cv.wait_for(lock, k_close_flush_time,
                         [this] { return (m_outbox.empty() && !m_writing) || m_outbox_closed; });
  }
  // If the connection already ended, the first reason stays recorded and this call changes
  // nothing.
  end_connection(Error{ErrorCode::NotConnected, 0, "the client closed the connection"});
  // Wakes the reader, and the writer when it is blocked on a full socket buffer; m_fd changes
  // only below.
  if (m_fd >= 0) {
    ::shutdown(m_fd, SHUT_RDWR);
  }
  // Both threads are joined before the descriptor is closed, so neither uses a closed or reused
  // descriptor number.
  if (m_reader.joinable()) {
    m_reader.join();
  }
  if (m_writer.joinable()) {
    m_writer.join();
  }
  if (m_fd >= 0) {
    ::close(m_fd);
    // Reset to -1 so a second close() neither shuts down nor closes the descriptor again.
    m_fd = -1;
  }
}

// Runs at most once: the first caller marks the phase Closed and ends every waiting channel with
// its reason under m_mutex. It then wakes open()'s waits and stops the writer.
void Session::end_connection(Error reason) {
  {
    std::lock_guard lock(m_mutex);
    if (m_phase == Phase::Closed) {
      return;
    }
    m_phase = Phase::Closed;
    // m_closed lets send, feed and reader_loop check for the end without taking m_mutex.
    m_closed.store(true);
    m_close_error = reason;
    end_all(m_summaries, reason);
    end_all(m_pnls, reason);
    end_all(m_symbols, reason);
    end_all(m_details, reason);
    end_all(m_market_data, reason);
    for (auto& ch : m_account_waiters) {
      ch->end(reason);
    }
    for (auto& ch : m_time_waiters) {
      ch->end(reason);
    }
    for (auto& m : m_positions.members) {
      m.channel->end(reason);
    }
    for (auto& m : m_open_orders.members) {
      m.channel->end(reason);
    }
    for (auto& m : m_order_streams) {
      m.channel->end(reason);
    }
    for (auto& [id, m] : m_cancels) {
      m.channel->end(reason);
    }
    m_account_waiters.clear();
    m_time_waiters.clear();
    // Replaced with default Fanouts, which also resets their round flags along with the members.
    m_positions = {};
    m_open_orders = {};
    m_order_streams.clear();
    m_cancels.clear();
  }
  m_state_cv.notify_all();
  close_outbox();
}

// The text includes the recorded reason, e.g. "not connected to TWS: TWS closed the connection".
Error Session::closed_error() const {
  std::lock_guard lock(m_mutex);
  return closed_error_locked();
}

Error Session::closed_error_locked() const {
  return Error{ErrorCode::NotConnected, 0,
               "not connected to TWS: " +
                   (m_close_error ? m_close_error->text : std::string("the connection has ended"))};
}

// Three paths: fail at once when closed, record the bytes when detached, otherwise queue them for
// the writer.
Result<void> Session::send(std::string_view bytes) {
  if (m_closed.load()) {
    return std::unexpected(closed_error());
  }
  if (m_detached) {
    std::lock_guard lock(m_write_mutex);
    // Beyond the limit the bytes are silently not kept, but the send still reports success.
    if (m_sent.size() < k_detached_sent_limit) {
      m_sent.append(bytes);
    }
    return {};
  }
  bool taken = false;
  {
    std::lock_guard lock(m_outbox_mutex);
    // The outbox can close between the m_closed check above and this lock; that case reports the
    // close too.
    if (!m_outbox_closed) {
      m_outbox.emplace_back(bytes);
      taken = true;
    }
  }
  if (!taken) {
    return std::unexpected(closed_error());
  }
  m_outbox_cv.notify_all();
  return {};
}

// Hands back everything recorded since the last call and leaves m_sent empty.
std::string Session::take_sent() {
  std::lock_guard lock(m_write_mutex);
  return std::exchange(m_sent, {});
}

std::string Session::connection_time() const {
  std::lock_guard lock(m_mutex);
  return m_connection_time;
}

bool Session::is_ready() const {
  std::lock_guard lock(m_mutex);
  return m_phase == Phase::Ready;
}

// Caller holds m_mutex. After INT_MAX the counter returns to the first id instead of overflowing,
// so INT_MAX is followed by m_first_request_id.
int Session::allocate_request_id_locked() {
  const int id = m_next_request_id;
  m_next_request_id = id == INT_MAX ? m_first_request_id : id + 1;
  return id;
}

// Appends input at most k_read_chunk bytes at a time and takes every complete frame out before the
// next piece. It stops as soon as the connection has ended, even in the middle of the input.
void Session::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (m_closed.load()) {
      return;
    }
    const std::string_view chunk = bytes.substr(0, k_read_chunk);
    bytes.remove_prefix(chunk.size());
    m_in.append(chunk);
    while (true) {
      // NeedMore waits for the next bytes, TooLong ends the connection, and anything else carries
      // a complete payload.
      const wire::FrameBuffer::Next next = m_in.next();
      if (next.status == wire::FrameBuffer::Status::NeedMore) {
        break;
      }
      if (next.status == wire::FrameBuffer::Status::TooLong) {
        // Before the version reply, an absurd length is most likely the first bytes of another
        // protocol's greeting or answer ("HTTP" reads as 1213486160).
        end_connection(
            m_server_version.load() == 0
                ? Error{ErrorCode::HandshakeFailed, 0, not_tws_text(m_in.unread())}
                : Error{ErrorCode::BadMessageLength, 0,
                        fmt::format("Bad message length: TWS announced a message of {} bytes, "
                                    "above the limit of {}",
                                    next.length, wire::k_max_frame_size)});
        return;
      }
      // Counts every complete frame, including those before the version reply and those that fail
      // to decode.
      m_frames.fetch_add(1);
      handle_frame(next.payload);
      // A handler may have ended the connection; any frames left are then not handled.
      if (m_closed.load()) {
        return;
      }
    }
  }
}

// Until a server version is stored, every frame is a candidate version reply; after that, frames
// are decoded for that version.
void Session::handle_frame(std::string_view payload) {
  const int sv = m_server_version.load();
  if (sv == 0) {
    handle_version_reply(payload);
    return;
  }
  auto decoded = decode_message(payload, sv);
  if (!decoded) {
    report_bad_message(decoded.error());
    return;
  }
  route(std::move(*decoded));
}

void Session::handle_version_reply(std::string_view payload) {
  // Other frames may come first; the answer is the first one with exactly two fields. A frame is
  // looked at no further than its third field.
  wire::FieldReader shape(payload);
  (void)shape.read_string();
  (void)shape.read_string();
  if (!shape.ok() || !shape.at_end()) {
    return;
  }
  // The frame has exactly two fields: the server version as an integer and the connection time as
  // text.
  wire::FieldReader reader(payload);
  const int sv = reader.read_int();
  std::string time(reader.read_string());
  if (!reader.ok()) {
    end_connection(
        Error{ErrorCode::HandshakeFailed, 0,
              "TWS answered the API hello with an unreadable server version: " + reader.error()});
    return;
  }
  // A negative version is taken as a redirect; the second field then holds its target instead of a
  // time.
  if (sv < 0) {
    end_connection(Error{
        ErrorCode::HandshakeFailed, 0,
        fmt::format("TWS asked to redirect the connection to \"{}\"; redirects are not followed",
                    time)});
    return;
  }
  // A version outside the range this client encodes ends the connection.
  if (sv < wire::k_min_supported_version || sv > wire::k_max_client_version) {
    end_connection(
        Error{ErrorCode::UnsupportedVersion, 0,
              fmt::format("Unsupported version: TWS answered with server version {}; "
                          "this client speaks {} to {}",
                          sv, wire::k_min_supported_version, wire::k_max_client_version)});
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    // Only the first acceptable reply counts; once the phase has moved on or the connection
    // closed, it is ignored.
    if (m_phase != Phase::AwaitingVersion) {
      return;
    }
    m_connection_time = std::move(time);
    // From here on handle_frame decodes frames instead of treating them as version replies.
    m_server_version.store(sv);
    m_phase = Phase::AwaitingReady;
    // If both the next id and the accounts are already known, this moves straight to Ready.
    check_ready_locked();
  }
  m_state_cv.notify_all();
}

// Ready needs the version (phase AwaitingReady), the next valid id and the accounts; which of the
// last two comes first does not matter.
void Session::check_ready_locked() {
  if (m_phase == Phase::AwaitingReady && m_have_next_id && m_have_accounts) {
    m_phase = Phase::Ready;
    m_state_cv.notify_all();
  }
}

// Raises m_next_order_id to used_order_id + 1 unless it is already higher; ids lower than the
// current one never move it down. With current 10 and used 12 it becomes 13; with used 5 it stays
// 10. On failure compare_exchange_weak reloads current, and the loop checks again. INT_MAX is
// skipped because + 1 would overflow.
void Session::bump_order_id(int used_order_id) {
  if (used_order_id == INT_MAX) {
    return;
  }
  int current = m_next_order_id.load();
  while (current <= used_order_id &&
         !m_next_order_id.compare_exchange_weak(current, used_order_id + 1)) {
  }
}

// The queue holds at most k_notice_limit notices; at the limit the oldest is dropped.
void Session::add_notice_locked(Notice notice) {
  if (m_notices.size() == k_notice_limit) {
    m_notices.pop_front();
  }
  m_notices.push_back(std::move(notice));
}

// Tries each request map in turn and stops at the first that holds the id; false when none does.
bool Session::end_request_locked(int req_id, const Error& error) {
  return end_request(m_summaries, req_id, error) || end_request(m_pnls, req_id, error) ||
         end_request(m_symbols, req_id, error) || end_request(m_details, req_id, error) ||
         end_request(m_market_data, req_id, error);
}

// The callback runs before m_mutex is taken. Every bad message also goes into the notice queue
// with id -1.
void Session::report_bad_message(const DecodeError& error) {
  const Notice notice{-1, k_code_bad_message, "Bad message: " + error.text, {}};
  if (m_on_bad_message) {
    m_on_bad_message(notice);
  }
  std::lock_guard lock(m_mutex);
  add_notice_locked(notice);
  if (!error.req_id) {
    return;
  }
  // A stream of items goes on without the one it could not read (an account summary and market
  // data are told through a notice); a look-up whose answer would be incomplete ends.
  const Notice lost{*error.req_id, k_code_bad_message, notice.text, {}};
  // Account summary and market data streams take notices as items, so they hear of the lost
  // message and go on.
  if (deliver_to(m_summaries, *error.req_id, lost) ||
      deliver_to(m_market_data, *error.req_id, lost)) {
    return;
  }
  // A P&L stream goes on without the item and is not told.
  if (m_pnls.contains(*error.req_id)) {
    return;
  }
  // Symbol and contract look-ups end with BadMessage, because their answer would be incomplete.
  end_request_locked(*error.req_id, Error{ErrorCode::BadMessage, 0, notice.text});
}

// A notice with an id goes first to a request; if no request claims it, it goes to the order
// listeners. A notice with id -1 concerns the connection.
void Session::route_notice(Notice&& notice) {
  std::lock_guard lock(m_mutex);
  const bool warning = is_warning_code(notice.code);
  // Before Ready, the latest error notice is kept so read_end_error can say why the handshake
  // ended.
  if (m_phase != Phase::Ready && !warning) {
    m_handshake_notice = notice;
  }
  if (notice.id >= 0) {
    if (notice_to(m_summaries, notice) || notice_to(m_market_data, notice)) {
      return;
    }
    if (m_pnls.contains(notice.id) || m_symbols.contains(notice.id) ||
        m_details.contains(notice.id)) {
      // These answers carry no notices: a warning goes to the queue, an error ends the request.
      if (warning) {
        add_notice_locked(std::move(notice));
      } else {
        end_request_locked(notice.id, tws_error(notice));
      }
      return;
    }
    // Otherwise it concerns an order.
    notice_to_cancels_locked(notice, warning);
    // Every order stream hears every notice that no request claimed. Open order lists hear them
    // only during their own round.
    for (auto& m : m_order_streams) {
      m.channel->push(notice);
    }
    for (auto& m : m_open_orders.members) {
      if (m.stage == Stage::Initial) {
        m.channel->push(notice);
      }
    }
  } else {
    // Notices about the connection carry id -1, and so does TWS's answer to a cancel of order
    // -1: a cancel of a negative id hears them.
    notice_to_cancels_locked(notice, warning);
  }
  // Order and connection notices also reach the poll_notice queue; request notices returned above
  // unless they were P&L or look-up warnings.
  add_notice_locked(std::move(notice));
}

// Each cancel of this order id gets the notice. A warning leaves the cancel waiting, but an error
// ends it without an error, because the notice itself is the answer.
void Session::notice_to_cancels_locked(const Notice& notice, bool warning) {
  auto [first, last] = m_cancels.equal_range(notice.id);
  for (auto it = first; it != last;) {
    it->second.channel->push(notice);
    if (!warning) {
      it->second.channel->end(std::nullopt);
      it = m_cancels.erase(it);
    } else {
      ++it;
    }
  }
}

// Handlers run under m_mutex and only set follow-ups; the sends happen here after the lock is
// released. send's failure path takes m_mutex through closed_error.
void Session::route(Message&& message) {
  FollowUp follow_up;
  // Calls the on() overload that matches the decoded message's type.
  std::visit([&](auto& m) { on(m, follow_up); }, message);
  // A send failure here means the connection is ending; its end reaches every subscriber.
  if (follow_up.request_positions) {
    (void)send(encode::req_positions());
  }
  if (follow_up.cancel_positions) {
    (void)send(encode::cancel_positions());
  }
  if (follow_up.request_open_orders) {
    (void)send(encode::req_all_open_orders());
  }
}

void Session::on(Notice& m, FollowUp&) { route_notice(std::move(m)); }

// TWS sends the next usable id, so it is bumped as if order_id - 1 had been used: 100 gives at
// least 100. INT_MIN is passed as is, because subtracting 1 would overflow.
void Session::on(NextValidId& m, FollowUp&) {
  bump_order_id(m.order_id == INT_MIN ? INT_MIN : m.order_id - 1);
  std::lock_guard lock(m_mutex);
  m_have_next_id = true;
  check_ready_locked();
}

// Every pending managed_accounts() caller gets the same list. The flag also counts toward
// readiness during the handshake.
void Session::on(ManagedAccounts& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  for (auto& ch : m_account_waiters) {
    ch->push(m.accounts);
    ch->end(std::nullopt);
  }
  m_account_waiters.clear();
  m_have_accounts = true;
  check_ready_locked();
}

void Session::on(AccountSummary& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  deliver_to(m_summaries, m.req_id, std::move(m));
}

void Session::on(AccountSummaryEnd& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  deliver_to(m_summaries, m.req_id, m);
}

// Members in Waiting joined while another round ran and get nothing until their own round starts;
// Initial and Live members get every position.
void Session::on(Position& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  for (auto& member : m_positions.members) {
    if (member.stage != Stage::Waiting) {
      member.channel->push(m);
    }
  }
}

// Ends the current round. Initial members get the end and become Live. Waiting members become
// Initial, and a new round is requested for them. If the last member left during the round,
// positions are cancelled now. Example: A Initial and B Waiting give A Live, B Initial, and
// req_positions sent again, with round_open kept true.
void Session::on(PositionEnd& m, FollowUp& follow_up) {
  std::lock_guard lock(m_mutex);
  for (auto& member : m_positions.members) {
    if (member.stage == Stage::Initial) {
      member.channel->push(m);
      member.stage = Stage::Live;
    }
  }
  for (auto& member : m_positions.members) {
    if (member.stage == Stage::Waiting) {
      member.stage = Stage::Initial;
      follow_up.request_positions = true;
    }
  }
  m_positions.round_open = follow_up.request_positions;
  follow_up.cancel_positions = m_positions.cancel_after_round && m_positions.members.empty();
  m_positions.cancel_after_round = false;
}

void Session::on(OpenOrder& m, FollowUp&) {
  // Only this client's own orders advance the local next order id.
  if (m.order.client_id == m_client_id) {
    bump_order_id(m.order_id);
  }
  std::lock_guard lock(m_mutex);
  // An open order can be as large as its frame: a copy for all subscribers but the last, which
  // takes the decoded one.
  std::vector<Channel<OpenOrdersUpdate>*> lists;
  for (auto& member : m_open_orders.members) {
    if (member.stage == Stage::Initial) {
      lists.push_back(member.channel.get());
    }
  }
  for (std::size_t i = 0; i < m_order_streams.size(); ++i) {
    // The decoded order is moved only into the very last receiver; every earlier one gets a copy.
    const bool last = lists.empty() && i + 1 == m_order_streams.size();
    m_order_streams[i].channel->push(last ? OpenOrder(std::move(m)) : m);
  }
  for (std::size_t i = 0; i < lists.size(); ++i) {
    lists[i]->push(i + 1 == lists.size() ? OpenOrder(std::move(m)) : m);
  }
}

// Order streams get every status, and open order lists get it during their round. Cancel waiters
// of the order get it, and a final status ends them.
void Session::on(OrderStatus& m, FollowUp&) {
  if (m.client_id == m_client_id) {
    bump_order_id(m.order_id);
  }
  std::lock_guard lock(m_mutex);
  for (auto& member : m_order_streams) {
    member.channel->push(m);
  }
  for (auto& member : m_open_orders.members) {
    if (member.stage == Stage::Initial) {
      member.channel->push(m);
    }
  }
  const bool final = is_final_status(m.status);
  auto [first, last] = m_cancels.equal_range(m.order_id);
  for (auto it = first; it != last;) {
    it->second.channel->push(m);
    if (final) {
      it->second.channel->end(std::nullopt);
      it = m_cancels.erase(it);
    } else {
      ++it;
    }
  }
}

// A round of open orders is a snapshot: Initial members get the end and are finished and removed.
// Those who joined during it become Initial, and one new request is sent for them. round_open
// stays true only in that case.
void Session::on(OpenOrderEnd& m, FollowUp& follow_up) {
  std::lock_guard lock(m_mutex);
  auto& members = m_open_orders.members;
  for (auto& member : members) {
    if (member.stage == Stage::Initial) {
      member.channel->push(m);
      member.channel->end(std::nullopt);
    }
  }
  std::erase_if(members, [](const auto& member) { return member.stage == Stage::Initial; });
  for (auto& member : members) {
    member.stage = Stage::Initial;
    follow_up.request_open_orders = true;
  }
  m_open_orders.round_open = follow_up.request_open_orders;
}

// P&L updates go on until the subscription is released; nothing here ends them.
void Session::on(Pnl& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  deliver_to(m_pnls, m.req_id, m);
}

// One message is the whole answer, so delivering it also ends the request.
void Session::on(SymbolSamples& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  const int req_id = m.req_id;
  if (deliver_to(m_symbols, req_id, std::move(m))) {
    end_request(m_symbols, req_id, std::nullopt);
  }
}

void Session::on(ContractData& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  // Only the details are passed on; the request stays open until ContractDataEnd.
  deliver_to(m_details, m.req_id, std::move(m.details));
}

void Session::on(ContractDataEnd& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  end_request(m_details, m.req_id, std::nullopt);
}

// Every pending current_time() caller gets the same time.
void Session::on(CurrentTime& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  for (auto& ch : m_time_waiters) {
    ch->push(m.time);
    ch->end(std::nullopt);
  }
  m_time_waiters.clear();
}

// Takes m_mutex itself, so callers must not hold it.
void Session::to_market_data(int req_id, MarketDataUpdate&& update) {
  std::lock_guard lock(m_mutex);
  deliver_to(m_market_data, req_id, std::move(update));
}

void Session::on(TickSnapshotEnd& m, FollowUp&) {
  std::lock_guard lock(m_mutex);
  // A snapshot ends with this marker: subscribers receive it, then the request ends.
  if (deliver_to(m_market_data, m.req_id, m)) {
    end_request(m_market_data, m.req_id, std::nullopt);
  }
}

template <typename OrderMessage>
void Session::to_order_streams(OrderMessage& m) {
  std::lock_guard lock(m_mutex);
  for (auto& member : m_order_streams) {
    member.channel->push(m);
  }
}

void Session::on(ExecutionData& m, FollowUp&) { to_order_streams(m); }

void Session::on(CommissionReport& m, FollowUp&) { to_order_streams(m); }

void Session::on(OrderBound& m, FollowUp&) { to_order_streams(m); }

// ---- requests ------------------------------------------------------------------------------

template <typename Answer>
Result<Answer> Session::ask(Waiters<Answer> Session::*waiters, std::string_view request,
                            std::string_view what) {
  // The channel is registered before the request is sent, so an answer that comes quickly is not
  // missed. A single answer satisfies every caller waiting in the same list.
  auto ch = std::make_shared<Channel<Answer>>();
  {
    std::lock_guard lock(m_mutex);
    if (m_phase == Phase::Closed) {
      return std::unexpected(closed_error_locked());
    }
    (this->*waiters).push_back(ch);
  }
  if (auto sent = send(request); !sent) {
    std::lock_guard lock(m_mutex);
    std::erase(this->*waiters, ch);
    return std::unexpected(sent.error());
  }
  // Waits at most m_answer_timeout; the message handlers push the answer and end the channel.
  if (auto answer = ch->pop(std::chrono::steady_clock::now() + m_answer_timeout)) {
    return std::move(*answer);
  }
  {
    // Answers and ends reach waiters under this lock: none can come after it.
    std::lock_guard lock(m_mutex);
    std::erase(this->*waiters, ch);
  }
  if (auto answer = ch->try_pop()) {
    return std::move(*answer);  // it came just as the time ran out
  }
  // Not ended means no answer in time. Ended without an item means the connection's end, with its
  // reason or else closed_error().
  if (!ch->ended()) {
    return std::unexpected(no_answer(what));
  }
  return std::unexpected(ch->error().value_or(closed_error()));
}

Result<std::vector<std::string>> Session::managed_accounts() {
  return ask(&Session::m_account_waiters, encode::req_managed_accounts(), "managed accounts");
}

Result<std::int64_t> Session::current_time() {
  return ask(&Session::m_time_waiters, encode::req_current_time(), "current time");
}

// Allocates an id under m_mutex and encodes outside it, where encoding may fail. It then registers
// the channel and sends. The id stays consumed even when encoding fails.
template <typename Item, typename Encode>
Result<Subscription<Item>> Session::start_request(RequestMap<Item> Session::*requests,
                                                  Encode encode, CancelEncoder cancel,
                                                  std::string_view request) {
  auto ch = std::make_shared<Channel<Item>>();
  int id = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_phase == Phase::Closed) {
      return std::unexpected(closed_error_locked());
    }
    id = allocate_request_id_locked();
  }
  Result<std::string> frame = encode(id);
  if (!frame) {
    return std::unexpected(frame.error());
  }
  {
    std::lock_guard lock(m_mutex);
    // The lock was released for encoding; a channel registered after end_connection's end_all
    // would never be ended, so closure is checked again.
    if (m_phase == Phase::Closed) {
      return std::unexpected(closed_error_locked());
    }
    (this->*requests)[id] = ch;
  }
  if (auto sent = send(*frame); !sent) {
    std::lock_guard lock(m_mutex);
    (this->*requests).erase(id);
    return std::unexpected(sent.error());
  }
  // The release callback holds a weak pointer, so a subscription outliving the session does
  // nothing when released.
  std::weak_ptr<Session> weak = weak_from_this();
  return Subscription<Item>(
      ch,
      [weak, requests, id, cancel] {
        if (auto session = weak.lock()) {
          session->release_request(requests, id, cancel);
        }
      },
      request);
}

// erase() finds the id only if the request is still live; one that already ended (e.g. a finished
// snapshot) or was released before sends no cancel. Look-ups pass a null cancel and never send
// one.
template <typename Item>
void Session::release_request(RequestMap<Item> Session::*requests, int req_id,
                              CancelEncoder cancel) {
  bool send_cancel = false;
  {
    std::lock_guard lock(m_mutex);
    send_cancel =
        (this->*requests).erase(req_id) > 0 && cancel != nullptr && m_phase != Phase::Closed;
  }
  if (send_cancel) {
    (void)send(cancel(req_id));  // fails only when the connection ended
  }
}

Result<Subscription<AccountSummaryUpdate>> Session::account_summary(std::string_view group,
                                                                    std::string_view tags) {
  return start_request(
      &Session::m_summaries,
      [group, tags](int id) { return encode::req_account_summary(id, group, tags); },
      &encode::cancel_account_summary, "account summary");
}

Result<Subscription<Pnl>> Session::pnl(std::string_view account, std::string_view model_code) {
  return start_request(
      &Session::m_pnls,
      [account, model_code](int id) { return encode::req_pnl(id, account, model_code); },
      &encode::cancel_pnl, "P&L");
}

// If no round is open, this member starts one (Initial) and sends the request. Otherwise it waits
// (Waiting) until the end of the running round, where the End handler requests a new round for it.
template <typename Item>
Result<Subscription<Item>> Session::join_round(Fanout<Item> Session::*fanout,
                                               std::string_view request,
                                               void (Session::*release)(std::uint64_t),
                                               std::string_view name) {
  auto ch = std::make_shared<Channel<Item>>();
  std::uint64_t member = 0;
  bool send_request = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_phase == Phase::Closed) {
      return std::unexpected(closed_error_locked());
    }
    Fanout<Item>& round = this->*fanout;
    member = m_next_member++;
    // A new member cancels a cancel deferred by the last member's release during a round.
    round.cancel_after_round = false;  // someone listens again
    Stage stage = Stage::Waiting;
    if (!round.round_open) {
      round.round_open = true;
      stage = Stage::Initial;
      send_request = true;
    }
    round.members.push_back({member, ch, stage});
  }
  if (send_request) {
    if (auto sent = send(request); !sent) {
      std::lock_guard lock(m_mutex);
      erase_member((this->*fanout).members, member);
      return std::unexpected(sent.error());
    }
  }
  std::weak_ptr<Session> weak = weak_from_this();
  return Subscription<Item>(
      ch,
      [weak, member, release] {
        if (auto session = weak.lock()) {
          ((*session).*release)(member);
        }
      },
      name);
}

// All position subscribers share one TWS subscription through the m_positions rounds.
Result<Subscription<PositionUpdate>> Session::positions() {
  return join_round(&Session::m_positions, encode::req_positions(), &Session::release_positions,
                    "positions");
}

// When the last member leaves and the round is still running, the cancel is deferred to
// PositionEnd through cancel_after_round; otherwise it is sent now. A member already removed
// changes nothing.
void Session::release_positions(std::uint64_t member) {
  bool cancel = false;
  {
    std::lock_guard lock(m_mutex);
    const auto before = m_positions.members.size();
    erase_member(m_positions.members, member);
    if (before != m_positions.members.size() && m_positions.members.empty() &&
        m_phase != Phase::Closed) {
      if (m_positions.round_open) {
        m_positions.cancel_after_round = true;
      } else {
        cancel = true;
      }
    }
  }
  if (cancel) {
    (void)send(encode::cancel_positions());  // fails only when the connection ended
  }
}

Result<Subscription<OpenOrdersUpdate>> Session::all_open_orders() {
  return join_round(&Session::m_open_orders, encode::req_all_open_orders(),
                    &Session::release_open_orders, "open orders");
}

void Session::release_open_orders(std::uint64_t member) {
  // No cancel in the protocol; a round under way runs to its end, which the next subscriber
  // waits for.
  std::lock_guard lock(m_mutex);
  erase_member(m_open_orders.members, member);
}

// No request is sent: the stream is Live from the start and hears the order messages that arrive
// anyway.
Result<Subscription<OrderUpdate>> Session::order_updates() {
  auto ch = std::make_shared<Channel<OrderUpdate>>();
  std::uint64_t member = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_phase == Phase::Closed) {
      return std::unexpected(closed_error_locked());
    }
    member = m_next_member++;
    m_order_streams.push_back({member, ch, Stage::Live});
  }
  std::weak_ptr<Session> weak = weak_from_this();
  return Subscription<OrderUpdate>(
      ch,
      [weak, member] {
        if (auto session = weak.lock()) {
          session->release_order_stream(member);
        }
      },
      "order updates");
}

void Session::release_order_stream(std::uint64_t member) {
  std::lock_guard lock(m_mutex);
  erase_member(m_order_streams, member);
}

// Nothing is registered: answers about the order reach order streams and open order lists.
Result<void> Session::place_order(int order_id, const Contract& contract, const NewOrder& order) {
  auto frame = encode::place_order(m_server_version.load(), order_id, contract, order);
  if (!frame) {
    return std::unexpected(frame.error());
  }
  return send(*frame);
}

// Encodes first, so an invalid cancel registers nothing. Entries are in a multimap keyed by order
// id, so several cancels of one order each get updates; each ends on an error notice or a final
// status.
Result<Subscription<CancelOrderUpdate>> Session::cancel_order(int order_id,
                                                              std::string_view manual_time) {
  auto frame = encode::cancel_order(m_server_version.load(), order_id, manual_time);
  if (!frame) {
    return std::unexpected(frame.error());
  }
  auto ch = std::make_shared<Channel<CancelOrderUpdate>>();
  std::uint64_t member = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_phase == Phase::Closed) {
      return std::unexpected(closed_error_locked());
    }
    member = m_next_member++;
    m_cancels.emplace(order_id, Member<CancelOrderUpdate>{member, ch, Stage::Live});
  }
  if (auto sent = send(*frame); !sent) {
    // Removes the entry just added, so a failed send leaves nothing waiting.
    release_cancel(order_id, member);
    return std::unexpected(sent.error());
  }
  std::weak_ptr<Session> weak = weak_from_this();
  return Subscription<CancelOrderUpdate>(
      ch,
      [weak, order_id, member] {
        if (auto session = weak.lock()) {
          session->release_cancel(order_id, member);
        }
      },
      "cancel order");
}

// Removes only this member's entry for the order; if it already ended and was erased, nothing
// happens.
void Session::release_cancel(int order_id, std::uint64_t member) {
  std::lock_guard lock(m_mutex);
  auto [first, last] = m_cancels.equal_range(order_id);
  for (auto it = first; it != last; ++it) {
    if (it->second.id == member) {
      m_cancels.erase(it);
      return;
    }
  }
}

// The two look-ups end by themselves and have no cancel message.
Result<Subscription<SymbolSamples>> Session::start_matching_symbols(std::string_view pattern) {
  return start_request(
      &Session::m_symbols, [pattern](int id) { return encode::req_matching_symbols(id, pattern); },
      nullptr, "matching symbols");
}

// The lambda keeps a reference to contract, which stays valid because start_request calls the
// encoder before it returns.
Result<Subscription<ContractDetails>> Session::start_contract_details(const Contract& contract) {
  return start_request(
      &Session::m_details,
      [this, &contract](int id) {
        return encode::req_contract_details(m_server_version.load(), id, contract);
      },
      nullptr, "contract details");
}

Result<Subscription<MarketDataUpdate>> Session::market_data(const Contract& contract,
                                                            std::string_view generic_ticks,
                                                            bool snapshot,
                                                            bool regulatory_snapshot) {
  // As for contract details, `contract` is captured by reference and used only during this call.
  return start_request(
      &Session::m_market_data,
      [&contract, generic_ticks, snapshot, regulatory_snapshot](int id) {
        return encode::req_mkt_data(id, contract, generic_ticks, snapshot, regulatory_snapshot);
      },
      &encode::cancel_mkt_data, "market data");
}

// Sent without an answer to wait for.
Result<void> Session::request_market_data_type(int type) {
  auto frame = encode::req_market_data_type(type);
  if (!frame) {
    return std::unexpected(frame.error());
  }
  return send(*frame);
}

// Returns the oldest queued notice first, or nullopt when none is queued.
std::optional<Notice> Session::poll_notice() {
  std::lock_guard lock(m_mutex);
  if (m_notices.empty()) {
    return std::nullopt;
  }
  Notice n = std::move(m_notices.front());
  m_notices.pop_front();
  return n;
}

}  // namespace tws::detail

/*
 * Runs the simulator's network side on one Asio thread. Server::listen builds an Impl, loads an
 * optional TLS context and binds the acceptor. run() arms the shutdown and control signals and the
 * accept loop, then blocks in the I/O context. Each accepted socket becomes an HttpConnection that
 * reads requests one after another, logs them and answers with what the Platform returns. An
 * accepted WebSocket upgrade moves the stream into a PushConnection, which registers with the
 * platform, sends its planned burst after a delay, queues later pushes, sends heartbeats and
 * forwards what the client writes. A connection lives only as long as a pending handler holds a
 * shared_ptr to it.
 */
#include "server.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <csignal>
#include <deque>
#include <type_traits>
#include <utility>

namespace quorvex::sim {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Chosen at compile time, so the TLS handshake, shutdown and the `secure` flag exist only in the
// TlsStream instantiations.
template <class Stream>
constexpr bool k_is_tls = std::is_same_v<Stream, TlsStream>;

// Bounds on what one peer can make the simulator hold.
constexpr std::uint64_t k_body_limit = 1 << 20;
// Caps the request line plus header fields at 16 KiB. A larger header fails the read with
// header_limit, which is answered with 431.
constexpr std::uint32_t k_header_limit = 16 * 1024;
// Caps one incoming WebSocket message at 1 MiB. It does not limit what the server writes.
constexpr std::size_t k_message_limit = 1 << 20;
// How long a connection may sit between requests, and a handshake may take.
constexpr auto k_idle_timeout = std::chrono::seconds(60);
constexpr auto k_handshake_timeout = std::chrono::seconds(30);
// The delay before accepting again after an accept fails for any reason other than the acceptor
// being closed.
constexpr auto k_accept_retry = std::chrono::milliseconds(100);
constexpr const char* k_server_name = "quorvex-sim";

// Copied into every connection. Only the references are copied, so every connection shares one
// platform and one log, and both must outlive all connections.
struct Shared {
  Platform& platform;
  RequestLog& log;
};

// The `secure` flag comes from the stream type, not from the request. The body is copied, so the
// Request stays valid after the Beast message is released.
Request to_request(const http::request<http::string_body>& message, bool secure) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  // Fields come in the order received, except that repeats of a name stay together.
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = message.body();
  request.secure = secure;
  return request;
}

// The version echoes the request's, so an HTTP/1.0 client gets an HTTP/1.0 answer. Reply headers
// are inserted rather than set, so a repeated name keeps every value, and a Server header in the
// reply sits beside the default one.
http::response<http::string_body> to_response(Reply reply, unsigned version, bool keep_alive) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(static_cast<unsigned>(reply.status));
  response.set(http::field::server, k_server_name);
  bool has_connection = false;
  for (auto& [name, value] : reply.headers) {
    has_connection = has_connection || beast::iequals(name, "Connection");
    response.insert(name, value);
  }
  // 1xx, 204 and 304 answers carry no body and no Content-Length. For example, a 204 with text in
  // reply.body goes out empty.
  const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  response.body() = bodiless ? std::string() : std::move(reply.body);
  if (!bodiless) {
    response.content_length(response.body().size());
  }
  // A crafted answer (a false 101) brings its own Connection header.
  if (!has_connection) {
    // keep_alive() writes whatever Connection header the version needs. The connection is kept
    // only if both the client and the reply allow it.
    response.keep_alive(keep_alive && !reply.close);
  }
  return response;
}

// Any error in Beast's HTTP category counts, including body_limit and header_limit. end_of_stream
// is in the same category but is checked before this in on_read_error.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// Example: a 2 MiB body trips body_limit and yields 413. A malformed start line falls through to
// 400.
int status_for(const beast::error_code& ec) {
  if (ec == http::error::body_limit) {
    return 413;
  }
  if (ec == http::error::header_limit) {
    return 431;
  }
  return 400;
}

// One accepted push channel: the platform's burst after the scenario's delay, heartbeats, and
// what the client writes.
template <class Stream>
class PushConnection final : public PushSink,
                             public std::enable_shared_from_this<PushConnection<Stream>> {
 public:
  // The stream is moved out of the HttpConnection that read the upgrade. Both timers run on the
  // stream's executor, so every handler here runs on the server's single thread.
  PushConnection(Stream stream, Shared shared, std::string session_id, std::string target)
      : m_ws(std::move(stream)),
        m_shared(shared),
        m_session_id(std::move(session_id)),
        m_target(std::move(target)),
        m_delay(m_ws.get_executor()),
        m_heartbeat(m_ws.get_executor()) {}

  // The upgrade request is stored in a member because async_accept reads from it until the
  // handshake completes. The WebSocket handshake gets k_handshake_timeout, and keep-alive pings
  // are off.
  void accept(http::request<http::string_body> upgrade) {
    m_upgrade = std::move(upgrade);
    // The client only listens, so silence from it is normal: no idle time-out.
    m_ws.set_option(websocket::stream_base::timeout{k_handshake_timeout,
                                                    websocket::stream_base::none(), false});
    // Adds the same Server header to the 101 answer that HTTP answers carry.
    m_ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, k_server_name);
    }));
    m_ws.read_message_max(k_message_limit);
    // One text message, one frame: tests and clients that count frames see what was planned.
    m_ws.auto_fragment(false);
    // The captured shared_ptr is the only owner at this point. If the handshake fails, on_accept
    // returns and the connection is destroyed.
    m_ws.async_accept(m_upgrade, [self = this->shared_from_this()](beast::error_code ec) {
      self->on_accept(ec);
    });
  }

  // Messages pushed after closing are dropped. Messages pushed before the burst opens only wait in
  // the outbox, because write_next refuses until m_open.
  void send_text(std::string text) override {
    if (m_closed) {
      return;
    }
    m_outbox.push_back(std::move(text));
    write_next();
  }

  // Only marks the intent. The close handshake waits until the burst has gone out and the outbox
  // is empty, so a close asked for during the delay never cuts off queued messages.
  void close() override {
    m_closing = true;
    close_if_drained();
  }

 private:
  // The platform receives a weak_ptr, so it can push while the channel lives without keeping it
  // alive. A close_at_once plan closes straight away, with no read, burst or heartbeat.
  void on_accept(beast::error_code ec) {
    if (ec) {
      return;
    }
    m_plan = m_shared.platform.open_channel(m_session_id, this->weak_from_this());
    if (m_plan.close_at_once) {
      m_closed = true;
      m_ws.async_close(websocket::close_code::normal,
                       [self = this->shared_from_this()](beast::error_code) {});
      return;
    }
    // Reading starts at once, even before the burst, so client messages and a client close are
    // seen during the delay.
    read_next();
    m_delay.expires_after(m_plan.first_frame_delay);
    m_delay.async_wait([self = this->shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec) {
        self->open_outbox();
      }
    });
  }

  // Messages pushed before the burst went out (a switch during the delay) wait behind it.
  void open_outbox() {
    // Example: if the burst is [A, B] and C was pushed during the delay, the outbox becomes [A, B,
    // C].
    m_outbox.insert(m_outbox.begin(), std::make_move_iterator(m_plan.burst.begin()),
                    std::make_move_iterator(m_plan.burst.end()));
    m_plan.burst.clear();
    m_open = true;
    write_next();
    schedule_heartbeat();
  }

  // Only one async_write may be outstanding on a WebSocket stream, so m_writing serialises writes.
  // The front string stays in the deque, and so alive, until on_write pops it.
  void write_next() {
    if (!m_open || m_closed || m_writing) {
      return;
    }
    if (m_outbox.empty()) {
      close_if_drained();
      return;
    }
    m_writing = true;
    m_ws.text(true);
    m_ws.async_write(net::buffer(m_outbox.front()),
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_write(ec);
                     });
  }

  // The finished message is popped even when the write failed. On failure, stop() marks the
  // channel closed so no further writes start.
  void on_write(beast::error_code ec) {
    m_writing = false;
    m_outbox.pop_front();
    if (ec) {
      stop();
      return;
    }
    write_next();
  }

  // A zero period turns heartbeats off. The timer re-arms itself after each tick until
  // close_if_drained or stop cancels it, which ends the chain with an error.
  void schedule_heartbeat() {
    if (m_plan.heartbeat_period.count() == 0 || m_closed) {
      return;
    }
    m_heartbeat.expires_after(m_plan.heartbeat_period);
    m_heartbeat.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec) {
        return;
      }
      // A backed-up channel is alive enough; do not pile heartbeats on it.
      if (self->m_outbox.empty()) {
        self->send_text(self->m_plan.heartbeat);
      }
      self->schedule_heartbeat();
    });
  }

  // m_read_buffer grows to hold one whole message, up to k_message_limit.
  void read_next() {
    m_ws.async_read(m_read_buffer, [self = this->shared_from_this()](
                                       beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  // Binary messages are read and discarded without being logged or forwarded. Text is logged under
  // the method "WS" with the upgrade's target, then handed to the platform.
  void on_read(beast::error_code ec) {
    if (ec) {
      stop();
      return;
    }
    if (m_ws.got_text()) {
      Request message;
      message.method = "WS";
      message.target = m_target;
      message.body = beast::buffers_to_string(m_read_buffer.data());
      message.secure = k_is_tls<Stream>;
      m_shared.log.record("ws", message);
      m_shared.platform.receive(m_session_id, message.body);
    }
    // The buffer is emptied before the next read, or the next message would be appended to this
    // one.
    m_read_buffer.consume(m_read_buffer.size());
    read_next();
  }

  // A close asked for goes out once the burst and everything pushed before it has been written.
  void close_if_drained() {
    // Example: close() is called while the burst is still in the outbox, so this returns. After
    // the last on_write, write_next finds the outbox empty and calls back here, and the close goes
    // out.
    if (!m_closing || !m_open || m_closed || m_writing || !m_outbox.empty()) {
      return;
    }
    m_closed = true;
    // Cancelling both timers makes their pending waits complete with an error, which releases the
    // references they hold.
    m_delay.cancel();
    m_heartbeat.cancel();
    m_ws.async_close(websocket::close_code::normal,
                     [self = this->shared_from_this()](beast::error_code) {});
  }

  // The pending operations end with errors and release the last references.
  void stop() {
    // Unlike close_if_drained, no close frame is sent. This is reached only after a read or write
    // has already failed.
    m_closed = true;
    m_delay.cancel();
    m_heartbeat.cancel();
  }

  websocket::stream<Stream> m_ws;
  Shared m_shared;
  std::string m_session_id;
  std::string m_target;
  http::request<http::string_body> m_upgrade;
  beast::flat_buffer m_read_buffer;
  net::steady_timer m_delay;
  net::steady_timer m_heartbeat;
  PushPlan m_plan;
  // While m_writing, the front element is the buffer of the write in progress and must not be
  // moved or removed.
  std::deque<std::string> m_outbox;  // the front is being written while m_writing
  // Set once the delay has elapsed and the burst has been queued. Until then, writes and closing
  // are held back.
  bool m_open = false;               // the burst has been queued; later messages may follow it
  bool m_writing = false;
  bool m_closing = false;  // close once the outbox is empty
  bool m_closed = false;
};

// One accepted connection: HTTP requests one after another, until it closes or becomes a
// push channel.
template <class Stream>
class HttpConnection final : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  // The connection keeps itself alive only through the shared_ptr captured by its pending
  // handlers. Callers must therefore create it with make_shared and call start().
  HttpConnection(Stream stream, Shared shared) : m_stream(std::move(stream)), m_shared(shared) {}

  // For TLS, the handshake must finish within k_handshake_timeout. On any handshake error no
  // handler is left pending and the connection is dropped.
  void start() {
    if constexpr (k_is_tls<Stream>) {
      beast::get_lowest_layer(m_stream).expires_after(k_handshake_timeout);
      m_stream.async_handshake(ssl::stream_base::server,
                               [self = this->shared_from_this()](beast::error_code ec) {
                                 if (!ec) {
                                   self->read_request();
                                 }
                               });
    } else {
      read_request();
    }
  }

 private:
  // A new parser is made for each request because a Beast parser handles only one message. The
  // idle deadline is set once here and covers the header, any 100 Continue and the body.
  void read_request() {
    m_parser.emplace();
    m_parser->body_limit(k_body_limit);
    m_parser->header_limit(k_header_limit);
    beast::get_lowest_layer(m_stream).expires_after(k_idle_timeout);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  // Some clients hold a larger body back until told to go on.
  void on_header(beast::error_code ec) {
    if (ec) {
      on_read_error(ec);
      return;
    }
    const auto& message = m_parser->get();
    if (!beast::iequals(message[http::field::expect], "100-continue")) {
      read_body();
      return;
    }
    // The interim response lives in a member because async_write needs it alive until the write
    // completes.
    m_continue = {http::status::continue_, message.version()};
    http::async_write(m_stream, m_continue,
                      [self = this->shared_from_this()](beast::error_code write_ec, std::size_t) {
                        if (!write_ec) {
                          self->read_body();
                        }
                      });
  }

  // Reuses the parser that already holds the header, so only the body is left to read.
  void read_body() {
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->on_read_error(ec);
                       } else {
                         self->on_request();
                       }
                     });
  }

  void on_request() {
    // release() moves the message out, so m_parser must be re-emplaced by read_request before the
    // next read.
    http::request<http::string_body> message = m_parser->release();
    const Request request = to_request(message, k_is_tls<Stream>);
    const bool keep_alive = message.keep_alive();
    if (!websocket::is_upgrade(message)) {
      m_shared.log.record("http", request);
      respond(m_shared.platform.handle(request), message.version(), keep_alive);
      return;
    }

    m_shared.log.record("upgrade", request);
    // An upgrade to any path other than a push path gets 404 and the connection is closed,
    // whatever the client asked for.
    if (!m_shared.platform.is_push_path(request.path())) {
      Reply reply = Reply::json(404, R"({"error":"Not found"})");
      reply.close = true;
      respond(std::move(reply), message.version(), false);
      return;
    }
    // A verdict with no session id carries the refusal to send. The connection closes after it.
    UpgradeVerdict verdict = m_shared.platform.upgrade(request);
    if (!verdict.session_id) {
      respond(std::move(verdict.refusal), message.version(), false);
      return;
    }
    // The WebSocket layer keeps its own time-outs from here on.
    beast::get_lowest_layer(m_stream).expires_never();
    // m_stream is left moved-from. This HttpConnection has no pending handler afterwards, so it is
    // destroyed once this call returns.
    std::make_shared<PushConnection<Stream>>(std::move(m_stream), m_shared,
                                             std::move(*verdict.session_id), request.target)
        ->accept(std::move(message));
  }

  // end_of_stream means the client closed cleanly between requests, so only this side's shutdown
  // remains.
  void on_read_error(beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
      close();
    } else if (is_parse_error(ec)) {
      Reply reply = Reply::json(status_for(ec), R"({"error":"Bad request"})");
      reply.close = true;
      // The request's version may not have been parsed, so the answer goes out as HTTP/1.1,
      // Beast's encoding for version 11.
      respond(std::move(reply), 11, false);
    }
    // Anything else (time-out, reset) leaves nobody to answer.
  }

  // m_response is a member because async_write needs it alive until completion. After a successful
  // write the connection either closes or loops back to read_request.
  void respond(Reply reply, unsigned version, bool keep_alive) {
    m_close_after = reply.close || !keep_alive;
    m_response = to_response(std::move(reply), version, keep_alive);
    http::async_write(m_stream, m_response,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          return;
                        }
                        if (self->m_close_after) {
                          self->close();
                        } else {
                          self->read_request();
                        }
                      });
  }

  // TLS sends its close_notify under a fresh deadline. Plain TCP shuts down only the sending half,
  // and the socket itself closes when the last reference drops.
  void close() {
    if constexpr (k_is_tls<Stream>) {
      beast::get_lowest_layer(m_stream).expires_after(k_handshake_timeout);
      m_stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ignored;
      m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Stream m_stream;
  Shared m_shared;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  http::response<http::empty_body> m_continue;
  http::response<http::string_body> m_response;
  bool m_close_after = false;
};

}  // namespace

// Created by listen before any socket is opened. Constructing the signal sets here installs their
// handlers then, so a signal arriving before run() is queued rather than lost.
struct Server::Impl {
  Impl(Platform& platform, RequestLog& log)
      : shared{platform, log},
        acceptor(ioc),
        retry_timer(ioc),
        signals(ioc, SIGINT, SIGTERM),
        controls(ioc, SIGUSR1, SIGUSR2) {
    // The platform's later steps run on this thread, as everything else it does.
    platform.on_step_scheduled([this](Platform::Clock::time_point due) {
      // Each scheduled step gets its own timer, kept alive by its own handler's capture. Example:
      // two steps due at different times wait independently, and each runs whatever is due when it
      // fires.
      auto timer = std::make_shared<net::steady_timer>(ioc, due);
      timer->async_wait([this, timer](beast::error_code ec) {
        if (!ec) {
          shared.platform.run_due_steps(Platform::Clock::now());
        }
      });
    });
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Clears the callback so the platform does not call into this Impl after it is gone.
  ~Impl() { shared.platform.on_step_scheduled(nullptr); }

  // The test controls, each acted on and then logged, so that a test reading the log knows the
  // pushes or closes have been handed to the channels.
  void await_control() {
    // A signal_set wait completes only once, so the handler re-arms itself. Any signal that is not
    // SIGUSR1 in this set is SIGUSR2.
    controls.async_wait([this](beast::error_code ec, int signal) {
      if (ec) {
        return;
      }
      if (signal == SIGUSR1) {
        shared.platform.play_on_signal();
        shared.log.record_signal("USR1");
      } else {
        shared.platform.close_channels();
        shared.log.record_signal("USR2");
      }
      await_control();
    });
  }

  void accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      // operation_aborted arrives when run()'s shutdown handler closes the acceptor. The loop ends
      // without re-arming.
      if (ec == net::error::operation_aborted) {
        return;
      }
      if (ec) {
        // Out of descriptors, most likely: wait for some to be released.
        retry_timer.expires_after(k_accept_retry);
        retry_timer.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec) {
            accept_next();
          }
        });
        return;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // The shared TLS context is used for every connection when present. Otherwise plain TCP is
      // used.
      if (tls) {
        std::make_shared<HttpConnection<TlsStream>>(TlsStream(std::move(socket), *tls), shared)
            ->start();
      } else {
        std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)), shared)
            ->start();
      }
      // The next accept is armed right after each connection starts, so one slow handshake does
      // not hold up other clients.
      accept_next();
    });
  }

  Shared shared;
  // Declared before the I/O context, so that it outlives every connection's stream.
  std::optional<ssl::context> tls;
  // The concurrency hint of 1 matches the single thread that calls run().
  net::io_context ioc{1};
  tcp::acceptor acceptor;
  net::steady_timer retry_timer;
  net::signal_set signals;
  net::signal_set controls;
};

namespace {

std::expected<ssl::context, std::string> tls_context(const std::string& certificate,
                                                     const std::string& key) {
  // Only TLS 1.2 and later are allowed, because SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are disabled.
  ssl::context context(ssl::context::tls_server);
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ec;
  // The certificate file may hold a chain. Each failure message names the file that failed.
  context.use_certificate_chain_file(certificate, ec);
  if (ec) {
    return std::unexpected(fmt::format("TLS certificate {}: {}", certificate, ec.message()));
  }
  context.use_private_key_file(key, ssl::context::pem, ec);
  if (ec) {
    return std::unexpected(fmt::format("TLS key {}: {}", key, ec.message()));
  }
  return context;
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::listen(const ServerOptions& options,
                                                                   Platform& platform,
                                                                   RequestLog& log) {
  // Impl is built first, so the signal handlers are in place before the port is bound.
  auto impl = std::make_unique<Impl>(platform, log);
  // Exactly one of the two is an error. Neither means plain HTTP.
  if (options.tls_certificate.has_value() != options.tls_key.has_value()) {
    return std::unexpected("TLS needs both a certificate and a key");
  }
  if (options.tls_certificate) {
    std::expected<ssl::context, std::string> context =
        tls_context(*options.tls_certificate, *options.tls_key);
    if (!context) {
      return std::unexpected(context.error());
    }
    impl->tls.emplace(std::move(*context));
  }

  beast::error_code ec;
  tcp::resolver resolver(impl->ioc);
  // numeric_service keeps the port as a number, with no service-name lookup. Only the first
  // resolved endpoint is used.
  const auto endpoints = resolver.resolve(options.host, std::to_string(options.port),
                                          tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) {
    return std::unexpected(fmt::format("cannot resolve {}: {}", options.host, ec.message()));
  }
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = impl->acceptor;
  // Each step runs only if the previous one succeeded, so the first error is the one reported.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(net::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return std::unexpected(
        fmt::format("cannot listen on {} port {}: {}", options.host, options.port, ec.message()));
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server() = default;

// Reports the port actually bound, which differs from options.port when that was zero.
std::uint16_t Server::port() const {
  beast::error_code ec;
  return m_impl->acceptor.local_endpoint(ec).port();
}

bool Server::tls() const { return m_impl->tls.has_value(); }

void Server::run() {
  // On SIGINT or SIGTERM, closing the acceptor ends the accept loop, and stop() makes run() return
  // even while connections are open.
  m_impl->signals.async_wait([this](beast::error_code ec, int) {
    if (ec) {
      return;
    }
    beast::error_code ignored;
    m_impl->acceptor.close(ignored);
    m_impl->ioc.stop();
  });
  m_impl->await_control();
  m_impl->accept_next();
  m_impl->ioc.run();
}

}  // namespace quorvex::sim

/*
 * An HTTP server for tests. The constructor opens a loopback acceptor on a port the system
 * chooses, queues the first asynchronous accept, and starts one thread that runs the io_context.
 * Each accepted socket becomes a Session, plain or after a TLS handshake, which repeats one cycle:
 * read a request, record it in Shared under the mutex, call the handler, then write the formed
 * answer or the raw bytes. After that it reads again or closes, according to keep-alive. Sessions
 * keep themselves alive through shared_from_this in their pending handlers and hold Shared by
 * shared_ptr. The destructor stops the io_context and joins the thread.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or over TLS. It records every request
// as it arrived (header names spelled and ordered as sent) and answers with what the test's
// handler returns. Connections are kept alive as the client asks and served concurrently on one
// background thread, which also runs the handler.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace quorvex::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;

  // The names come back in the order the headers were recorded, duplicates included.
  std::vector<std::string> header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) {
      names.push_back(header.first);
    }
    return names;
  }
};

struct CannedReply {
  // With no arguments the reply is a 200 with an empty body and no extra headers.
  CannedReply(unsigned status_code = 200, std::string body_text = "", Headers header_lines = {})
      : status(status_code), headers(std::move(header_lines)), body(std::move(body_text)) {}

  // These bytes are sent instead of a formed answer, and the connection is closed.
  static CannedReply raw_bytes(std::string bytes) {
    // A raw reply leaves the status, headers and body at their defaults; answer() never looks at
    // them.
    CannedReply reply;
    reply.raw = std::move(bytes);
    return reply;
  }

  unsigned status;
  Headers headers;  // sent in this order; Content-Length is added unless given
  std::string body;
  std::optional<std::string> raw;
};

struct TlsIdentity {
  std::string certificate_chain_file;
  std::string private_key_file;
};

class LocalHttpServer {
 public:
  using Handler = std::function<CannedReply(const RecordedRequest&)>;

  // The certificate and key are loaded before listening; the asio overloads used here throw on a
  // bad file, so a broken identity fails at construction.
  explicit LocalHttpServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt)
      : m_shared(std::make_shared<Shared>()), m_acceptor(m_io) {
    m_shared->handler = std::move(handler);
    if (tls) {
      m_tls.emplace(boost::asio::ssl::context::tls_server);
      m_tls->use_certificate_chain_file(tls->certificate_chain_file);
      m_tls->use_private_key_file(tls->private_key_file, boost::asio::ssl::context::pem);
    }
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    // An accept is queued before the thread starts, so run() has work and does not return at once.
    accept();
    m_thread = std::thread([this] { m_io.run(); });
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  ~LocalHttpServer() {
    // stop() makes run() return even while accepts and sessions are still pending; only then can
    // the thread be joined.
    m_io.stop();
    m_thread.join();
  }

  unsigned short port() const { return m_port; }

  std::string base_url() const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
  }

  // Returns a copy under the lock, so a test can read it while the server thread appends.
  std::vector<RecordedRequest> requests() const {
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->requests;
  }

 private:
  // Sessions hold this by shared_ptr, so the handler and the request log outlive any session that
  // is still finishing.
  struct Shared {
    Handler handler;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
  };

  template <typename Stream>
  class Session : public std::enable_shared_from_this<Session<Stream>> {
   public:
    Session(Stream stream, std::shared_ptr<Shared> shared)
        : m_stream(std::move(stream)), m_shared(std::move(shared)) {}

    // A fresh parser for every request, as a beast parser handles one message. The body limit is
    // raised to 16 MiB from the parser's default.
    void read() {
      m_parser.emplace();
      m_parser->body_limit(16 * 1024 * 1024);
      boost::beast::http::async_read(
          m_stream, m_buffer, *m_parser,
          [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
            if (!ec) {
              self->answer();
            }
          });
    }

    Stream& stream() { return m_stream; }

   private:
    void answer() {
      const auto& message = m_parser->get();
      RecordedRequest request{
          std::string(message.method_string()), std::string(message.target()), {}, message.body()};
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      {
        std::scoped_lock lock(m_shared->mutex);
        // The request is logged before the handler runs, and the lock is released first, so the
        // handler itself can call requests() without a deadlock.
        m_shared->requests.push_back(request);
      }
      CannedReply reply = m_shared->handler(request);
      if (reply.raw) {
        // The bytes are kept in a member because async_write needs them until it completes; the
        // connection is closed afterwards, whether or not the write succeeded.
        m_raw = std::move(*reply.raw);
        boost::asio::async_write(m_stream, boost::asio::buffer(m_raw),
                                 [self = this->shared_from_this()](boost::beast::error_code,
                                                                   std::size_t) { self->close(); });
        return;
      }
      // Clears what the previous answer on this connection left in the reused response.
      m_response = {};
      m_response.result(reply.status);
      m_response.version(11);
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        // The header names are compared case-insensitively, so a Content-Length given in any
        // spelling stops the server from adding its own.
        has_length = has_length || boost::beast::iequals(name, "Content-Length");
        m_response.insert(name, value);
      }
      m_response.body() = std::move(reply.body);
      if (!has_length) {
        m_response.content_length(m_response.body().size());
      }
      // Keep-alive mirrors the request: an HTTP/1.1 request keeps it unless it asks to close.
      m_response.keep_alive(message.keep_alive());
      boost::beast::http::async_write(
          m_stream, m_response,
          [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
            // On success with keep-alive, the next request is read on the same connection, and
            // m_buffer carries over any bytes already received.
            if (ec || !self->m_response.keep_alive()) {
              self->close();
            } else {
              self->read();
            }
          });
    }

    void close() {
      boost::beast::error_code ignored;
      // For both stream types, get_lowest_layer reaches the TCP socket; errors are ignored because
      // the client may already be gone.
      boost::beast::get_lowest_layer(m_stream).socket().shutdown(
          boost::asio::ip::tcp::socket::shutdown_both, ignored);
      boost::beast::get_lowest_layer(m_stream).socket().close(ignored);
    }

    Stream m_stream;
    std::shared_ptr<Shared> m_shared;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    boost::beast::http::response<boost::beast::http::string_body> m_response;
    std::string m_raw;
  };

  using PlainStream = boost::beast::tcp_stream;
  using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  // Each completion queues the next accept, so one accept is always pending until an error, such
  // as the one stop() causes, ends the chain.
  void accept() {
    m_acceptor.async_accept([this](boost::beast::error_code ec,
                                   boost::asio::ip::tcp::socket socket) {
      if (ec) {
        return;
      }
      // No-delay keeps small answers from being held back.
      socket.set_option(boost::asio::ip::tcp::no_delay(true));
      if (m_tls) {
        auto session = std::make_shared<Session<TlsStream>>(
            TlsStream(PlainStream(std::move(socket)), *m_tls), m_shared);
        // The captured session stays alive through the handshake; a failed handshake drops it
        // without reading.
        session->stream().async_handshake(boost::asio::ssl::stream_base::server,
                                          [session](boost::beast::error_code handshake_ec) {
                                            if (!handshake_ec) {
                                              session->read();
                                            }
                                          });
      } else {
        std::make_shared<Session<PlainStream>>(PlainStream(std::move(socket)), m_shared)->read();
      }
      accept();
    });
  }

  std::shared_ptr<Shared> m_shared;
  std::optional<boost::asio::ssl::context> m_tls;
  // Declared before m_acceptor, which is built from it in the initializer list, so this order must
  // stay.
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  unsigned short m_port = 0;
  // Declared last and started at the end of the constructor, once everything it uses exists.
  std::thread m_thread;
};

}  // namespace quorvex::fakes

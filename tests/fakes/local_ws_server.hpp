#pragma once

// A WebSocket server on 127.0.0.1 for tests, plain or over TLS. Each accepted connection runs the
// test's script on a thread of its own; the script reads the upgrade request, answers it (or not,
// or wrongly), and then plays its part of the conversation with blocking calls. Every upgrade
// request is recorded as it arrived, header names spelled and ordered as sent.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quorvex::fakes {

struct UpgradeRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  std::vector<std::string> header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) {
      names.push_back(header.first);
    }
    return names;
  }
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (boost::beast::iequals(key, boost::beast::string_view(name.data(), name.size()))) {
        return value;
      }
    }
    return "<absent>";
  }
};

struct ServerCertificate {
  std::string chain_file;
  std::string key_file;
};

// One connection as the script sees it. Calls block; false or nullopt means the client is gone.
class WsPeer {
 public:
  virtual ~WsPeer() = default;

  // Reads and records the upgrade request.
  virtual std::optional<UpgradeRequest> read_request() = 0;
  // Answers the request read last with 101 and a correct Sec-WebSocket-Accept.
  virtual bool accept() = 0;
  // Bytes as they are, before or instead of an upgrade answer.
  virtual bool send_raw(std::string_view bytes) = 0;
  virtual bool send_text(std::string_view text) = 0;
  virtual bool send_binary(std::string_view data) = 0;
  virtual bool send_ping() = 0;
  // The client's next text message; nullopt once the connection ended (binary messages are
  // skipped).
  virtual std::optional<std::string> read_text() = 0;
  // Sends a close message with status 1000 and finishes the closing exchange.
  virtual bool close() = 0;
  // After read_text gave nullopt: the status code of the client's close message, 0 for none;
  // nullopt when no close message came.
  virtual std::optional<int> close_code() const = 0;
};

class LocalWsServer {
 public:
  // `script` gets the connection and its number, counting from 0.
  using Script = std::function<void(WsPeer&, int)>;

  explicit LocalWsServer(Script script, std::optional<ServerCertificate> tls = std::nullopt)
      : m_script(std::move(script)), m_acceptor(m_io) {
    if (tls) {
      m_tls.emplace(boost::asio::ssl::context::tls_server);
      m_tls->use_certificate_chain_file(tls->chain_file);
      m_tls->use_private_key_file(tls->key_file, boost::asio::ssl::context::pem);
    }
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    m_listen_fd = m_acceptor.native_handle();
    m_accept_thread = std::thread([this] { accept_loop(); });
  }

  LocalWsServer(const LocalWsServer&) = delete;
  LocalWsServer& operator=(const LocalWsServer&) = delete;

  // Ends every connection still open and waits for the scripts to return.
  ~LocalWsServer() {
    m_stopping = true;
    ::shutdown(m_listen_fd, SHUT_RDWR);
    m_accept_thread.join();
    std::vector<std::thread> threads;
    {
      std::scoped_lock lock(m_mutex);
      for (const int fd : m_connection_fds) {
        ::shutdown(fd, SHUT_RDWR);
      }
      threads.swap(m_threads);
    }
    for (auto& thread : threads) {
      thread.join();
    }
  }

  unsigned short port() const { return m_port; }

  // "http://127.0.0.1:{port}" or "https://..."; `host` replaces 127.0.0.1.
  std::string base_url(std::string_view host = "127.0.0.1") const {
    return std::string(m_tls ? "https" : "http") + "://" + std::string(host) + ":" +
           std::to_string(m_port);
  }

  // "ws://127.0.0.1:{port}" or "wss://...".
  std::string ws_url() const {
    return std::string(m_tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_port);
  }

  std::vector<UpgradeRequest> requests() const {
    std::scoped_lock lock(m_mutex);
    return m_requests;
  }

  // Scripts that have returned so far.
  int finished_scripts() const { return m_finished; }

 private:
  template <typename Stream>
  class Peer final : public WsPeer {
   public:
    Peer(Stream& stream, LocalWsServer& server) : m_stream(stream), m_server(server) {}

    std::optional<UpgradeRequest> read_request() override {
      boost::beast::error_code ec;
      m_request = {};
      boost::beast::http::read(m_stream, m_buffer, m_request, ec);
      if (ec) {
        return std::nullopt;
      }
      UpgradeRequest recorded{std::string(m_request.target()), {}};
      for (const auto& field : m_request) {
        recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      std::scoped_lock lock(m_server.m_mutex);
      m_server.m_requests.push_back(recorded);
      return recorded;
    }

    bool accept() override {
      boost::beast::error_code ec;
      m_ws.emplace(m_stream);
      m_ws->read_message_max(0);  // no limit: tests send what the client must refuse
      m_ws->accept(m_request, ec);
      return !ec;
    }

    bool send_raw(std::string_view bytes) override {
      boost::beast::error_code ec;
      boost::asio::write(m_stream, boost::asio::buffer(bytes.data(), bytes.size()), ec);
      return !ec;
    }

    bool send_text(std::string_view text) override { return send(text, true); }
    bool send_binary(std::string_view data) override { return send(data, false); }

    bool send_ping() override {
      boost::beast::error_code ec;
      m_ws->ping({}, ec);
      return !ec;
    }

    std::optional<std::string> read_text() override {
      for (;;) {
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec;
        m_ws->read(buffer, ec);
        if (ec == boost::beast::websocket::error::closed) {
          m_close_code = static_cast<int>(m_ws->reason().code);
          return std::nullopt;
        }
        if (ec) {
          return std::nullopt;
        }
        if (m_ws->got_text()) {
          return boost::beast::buffers_to_string(buffer.data());
        }
      }
    }

    bool close() override {
      boost::beast::error_code ec;
      m_ws->close(boost::beast::websocket::close_code::normal, ec);
      return !ec;
    }

    std::optional<int> close_code() const override { return m_close_code; }

   private:
    bool send(std::string_view data, bool text) {
      boost::beast::error_code ec;
      m_ws->text(text);
      m_ws->write(boost::asio::buffer(data.data(), data.size()), ec);
      return !ec;
    }

    Stream& m_stream;
    LocalWsServer& m_server;
    boost::beast::flat_buffer m_buffer;
    boost::beast::http::request<boost::beast::http::string_body> m_request;
    std::optional<boost::beast::websocket::stream<Stream&>> m_ws;
    std::optional<int> m_close_code;
  };

  void accept_loop() {
    for (int number = 0;; ++number) {
      boost::beast::error_code ec;
      boost::asio::ip::tcp::socket socket(m_io);
      m_acceptor.accept(socket, ec);
      if (ec || m_stopping) {
        return;
      }
      std::scoped_lock lock(m_mutex);
      m_connection_fds.push_back(socket.native_handle());
      m_threads.emplace_back([this, number, connection = std::move(socket)]() mutable {
        serve(connection, number);
        {
          // Forgotten before it is closed: the number may soon name another socket.
          std::scoped_lock forget(m_mutex);
          std::erase(m_connection_fds, connection.native_handle());
        }
        ++m_finished;
      });
    }
  }

  void serve(boost::asio::ip::tcp::socket& socket, int number) {
    if (!m_tls) {
      Peer<boost::asio::ip::tcp::socket> peer(socket, *this);
      m_script(peer, number);
      return;
    }
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(socket, *m_tls);
    boost::beast::error_code ec;
    stream.handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) {
      return;  // the client refused the certificate: nothing more comes
    }
    Peer<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> peer(stream, *this);
    m_script(peer, number);
  }

  Script m_script;
  std::optional<boost::asio::ssl::context> m_tls;
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  unsigned short m_port = 0;
  int m_listen_fd = -1;
  std::atomic<bool> m_stopping = false;
  std::atomic<int> m_finished = 0;
  mutable std::mutex m_mutex;
  std::vector<UpgradeRequest> m_requests;
  std::vector<int> m_connection_fds;
  std::vector<std::thread> m_threads;
  std::thread m_accept_thread;
};

}  // namespace quorvex::fakes

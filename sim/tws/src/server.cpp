/*
 * Serves the simulator over TCP on one io_context. An acceptor hands each accepted socket to a
 * Session, which passes received bytes to the Broker and writes outgoing frames one at a time from
 * a queue. Impl is also the Broker's Scheduler: delayed actions run on timers in the same context,
 * so reads, writes, timers and signal handlers all run on the thread inside run(). listen() builds
 * the acceptor and broker and queues the first accept and control wait; nothing runs until run(),
 * which returns once io.stop() is called.
 */
#include "server.hpp"

#include <array>
#include <csignal>
#include <deque>
#include <functional>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "broker.hpp"

namespace quorvex::twssim {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One TCP connection: bytes in go to the broker, frames out are written in order. The broker
// learns of the end only from a handler, never from inside one of its own calls.
class Session final : public Link, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Broker& broker, ConnectionId id)
      : m_socket(std::move(socket)), m_broker(broker), m_id(id) {}

  // Must be called on a session already owned by a shared_ptr, since read() uses
  // shared_from_this(). The broker is told of the link before the first read, so connected()
  // always comes before any received() for this id.
  void start() {
    m_broker.connected(m_id, *this);
    read();
  }

  // Only one async_write may be outstanding on the socket. A frame sent while one is in flight
  // waits in the queue until the completion handler chains the next write.
  void send(std::string bytes) override {
    if (m_closing || m_gone) {
      return;
    }
    // deque::push_back keeps references to existing elements valid, so the string that the
    // in-flight write points into stays where it is.
    m_queue.push_back(std::move(bytes));
    if (!m_writing) {
      write();
    }
  }

  // With a write in flight, finish() is left to that write's handler once the queue drains.
  // Otherwise it is posted rather than called, so the broker never hears disconnected() from
  // inside its own call to close().
  void close() override {
    if (m_closing) {
      return;
    }
    m_closing = true;
    if (!m_writing) {
      asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->finish(); });
    }
  }

 private:
  // An error here, end of stream included, ends the session. A read that completes after close()
  // or finish() is dropped without reaching the broker.
  void read() {
    m_socket.async_read_some(
        asio::buffer(m_buffer),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t size) {
          if (ec) {
            self->finish();
            return;
          }
          if (self->m_closing || self->m_gone) {
            return;
          }
          // The view points into m_buffer and is valid only during this call; the next read
          // overwrites it.
          self->m_broker.received(self->m_id, std::string_view(self->m_buffer.data(), size));
          // The broker may have called close() from inside received(), so the flags are checked
          // again before the next read is started.
          if (!self->m_closing && !self->m_gone) {
            self->read();
          }
        });
  }

  // Precondition: the queue is not empty. The front frame is popped only in the handler because
  // the buffer refers to its characters until the write completes.
  void write() {
    m_writing = true;
    asio::async_write(
        m_socket, asio::buffer(m_queue.front()),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
          self->m_writing = false;
          // A write that had finished when the connection ended (the client closed) completes
          // after finish() has emptied the queue.
          if (ec || self->m_gone) {
            self->finish();
            return;
          }
          self->m_queue.pop_front();
          if (!self->m_queue.empty()) {
            self->write();
          } else if (self->m_closing) {
            self->finish();
          }
        });
  }

  // Runs at most once, guarded by m_gone. Closing the socket cancels any pending read or write;
  // their handlers then see an error or m_gone and return through this guard.
  void finish() {
    if (m_gone) {
      return;
    }
    m_gone = true;
    // The frame being written stays until its write completes: the write still refers to it.
    m_queue.erase(m_writing ? std::next(m_queue.begin()) : m_queue.begin(), m_queue.end());
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    // The broker is told last, after the socket is closed and the queue is cleared, so any send()
    // it makes in response is dropped.
    m_broker.disconnected(m_id);
  }

  tcp::socket m_socket;
  Broker& m_broker;
  ConnectionId m_id;
  // One read delivers at most this many bytes to received(); a larger frame arrives over several
  // calls.
  std::array<char, 16384> m_buffer{};
  std::deque<std::string> m_queue;
  // True from the start of an async_write until its handler runs; close() and finish() both depend
  // on it.
  bool m_writing = false;
  // Set by close(); once set, new frames are refused and the queue is drained before finish().
  bool m_closing = false;
  // Terminal: once set, reads, sends and further finish() calls do nothing.
  bool m_gone = false;
};

}  // namespace

// Passed to the Broker as its Scheduler, so actions it schedules run on this io_context.
struct Server::Impl final : Scheduler {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // A single timer, reused for each retry after a failed accept.
  asio::steady_timer accept_retry{io};
  std::unique_ptr<Broker> broker;
  // Set in listen() after the broker is built; the control handler relies on it.
  RequestLog* log = nullptr;
  asio::signal_set controls{io, SIGUSR1, SIGUSR2};
  // Each accepted connection gets the next id; ids are never reused within one server.
  ConnectionId next_id = 1;

  // The test controls, each acted on and then logged, so that a test reading the log knows the
  // frames or closes have been handed to the connections.
  void await_control() {
    // An error means the wait was cancelled or the set closed; the wait is then not renewed.
    // Otherwise it is renewed after each signal, so every later signal is handled too.
    controls.async_wait([this](const boost::system::error_code& ec, int signal) {
      if (ec) {
        return;
      }
      if (signal == SIGUSR1) {
        broker->play_on_signal();
        log->record_signal("USR1");
      } else {
        broker->close_all();
        log->record_signal("USR2");
      }
      await_control();
    });
  }

  // The timer owns itself through the shared_ptr captured in its own handler, so it lives until
  // the wait completes. The action runs only if the wait ends without error.
  void after(std::chrono::milliseconds delay, std::function<void()> action) override {
    auto timer = std::make_shared<asio::steady_timer>(io, delay);
    timer->async_wait([timer, action = std::move(action)](const boost::system::error_code& ec) {
      if (!ec) {
        action();
      }
    });
  }

  // operation_aborted means the acceptor was closed, so accepting stops. Any other error retries
  // after 100 ms instead of looping on a failing accept.
  void accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      if (ec) {
        // Out of descriptors or similar: try again shortly rather than spin.
        accept_retry.expires_after(std::chrono::milliseconds(100));
        accept_retry.async_wait([this](const boost::system::error_code& wait_ec) {
          if (!wait_ec) {
            accept();
          }
        });
        return;
      }
      boost::system::error_code ignored;
      // Frames are small and written as soon as they are queued, so Nagle's delay is turned off; a
      // failure to set the option is ignored.
      socket.set_option(tcp::no_delay(true), ignored);
      // The shared_ptr made here ends with the statement; the session lives on through the
      // handlers that start() leaves pending.
      std::make_shared<Session>(std::move(socket), *broker, next_id++)->start();
      accept();
    });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::listen(const ServerOptions& options,
                                                                   Scenario scenario,
                                                                   RequestLog& log) {
  // Each step runs only if the previous one succeeded, so ec reports the first failure. On any
  // failure, no broker is built and no handler is queued.
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(options.host, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("invalid listening address {}: {}", options.host, ec.message()));
  }
  const tcp::endpoint endpoint(address, options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    // Lets a restarted server bind the same port while old connections linger in TIME_WAIT.
    impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  }
  if (!ec) {
    impl->acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return std::unexpected(
        fmt::format("cannot listen on {}:{}: {}", options.host, options.port, ec.message()));
  }
  // accept() and await_control() only queue handlers; they run once run() starts the io_context.
  impl->broker = std::make_unique<Broker>(std::move(scenario), *impl, log);
  impl->log = &log;
  impl->accept();
  impl->await_control();
  // new rather than make_unique, because the constructor is private.
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  // The error is ignored. With port 0 in the options, this reads the port the system chose when
  // binding.
  return m_impl->acceptor.local_endpoint(ec).port();
}

void Server::run() {
  // These handlers exist only while run() is running; SIGINT or SIGTERM stops the context, and
  // io.run() then returns.
  asio::signal_set signals(m_impl->io, SIGINT, SIGTERM);
  signals.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) {
      m_impl->io.stop();
    }
  });
  m_impl->io.run();
}

void Server::stop() { m_impl->io.stop(); }

}  // namespace quorvex::twssim

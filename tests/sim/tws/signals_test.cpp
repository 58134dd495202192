// quorvex-tws-sim's signal controls, run as built: SIGUSR1 plays the scenario's onSignal entries
// to a started session, SIGUSR2 closes its connection, and each is logged once done.

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "sim/sim_process.hpp"
#include "tws/messages.hpp"
#include "tws/wire.hpp"
#include "wire.hpp"

namespace quorvex::twssim {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using namespace std::chrono_literals;

// A TWS API client whose every read has a deadline.
class Client {
 public:
  // Connects to the loopback port and sends the hello and the start-API for client id 1 in a
  // single write. A failed ASSERT here returns from this method only, and the calling test carries
  // on.
  void connect(std::uint16_t port) {
    boost::system::error_code ec;
    m_socket.connect({net::ip::address_v4::loopback(), port}, ec);
    ASSERT_FALSE(ec) << ec.message();
    net::write(m_socket, net::buffer(::tws::wire::hello() + ::tws::encode::start_api(1)), ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // The next frame that `wanted` accepts, skipping others; nullopt when the connection ended
  // (see `ended`) or nothing came within 10 s.
  std::optional<Fields> next_where(const std::function<bool(const Fields&)>& wanted) {
    // Frames already buffered are used up first. A socket read happens only when the reader
    // reports NEED_MORE, so one read can supply several frames.
    while (true) {
      FrameReader::Item item = m_reader.next();
      if (item.status == FrameReader::Status::FRAME) {
        std::optional<Fields> fields = split_fields(item.payload);
        // A payload that cannot be split into terminated fields is skipped, the same as a frame
        // that `wanted` turns down.
        if (fields && wanted(*fields)) {
          return fields;
        }
        continue;
      }
      // Any other reader status, such as bad or oversized input, ends the search and leaves
      // `ended` as the last read set it.
      if (item.status != FrameReader::Status::NEED_MORE || !read_some()) {
        return std::nullopt;
      }
    }
  }

  // Why the last read stopped: timed_out after 10 s without data, the socket's own error such as
  // eof when the peer closed, or no error after a successful read.
  boost::system::error_code ended;

 private:
  // Runs one asynchronous read on the private io_context for at most 10 s, so a server that goes
  // quiet cannot hang the test. Returns true only when bytes arrived without error.
  bool read_some() {
    std::optional<boost::system::error_code> result;
    std::size_t size = 0;
    m_socket.async_read_some(net::buffer(m_buffer),
                             [&](boost::system::error_code ec, std::size_t n) {
                               result = ec;
                               size = n;
                             });
    // An io_context that has run out of work stays stopped until restart(), and every earlier read
    // left it that way.
    m_io.restart();
    m_io.run_for(10s);
    // Nothing completed within 10 s. The read is cancelled and the context runs until its handler
    // has finished, so the lambda no longer refers to `result` and `size` once this method
    // returns.
    if (!result) {
      m_socket.cancel();
      m_io.restart();
      m_io.run();
      ended = net::error::timed_out;
      return false;
    }
    ended = *result;
    // The bytes from this read are fed to the reader before the error status decides the return
    // value.
    m_reader.feed(std::string_view(m_buffer.data(), size));
    return !ended;
  }

  net::io_context m_io;
  tcp::socket m_socket{m_io};
  std::array<char, 16384> m_buffer{};
  // false: the input starts with frames and no hello, which is the server-to-client direction.
  FrameReader m_reader{false};
};

// True for an order-status message (id "3") about order 5, the scenario's only order, when field 2
// holds `status`.
bool is_order_status(const Fields& f, std::string_view status) {
  return f.size() > 2 && f[0] == "3" && f[1] == "5" && f[2] == status;
}

TEST(TwsSimulatorSignals, Usr1PlaysOnSignalEntriesAndUsr2ClosesTheConnection) {
  // Order 5 belongs to client 1, the id that Client::connect starts with, so it arrives at session
  // start. onSignal holds a fill for it and then a notice, both played on SIGUSR1.
  simtest::SimulatorChild sim(QUORVEX_TWS_SIM_PATH, R"({
    "managedAccounts": ["DU1"], "notices": [],
    "orders": [{"orderId": 5, "clientId": 1, "totalQuantity": "10", "account": "DU1",
                "contract": {"symbol": "AAPL"}}],
    "onSignal": [
      {"order": {"orderId": 5, "status": "Filled", "filled": "10", "remaining": "0"}},
      {"notice": {"code": 2103, "text": "Market data farm connection is broken:usfarm"}}
    ]
  })");
  ASSERT_TRUE(sim.started());
  Client client;
  client.connect(sim.port());
  // The session has started once its open order has come.
  ASSERT_TRUE(client.next_where([](const Fields& f) { return is_order_status(f, "PreSubmitted"); }))
      << client.ended.message();

  // The entries are played in scenario order, so the Filled status is looked for before the
  // notice. Each search skips whatever frames come in between.
  sim.signal(SIGUSR1);
  EXPECT_TRUE(client.next_where([](const Fields& f) { return is_order_status(f, "Filled"); }))
      << client.ended.message();
  const std::optional<Fields> notice =
      client.next_where([](const Fields& f) { return !f.empty() && f[0] == "4"; });
  ASSERT_TRUE(notice) << client.ended.message();
  // The notice arrives with the scenario's code and text unchanged, followed by an empty last
  // field.
  EXPECT_EQ(*notice,
            (Fields{"4", "2", "-1", "2103", "Market data farm connection is broken:usfarm", ""}));
  // This is checked only after the client has seen the effects, because the simulator logs a
  // signal once it has been handled.
  EXPECT_TRUE(sim.signal_logged("USR1"));

  // SIGUSR2 closes this connection. The next read meets eof well before the 10 s limit, so
  // next_where returns nullopt with `ended` set to eof.
  sim.signal(SIGUSR2);
  EXPECT_FALSE(client.next_where([](const Fields&) { return true; }));
  EXPECT_EQ(client.ended, net::error::eof);
  EXPECT_TRUE(sim.signal_logged("USR2"));

  // The port still takes sessions.
  Client again;
  // A new connection to the same port gets a message with id "9" once its session starts. That id
  // is the next-valid-id message that sim_test.cpp sees at session start.
  again.connect(sim.port());
  EXPECT_TRUE(again.next_where([](const Fields& f) { return f.size() > 1 && f[0] == "9"; }))
      << again.ended.message();
}

}  // namespace
}  // namespace quorvex::twssim

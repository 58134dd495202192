// quorvex-sim's signal controls, run as built: SIGUSR1 pushes the scenario's onSignal messages on
// an open push channel, SIGUSR2 closes it, and each is logged once done.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "json_text.hpp"
#include "sim/sim_process.hpp"

namespace quorvex::sim {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using namespace std::chrono_literals;

// A push-channel client whose every step has a deadline.
class PushClient {
 public:
  // Opens the channel and reads the opening message: the platform then holds the channel.
  void open(std::uint16_t port) {
    ASSERT_FALSE(step([&](auto handler) {
      beast::get_lowest_layer(m_ws).async_connect({net::ip::address_v4::loopback(), port}, handler);
    }));
    ASSERT_FALSE(step([&](auto handler) {
      m_ws.async_handshake(fmt::format("127.0.0.1:{}", port),
                           "/client/connector?X-Atmosphere-Transport=websocket", handler);
    }));
    ASSERT_TRUE(next());
  }

  // The next text message, without its length prefix; nullopt when the channel ended (see
  // `ended`) or nothing came within 10 s.
  std::optional<std::string> next() {
    m_buffer.clear();
    ended = step([&](auto handler) { m_ws.async_read(m_buffer, handler); });
    if (ended) {
      return std::nullopt;
    }
    const std::string text = beast::buffers_to_string(m_buffer.data());
    return text.substr(text.find('|') + 1);
  }

  // The next message of that type, skipping others.
  std::optional<Json> next_of(std::string_view type) {
    while (const std::optional<std::string> text = next()) {
      Json message = Json::parse(*text, nullptr, false);
      if (text_member(message, "type") == type) {
        return message;
      }
    }
    return std::nullopt;
  }

  const websocket::close_reason& close_reason() const { return m_ws.reason(); }

  beast::error_code ended;

 private:
  template <typename Start>
  beast::error_code step(Start start) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    m_io.restart();
    m_io.run_for(10s);
    if (!result) {
      beast::get_lowest_layer(m_ws).cancel();
      m_io.restart();
      m_io.run();
      return net::error::timed_out;
    }
    return *result;
  }

  net::io_context m_io;
  websocket::stream<beast::tcp_stream> m_ws{m_io};
  beast::flat_buffer m_buffer;
};

TEST(SimulatorSignals, Usr1PushesOnSignalMessagesAndUsr2ClosesTheChannel) {
  simtest::SimulatorChild sim(QUORVEX_SIM_PATH, R"({
    "requireSession": false,
    "accounts": [{"id": "A", "orders": []}],
    "currentAccount": "A",
    "push": {"heartbeatMs": 0, "burst": ["ORDERS"]},
    "onSignal": [{"type": "ORDERS", "body": [{"orderId": 77, "status": "WORKING"}]}]
  })");
  ASSERT_TRUE(sim.started());
  PushClient client;
  client.open(sim.port());
  const std::optional<Json> burst = client.next_of("ORDERS");
  ASSERT_TRUE(burst) << client.ended.message();
  EXPECT_EQ(compact(burst->at("body")), "[]");

  sim.signal(SIGUSR1);
  const std::optional<Json> pushed = client.next_of("ORDERS");
  ASSERT_TRUE(pushed) << client.ended.message();
  EXPECT_EQ(compact(*pushed),
            R"({"type":"ORDERS","accountId":"A","body":[{"orderId":77,"status":"WORKING"}]})");
  EXPECT_TRUE(sim.signal_logged("USR1"));

  sim.signal(SIGUSR2);
  EXPECT_FALSE(client.next_of("ORDERS"));
  EXPECT_EQ(client.ended, websocket::error::closed);
  EXPECT_EQ(client.close_reason().code, websocket::close_code::normal);
  EXPECT_TRUE(sim.signal_logged("USR2"));

  // The simulator still serves push channels, and the pushed orders are now the account's.
  PushClient again;
  again.open(sim.port());
  const std::optional<Json> next_burst = again.next_of("ORDERS");
  ASSERT_TRUE(next_burst) << again.ended.message();
  EXPECT_EQ(compact(next_burst->at("body")), R"([{"orderId":77,"status":"WORKING"}])");
}

}  // namespace
}  // namespace quorvex::sim

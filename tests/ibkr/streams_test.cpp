// The streamer's three threads against a scripted TWS over loopback: which messages become
// which events, under which account, and how each thread ends.

#include "ibkr/streams.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/handle.hpp"
#include "ibkr/tws_script.hpp"
#include "support/captured_diagnostics.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {
namespace {

using namespace std::chrono_literals;
using test::expect_request;
using tws_test::FakeConnection;
using tws_test::FakeTws;

constexpr std::string_view k_no_value = "1.7976931348623157E308";

// No position poll within a test's life unless the test asks for one.
StreamTimings quiet_polls() { return {.tick = 10ms, .poll_ticks = 1'000'000, .order_idle = 5ms}; }

// Serves the session start and the P&L request; returns the P&L request id.
std::string accept_streams(FakeConnection& tws) {
  tws.accept_session(176, "DU1,DU2");
  const auto request = expect_request(tws, "92");
  EXPECT_EQ(request.size(), 4u);
  return request.size() > 1 ? request[1] : "";
}

// Answers one account-summary request of the P&L thread and reads its cancel.
void answer_summary(FakeConnection& tws, std::string_view net_liquidation) {
  const std::string id = expect_request(tws, "62").at(2);
  tws.send_fields(test::summary_item(id, "DU1", "NetLiquidation", std::string(net_liquidation)));
  tws.send_fields({"64", "1", id});
  expect_request(tws, "63");
}

class IbkrStreams : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  // Connects to the fake, opens the order updates and the P&L of DU1, and starts the threads.
  void start(StreamTimings timings = quiet_polls(),
             std::chrono::milliseconds answer_timeout = tws::k_answer_timeout) {
    auto client = tws::Client::connect(m_fake.address(), 1, {.answer_timeout = answer_timeout});
    ASSERT_TRUE(client) << client.error().text;
    m_client = std::make_shared<tws::Client>(std::move(*client));
    auto updates = m_client->order_updates();
    ASSERT_TRUE(updates);
    auto pnl = m_client->pnl("DU1");
    ASSERT_TRUE(pnl);
    m_handle = std::make_shared<IbkrHandle>(
        m_client, "DU1", std::make_shared<std::atomic<bool>>(false), false, m_lines);
    auto started = IbkrStreamer(std::move(*updates), std::move(*pnl), m_handle, timings).start();
    ASSERT_TRUE(started);
    m_events.emplace(std::move(started->events));
    m_thread = std::move(started->thread);
  }

  BrokerEvent next_event() {
    auto event = m_events->recv_for(10s);
    if (!event) {
      ADD_FAILURE() << "no event within 10 s";
      return StreamIdleEvent{};
    }
    return std::move(*event);
  }

  // Disconnects and lets go of the client, then waits until every thread has let go of the
  // queue; the events still queued are returned.
  std::vector<BrokerEvent> stop() {
    std::vector<BrokerEvent> rest;
    if (!m_handle) {
      return rest;
    }
    m_handle->disconnect();
    m_handle.reset();
    m_client.reset();
    for (;;) {
      auto event = m_events->recv_for(20s);
      if (!event) {
        EXPECT_EQ(event.error(), RecvError::Closed) << "a stream thread did not end";
        break;
      }
      rest.push_back(std::move(*event));
    }
    if (m_thread.joinable()) {
      m_thread.join();
    }
    return rest;
  }

  // Where the handle's and the threads' "[ibkr]" lines go.
  const std::shared_ptr<support::CapturedDiagnostics> m_lines = support::captured_diagnostics();
  FakeTws m_fake;
  std::shared_ptr<tws::Client> m_client;
  std::shared_ptr<IbkrHandle> m_handle;
  std::optional<EventReceiver> m_events;
  StreamThread m_thread;
};

// The order stream sends the one order that changed, to be merged into the known ones.
const Order& only_order(const BrokerEvent& event, std::string_view account_id) {
  const auto& orders = std::get<OrdersEvent>(event);
  EXPECT_EQ(orders.account_id, account_id);
  EXPECT_EQ(orders.list, OrderList::Changed);
  EXPECT_EQ(orders.orders.size(), 1u);
  return orders.orders.front();
}

TEST_F(IbkrStreams, AnOpenOrderAndItsStatusGiveOneEventEach) {
  m_fake.serve([](FakeConnection& tws) {
    accept_streams(tws);
    tws.send_fields(test::open_order({.id = 5, .quantity = "10"}));
    tws.send_fields(test::order_status(5, "Filled", "10", "0", "100.5"));
    tws.read_frame();  // until the client goes
  });
  start();
  const Order first = only_order(next_event(), "DU1234567");
  EXPECT_EQ(first.order_id, "5");
  EXPECT_EQ(first.status, "PENDING");
  EXPECT_EQ(first.filled_quantity, std::nullopt);
  const Order second = only_order(next_event(), "DU1234567");
  EXPECT_EQ(second.status, "FILLED");
  EXPECT_EQ(second.filled_quantity, 10.0);
  EXPECT_EQ(second.remaining_quantity, 0.0);
  EXPECT_EQ(second.average_price, 100.5);
}

TEST_F(IbkrStreams, AStatusWaitsForItsOrderAndExecutionsGiveNothing) {
  m_fake.serve([](FakeConnection& tws) {
    accept_streams(tws);
    tws.send(tws_test::vector_bytes("execution_details") +
             tws_test::vector_bytes("commission_report") + tws_test::vector_bytes("order_bound"));
    tws.send_fields(test::order_status(9, "Submitted", "1", "9", "50"));
    tws.send_fields(test::open_order({.id = 9, .account = "DU2", .status = "PreSubmitted"}));
    tws.read_frame();
  });
  start();
  // Each order comes under its own account, which need not be the current one.
  const Order order = only_order(next_event(), "DU2");
  EXPECT_EQ(order.order_id, "9");
  EXPECT_EQ(order.account, "DU2");
  EXPECT_EQ(order.status, "WORKING");
  EXPECT_EQ(order.filled_quantity, 1.0);
  EXPECT_TRUE(stop().empty());
}

// TWS's errors about an order reach the consumer under the order's account, when the order is
// known, else the current one (an order rejected before TWS described it).
TEST_F(IbkrStreams, TwsErrorsAboutAnOrderBecomeNotices) {
  m_fake.serve([](FakeConnection& tws) {
    accept_streams(tws);
    tws.send_fields(test::open_order({.id = 5, .account = "DU2"}));
    tws.send_fields({"4", "2", "5", "201", "Order rejected - reason:Not shortable", ""});
    tws.send_fields({"4", "2", "6", "399", "Order held until the open", ""});
    tws.read_frame();
  });
  start();
  (void)only_order(next_event(), "DU2");
  EXPECT_EQ(std::get<OrderNoticeEvent>(next_event()),
            (OrderNoticeEvent{"DU2", "5", 201, "Order rejected - reason:Not shortable", false}));
  EXPECT_EQ(std::get<OrderNoticeEvent>(next_event()),
            (OrderNoticeEvent{"DU1", "6", 399, "Order held until the open", true}));
}

TEST_F(IbkrStreams, ProfitUpdatesKeepTheirAccountAcrossASwitch) {
  std::promise<void> switched;
  auto switched_done = switched.get_future();
  m_fake.serve([&](FakeConnection& tws) {
    const std::string pnl = accept_streams(tws);
    tws.send_fields({"94", pnl, "12.5", std::string(k_no_value), std::string(k_no_value)});
    answer_summary(tws, "1000");
    switched_done.wait();
    tws.send_fields(test::open_order({.id = 11}));
    tws.send_fields({"94", pnl, "-3", "40.5", "7"});
    answer_summary(tws, "1001");
    tws.read_frame();
  });
  start();
  const auto first = std::get<AccountMetricsEvent>(next_event());
  EXPECT_EQ(first.account_id, "DU1");
  EXPECT_EQ(first.metrics, (AccountMetrics{.open_pl = std::nullopt,
                                           .net_liquidation = 1000.0,
                                           .day_closed_pl = 0.0,
                                           .day_net_pl = 12.5}));

  ASSERT_TRUE(m_handle->switch_account("DU2"));
  switched.set_value();
  // The two come from different threads, in either order.
  BrokerEvent one = next_event();
  BrokerEvent other = next_event();
  if (!std::holds_alternative<OrdersEvent>(one)) {
    std::swap(one, other);
  }
  EXPECT_EQ(only_order(one, "DU1234567").order_id, "11");
  const auto second = std::get<AccountMetricsEvent>(other);
  EXPECT_EQ(second.account_id, "DU1");
  EXPECT_EQ(
      second.metrics,
      (AccountMetrics{
          .open_pl = 40.5, .net_liquidation = 1001.0, .day_closed_pl = 7.0, .day_net_pl = -3.0}));
}

TEST_F(IbkrStreams, OrdersAreToldApartByPermanentIdThenClientAndOrderId) {
  m_fake.serve([](FakeConnection& tws) {
    accept_streams(tws);
    // Two orders entered in TWS (order id 0), and order 0 of API client 7.
    tws.send_fields(
        test::open_order({.id = 0, .symbol = "MSFT", .perm_id = "11", .client_id = "0"}));
    tws.send_fields(
        test::open_order({.id = 0, .symbol = "AAPL", .perm_id = "12", .client_id = "0"}));
    tws.send_fields(test::open_order({.id = 0, .symbol = "SPY", .client_id = "7"}));
    tws.send_fields(test::order_status(0, "Filled", "10", "0", "410", "11", "0"));
    tws.send_fields(test::order_status(0, "Submitted", "2", "8", "470", "0", "7"));
    // TWS tells the filled order again: it keeps its fills.
    tws.send_fields(test::open_order(
        {.id = 0, .symbol = "MSFT", .status = "Filled", .perm_id = "11", .client_id = "0"}));
    tws.read_frame();
  });
  start();
  std::vector<Order> seen;
  for (int i = 0; i < 6; ++i) {
    seen.push_back(only_order(next_event(), "DU1234567"));
  }
  const auto shown = [](const Order& order) {
    return *order.instrument + " " + *order.status + " " +
           (order.filled_quantity ? std::to_string(*order.filled_quantity) : "-");
  };
  EXPECT_EQ(shown(seen[3]), "MSFT FILLED 10.000000");
  EXPECT_EQ(shown(seen[4]), "SPY WORKING 2.000000");
  EXPECT_EQ(shown(seen[5]), "MSFT FILLED 10.000000");
  EXPECT_EQ(seen[3].broker_key, "perm:11");
  EXPECT_EQ(seen[4].broker_key, "order:7/0");
}

TEST_F(IbkrStreams, TwsGoingAwayClosesTheQueueAtOnce) {
  m_fake.serve([](FakeConnection& tws) {
    accept_streams(tws);
    tws.close();
  });
  start();  // no position poll within the test's life
  auto event = m_events->recv_for(10s);
  ASSERT_FALSE(event) << "an event of kind " << event->index();
  EXPECT_EQ(event.error(), RecvError::Closed);
}

TEST_F(IbkrStreams, PositionsArePolledAndALostConnectionEndsTheStream) {
  // TWS answers the poll in full and goes away at once, before the poller can even send its
  // cancel: the answer still counts.
  m_fake.serve([](FakeConnection& tws) {
    accept_streams(tws);
    expect_request(tws, "61");
    tws.send_fields(test::position("DU1", 265598, "AAPL", "100", "182.4"));
    tws.send_fields(test::position("DU2", 265598, "AAPL", "7", "190"));
    tws.send_fields({"62", "1"});
    tws.close();
  });
  start({.tick = 10ms, .poll_ticks = 1, .order_idle = 5ms});
  const auto polled = std::get<PositionsEvent>(next_event());
  EXPECT_EQ(polled.account_id, "DU1");
  ASSERT_EQ(polled.positions.size(), 1u);
  EXPECT_EQ(polled.positions[0].quantity, 100.0);
  // The connection has ended: no poll reports the account empty, and every thread ends, so
  // that the consumer learns that the stream is over.
  auto after = m_events->recv_for(10s);
  ASSERT_FALSE(after) << "an event after the connection ended, of kind " << after->index();
  EXPECT_EQ(after.error(), RecvError::Closed);
}

TEST_F(IbkrStreams, APositionListCutShortByTheConnectionIsNotReported) {
  m_fake.serve([](FakeConnection& tws) {
    accept_streams(tws);
    expect_request(tws, "61");
    tws.send_fields(test::position("DU1", 265598, "AAPL", "100", "182.4"));
    tws.close();
  });
  start({.tick = 10ms, .poll_ticks = 1, .order_idle = 5ms});
  auto event = m_events->recv_for(10s);
  ASSERT_FALSE(event) << "an event from a cut-short list, of kind " << event->index();
  EXPECT_EQ(event.error(), RecvError::Closed);
}

TEST_F(IbkrStreams, DisconnectEndsEveryThread) {
  m_fake.serve([](FakeConnection& tws) {
    accept_streams(tws);
    tws.read_frame();
  });
  start({.tick = 20ms, .poll_ticks = 1'000'000, .order_idle = 100ms});
  EXPECT_TRUE(stop().empty());
  const std::string traces = m_lines->text();
  for (std::string_view line :
       {"[ibkr] disconnect: setting shutdown flag\n",
        "[ibkr] disconnect: client dropped, subscriptions will unblock\n",
        "[ibkr] order stream thread exited\n", "[ibkr] P&L stream thread exited\n",
        "[ibkr] position polling thread exited\n"}) {
    EXPECT_NE(traces.find(line), std::string::npos) << line << "in:\n" << traces;
  }
}

TEST_F(IbkrStreams, EachThreadEndsAtItsNextSendOnceNobodyListens) {
  std::promise<void> released;
  auto released_done = released.get_future();
  m_fake.serve([&](FakeConnection& tws) {
    const std::string pnl = accept_streams(tws);
    released_done.wait();
    tws.send_fields(test::open_order({.id = 12}));
    tws.send_fields({"94", pnl, "1", "", ""});
    // The P&L thread asks for a summary before it learns that nobody listens, the poller for
    // positions; both cancel afterwards, and the P&L thread cancels its P&L. Any order.
    for (;;) {
      const auto request = tws.read_fields();
      if (request.empty()) {
        break;  // the client has gone
      }
      if (request[0] == "62") {
        tws.send_fields({"64", "1", request[2]});
      } else if (request[0] == "61") {
        tws.send_fields({"62", "1"});
      }
    }
  });
  start({.tick = 10ms, .poll_ticks = 20, .order_idle = 5ms});
  m_events.reset();
  released.set_value();
  for (std::string_view line :
       {"[ibkr] order stream thread exited\n", "[ibkr] P&L stream thread exited\n",
        "[ibkr] position polling thread exited\n"}) {
    const std::string traces = m_lines->wait_for(line);
    EXPECT_NE(traces.find(line), std::string::npos) << line << "in:\n" << traces;
  }
  m_thread.join();
  m_handle.reset();
  m_client.reset();
}

// A TWS that keeps the connection but answers nothing more: stopping the stream waits neither for
// the answer time limit (an hour here) of the position poll and of the account summary that a P&L
// update asked for, nor for the order stream's idle time. Threads stopped by their owner end
// without a trace.
TEST_F(IbkrStreams, StoppingEndsEveryThreadAtOnceWhileTwsIsSilent) {
  // Shared with the fake's script, which may outlive this body: it ends once the client has gone.
  auto asked = std::make_shared<std::promise<void>>();
  auto both_asked = asked->get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  m_fake.serve([asked, released](FakeConnection& tws) {
    const std::string pnl = accept_streams(tws);
    tws.send_fields({"94", pnl, "1", "", ""});
    bool summary = false;
    bool positions = false;
    while (!summary || !positions) {
      const auto request = tws.read_fields();
      if (request.empty()) {
        return;
      }
      summary = summary || request[0] == "62";
      positions = positions || request[0] == "61";
    }
    asked->set_value();
    released.wait();  // the connection stays open meanwhile, however long the stop takes
    tws.ignore_requests();
  });
  start({.tick = 1ms, .poll_ticks = 1, .order_idle = 1h}, 1h);
  ASSERT_EQ(both_asked.wait_for(60s), std::future_status::ready) << "TWS was not asked";
  std::future<void> stopped = std::async(std::launch::async, [this] { m_thread.stop(); });
  struct Release {
    std::promise<void>& tws;
    ~Release() { tws.set_value(); }
  } const release_tws{release};
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "a stream thread still waits";
  const auto after = m_events->recv_for(10s);
  ASSERT_FALSE(after) << "an event of kind " << after->index();
  EXPECT_EQ(after.error(), RecvError::Closed);
  const std::string traces = m_lines->text();
  EXPECT_EQ(traces.find("thread exited"), std::string::npos) << traces;
}

}  // namespace
}  // namespace quorvex::ibkr

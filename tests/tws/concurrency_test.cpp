// Several threads on one client, as the adapter's background threads use it. Run under
// ThreadSanitizer as well as in the normal suite.

#include <atomic>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_tws.hpp"
#include "tws/client.hpp"
#include "vectors.hpp"

namespace {

using tws_test::FakeConnection;
using tws_test::FakeTws;
using tws_test::vector_bytes;

constexpr int k_positions_per_list = 3;
constexpr int k_rounds_per_thread = 25;

// Answers every request the way TWS would, and follows each answer with an order status.
void serve_requests(FakeConnection& tws, std::atomic<int>& statuses_sent) {
  tws.accept_session();
  int status_count = 0;
  while (true) {
    std::vector<std::string> request = tws.read_fields();
    if (request.empty()) {
      return;  // the client closed
    }
    const std::string& id = request[0];
    if (id == "61") {
      std::string burst;
      for (int i = 0; i < k_positions_per_list; ++i) {
        burst += vector_bytes("position");
      }
      tws.send(burst + vector_bytes("position_end"));
    } else if (id == "62") {
      const std::string& req = request[2];
      tws.send_fields({"63", "1", req, "DU1234567", "NetLiquidation", "100000.00", "USD"});
      tws.send_fields({"63", "1", req, "DU1234567", "BuyingPower", "400000.00", "USD"});
      tws.send_fields({"64", "1", req});
    } else if (id == "49") {
      tws.send(vector_bytes("current_time"));
      continue;
    } else {
      continue;  // cancels
    }
    tws.send_fields({"3", std::to_string(++status_count), "Submitted", "0", "1", "0", "1", "0", "0",
                     "1", "", "0"});
    statuses_sent.store(status_count);
  }
}

TEST(TwsClientConcurrency, TwoFetchersAndAPollerShareOneClient) {
  FakeTws fake;
  std::atomic<int> statuses_sent{0};
  fake.serve([&](FakeConnection& tws) { serve_requests(tws, statuses_sent); });
  auto connected = tws::Client::connect(fake.address(), 1);
  ASSERT_TRUE(connected) << connected.error().text;
  tws::Client& client = *connected;

  auto stream = client.order_updates();
  ASSERT_TRUE(stream);
  std::atomic<bool> fetching_done{false};
  int statuses = 0;
  std::thread poller([&] {
    auto count = [&](const tws::OrderUpdate& item) {
      statuses += std::holds_alternative<tws::OrderStatus>(item) ? 1 : 0;
    };
    while (true) {
      if (auto item = stream->try_next()) {
        count(*item);
      } else if (fetching_done.load()) {
        while (auto rest = stream->try_next()) {
          count(*rest);
        }
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });

  auto fetch = [&] {
    for (int round = 0; round < k_rounds_per_thread; ++round) {
      auto positions = client.positions();
      ASSERT_TRUE(positions) << positions.error().text;
      int seen = 0;
      while (auto item = positions->next()) {
        if (std::holds_alternative<tws::PositionEnd>(*item)) {
          break;
        }
        ++seen;
      }
      EXPECT_EQ(seen, k_positions_per_list);

      auto summary = client.account_summary("All", "NetLiquidation,BuyingPower");
      ASSERT_TRUE(summary) << summary.error().text;
      int items = 0;
      while (auto item = summary->next()) {
        if (std::holds_alternative<tws::AccountSummaryEnd>(*item)) {
          break;
        }
        ++items;
      }
      EXPECT_EQ(items, 2);
    }
  };
  std::thread first(fetch);
  std::thread second(fetch);
  first.join();
  second.join();
  // Every request was answered before its fetch ended, so every status has been sent; a round
  // trip makes sure the reader has routed them.
  EXPECT_TRUE(client.current_time());
  fetching_done = true;
  poller.join();
  client.disconnect();
  fake.join();
  EXPECT_EQ(statuses, statuses_sent.load());
  EXPECT_GE(statuses, 2 * k_rounds_per_thread);  // at least one per account summary
}

}  // namespace

// connect against a scripted TWS: the requests of a login, in order, and the client id that
// grows with every connect of the process.

#include "ibkr/connect.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ibkr/tws_script.hpp"
#include "support/captured_diagnostics.hpp"

namespace quorvex::ibkr {
namespace {

using namespace std::chrono_literals;
using test::expect_request;
using tws_test::FakeConnection;
using tws_test::FakeTws;

// The session start and the managed-accounts request, answered with `accounts`; returns the
// client id that start-API named.
std::string accept_login(FakeConnection& tws, std::string_view accounts = "DU1,DU2") {
  const auto start_api = tws.accept_session(176, accounts);
  expect_request(tws, "17");
  tws.send_fields({"15", "1", std::string(accounts)});
  return start_api.size() > 2 ? start_api[2] : "";
}

// Serves one login whose snapshot holds only `positions` (messages, sent as they are) and
// records the client id that start-API named.
void serve_login(FakeConnection& tws, std::string& client_id,
                 const std::vector<test::Fields>& positions = {}) {
  client_id = accept_login(tws);
  expect_request(tws, "61");
  for (const test::Fields& position : positions) {
    tws.send_fields(position);
  }
  tws.send_fields({"62", "1"});
  expect_request(tws, "64");
  expect_request(tws, "16");
  tws.send_fields({"53", "1"});
  const std::string summary = expect_request(tws, "62").at(2);
  tws.send_fields({"64", "1", summary});
  expect_request(tws, "63");
  const auto pnl = expect_request(tws, "92");
  EXPECT_EQ(pnl.at(2), "DU1");
  tws.read_frame();  // until the session is released
}

Config config_for(const FakeTws& fake, std::optional<std::int32_t> client_id) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = fake.address();
  config.broker.client_id = client_id;
  return config;
}

TEST(IbkrConnect, EveryConnectOfTheProcessTakesTheNextClientId) {
  FakeTws fake;
  const auto lines = support::captured_diagnostics();
  for (const auto& [configured, expected] :
       {std::pair<std::optional<std::int32_t>, std::string_view>{7, "7"},
        {7, "8"},
        {std::nullopt, "2003"}}) {
    std::string used;
    fake.serve([&used](FakeConnection& tws) { serve_login(tws, used); });
    {
      auto session = connect(config_for(fake, configured), {.diagnostics = lines});
      ASSERT_TRUE(session) << session.error().display();
      EXPECT_EQ(session->state.accounts.size(), 2u);
      EXPECT_EQ(session->state.current_account_id(), "DU1");
      EXPECT_TRUE(session->state.positions.empty());
      EXPECT_TRUE(session->state.orders.empty());
      EXPECT_EQ(session->state.metrics, std::nullopt);
    }
    fake.join();
    EXPECT_EQ(used, expected);
  }
  const std::string traces = lines->text();
  EXPECT_NE(traces.find(fmt::format("[ibkr] connecting to {} with client_id=7\n"
                                    "[ibkr] connected successfully (server_version=176)\n",
                                    fake.address())),
            std::string::npos)
      << traces;
  EXPECT_NE(traces.find("with client_id=2003\n"), std::string::npos) << traces;
}

TEST(IbkrConnect, RefusesAConfiguredAccountThatTwsDoesNotManage) {
  FakeTws fake;
  const auto lines = support::captured_diagnostics();
  // Also an id that looks live: the guard's advice is not for an account that does not exist.
  for (std::string_view id : {"DU0000000", "U0000000"}) {
    SCOPED_TRACE(id);
    fake.serve([](FakeConnection& tws) {
      accept_login(tws);
      EXPECT_TRUE(tws.read_fields().empty());  // nothing asked of any account
    });
    Config config = config_for(fake, 7);
    config.account.id = std::string(id);
    auto session = connect(config, {.diagnostics = lines});
    fake.join();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(),
              fmt::format("config error: Account {} is not among the accounts of this login: "
                          "DU1 (DU1), DU2 (DU2)",
                          id));
  }
}

TEST(IbkrConnect, FailsNamingTheRequestThatTwsLeavesUnanswered) {
  FakeTws fake;
  const auto lines = support::captured_diagnostics();
  fake.serve([](FakeConnection& tws) {
    accept_login(tws);
    expect_request(tws, "61");  // and no answer
    tws.read_frame();           // until the client goes
  });
  auto session =
      connect(config_for(fake, 7), ConnectOptions{.answer_timeout = 40ms, .diagnostics = lines});
  fake.join();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(),
            "config error: TWS did not answer the positions request within 40 ms");
}

TEST(IbkrConnect, TracesEachMessageOfTwsThatCouldNotBeRead) {
  FakeTws fake;
  const auto lines = support::captured_diagnostics();
  std::string used;
  fake.serve([&used](FakeConnection& tws) {
    serve_login(tws, used,
                {test::position("DU1", 265598, "AAPL", "100", "182.4"),
                 {"61", "3", "DU1", "272093", "MSFT"}});  // the second cut short
  });
  {
    auto session = connect(config_for(fake, 7), {.diagnostics = lines});
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->state.positions.size(), 1u);
  }
  fake.join();
  const std::string traces = lines->text();
  EXPECT_NE(traces.find("[ibkr] TWS message skipped (508): Bad message: position (61): message "
                        "ends before field 6\n"),
            std::string::npos)
      << traces;
}

}  // namespace
}  // namespace quorvex::ibkr

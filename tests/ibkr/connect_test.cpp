// connect against a scripted TWS: the requests of a login, in order, and the client id that
// grows with every connect of the process.

#include "ibkr/connect.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ibkr/tws_script.hpp"
#include "support/stderr_tap.hpp"

namespace quorvex::ibkr {
namespace {

using test::expect_request;
using tws_test::FakeConnection;
using tws_test::FakeTws;

// Serves one login with an empty snapshot and records the client id that start-API named.
void serve_login(FakeConnection& tws, std::string& client_id) {
  const auto start_api = tws.accept_session(176, "DU1,DU2");
  client_id = start_api.size() > 2 ? start_api[2] : "";
  expect_request(tws, "17");
  tws.send_fields({"15", "1", "DU1,DU2"});
  expect_request(tws, "61");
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
  support::StderrTap err;
  for (const auto& [configured, expected] :
       {std::pair<std::optional<std::int32_t>, std::string_view>{7, "7"},
        {7, "8"},
        {std::nullopt, "2003"}}) {
    std::string used;
    fake.serve([&used](FakeConnection& tws) { serve_login(tws, used); });
    {
      auto session = connect(config_for(fake, configured));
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
  const std::string traces = err.text();
  EXPECT_NE(traces.find(fmt::format("[ibkr] connecting to {} with client_id=7\n"
                                    "[ibkr] connected successfully (server_version=176)\n",
                                    fake.address())),
            std::string::npos)
      << traces;
  EXPECT_NE(traces.find("with client_id=2003\n"), std::string::npos) << traces;
}

}  // namespace
}  // namespace quorvex::ibkr

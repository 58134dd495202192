// `quorvex-cli probe-history` against quorvex-sim, both run as built: the login's own waits and
// the probe's fixed ten-second listen make each run take a while, so there are few of them and
// ctest runs them side by side.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/scoped_credentials.hpp"
#include "quorvex/records.hpp"

namespace quorvex::e2e {
namespace {

constexpr std::chrono::seconds k_run_limit{90};

// Account 10001 is current and already has its stock route, so the login writes nothing. Its
// one working order is what the login's first read delivers; `history` is what the history
// request pushes.
Json base_scenario() {
  return Json::parse(R"({
    "credentials": {"username": "probe-user", "password": "probe-pass"},
    "loginPage": {"csrfToken": "csrf-probe-1"},
    "currentAccount": "10001",
    "accounts": [
      {"id": "10001", "accountCode": "PAPER-1", "paperMoney": true,
       "orders": [{"orderId": 500101, "orderChainId": 500101, "instrument": "MSFT",
                   "status": "WORKING", "quantity": 50}]}
    ],
    "userSettings": {"DEFAULT_ORDER_ROUTE_10001 STOCK": "SMART"},
    "push": {"heartbeatMs": 200}
  })");
}

// One order with legs, told the way the platform tells it: its instrument only in
// "instruments", its side only as the sign of the quantity, its times as epoch milliseconds.
const Json k_order_with_legs = Json::parse(R"({
  "orderId": 700001, "orderCode": "DX-700001", "version": 2, "clientOrderId": "web-1",
  "actionCode": "NEW", "legCount": 1, "type": "LIMIT",
  "instruments": {"TSLA": {"id": 3502}, "AAPL": {"id": 3468}},
  "status": "COMPLETED", "finalStatus": true, "timeInForce": "DAY",
  "legs": [{"instrument": "AAPL", "positionEffect": "OPENING", "price": 189.5, "legRatio": 1,
            "quantity": 10, "filledQuantity": 10, "remainingQuantity": 0, "averagePrice": 189.4}],
  "orderChainId": "700001", "quantity": -10, "limitPrice": 189.5, "averagePrice": 189.4,
  "filledQuantity": 10, "remainingQuantity": 0,
  "createdTime": 1717430400000, "modifiedTime": 1717430460000, "lastFillTime": 1717430430000
})");

const Json k_order_without_legs = Json::parse(R"({
  "orderId": 700002, "type": "MARKET", "instrument": "MSFT", "status": "CANCELED",
  "side": "BUY", "tif": "GTC", "quantity": 5, "averagePrice": "NaN"
})");

const Json k_third_order = Json::parse(R"({"orderId": "700003", "status": "REJECTED"})");

// What the probe dumps for those orders: their JSON form, indented, after the platform's
// omissions were filled in (the form itself is checked with the records).
std::string dumped(const Order& order) { return order_to_json(order, 2) + "\n"; }

Order decoded_order_with_legs() {
  Order o;
  o.account = "10001";
  o.order_id = "700001";
  o.order_code = "DX-700001";
  o.version = 2;
  o.client_order_id = "web-1";
  o.action_code = "NEW";
  o.leg_count = 1;
  o.type = "LIMIT";
  o.instrument = "AAPL";  // the first of "instruments" by name
  o.status = "COMPLETED";
  o.final_status = true;
  o.side = "SELL";  // from the sign of the quantity
  o.tif = "DAY";
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.position_effect = "OPENING";
  leg.price = 189.5;
  leg.leg_ratio = 1.0;
  leg.quantity = 10.0;
  leg.filled_quantity = 10.0;
  leg.remaining_quantity = 0.0;
  leg.average_price = 189.4;
  o.legs = std::vector<OrderLeg>{leg};
  o.issue_time = "2024-06-03T16:00:00Z";
  o.transaction_time = "2024-06-03T16:00:30Z";  // the last fill, not the last change
  o.order_chain_id = "700001";
  o.quantity = -10.0;
  o.limit_price = 189.5;
  o.average_price = 189.4;
  o.filled_quantity = 10.0;
  o.remaining_quantity = 0.0;
  o.time_in_force = "DAY";
  return o;
}

Order decoded_order_without_legs() {
  Order o;
  o.account = "10001";
  o.order_id = "700002";
  o.type = "MARKET";
  o.instrument = "MSFT";
  o.status = "CANCELED";
  o.side = "BUY";
  o.tif = "GTC";
  o.quantity = 5.0;  // the average price "NaN" reads as absent
  return o;
}

Order decoded_third_order() {
  Order o;
  o.account = "10001";
  o.order_id = "700003";
  o.status = "REJECTED";
  return o;
}

const std::string k_dump_with_legs = "=== ORDERS event: account=10001 count=2 ===\n" +
                                     dumped(decoded_order_with_legs()) +
                                     dumped(decoded_order_without_legs());
const std::string k_dump_third =
    "=== ORDERS event: account=10001 count=1 ===\n" + dumped(decoded_third_order());

// The request's bounds as the probe announced them and as the simulator received them.
struct SentWindow {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::string announced;  // the probe's "POST /api/orders/historyToOrders ..." line
};

class ProbeE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty()) << "no temporary directory";
    m_home = m_dir.path() / "home";
    fs::create_directories(m_home);
    m_credentials = std::make_unique<ScopedCredentials>(
        fmt::format("probe-{}-{}", getpid(), m_dir.path().filename().string()));
    if (Result<void> stored = m_credentials->store("username", "probe-user"); !stored) {
      GTEST_SKIP() << "kernel keyring unavailable: " << stored.error().display();
    }
    ASSERT_TRUE(m_credentials->store("password", "probe-pass"));
  }

  // Starts the simulator with the scenario, then runs the probe against it in the zone `tz`.
  RunResult probe(const Json& scenario, std::string_view tz) {
    const fs::path sim_dir = m_dir.path() / "sim";
    fs::create_directories(sim_dir);
    m_sim = std::make_unique<Simulator>(sim_dir, scenario);
    EXPECT_TRUE(m_sim->started());
    if (!m_sim->started()) {
      return {};
    }
    const fs::path config = m_dir.path() / "config.toml";
    write_text_file(config, fmt::format("[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"{}\"\n",
                                        m_sim->base_url()));
    const std::vector<std::string> env = client_environment(
        {"HOME=" + m_home.string(), "QUORVEX_KEYRING_SCOPE=" + m_credentials->scope(),
         fmt::format("TZ={}", tz)});
    m_started = std::chrono::system_clock::now();
    RunResult result =
        run_program(QUORVEX_CLI_PATH, {"-c", config.string(), "probe-history"}, env, k_run_limit);
    m_ended = std::chrono::system_clock::now();
    EXPECT_FALSE(result.timed_out) << "still running after " << k_run_limit.count() << " s";
    return result;
  }

  // Checks that the probe announced the bounds it sent, that they are the window of the local
  // date in `tz` (from New York's midnight of that date up to the time of the request), and
  // returns them.
  SentWindow expect_window(const RunResult& r, std::string_view tz) {
    SentWindow sent;
    const std::regex announced(
        R"(POST /api/orders/historyToOrders from=(-?[0-9]+) to=([0-9]+) \(([0-9-]+) 00:00:00 (EST|EDT) -> ([0-9-]+) [0-9:.]+ [+-][0-9]{2}:[0-9]{2}\))");
    const std::vector<std::string> lines = lines_of(r.err);
    std::smatch match;  // points into `lines`
    const auto line = std::ranges::find_if(
        lines, [&](const std::string& text) { return std::regex_match(text, match, announced); });
    EXPECT_NE(line, lines.end()) << r.err;
    if (line == lines.end()) {
      return sent;
    }
    sent.announced = *line;
    sent.from_ms = std::stoll(match[1].str());
    sent.to_ms = std::stoll(match[2].str());
    const std::string midnight_date = match[3].str();
    const std::string local_date = match[5].str();

    const auto requests = m_sim->requests("http", "POST", "/api/orders/historyToOrders");
    EXPECT_EQ(requests.size(), 1u);
    if (!requests.empty()) {
      EXPECT_EQ(requests[0].target,
                fmt::format("/api/orders/historyToOrders?from={}&to={}", sent.from_ms, sent.to_ms));
      EXPECT_EQ(requests[0].body, "");
      EXPECT_EQ(requests[0].header_values("X-CSRF-Token"),
                std::vector<std::string>{"csrf-probe-1"});
    }

    using std::chrono::milliseconds;
    const auto to = date::sys_time<milliseconds>(milliseconds(sent.to_ms));
    EXPECT_GE(to, std::chrono::floor<milliseconds>(m_started));
    EXPECT_LE(to, std::chrono::ceil<milliseconds>(m_ended));
    const date::zoned_time<milliseconds> local(tz, to);
    const date::local_days day = std::chrono::floor<date::days>(local.get_local_time());
    EXPECT_EQ(local_date, date::format("%F", day));
    EXPECT_EQ(midnight_date, local_date);
    const date::zoned_time<milliseconds> midnight("America/New_York",
                                                  date::local_time<milliseconds>(day));
    EXPECT_EQ(sent.from_ms, midnight.get_sys_time().time_since_epoch().count());
    return sent;
  }

  // The date that the zone has at the time, as days.
  static date::local_days date_in(std::string_view tz, std::int64_t epoch_ms) {
    const date::zoned_time<std::chrono::milliseconds> at(
        tz, date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(epoch_ms)));
    return std::chrono::floor<date::days>(at.get_local_time());
  }

  // The standard error lines after the login's progress lines.
  static std::vector<std::string> probe_lines(const RunResult& r) {
    std::vector<std::string> lines;
    for (std::string& line : lines_of(r.err)) {
      if (!line.starts_with("Connecting to ") && !line.starts_with("[connect]")) {
        lines.push_back(std::move(line));
      }
    }
    return lines;
  }

  TempDir m_dir;
  fs::path m_home;
  std::unique_ptr<ScopedCredentials> m_credentials;
  std::unique_ptr<Simulator> m_sim;
  std::chrono::system_clock::time_point m_started;
  std::chrono::system_clock::time_point m_ended;
};

// Kiritimati (UTC+14) has the next date from New York's early morning on; then the window starts
// after its end. Earlier in New York's day the two dates agree and the window is an ordinary one.
TEST_F(ProbeE2e, DumpsEveryOrdersEventAndAddsThemUp) {
  constexpr std::string_view k_zone = "Pacific/Kiritimati";
  Json scenario = base_scenario();
  scenario["accounts"][0]["history"] =
      Json::array({Json::array({k_order_with_legs, k_order_without_legs}), Json::array(),
                   Json::array({k_third_order})});
  const RunResult r = probe(scenario, k_zone);
  ASSERT_TRUE(m_sim && m_sim->started());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("{}=== ORDERS event: account=10001 count=0 ===\n{}"
                               "Total orders received: 3\n",
                               k_dump_with_legs, k_dump_third));
  const SentWindow sent = expect_window(r, k_zone);
  const bool ahead = date_in(k_zone, sent.to_ms) > date_in("America/New_York", sent.to_ms);
  EXPECT_EQ(sent.from_ms > sent.to_ms, ahead) << sent.announced;
  EXPECT_EQ(probe_lines(r), (std::vector<std::string>{
                                "Orders from WS handshake: 1",
                                "  [handshake] MSFT WORKING chain=500101",
                                sent.announced,
                                "POST sent, listening for WS response...",
                            }));
}

TEST_F(ProbeE2e, SilenceAfterTheRequestEndsWithNoOrdersLine) {
  constexpr std::string_view k_zone = "America/Los_Angeles";
  Json scenario = base_scenario();
  scenario["accounts"][0]["history"] = Json::array();
  const RunResult r = probe(scenario, k_zone);
  ASSERT_TRUE(m_sim && m_sim->started());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No ORDERS events received within 10s after POST.\n");
  const SentWindow sent = expect_window(r, k_zone);
  EXPECT_LE(sent.from_ms, sent.to_ms);
  const std::vector<std::string> lines = probe_lines(r);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "POST sent, listening for WS response...");
}

TEST_F(ProbeE2e, ChannelClosingEndsTheListenEarly) {
  Json scenario = base_scenario();
  scenario["accounts"][0]["history"] = Json::array({Json::array({k_third_order})});
  scenario["orderHistory"] = Json{{"closeChannel", true}};
  const RunResult r = probe(scenario, "UTC");
  ASSERT_TRUE(m_sim && m_sim->started());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("{}Total orders received: 1\n", k_dump_third));
  const std::vector<std::string> lines = probe_lines(r);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[ws] disconnected") << r.err;
  (void)expect_window(r, "UTC");
}

TEST_F(ProbeE2e, RefusedHistoryRequestFailsWithStatusOne) {
  Json scenario = base_scenario();
  scenario["orderHistory"] = Json{{"status", 503}};
  const RunResult r = probe(scenario, "Europe/Berlin");
  ASSERT_TRUE(m_sim && m_sim->started());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const SentWindow sent = expect_window(r, "Europe/Berlin");
  const std::vector<std::string> lines = probe_lines(r);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            fmt::format("POST failed: HTTP error: HTTP status server error (503) for url "
                        "({}/api/orders/historyToOrders?from={}&to={})",
                        m_sim->base_url(), sent.from_ms, sent.to_ms));
  EXPECT_EQ(lines[lines.size() - 2], sent.announced);
}

}  // namespace
}  // namespace quorvex::e2e

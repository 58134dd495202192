// Every DXtrade command through a logged-in DxTradeHandle against quorvex-sim, checking what the
// simulator received and what came back on the push stream. Each runs twice, with traces off and
// on, so that the diagnostic lines are checked both ways.

#include "dxtrade/handle.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/connect.hpp"
#include "dxtrade/handle.hpp"
#include "e2e/harness.hpp"
#include "fakes/memory_keyring.hpp"
#include "quorvex/keyring.hpp"
#include "support/captured_diagnostics.hpp"
#include "support/short_login.hpp"

namespace quorvex::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using e2e::Json;
using e2e::LoggedRequest;
using e2e::Simulator;
using e2e::TempDir;

// The CSRF token the scenario's login page hands out; it must equal the csrfToken literal in
// base_scenario, because expect_api_headers requires every command to echo it back in
// X-CSRF-Token.
constexpr std::string_view k_csrf_token = "csrf-cmd-1";

// Account 10001 is current, with route SMART and its own settings, so the login writes nothing.
Json base_scenario() {
  // The tests lean on these values: 500101 is account 10001's only order, so a new order makes an
  // OrdersEvent of two; the AAPL position holds 100, which the whole-close plan closes; only AAPL
  // has a quote, so it is the one price update after subscribing; and the offer's total_cost of
  // 6.0 expected later equals 300 shares times the rate 0.02.
  return Json::parse(R"({
    "credentials": {"username": "cmd-user", "password": "cmd-pass"},
    "loginPage": {"csrfToken": "csrf-cmd-1"},
    "currentAccount": "10001",
    "accounts": [
      {"id": "10001", "accountCode": "PAPER-1", "paperMoney": true,
       "positions": [
         {"accountId": "10001", "positionKey": {"instrumentId": 3468, "positionCode": "10001-AAPL"},
          "quantity": 100},
         {"accountId": "10001", "positionKey": {"instrumentId": 3489, "positionCode": "10001-MSFT"},
          "quantity": -5}
       ],
       "orders": [
         {"orderId": 500101, "orderChainId": 500101, "type": "LIMIT", "instrument": "MSFT",
          "side": "BUY", "status": "WORKING", "finalStatus": false, "version": 1, "quantity": 50}
       ]},
      {"id": "10002", "paperMoney": true}
    ],
    "instruments": [
      {"id": 3468, "symbol": "AAPL", "description": "Apple Inc.", "type": "STOCK"},
      {"id": 3489, "symbol": "MSFT", "description": "Microsoft Corporation", "type": "STOCK",
       "precision": 2, "lotSize": 1, "additionalFields": {"exchange": "NASDAQ"}}
    ],
    "quotes": [{"symbol": "AAPL", "bid": 189.5, "ask": 189.7, "markPrice": 189.6,
                "date": 1717430400000}],
    "userSettings": {"DEFAULT_ORDER_ROUTE_10001 STOCK": "SMART"},
    "defaultRoutes": {"10001": {"STOCK": "SMART"}},
    "shortLocate": {"destinations": ["HTB-DESK"], "requests": [], "rate": 0.02},
    "push": {"heartbeatMs": 200}
  })");
}

// The lines on standard error that carry one of the tags, in order.
std::vector<std::string> lines_tagged(std::string_view text,
                                      std::initializer_list<std::string_view> tags) {
  // Each line is kept at most once and in its original order, so the result can be compared whole
  // against an expected vector.
  std::vector<std::string> found;
  // The range is a temporary that lives for the whole loop, so each of its strings can be moved
  // out once without copying.
  for (std::string& line : e2e::lines_of(text)) {
    for (const std::string_view tag : tags) {
      // A prefix match, so a tag such as "[order" also catches "[orders]" lines, and "[order]
      // pre-check" picks out a subset of "[order]".
      if (line.starts_with(tag)) {
        // The break stops a line that matches two tags from being pushed twice.
        found.push_back(std::move(line));
        break;
      }
    }
  }
  return found;
}

// A test run with traces off (false) and on (true), whose handle writes to a sink it reads.
class WithTraces : public ::testing::TestWithParam<bool> {
 protected:
  // From here on, what captured() returns.
  void capture() { m_mark = m_diagnostics->text().size(); }
  // Returns only the sink text written since the last capture(); before any capture() the mark is
  // 0, so the login's lines would be included.
  std::string captured() const { return m_diagnostics->text().substr(m_mark); }

  // The lines a command writes only when diagnostics are on.
  std::vector<std::string> when_debugging(std::vector<std::string> lines) const {
    // With traces off these debug-only lines are expected to be absent, so the expectation becomes
    // an empty vector; with traces on, the whole list must appear in this order.
    return GetParam() ? std::move(lines) : std::vector<std::string>{};
  }

  // Built from the test parameter in the member initializer, so each instance's sink matches its
  // trace setting; start() and the unreachable handle pass this same sink to the code under test,
  // and captured() reads it back.
  const std::shared_ptr<support::CapturedDiagnostics> m_diagnostics =
      support::captured_diagnostics(GetParam());
  // Offset into the sink's text where captured() begins.
  std::size_t m_mark = 0;
};

// Members are destroyed in reverse order of declaration, so the stream thread goes first, then the
// event receiver, both handles and the simulator, and the temporary directory last; keep that
// order when adding fields.
class CommandsAgainstSim : public WithTraces {
 protected:
  // Starts the simulator, logs in with short waits and starts the push stream.
  void start(const Json& scenario) {
    // ASSERT_* inside a void helper only returns from start(), which is why every test checks
    // HasFatalFailure() right after calling it.
    ASSERT_FALSE(m_dir.path().empty());
    m_sim = std::make_unique<Simulator>(m_dir.path(), scenario);
    ASSERT_TRUE(m_sim->started());
    // The keyring entries repeat the scenario's credentials; short_login is given this keyring,
    // and a mismatch here would make connect fail at the ASSERT below.
    m_keyring.secrets[{std::string(k_keyring_service), "username"}] = "cmd-user";
    m_keyring.secrets[{std::string(k_keyring_service), "password"}] = "cmd-pass";
    Config config;
    // The trailing slash is added here, while url() joins base_url() with a path that starts with
    // "/"; because diagnostic lines are compared against url(), a doubled slash in the handle's
    // URLs would fail those checks.
    config.broker.base_url = m_sim->base_url() + "/";
    ConnectOptions options = testing::short_login(m_keyring, std::chrono::milliseconds(10'000));
    options.diagnostics = m_diagnostics;
    Result<BrokerSession> session = connect(config, options);
    ASSERT_TRUE(session) << session.error().display();
    m_handle = session->handle;
    // The generic handle is cast to DxTradeHandle only to reach tracking_id(); the commands
    // themselves are called through m_handle.
    m_dx = std::dynamic_pointer_cast<DxTradeHandle>(m_handle);
    ASSERT_NE(m_dx, nullptr);
    // 36 characters is the length of the textual UUID; place_order's requestId ends with it, after
    // a 13-character "gwt-uid-NNNN-" prefix.
    ASSERT_EQ(m_dx->tracking_id().size(), 36u);
    // start() is called on an rvalue, consuming the streamer; only its event receiver and thread
    // are kept.
    Result<StreamStart> started = std::move(*session->streamer).start();
    ASSERT_TRUE(started) << started.error().display();
    m_events.emplace(std::move(started->events));
    m_thread = std::move(started->thread);
    // Taken after login and stream start, so command_requests() skips every request those made and
    // index 0 is the first command's request.
    m_first_command = m_sim->requests().size();
  }

  // The requests of the commands, after the login's.
  std::vector<LoggedRequest> command_requests() const {
    std::vector<LoggedRequest> all = m_sim->requests();
    // Drops the first m_first_command entries; the log is expected to hold at least that many,
    // since they were counted in start().
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(m_first_command));
    return all;
  }

  // The next event of type T that passes `accept`; other events are skipped.
  template <typename T, typename Accept>
  std::optional<T> next_event(Accept accept,
                              std::chrono::milliseconds within = std::chrono::seconds(10)) {
    // The deadline is fixed once, so skipping non-matching events never extends the total wait
    // beyond `within`.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
      std::expected<BrokerEvent, RecvError> event = m_events->recv_until(deadline);
      // Reports a closed stream and a timeout differently, and returns nullopt instead of
      // aborting, so the caller's ASSERT_TRUE ends the test.
      if (!event) {
        ADD_FAILURE() << "no such event: "
                      << (event.error() == RecvError::Closed ? "stream closed" : "timed out");
        return std::nullopt;
      }
      // Events of other types, or that fail `accept`, are consumed and lost, so a later call
      // cannot see them; a test must wait for statuses in the order they arrive.
      if (T* found = std::get_if<T>(&*event); found != nullptr && accept(*found)) {
        return std::move(*found);
      }
    }
  }

  // Builds the absolute URL the handle is expected to print in its diagnostic and error texts.
  std::string url(std::string_view path_and_query) const {
    return m_sim->base_url() + std::string(path_and_query);
  }

  // The API-call header set, in its order, with the agent's own lines around it.
  void expect_api_headers(const LoggedRequest& request) const {
    // Origin is the bare base URL while Referer adds "/", so the two are built separately from it.
    const std::string base = m_sim->base_url();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Content-Type", "application/json; charset=UTF-8"},
        {"Accept", "*/*"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", std::string(k_csrf_token)},
        {"X-Atmosphere-tracking-id", m_dx->tracking_id()},
        {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", R"("Linux")"},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Origin", base},
        {"Referer", base + "/"},
    };
    // Only headers whose names appear in the expected list are kept, in the order sent and with
    // repeats, so a header that is absent, duplicated or out of place makes the EXPECT_EQ below
    // fail; names are matched exactly, case included.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& header : request.headers) {
      const bool ours = std::ranges::any_of(
          expected, [&header](const auto& wanted) { return wanted.first == header.first; });
      if (ours) {
        seen.push_back(header);
      }
    }
    EXPECT_EQ(seen, expected) << request.target;
    // Only the first Cookie header has to carry the session cookie.
    const std::vector<std::string> cookies = request.header_values("Cookie");
    ASSERT_FALSE(cookies.empty()) << request.target;
    EXPECT_THAT(cookies[0], HasSubstr("JSESSIONID=")) << request.target;
    // These two headers must be absent on API calls.
    EXPECT_TRUE(request.header_values("Sec-Fetch-User").empty()) << request.target;
    EXPECT_TRUE(request.header_values("Upgrade-Insecure-Requests").empty()) << request.target;
  }

  TempDir m_dir;
  testing::MemoryKeyring m_keyring;
  std::unique_ptr<Simulator> m_sim;
  std::shared_ptr<BrokerHandle> m_handle;
  std::shared_ptr<DxTradeHandle> m_dx;
  // Optional because the receiver is only emplaced once start() reaches the stream.
  std::optional<EventReceiver> m_events;
  StreamThread m_thread;
  std::size_t m_first_command = 0;
};

// True when any order in the snapshot has exactly this id and status; ids are compared as strings.
bool has_order(const OrdersEvent& event, std::string_view order_id, std::string_view status) {
  return std::ranges::any_of(event.orders, [&](const Order& order) {
    return order.order_id == order_id && order.status == status;
  });
}

TEST_P(CommandsAgainstSim, PlaceOrderChecksThenSendsSameBodyAndOrderArrives) {
  // Side SELL with quantity 10 is expected to go out as "quantity":-10, the integer limit 150 as
  // 150.0, and the last argument "+3468" as instrumentId 3468 in the leg.
  start(base_scenario());
  ASSERT_FALSE(HasFatalFailure());
  capture();
  const Result<std::string> answer =
      m_handle->place_order("AAPL", "SELL", 10, "LIMIT", 150, "GTC", std::nullopt, "+3468");
  const std::string err = captured();
  ASSERT_TRUE(answer) << answer.error().display();

  const std::vector<LoggedRequest> requests = command_requests();
  // Two requests: the pre-check first, then the order, both POSTs.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/prospectiveMetrics/orders/single");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/orders/single");
  const std::string& body = requests[1].body;
  // The pre-check and the order must carry a byte-identical body, requestId included, so one id
  // covers both calls.
  EXPECT_EQ(requests[0].body, body);
  std::smatch id;
  ASSERT_TRUE(
      std::regex_search(body, id, std::regex(R"re("requestId":"(gwt-uid-[0-9]{4}-[^"]+)")re")))
      << body;
  // Skips the 13 characters of "gwt-uid-" plus four digits and a dash; the rest must be this
  // session's tracking id.
  EXPECT_EQ(id[1].str().substr(13), m_dx->tracking_id());
  EXPECT_EQ(body, fmt::format(R"({{"accountId":"10001","additionalParameters":{{)"
                              R"("DXBRO_ROUTING":"SMART"}},"legs":[{{"instrumentId":3468,)"
                              R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}}],)"
                              R"("limitPrice":150.0,"orderSide":"SELL","orderType":"LIMIT",)"
                              R"("quantity":-10,"requestId":"{}","timeInForce":"GTC"}})",
                              id[1].str()));
  for (const LoggedRequest& request : requests) {
    expect_api_headers(request);
  }
  // The answer text is expected to repeat the requestId from the body next to the new order and
  // chain ids 600001.
  EXPECT_EQ(*answer, fmt::format(R"({{"orderId":600001,"orderChainId":600001,"requestId":"{}"}})",
                                 id[1].str()));
  // These [order] lines are not wrapped in when_debugging, so they are expected with traces off as
  // well as on.
  EXPECT_EQ(lines_tagged(err, {"[order]"}),
            (std::vector<std::string>{
                "[order] payload: " + body,
                "[order] POST " + url("/api/prospectiveMetrics/orders/single") + " (pre-check)",
                fmt::format(R"([order] pre-check response: {{"requestId":"{}","orderValue":1500.0,)"
                            R"("initialMargin":750.0,"commission":1.0}})",
                            id[1].str()),
                "[order] POST " + url("/api/orders/single") + " (order)",
            }));

  // The snapshot holds both of the account's orders, the existing 500101 and the new 600001, and
  // the new one is expected last.
  const auto orders = next_event<OrdersEvent>(
      [](const OrdersEvent& e) { return has_order(e, "600001", "WORKING"); });
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->account_id, "10001");
  EXPECT_EQ(orders->orders.size(), 2u);
  EXPECT_EQ(orders->orders.back().side, "SELL");
  EXPECT_EQ(orders->orders.back().limit_price, 150.0);
}

TEST_P(CommandsAgainstSim, LaterStatusesOfAnOrderArriveWhenTheSimulatorSaysSo) {
  Json scenario = base_scenario();
  // The order goes WORKING 20 ms after entry and then FILLED 30 ms later at 189.5; the waits below
  // take them in that order.
  scenario["orderEntry"] = Json::parse(R"({"bySymbol": {"AAPL": {"steps": [
      {"status": "WORKING", "afterMs": 20},
      {"status": "FILLED", "afterMs": 30, "price": 189.5}]}}})");
  start(scenario);
  ASSERT_FALSE(HasFatalFailure());
  capture();
  const Result<std::string> answer =
      m_handle->place_order("AAPL", "BUY", 3, "MARKET", std::nullopt, "DAY", std::nullopt, "");
  (void)captured();
  ASSERT_TRUE(answer) << answer.error().display();
  // WORKING has to be consumed first; next_event drops what it skips, so waiting for FILLED first
  // would throw the WORKING event away.
  ASSERT_TRUE(next_event<OrdersEvent>(
      [](const OrdersEvent& e) { return has_order(e, "600001", "WORKING"); }));
  const auto filled = next_event<OrdersEvent>(
      [](const OrdersEvent& e) { return has_order(e, "600001", "FILLED"); });
  ASSERT_TRUE(filled);
  const Order& order = filled->orders.back();
  // The filled quantity equals the 3 shares ordered, and the average price equals the step's price
  // of 189.5.
  EXPECT_EQ(order.filled_quantity, 3.0);
  EXPECT_EQ(order.average_price, 189.5);
  EXPECT_EQ(order.final_status, true);
}

TEST_P(CommandsAgainstSim, RefusedPreCheckIsReportedAndOrderStillGoes) {
  Json scenario = base_scenario();
  // Only the pre-check endpoint answers 503; the order endpoint still answers normally.
  scenario["orderEntry"] = Json{{"precheckStatus", 503}};
  start(scenario);
  ASSERT_FALSE(HasFatalFailure());
  capture();
  // A fractional quantity 2.5 and an explicit CLOSING effect, with no instrument id, are expected
  // to appear in the order body as given.
  const Result<std::string> placed =
      m_handle->place_order("MSFT", "BUY", 2.5, "MARKET", 99, "DAY", "CLOSING", std::nullopt);
  const Result<std::string> refused =
      m_handle->place_order("ZZZZ", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, "12a");
  const std::string err = captured();
  ASSERT_TRUE(placed) << placed.error().display();
  const std::vector<std::string> lines = lines_tagged(err, {"[order] pre-check"});
  // One pre-check line for each of the two place_order calls, since every pre-check gets the 503.
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_EQ(lines[0],
            "[order] pre-check failed (continuing): HTTP status server error (503) for "
            "url (" +
                url("/api/prospectiveMetrics/orders/single") + ")");

  ASSERT_FALSE(refused);
  // The order endpoint's 400 is expected as an error whose text carries the status, the URL and
  // the response body.
  EXPECT_EQ(refused.error().display(), "HTTP error: HTTP 400 from " + url("/api/orders/single") +
                                           R"(: {"error":"Unknown instrument ZZZZ"})");
  // Both orders reached the order endpoint although their pre-checks failed.
  const auto orders = m_sim->requests("http", "POST", "/api/orders/single");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_THAT(orders[0].body, HasSubstr(R"("legs":[{"positionEffect":"CLOSING","ratioQuantity":1,)"
                                        R"("symbol":"MSFT"}],"orderSide":"BUY","orderType":)"
                                        R"("MARKET","quantity":2.5,)"));
  // "12a" is not accepted as an instrument id, so the leg is expected without instrumentId.
  EXPECT_THAT(orders[1].body, Not(HasSubstr("instrumentId")));
}

TEST_P(CommandsAgainstSim, CancelOrderMarksItCancelled) {
  start(base_scenario());
  ASSERT_FALSE(HasFatalFailure());
  capture();
  const Result<std::string> answer = m_handle->cancel_order("10001", "500101");
  // A second cancel of the same order and a cancel with an id holding "&" run before any wait, so
  // the three requests come in this order.
  const Result<std::string> again = m_handle->cancel_order("10001", "500101");
  const Result<std::string> unknown = m_handle->cancel_order("10001", "a&b");
  const std::string err = captured();
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, R"({"orderChainId":"500101","status":"CANCELED"})");
  // Cancelling is expected to write no [order or [orders lines, even with traces on.
  EXPECT_TRUE(lines_tagged(err, {"[order", "[orders"}).empty()) << err;

  const std::vector<LoggedRequest> requests = command_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/api/orders/cancel?accountId=10001&orderChainId=500101");
  EXPECT_EQ(requests[0].body, "");
  // The DELETE goes out without a Content-Length header, unlike the empty POST in the
  // order-history test, which sends "0".
  EXPECT_TRUE(requests[0].header_values("Content-Length").empty());
  expect_api_headers(requests[0]);
  // A value cannot end its parameter or add one.
  EXPECT_EQ(requests[2].target, "/api/orders/cancel?accountId=10001&orderChainId=a%26b");

  const auto orders = next_event<OrdersEvent>(
      [](const OrdersEvent& e) { return has_order(e, "500101", "CANCELED"); });
  ASSERT_TRUE(orders);
  // After the cancel, order 500101 is expected first in the snapshot and marked final.
  EXPECT_EQ(orders->orders.front().final_status, true);

  // The repeated cancel fails with 409 since the order is no longer working; the error carries the
  // response body.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "HTTP error: HTTP 409 from " +
                url("/api/orders/cancel?accountId=10001&orderChainId=500101") +
                R"(: {"error":"Order is not working"})");
  // "a&b" is percent-encoded as "a%26b", and the platform's 404 is reported with that encoded URL.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(),
            "HTTP error: HTTP 404 from " +
                url("/api/orders/cancel?accountId=10001&orderChainId=a%26b") +
                R"(: {"error":"Order not found"})");
}

TEST_P(CommandsAgainstSim, ClosePositionRemovesIt) {
  start(base_scenario());
  ASSERT_FALSE(HasFatalFailure());
  const Result<std::string> answer = m_handle->close_position("10001-AAPL", "AAPL");
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, R"({"positionCode":"10001-AAPL","status":"CLOSED"})");

  const std::vector<LoggedRequest> requests = command_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/positions/close");
  expect_api_headers(requests[0]);
  // The requestId is "gwt-uid-", four digits without a leading zero, then a fresh version-4 UUID
  // in lowercase hex.
  const std::regex body(
      R"(\{"positionKey":\{"accountId":"10001","positionCode":"10001-AAPL","symbol":"AAPL"\},)"
      R"("requestId":"gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-)"
      R"([0-9a-f]{12}"\})");
  EXPECT_TRUE(std::regex_match(requests[0].body, body)) << requests[0].body;
  // Unlike place_order, the close's requestId must not reuse the session's tracking id.
  EXPECT_EQ(requests[0].body.find(m_dx->tracking_id()), std::string::npos);

  const auto positions =
      next_event<PositionsEvent>([](const PositionsEvent& e) { return e.account_id == "10001"; });
  ASSERT_TRUE(positions);
  // Only the MSFT position is left after AAPL is closed.
  ASSERT_EQ(positions->positions.size(), 1u);
  EXPECT_EQ(positions->positions[0].position_key->position_code, "10001-MSFT");

  // Closing the same position again fails with 404 from the same URL.
  const Result<std::string> gone = m_handle->close_position("10001-AAPL", "AAPL");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "HTTP error: HTTP 404 from " + url("/api/positions/close") +
                                        R"(: {"error":"Position not found"})");
}

// The trading operations that read the answers: the ids to find an order by, the platform's
// reason for a refusal, a dry run that sends nothing.
TEST_P(CommandsAgainstSim, SubmissionsCarryTheIdsAndReasonsOfTheAnswers) {
  Json scenario = base_scenario();
  // Order entry for MSFT answers 422 with a reason, while AAPL orders are accepted.
  scenario["orderEntry"] = Json::parse(
      R"({"bySymbol": {"MSFT": {"status": 422, "reason": "MSFT is not available for trading"}}})");
  start(scenario);
  ASSERT_FALSE(HasFatalFailure());
  OrderRequest request;
  request.symbol = "AAPL";
  request.side = "BUY";
  request.quantity = 3;
  request.order_type = "LIMIT";
  request.limit_price = 189.5;
  capture();
  const Result<Preview> preview = m_handle->preview_order(request);
  // Taken right after the preview; it must be 0, as a preview sends nothing.
  const std::size_t after_preview = command_requests().size();
  const Result<Submission> taken = m_handle->submit_order(request);
  request.symbol = "MSFT";
  // The second submit_order reuses the same request with only the symbol changed.
  const Result<Submission> refused = m_handle->submit_order(request);
  (void)captured();

  ASSERT_TRUE(preview) << preview.error().display();
  EXPECT_EQ(after_preview, 0u);
  EXPECT_EQ(preview->account_id, "10001");
  EXPECT_TRUE(std::regex_match(
      preview->wire,
      std::regex(R"(\{"accountId":"10001","additionalParameters":\{"DXBRO_ROUTING":"SMART"\},)"
                 R"("legs":\[\{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"\}\],)"
                 R"("limitPrice":189.5,"orderSide":"BUY","orderType":"LIMIT","quantity":3,)"
                 R"("requestId":"gwt-uid-[0-9]{4}-[^"]+","timeInForce":"DAY"\})")))
      << preview->wire;
  // A preview shows a requestId, but a real submission makes a new one, and the note says so.
  EXPECT_THAT(preview->note, HasSubstr("requestId is made afresh"));

  ASSERT_TRUE(taken) << taken.error().display();
  EXPECT_EQ(taken->answer, BrokerAnswer::Taken);
  const auto entries = m_sim->requests("http", "POST", "/api/orders/single");
  // Both submissions reached the order endpoint; the first body's requestId is the client id
  // expected in taken->ids.
  ASSERT_EQ(entries.size(), 2u);
  const Json body = Json::parse(entries[0].body);
  EXPECT_EQ(taken->ids, (OrderIds{"600001", "600001", body.at("requestId").get<std::string>()}));
  ASSERT_TRUE(refused) << refused.error().display();
  // A refusal by the platform is a successful Result with answer Refused and the platform's reason
  // as text, not an error.
  EXPECT_EQ(refused->answer, BrokerAnswer::Refused);
  EXPECT_EQ(refused->text, "MSFT is not available for trading");

  // An empty account id falls back to the current account 10001, which the count of two cancels
  // with accountId=10001 below confirms.
  const Result<Submission> cancelled = m_handle->submit_cancel("", "500101", {});
  const Result<Submission> again = m_handle->submit_cancel("10001", "500101", {});
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->answer, BrokerAnswer::Taken);
  EXPECT_FALSE(cancelled->confirmed);  // the CANCELED status comes on the push channel
  EXPECT_EQ(cancelled->ids.order_chain_id, "500101");
  ASSERT_TRUE(again) << again.error().display();
  // The 409 on the repeated cancel is reported as a Refused answer carrying the platform's error
  // text.
  EXPECT_EQ(again->answer, BrokerAnswer::Refused);
  EXPECT_EQ(again->text, "Order is not working");
  EXPECT_EQ(m_sim->request_log().count(e2e::dx::cancel().with_query("accountId", "10001")), 2u);

  // The plan for all 100 of the 100 AAPL shares with the flag set goes to /api/positions/close.
  const ClosePlan whole{"AAPL", "SELL", 100, 100, true, "10001-AAPL", "3468"};
  const std::size_t before_close = command_requests().size();
  const Result<Preview> close_preview = m_handle->preview_close(whole);
  ASSERT_TRUE(close_preview) << close_preview.error().display();
  EXPECT_THAT(close_preview->wire, StartsWith(R"({"positionKey":{"accountId":"10001",)"
                                              R"("positionCode":"10001-AAPL","symbol":"AAPL"},)"));
  // The close preview, like the order preview, adds no request.
  EXPECT_EQ(command_requests().size(), before_close);
  const Result<Submission> closed = m_handle->submit_close(whole);
  ASSERT_TRUE(closed) << closed.error().display();
  const auto closes = m_sim->requests("http", "POST", "/api/positions/close");
  ASSERT_EQ(closes.size(), 1u);
  // The close's client order id is the requestId it sent.
  EXPECT_EQ(closed->ids.client_order_id,
            Json::parse(closes[0].body).at("requestId").get<std::string>());

  capture();
  // Closing 2 of the 5 MSFT shares with the flag cleared goes out as a MARKET order with a CLOSING
  // leg instead of to /api/positions/close.
  const Result<Submission> part =
      m_handle->submit_close(ClosePlan{"MSFT", "BUY", 2, 5, false, "10001-MSFT", "3489"});
  (void)captured();
  ASSERT_TRUE(part) << part.error().display();
  EXPECT_EQ(m_sim->request_log().count(e2e::dx::order_entry().with_body(
                R"({"legs":[{"instrumentId":3489,"positionEffect":"CLOSING","symbol":"MSFT"}],)"
                R"("orderSide":"BUY","orderType":"MARKET","quantity":2,"timeInForce":"DAY"})")),
            1u);

  const Result<LocateSubmission> locate = m_handle->submit_short_locate("AAPL", 100);
  ASSERT_TRUE(locate) << locate.error().display();
  // The locate's request id is the first id the simulator gives out, the same 910001 seen in the
  // short-locate test.
  EXPECT_EQ(locate->request_id, "910001");
}

TEST_P(CommandsAgainstSim, SearchAndInstrumentInfoAnswerFromInstruments) {
  start(base_scenario());
  ASSERT_FALSE(HasFatalFailure());
  // "aa" is expected to match only AAPL; MSFT is not returned.
  const auto found = m_handle->search_symbol("aa");
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_THAT(*found, ElementsAre(SymbolSuggest{"3468", "AAPL", "Apple Inc.", "STOCK"}));
  // The space and "&" are percent-encoded as %20 and %26, and a search with no match succeeds with
  // an empty list.
  const auto none = m_handle->search_symbol("a b&c");
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());

  const auto info = m_handle->get_instrument_info("MSFT");
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->id, "3489");
  EXPECT_EQ(info->description, "Microsoft Corporation");
  EXPECT_EQ(info->precision, 2);
  // Extra instrument fields arrive as a string-to-string map.
  EXPECT_EQ(info->additional_fields, (std::map<std::string, std::string>{{"exchange", "NASDAQ"}}));
  const auto unknown = m_handle->get_instrument_info("NOPE");
  ASSERT_FALSE(unknown);
  // The info query also carries timezoneOffset=-300 and withExDividends=true, and the 404 is
  // reported with that full URL.
  EXPECT_EQ(unknown.error().display(),
            "HTTP error: HTTP 404 from " +
                url("/api/instruments/info?symbol=NOPE&timezoneOffset=-300&withExDividends=true") +
                R"(: {"error":"Instrument not found"})");

  const std::vector<LoggedRequest> requests = command_requests();
  // Two searches and two info lookups, all GETs with empty bodies.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/suggest?text=aa");
  EXPECT_EQ(requests[1].target, "/api/suggest?text=a%20b%26c");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target,
            "/api/instruments/info?symbol=MSFT&timezoneOffset=-300&withExDividends=true");
  for (const LoggedRequest& request : requests) {
    EXPECT_EQ(request.body, "");
    expect_api_headers(request);
  }
}

TEST_P(CommandsAgainstSim, SubscribeQuotesStartsInstrumentAndQuotePushes) {
  start(base_scenario());
  ASSERT_FALSE(HasFatalFailure());
  capture();
  const Result<void> subscribed = m_handle->subscribe_quotes({"MSFT", "AAPL"});
  const std::string err = captured();
  ASSERT_TRUE(subscribed) << subscribed.error().display();

  const std::vector<LoggedRequest> requests = command_requests();
  // Instrument subscription goes first, then quote subscription, each a PUT with the symbols in
  // the order they were given.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/api/instruments/subscribeInstrumentSymbols");
  EXPECT_EQ(requests[0].body, R"({"instruments":["MSFT","AAPL"]})");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, "/api/marketdata");
  EXPECT_EQ(requests[1].body, R"({"symbolsToAdd":["MSFT","AAPL"],"symbolsToRemove":[]})");
  for (const LoggedRequest& request : requests) {
    expect_api_headers(request);
  }
  // These four lines appear only with traces on; each PUT line is followed by its response line.
  EXPECT_EQ(lines_tagged(err, {"[instruments]", "[quotes]"}),
            when_debugging({
                "[instruments] PUT " + url("/api/instruments/subscribeInstrumentSymbols") +
                    R"( body={"instruments":["MSFT","AAPL"]})",
                R"([instruments] subscribe response: {"status":"OK"})",
                "[quotes] PUT " + url("/api/marketdata") +
                    R"( body={"symbolsToAdd":["MSFT","AAPL"],"symbolsToRemove":[]})",
                R"([quotes] marketdata subscribe response: {"status":"OK"})",
            }));

  // Instruments are expected to arrive in the requested order, MSFT then AAPL.
  const auto instruments = next_event<InstrumentsEvent>([](const InstrumentsEvent& e) {
    return e.instruments.size() == 2 && e.instruments[0].symbol == "MSFT";
  });
  ASSERT_TRUE(instruments);
  EXPECT_EQ(instruments->instruments[1].symbol, "AAPL");
  const auto quote = next_event<PriceUpdateEvent>([](const auto&) { return true; });
  ASSERT_TRUE(quote);
  // The quote repeats the scenario's AAPL bid, ask, mark and date.
  EXPECT_EQ(quote->quote, (PriceQuote{"AAPL", 189.5, 189.7, 189.6, std::int64_t{1717430400000}}));
}

TEST_P(CommandsAgainstSim, OrderHistoryArrivesAsOrdersEvent) {
  Json scenario = base_scenario();
  // An order created at 5000 is added, outside the window 0 to 1000 asked for below.
  scenario["accounts"][0]["orders"].push_back(
      Json::parse(R"({"orderId": 400001, "status": "COMPLETED", "createdTime": 5000})"));
  start(scenario);
  ASSERT_FALSE(HasFatalFailure());
  capture();
  const Result<void> requested = m_handle->request_order_history(0, 1000);
  const std::string err = captured();
  ASSERT_TRUE(requested) << requested.error().display();

  const std::vector<LoggedRequest> requests = command_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The window bounds go into the query string and the body stays empty.
  EXPECT_EQ(requests[0].target, "/api/orders/historyToOrders?from=0&to=1000");
  EXPECT_EQ(requests[0].body, "");
  // This empty POST sends "Content-Length: 0", unlike the bodiless cancel DELETE.
  EXPECT_EQ(requests[0].header_values("Content-Length"), std::vector<std::string>{"0"});
  expect_api_headers(requests[0]);
  EXPECT_EQ(lines_tagged(err, {"[orders]"}),
            when_debugging({"[orders] POST " + url("/api/orders/historyToOrders?from=0&to=1000"),
                            "[orders] historyToOrders request accepted"}));

  // The order created outside the window stays out.
  const auto orders = next_event<OrdersEvent>([](const auto&) { return true; });
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->account_id, "10001");
  // Only 500101 is expected; the first OrdersEvent to arrive is taken with no filter.
  ASSERT_EQ(orders->orders.size(), 1u);
  EXPECT_EQ(orders->orders[0].order_id, "500101");
}

TEST_P(CommandsAgainstSim, RefusedOrderHistoryIsAnHttpError) {
  Json scenario = base_scenario();
  scenario["orderHistory"] = Json{{"status", 500}};
  start(scenario);
  ASSERT_FALSE(HasFatalFailure());
  capture();
  // A negative bound is passed through unchanged as from=-5.
  const Result<void> requested = m_handle->request_order_history(-5, 7);
  const std::string err = captured();
  const std::string target = url("/api/orders/historyToOrders?from=-5&to=7");
  const std::string description = "HTTP status server error (500) for url (" + target + ")";
  ASSERT_FALSE(requested);
  // The error text is the client's status description behind "HTTP error: ", without a response
  // body.
  EXPECT_EQ(requested.error().display(), "HTTP error: " + description);
  EXPECT_EQ(lines_tagged(err, {"[orders]"}),
            when_debugging(
                {"[orders] POST " + target, "[orders] historyToOrders failed: " + description}));
}

TEST_P(CommandsAgainstSim, ShortLocateIsIssuedOfferedAcceptedAndDeclined) {
  start(base_scenario());
  ASSERT_FALSE(HasFatalFailure());
  // Waits for the update of one locate id in one status, dropping every other event on the way.
  const auto locate_update = [this](std::string_view id, ShortLocateStatus status) {
    return next_event<ShortLocateUpdateEvent>([&](const ShortLocateUpdateEvent& e) {
      return e.request.id == id && e.request.status == status;
    });
  };
  capture();
  const Result<void> issued = m_handle->request_short_locate("TSLA", 300);
  const std::string issue_err = captured();
  ASSERT_TRUE(issued) << issued.error().display();
  // A new locate first shows Pending, then Quoted with the offer's figures.
  ASSERT_TRUE(locate_update("910001", ShortLocateStatus::Pending));
  const auto offer = locate_update("910001", ShortLocateStatus::Quoted);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->request.symbol, "TSLA");
  EXPECT_EQ(offer->request.quantity, 300);
  EXPECT_EQ(offer->request.destination, "HTB-DESK");
  ASSERT_TRUE(offer->request.quote);
  EXPECT_EQ(offer->request.quote->available_quantity, 300);
  // 300 shares at the scenario's rate of 0.02 give the 6.0 expected here.
  EXPECT_DOUBLE_EQ(offer->request.quote->total_cost, 6.0);

  capture();
  ASSERT_TRUE(m_handle->accept_short_locate("910001"));
  const std::string accept_err = captured();
  ASSERT_TRUE(locate_update("910001", ShortLocateStatus::Accepted));

  ASSERT_TRUE(m_handle->request_short_locate("GME", 10));
  // The second locate takes the next id, 910002.
  ASSERT_TRUE(locate_update("910002", ShortLocateStatus::Quoted));
  capture();
  ASSERT_TRUE(m_handle->decline_short_locate("910002"));
  const std::string decline_err = captured();
  // The platform says a decline with an update message, keeping the offer's figures.
  const auto declined = locate_update("910002", ShortLocateStatus::Declined);
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->request.symbol, "GME");
  ASSERT_TRUE(declined->request.quote);
  EXPECT_EQ(declined->request.quote->available_quantity, 10);

  const std::vector<LoggedRequest> requests = command_requests();
  ASSERT_EQ(requests.size(), 4u);
  // Accept names the locate as shortLocateOrderId and decline as locateId; both carry the current
  // account.
  const std::vector<std::string> targets{
      "/api/shortlocate/issue?accountId=10001&symbol=TSLA&quantity=300",
      "/api/shortlocate/accept?accountId=10001&shortLocateOrderId=910001",
      "/api/shortlocate/issue?accountId=10001&symbol=GME&quantity=10",
      "/api/shortlocate/decline?accountId=10001&locateId=910002",
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, targets[i]);
    EXPECT_EQ(requests[i].body, "");
    expect_api_headers(requests[i]);
  }
  // Only the issue step prints its response; accept and decline print only their POST line with a
  // suffix.
  EXPECT_EQ(lines_tagged(issue_err, {"[sls]"}),
            when_debugging(
                {"[sls] POST " + url(targets[0]), R"([sls] issue response: {"orderId":910001})"}));
  EXPECT_EQ(lines_tagged(accept_err, {"[sls]"}),
            when_debugging({"[sls] POST " + url(targets[1]) + " (accept)"}));
  EXPECT_EQ(lines_tagged(decline_err, {"[sls]"}),
            when_debugging({"[sls] POST " + url(targets[3]) + " (decline)"}));
}

TEST_P(CommandsAgainstSim, RefusedShortLocateStepsAreHttpErrorsWithoutTheBody) {
  start(base_scenario());
  ASSERT_FALSE(HasFatalFailure());
  capture();
  // A quantity of 0 draws a 400, and the unknown locate 42 draws a 404 on both accept and decline.
  const Result<void> issue = m_handle->request_short_locate("TSLA", 0);
  const Result<void> accept = m_handle->accept_short_locate("42");
  const Result<void> decline = m_handle->decline_short_locate("42");
  const std::string err = captured();
  const std::string issue_url =
      url("/api/shortlocate/issue?accountId=10001&symbol=TSLA&quantity=0");
  const std::string accept_url =
      url("/api/shortlocate/accept?accountId=10001&shortLocateOrderId=42");
  const std::string decline_url = url("/api/shortlocate/decline?accountId=10001&locateId=42");
  ASSERT_FALSE(issue);
  // The message gives the step and the status description, without the response body.
  EXPECT_EQ(issue.error().display(),
            "HTTP error: Short locate issue failed: HTTP status client error (400) for url (" +
                issue_url + ")");
  ASSERT_FALSE(accept);
  EXPECT_EQ(accept.error().display(),
            "HTTP error: Short locate accept failed: HTTP status client error (404) for url (" +
                accept_url + ")");
  ASSERT_FALSE(decline);
  EXPECT_EQ(decline.error().display(),
            "HTTP error: Short locate decline failed: HTTP status client error (404) for url (" +
                decline_url + ")");
  EXPECT_EQ(
      lines_tagged(err, {"[sls]"}),
      when_debugging({
          "[sls] POST " + issue_url,
          "[sls] issue failed: HTTP status client error (400) for url (" + issue_url + ")",
          "[sls] POST " + accept_url + " (accept)",
          "[sls] accept failed: HTTP status client error (404) for url (" + accept_url + ")",
          "[sls] POST " + decline_url + " (decline)",
          "[sls] decline failed: HTTP status client error (404) for url (" + decline_url + ")",
      }));
}

TEST_P(CommandsAgainstSim, TradingCommandsRefuseAnAccountNotKnownToBePaperSendingNothing) {
  Json scenario = base_scenario();
  // 20001 is flagged live and 20002 carries no flag; both are expected to be refused the same way.
  scenario["accounts"].push_back(Json::parse(R"({"id": "20001", "paperMoney": false})"));
  scenario["accounts"].push_back(Json::parse(R"({"id": "20002"})"));
  start(scenario);
  ASSERT_FALSE(HasFatalFailure());
  const auto refusal = [](std::string_view account, std::string_view paper) {
    return fmt::format(
        "live account guard: account {} is not a paper account (paperMoney={}). Set allow_live = "
        "true to trade on live accounts.",
        account, paper);
  };
  const auto shown = [](const auto& result) {
    return result ? std::string("sent") : result.error().display();
  };
  struct Case {
    std::string_view account;
    std::string_view paper;
  };
  // The text in parentheses is how the refusal shows the flag: Some(false) for a live flag, None
  // for no flag.
  for (const Case& c : {Case{"20001", "Some(false)"}, Case{"20002", "None"}}) {
    SCOPED_TRACE(c.account);
    ASSERT_TRUE(m_handle->switch_account(std::string(c.account)));
    const std::size_t before = m_sim->requests().size();
    capture();
    const std::vector<std::string> results{
        shown(m_handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt,
                                    std::nullopt)),
        // An empty account id means the current one.
        shown(m_handle->cancel_order("", "500101")),
        shown(m_handle->close_position("10001-AAPL", "AAPL")),
        shown(m_handle->request_short_locate("TSLA", 100)),
        shown(m_handle->accept_short_locate("910001")),
    };
    // A refused command writes nothing to the sink, even with traces on.
    EXPECT_EQ(captured(), "");
    // All five trading commands, cancel and accept included, give the same refusal for the current
    // account.
    EXPECT_EQ(results, std::vector<std::string>(5, refusal(c.account, c.paper)));
    // The guard acts before any request is made, so the simulator's log does not grow at all.
    EXPECT_EQ(m_sim->requests().size(), before);
    EXPECT_THAT(m_sim->request_log().trading(), ::testing::IsEmpty());

    // Declining an offer costs nothing: it goes out.
    EXPECT_FALSE(m_handle->decline_short_locate("910001"));  // the platform knows no such locate
    EXPECT_EQ(m_sim->request_log().count(
                  e2e::dx::locate_decline().with_query("accountId", std::string(c.account))),
              1u);
  }

  // Back on the paper account, a cancel that names a live account is refused too.
  ASSERT_TRUE(m_handle->switch_account("10001"));
  // The guard checks the account the cancel names, not only the current one.
  EXPECT_EQ(shown(m_handle->cancel_order("20001", "500101")), refusal("20001", "Some(false)"));
  EXPECT_THAT(m_sim->request_log().trading(), ::testing::IsEmpty());
  // The count of one below shows that none of the cancels refused in the loop went out.
  EXPECT_EQ(shown(m_handle->cancel_order("10001", "500101")), "sent");
  EXPECT_EQ(m_sim->request_log().count(e2e::dx::cancel().with_query("accountId", "10001")), 1u);
}

// The guard as the handle is built: with the accounts' flags the login learned, and allow_live.
TEST(DxTradeHandleGuard, RefusesUnlessTheAccountIsKnownPaperOrLiveIsAllowed) {
  TempDir dir;
  // One paper account P is listed, and the accounts L and U used below are not in it; push is
  // given a heartbeatMs of 0.
  Simulator sim(dir.path(), Json::parse(R"({"requireSession": false, "enforceCsrf": false,
      "accounts": [{"id": "P", "paperMoney": true}], "currentAccount": "P",
      "instruments": [{"id": 1, "symbol": "X"}], "push": {"heartbeatMs": 0}})"));
  ASSERT_TRUE(sim.started());
  struct Case {
    std::string_view name;
    std::optional<std::string> current;
    bool allow_live;
    std::string_view refusal;  // empty: sent
  };
  // The guard's answer depends only on the handle's current account, its allow_live flag and its
  // paper_money map, whatever the platform lists.
  const Case cases[] = {
      {"paper", "P", false, ""},
      {"listed as live", "L", false, "account L is not a paper account (paperMoney=Some(false))"},
      {"not listed", "U", false, "account U is not a paper account (paperMoney=None)"},
      {"no current account", std::nullopt, false,
       "account unknown is not a paper account (paperMoney=None)"},
      {"live allowed", "L", true, ""},
      {"unlisted allowed", "U", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own transport and handle, but all cases share one simulator.
    Result<std::shared_ptr<HttpTransport>> agent = make_http_agent();
    ASSERT_TRUE(agent) << agent.error().display();
    DxTradeHandle handle(DxTradeHandle::Fields{.base_url = sim.base_url(),
                                               .csrf_token = "",
                                               .tracking_id = "t",
                                               .default_stock_route = std::nullopt,
                                               .agent = std::move(*agent),
                                               .cookies = {},
                                               .current_account_id = c.current,
                                               .allow_live = c.allow_live,
                                               .paper_money = {{"P", true}, {"L", false}}});
    // The simulator is shared, so each case counts only the trading requests added during its own
    // call.
    const std::size_t before = sim.request_log().find(e2e::dx::trading()).size();
    ::testing::internal::CaptureStderr();
    const Result<std::string> placed =
        handle.place_order("X", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, "1");
    (void)::testing::internal::GetCapturedStderr();
    const std::size_t sent = sim.request_log().find(e2e::dx::trading()).size() - before;
    if (c.refusal.empty()) {
      // The platform may refuse an account it does not know; the order went out all the same.
      EXPECT_EQ(sent, 2u);  // the pre-check and the order
    } else {
      ASSERT_FALSE(placed);
      // A refusal carries its own error kind, LiveAccountGuard, separate from HTTP errors.
      EXPECT_EQ(placed.error().kind(), ErrorKind::LiveAccountGuard);
      EXPECT_THAT(placed.error().display(), HasSubstr(c.refusal));
      EXPECT_EQ(sent, 0u);
    }
  }
}

// A handle whose platform cannot be reached: every command reports the client's description.
using DxTradeHandleUnreachable = WithTraces;
TEST_P(DxTradeHandleUnreachable, EveryCommandFailsWithTheClientsDescription) {
  // allow_live is true so the guard lets every command reach the network, and the failures come
  // from the transport.
  Result<std::shared_ptr<HttpTransport>> agent = make_http_agent();
  ASSERT_TRUE(agent) << agent.error().display();
  // Port 9 (discard) is closed on a test machine; a refused connection answers at once.
  DxTradeHandle handle(DxTradeHandle::Fields{.base_url = "http://127.0.0.1:9",
                                             .csrf_token = "",
                                             .tracking_id = "",
                                             .default_stock_route = std::nullopt,
                                             .agent = std::move(*agent),
                                             .cookies = {},
                                             .current_account_id = std::nullopt,
                                             .allow_live = true,
                                             .paper_money = {},
                                             .diagnostics = m_diagnostics});
  // Each command's diagnostics go to the fixture's sink, read back through captured().
  capture();
  const Result<void> subscribed = handle.subscribe_quotes({"A"});
  const Result<void> history = handle.request_order_history(0, 1);
  const Result<void> issue = handle.request_short_locate("A", 1);
  const Result<std::string> order =
      handle.place_order("A", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt);
  const Result<Submission> submitted =
      handle.submit_order(OrderRequest{"A", "BUY", 1, "MARKET", {}, "DAY", {}, {}});
  const Result<Submission> cancel = handle.submit_cancel("1", "2", {});
  const std::string err = captured();
  // No answer: whether it arrived cannot be told, so it is not a refusal.
  ASSERT_TRUE(submitted);
  EXPECT_EQ(submitted->answer, BrokerAnswer::None);
  EXPECT_FALSE(submitted->text.empty());
  // The client order id is set even though nothing was answered.
  EXPECT_TRUE(submitted->ids.client_order_id);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->answer, BrokerAnswer::None);

  ASSERT_FALSE(subscribed);
  // Both subscription steps are tried, and both failures are joined with "; " in one error.
  EXPECT_THAT(subscribed.error().display(),
              StartsWith("HTTP error: Instrument subscription failed: "));
  EXPECT_THAT(subscribed.error().display(), HasSubstr("; Quote subscription failed: "));
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().kind(), ErrorKind::Http);
  EXPECT_FALSE(history.error().message().empty());
  ASSERT_FALSE(issue);
  EXPECT_THAT(issue.error().display(), StartsWith("HTTP error: Short locate issue failed: "));
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().kind(), ErrorKind::Http);
  // With no current account the order names none.
  EXPECT_THAT(err, HasSubstr(R"([order] payload: {"accountId":"","legs":)"));
  const std::vector<std::string> precheck = lines_tagged(err, {"[order] pre-check"});
  // One failed pre-check line from place_order and one from submit_order.
  ASSERT_EQ(precheck.size(), 2u) << err;
  EXPECT_THAT(precheck[0], StartsWith("[order] pre-check failed (continuing): "));
  // The line must carry the client's reason after the fixed prefix.
  EXPECT_GT(precheck[0].size(), std::string_view("[order] pre-check failed (continuing): ").size());
  // The short-locate URL is printed with accountId left empty, and only with traces on.
  EXPECT_EQ(
      lines_tagged(err, {"[sls] POST"}),
      when_debugging({"[sls] POST http://127.0.0.1:9/api/shortlocate/issue?accountId=&symbol=A&"
                      "quantity=1"}));
}

// Bool() runs each test with traces off, then on, and gives the fixture false and true through
// GetParam().
INSTANTIATE_TEST_SUITE_P(TracesOffAndOn, CommandsAgainstSim, ::testing::Bool());
// The unreachable-platform test runs with both trace settings as well.
INSTANTIATE_TEST_SUITE_P(TracesOffAndOn, DxTradeHandleUnreachable, ::testing::Bool());

}  // namespace
}  // namespace quorvex::dxtrade

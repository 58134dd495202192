/*
 * Checks the order-history probe in three layers. compute_time_window turns a clock reading and a
 * local zone into a millisecond window, from New York midnight of the local date to now, plus two
 * display texts. local_zone_name reads a TZ value. run_probe_history runs against a FakeSession,
 * whose handle records each history request and answers it by pushing chosen events onto the
 * stream, optionally closing it. The fake streamer hands the probe the queue's receiving end. The
 * probe writes order dumps and totals to standard output, progress, other events and failures to
 * standard error, and returns 0 or 1.
 */
#include "probe.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/stub_broker_handle.hpp"
#include "quorvex/broker.hpp"
#include "quorvex/event.hpp"
#include "support/orders.hpp"
#include "support/scoped_env.hpp"

namespace quorvex::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Builds a clock reading from milliseconds since the epoch plus extra nanoseconds, so cases can
// check sub-millisecond text.
system_clock::time_point utc(std::int64_t epoch_ms, std::int64_t extra_ns = 0) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      milliseconds(epoch_ms) + std::chrono::nanoseconds(extra_ns)));
}

TEST(ComputeTimeWindow, StartsAtNewYorkMidnightOfTheLocalDate) {
  struct Case {
    std::string_view name;
    std::int64_t now_ms;
    std::int64_t extra_ns;
    std::string_view local_zone;
    std::int64_t from_ms;
    std::string_view midnight_text;
    std::string_view now_text;
  };
  // First case worked through: 1721053800000 − 1721016000000 = 37,800,000 ms = 10 h 30 min,
  // matching the 10:30 of now_text. In the case where the local date is ahead, from_ms exceeds
  // now_ms by 12,600,000 ms (3 h 30 min), so the window runs backwards.
  const Case cases[] = {
      {"summer, daylight time", 1721053800000, 0, "America/New_York", 1721016000000,
       "2024-07-15 00:00:00 EDT", "2024-07-15 10:30:00 -04:00"},
      {"winter, standard time", 1704898800000, 0, "Europe/Berlin", 1704862800000,
       "2024-01-10 00:00:00 EST", "2024-01-10 16:00:00 +01:00"},
      // 01:30 UTC is still the evening before in New York: midnight lies after now.
      {"local date ahead of New York", 1709256600000, 0, "Etc/UTC", 1709269200000,
       "2024-03-01 00:00:00 EST", "2024-03-01 01:30:00 +00:00"},
      {"far east", 1721073600000, 0, "Asia/Tokyo", 1721102400000, "2024-07-16 00:00:00 EDT",
       "2024-07-16 05:00:00 +09:00"},
      {"negative offset with minutes", 1704852000000, 0, "America/St_Johns", 1704776400000,
       "2024-01-09 00:00:00 EST", "2024-01-09 22:30:00 -03:30"},
      {"day daylight time starts", 1710072000000, 0, "America/New_York", 1710046800000,
       "2024-03-10 00:00:00 EST", "2024-03-10 08:00:00 -04:00"},
      {"day daylight time ends", 1730635200000, 0, "America/New_York", 1730606400000,
       "2024-11-03 00:00:00 EDT", "2024-11-03 07:00:00 -05:00"},
      {"half a second", 1704898800500, 0, "Etc/UTC", 1704862800000, "2024-01-10 00:00:00 EST",
       "2024-01-10 15:00:00.500 +00:00"},
      {"microseconds", 1704898800123, 456'000, "Etc/UTC", 1704862800000, "2024-01-10 00:00:00 EST",
       "2024-01-10 15:00:00.123456 +00:00"},
      {"nanoseconds", 1704898800123, 456'789, "Etc/UTC", 1704862800000, "2024-01-10 00:00:00 EST",
       "2024-01-10 15:00:00.123456789 +00:00"},
      {"one nanosecond", 1704898800000, 1, "Etc/UTC", 1704862800000, "2024-01-10 00:00:00 EST",
       "2024-01-10 15:00:00.000000001 +00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The local zone is passed in, so the machine's TZ plays no part.
    const auto window = compute_time_window(utc(c.now_ms, c.extra_ns), c.local_zone);
    ASSERT_TRUE(window.has_value()) << window.error();
    EXPECT_EQ(window->from_ms, c.from_ms);
    // to_ms drops the sub-millisecond part, but now_text keeps it.
    EXPECT_EQ(window->to_ms, c.now_ms);  // sub-millisecond part dropped
    EXPECT_EQ(window->midnight_text, c.midnight_text);
    EXPECT_EQ(window->now_text, c.now_text);
  }
}

TEST(ComputeTimeWindow, FailsWhenMidnightIsNotOneInstant) {
  struct Case {
    std::string_view name;
    std::int64_t now_ms;
  };
  // Havana changes its clocks at midnight.
  const Case cases[] = {
      {"midnight skipped", 1710072000000},   // 2024-03-10
      {"midnight repeated", 1730635200000},  // 2024-11-03
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument replaces the zone whose midnight starts the window. On the two cases'
    // days, America/Havana's midnight either never occurs or occurs twice, and both are refused
    // with the same text.
    const auto window = compute_time_window(utc(c.now_ms), "Etc/UTC", "America/Havana");
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error(), "failed to compute midnight ET");
  }
}

TEST(ComputeTimeWindow, UnknownZoneIsAnError) {
  const auto window = compute_time_window(utc(1704898800000), "Nowhere/Atlantis");
  ASSERT_FALSE(window.has_value());
  // Only the prefix is fixed; the text after it is not checked.
  EXPECT_TRUE(window.error().starts_with("failed to compute midnight ET: ")) << window.error();
}

TEST(LocalZoneName, ReadsTzLikeTheCLibrary) {
  struct Case {
    const char* tz;
    std::string_view zone;
  };
  // A leading colon and a zoneinfo directory prefix are stripped. An empty value, a bare colon and
  // unknown names fall back to Etc/UTC.
  const Case cases[] = {
      {"Asia/Tokyo", "Asia/Tokyo"},
      {":Asia/Tokyo", "Asia/Tokyo"},
      {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"", "Etc/UTC"},
      {":", "Etc/UTC"},
      {"Nowhere/Atlantis", "Etc/UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    EXPECT_EQ(local_zone_name(c.tz), c.zone);
  }
  EXPECT_FALSE(local_zone_name(nullptr).empty());  // the system's zone
}

// --- The probe against a fake broker -------------------------------------------------------

// Answers the history request by sending `replies` on the stream, as the platform does.
class FakeHandle : public fakes::StubBrokerHandle {
 public:
  // Holds the sending end of the stream's queue, so it can inject replies and later end the
  // stream.
  explicit FakeHandle(EventSender sender) : m_sender(std::move(sender)) {}

  // Tells the probe about a finished stream: a message it prints and a flag. In this file a closed
  // stream fails the run only when the flag is set, as in the test just below
  // DumpsOrdersEventsAndAddsThemUp.
  StreamEnd end{"[ws] disconnected", false};
  std::vector<BrokerEvent> replies;
  bool close_after_replies = false;  // the stream ends after answering
  std::optional<Error> history_error;
  // Records each (from, to) pair asked for, in order, so tests can check that one request was made
  // and with which window.
  std::vector<std::pair<std::int64_t, std::int64_t>> history_requests;

  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override {
    history_requests.emplace_back(from_ms, to_ms);
    // A set error is returned before any reply is sent.
    if (history_error) {
      return std::unexpected(*history_error);
    }
    for (BrokerEvent& event : replies) {
      (void)m_sender->send(std::move(event));  // checked through the probe's output
    }
    if (close_after_replies) {
      // Resetting the optional destroys the sender; this is how the tests close the stream early.
      m_sender.reset();
    }
    return {};
  }

  StreamEnd stream_end() const override { return end; }

  // Whether the probe still listens.
  bool stream_has_listener() { return m_sender && m_sender->send(StreamIdleEvent{}); }

 private:
  std::optional<EventSender> m_sender;
};

class FakeStreamer : public BrokerStreamer {
 public:
  explicit FakeStreamer(Result<StreamStart> start) : m_start(std::move(start)) {}
  // Takes *this as an rvalue and moves the stored result out, so the stream can be started only
  // once.
  Result<StreamStart> start() && override { return std::move(m_start); }

 private:
  Result<StreamStart> m_start;
};

struct ProbeRun {
  // Starts at -1, so a run that was never filled in fails any check for 0 or 1.
  int status = -1;
  std::string out;
  std::string err;
};

// Sets only chain, instrument and status, which is what the handshake listing prints.
Order order(std::string instrument, std::string status, std::string chain) {
  return test::make_order({.chain = std::move(chain),
                           .instrument = std::move(instrument),
                           .status = std::move(status)});
}

// Fills every field, including a leg and a double quote inside order_code, so the dump goes
// through the whole JSON form.
Order limit_order_with_leg() {
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.position_effect = "OPENING";
  leg.price = 187.5;
  leg.leg_ratio = 1.0;
  leg.quantity = 100.0;
  leg.filled_quantity = 40.0;
  leg.remaining_quantity = 60.0;
  leg.average_price = 187.25;

  Order o;
  o.account = "1001";
  o.order_id = "42";
  o.order_code = "ABC\"1";
  o.version = 3;
  o.client_order_id = "c-9";
  o.action_code = "NEW";
  o.leg_count = 1;
  o.type = "LIMIT";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.final_status = false;
  o.side = "BUY";
  o.tif = "DAY";
  o.legs = std::vector<OrderLeg>{leg};
  o.issue_time = "2024-07-15T13:00:00Z";
  o.transaction_time = "2024-07-15T13:05:00Z";
  o.order_chain_id = "7";
  o.quantity = 100.0;
  o.limit_price = 187.5;
  o.average_price = 187.25;
  o.filled_quantity = 40.0;
  o.remaining_quantity = 60.0;
  o.time_in_force = "GTC";
  o.created_time = 1721048400000;  // never written
  return o;
}

// The dump of one order: its JSON form, indented (the form itself is checked with the records).
std::string dumped(const Order& order) { return order_to_json(order, 2) + "\n"; }

// An order with nothing known but its leg list.
std::string bare_order_json(std::optional<std::vector<OrderLeg>> legs) {
  Order order;
  // No leg list and an empty list are dumped differently; the case with and without legs checks
  // both.
  order.legs = std::move(legs);
  return dumped(order);
}

// A price update for one symbol, which the probe reports only as an other event.
PriceUpdateEvent price_update(std::string symbol) {
  PriceQuote quote;
  quote.symbol = std::move(symbol);
  return PriceUpdateEvent{std::move(quote)};
}

// Builds an ORDERS event for the given account whose list holds count default orders.
OrdersEvent orders_event(std::string account, std::size_t count) {
  return OrdersEvent{std::move(account), std::vector<Order>(count, Order{})};
}

constexpr std::int64_t k_now_ms = 1721053800000;  // 2024-07-15 14:30:00 UTC
// The clock's sub-millisecond part shows in the text but not in the request.
constexpr std::string_view k_request_line =
    "POST /api/orders/historyToOrders from=1721016000000 to=1721053800000 "
    "(2024-07-15 00:00:00 EDT -> 2024-07-15 10:30:00.000999999 -04:00)\n";
// After the request line the probe says it has sent and is listening. A failed POST prints only
// the request line.
const std::string k_request_lines =
    std::string(k_request_line) + "POST sent, listening for WS response...\n";
// Printed when no order arrived after the POST, including when only empty lists came. Its 10s does
// not follow listen_window, which the tests set to 30 ms.
constexpr std::string_view k_no_orders = "No ORDERS events received within 10s after POST.\n";

ProbeOptions test_options() {
  ProbeOptions options;
  // Kept short, so cases that wait for the window to run out finish quickly.
  options.listen_window = milliseconds(30);
  // 999,999 ns past a whole millisecond: the text shows .000999999 while the request's to= stays
  // at 1721053800000.
  options.now = [] { return utc(k_now_ms, 999'999); };
  // Fixed so the request line does not depend on the machine's TZ; LocalDateComesFromTz clears it
  // to test that path.
  options.local_zone = "America/New_York";
  return options;
}

// A session whose stream starts with `queued` already waiting.
struct FakeSession {
  BrokerSession session;
  std::shared_ptr<FakeHandle> handle;

  // Events queued here already wait in the stream when the probe starts it, so they come before
  // the history request.
  explicit FakeSession(std::vector<BrokerEvent> queued = {}) {
    EventQueue queue = make_event_queue();
    for (BrokerEvent& event : queued) {
      EXPECT_TRUE(queue.sender.send(std::move(event)));
    }
    // The handle keeps the sender, and the probe gets the receiver through the streamer. The
    // StreamThread is empty because no producer thread runs here.
    handle = std::make_shared<FakeHandle>(std::move(queue.sender));
    session.handle = handle;
    session.streamer =
        std::make_unique<FakeStreamer>(StreamStart{std::move(queue.receiver), StreamThread()});
  }

  ProbeRun run(const ProbeOptions& options = test_options()) {
    std::ostringstream out;
    std::ostringstream err;
    ProbeRun result;
    // Writes to string streams so every byte of both outputs can be compared.
    result.status = run_probe_history(session, out, err, options);
    result.out = out.str();
    result.err = err.str();
    return result;
  }
};

TEST(RunProbeHistory, DumpsOrdersEventsAndAddsThemUp) {
  struct Case {
    std::string_view name;
    std::vector<BrokerEvent> replies;
    bool close_after_replies;
    std::string out;
    std::string err_tail;  // after the request lines
  };
  Order no_legs;
  Order empty_legs;
  empty_legs.legs = std::vector<OrderLeg>{};
  // Two events with 2 and 3 default orders. Each gets a header line and its dumps, then one total
  // of 5 follows. The idle event between them prints nothing.
  const std::string two_events_out = "=== ORDERS event: account=1001 count=2 ===\n" +
                                     bare_order_json(std::nullopt) + bare_order_json(std::nullopt) +
                                     "=== ORDERS event: account=1001 count=3 ===\n" +
                                     bare_order_json(std::nullopt) + bare_order_json(std::nullopt) +
                                     bare_order_json(std::nullopt) + "Total orders received: 5\n";

  // An event with an empty list still prints its header, but since the total stays 0 the no-orders
  // message replaces the total line. Other event kinds are only named by their position among the
  // kinds, never dumped.
  Case cases[] = {
      {"orders with and without legs",
       {OrdersEvent{"1001", {limit_order_with_leg(), no_legs, empty_legs}}},
       false,
       "=== ORDERS event: account=1001 count=3 ===\n" + dumped(limit_order_with_leg()) +
           bare_order_json(std::nullopt) + bare_order_json(std::vector<OrderLeg>{}) +
           "Total orders received: 3\n",
       ""},
      {"two events add up",
       {orders_event("1001", 2), StreamIdleEvent{}, orders_event("1001", 3)},
       false,
       two_events_out,
       ""},
      {"only an empty list",
       {orders_event("D-7 \"x\"", 0)},
       false,
       "=== ORDERS event: account=D-7 \"x\" count=0 ===\n" + std::string(k_no_orders),
       ""},
      {"nothing arrives", {}, false, std::string(k_no_orders), ""},
      {"other kinds are named by position",
       {AccountMetricsEvent{"1001", {}}, price_update("AAPL"), UserSettingsEvent{}},
       false,
       std::string(k_no_orders),
       "[ws] other event: Discriminant(2)\n[ws] other event: Discriminant(6)\n"
       "[ws] other event: Discriminant(10)\n"},
      {"stream closes early",
       {orders_event("1001", 1)},
       true,
       "=== ORDERS event: account=1001 count=1 ===\n" + bare_order_json(std::nullopt) +
           "Total orders received: 1\n",
       "[ws] disconnected\n"},
      {"stream closes with nothing", {}, true, std::string(k_no_orders), "[ws] disconnected\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession fake;
    fake.handle->replies = std::move(c.replies);
    fake.handle->close_after_replies = c.close_after_replies;
    ProbeOptions options = test_options();
    if (c.close_after_replies) {
      options.listen_window = std::chrono::seconds(5);  // the closing alone must end the wait
    }

    const ProbeRun run = fake.run(options);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    // Standard error always starts with the handshake count and the request lines, here with no
    // handshake orders.
    EXPECT_EQ(run.err, "Orders from WS handshake: 0\n" + k_request_lines + c.err_tail);
    // Exactly one history request, from New York midnight to now in whole milliseconds.
    EXPECT_EQ(fake.handle->history_requests,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1721016000000, 1721053800000}}));
  }
}

// A stream that ends only with the connection (Interactive Brokers): the probe heard less than
// it should have.
TEST(RunProbeHistory, FailsWhenTheInteractiveBrokersStreamEnds) {
  // With the end flag set, a closing stream fails the run with status 1 and prints its message. A
  // stream still open when the window passes succeeds. The order is dumped either way.
  for (const bool closes : {true, false}) {
    SCOPED_TRACE(closes);
    FakeSession fake;
    fake.handle->end = {"[ibkr] stream ended: the connection to TWS is gone", true};
    fake.handle->replies.emplace_back(orders_event("DU1", 1));
    fake.handle->close_after_replies = closes;
    ProbeOptions options = test_options();
    // Uses a long window when the stream closes, so a quick finish shows that the closing ended
    // the wait.
    options.listen_window = closes ? std::chrono::seconds(5) : milliseconds(30);

    const ProbeRun run = fake.run(options);

    EXPECT_EQ(run.status, closes ? 1 : 0);
    EXPECT_EQ(run.out, "=== ORDERS event: account=DU1 count=1 ===\n" +
                           bare_order_json(std::nullopt) + "Total orders received: 1\n");
    EXPECT_EQ(run.err, "Orders from WS handshake: 0\n" + k_request_lines +
                           (closes ? "[ibkr] stream ended: the connection to TWS is gone\n" : ""));
  }
}

TEST(RunProbeHistory, ListsHandshakeOrdersAndOnlyCountsQueuedOnes) {
  // Queued before the stream starts, so these arrive before the POST. The probe counts their
  // orders on standard error and says nothing of the price update.
  std::vector<BrokerEvent> queued;
  queued.emplace_back(orders_event("1001", 2));
  queued.emplace_back(price_update("AAPL"));
  queued.emplace_back(orders_event("1001", 0));
  FakeSession fake(std::move(queued));
  // Handshake orders are the ones already in the session state; a missing instrument, status or
  // chain prints as ?.
  fake.session.state.orders = {order("AAPL", "WORKING", "7"), Order{}};

  const ProbeRun run = fake.run();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Orders from WS handshake: 2\n"
            "  [handshake] AAPL WORKING chain=7\n"
            "  [handshake] ? ? chain=?\n"
            "[pre-POST ws] got 2 orders\n"
            "[pre-POST ws] got 0 orders\n" +
                k_request_lines);
  // Queued orders are neither dumped nor added to the total, so standard output only reports that
  // nothing came.
  EXPECT_EQ(run.out, k_no_orders);
  // The probe reads the state; it never applies the events to it.
  EXPECT_EQ(fake.session.state.orders.size(), 2U);
}

TEST(RunProbeHistory, FailuresEndWithStatusOne) {
  {
    SCOPED_TRACE("stream does not start");
    FakeSession fake;
    // A stream that fails to start ends the run before any history request.
    fake.session.streamer =
        std::make_unique<FakeStreamer>(std::unexpected(Error::websocket("connection refused")));

    const ProbeRun run = fake.run();

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Orders from WS handshake: 0\n"
              "Failed to start WS stream: WebSocket error: connection refused\n");
    EXPECT_TRUE(fake.handle->history_requests.empty());
  }
  {
    SCOPED_TRACE("history request refused");
    FakeSession fake;
    // With the POST refused, the probe prints the request line and the failure but never says it
    // is listening.
    fake.handle->history_error = Error::http("HTTP status 500 from http://127.0.0.1/api");

    const ProbeRun run = fake.run();

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Orders from WS handshake: 0\n" + std::string(k_request_line) +
                           "POST failed: HTTP error: HTTP status 500 from http://127.0.0.1/api\n");
  }
  {
    SCOPED_TRACE("unknown local zone");
    FakeSession fake;
    ProbeOptions options = test_options();
    // An unknown zone fails the time window, so nothing is requested.
    options.local_zone = "Nowhere/Atlantis";

    const ProbeRun run = fake.run(options);

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fake.handle->history_requests.empty());
  }
}

TEST(RunProbeHistory, ReleasesTheStreamWhenDone) {
  FakeSession fake;
  // Before the run the receiver is still held, so the send succeeds.
  EXPECT_TRUE(fake.handle->stream_has_listener());

  const ProbeRun run = fake.run();

  EXPECT_EQ(run.status, 0);
  // After the run the probe has let go of the receiving end.
  EXPECT_FALSE(fake.handle->stream_has_listener());
}

TEST(RunProbeHistory, LocalDateComesFromTz) {
  struct Case {
    const char* tz;
    std::string_view request_line;
  };
  // 2024-03-01 01:30 UTC: already March in UTC and Tokyo, still February in New York.
  const Case cases[] = {
      {"UTC",
       "POST /api/orders/historyToOrders from=1709269200000 to=1709256600000 "
       "(2024-03-01 00:00:00 EST -> 2024-03-01 01:30:00 +00:00)\n"},
      {":Asia/Tokyo",
       "POST /api/orders/historyToOrders from=1709269200000 to=1709256600000 "
       "(2024-03-01 00:00:00 EST -> 2024-03-01 10:30:00 +09:00)\n"},
      {"America/Los_Angeles",
       "POST /api/orders/historyToOrders from=1709182800000 to=1709256600000 "
       "(2024-02-29 00:00:00 EST -> 2024-02-29 17:30:00 -08:00)\n"},
  };
  // Los Angeles is still on the previous day, so its window starts at 1709182800000. That is
  // exactly 86,400,000 ms, one day, before the other two starts, while to= is the same in all
  // three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    // Sets TZ for this case only; local_zone is cleared below so the probe reads TZ.
    support::ScopedEnv tz("TZ", c.tz);
    FakeSession fake;
    ProbeOptions options = test_options();
    options.now = [] { return utc(1709256600000); };
    options.local_zone.reset();

    const ProbeRun run = fake.run(options);

    EXPECT_NE(run.err.find(c.request_line), std::string::npos) << run.err;
    // Exactly one request per run, whatever the zone.
    ASSERT_EQ(fake.handle->history_requests.size(), 1U);
  }
}

// A producer on its own thread, as the adapters run it: it keeps the stream busy with idle
// events and ends once asked to stop or a send fails.
TEST(RunProbeHistory, StreamThreadEndsAfterTheProbeLetsGo) {
  // A real producer thread feeds this queue in place of the FakeSession's own.
  EventQueue queue = make_event_queue();
  ASSERT_TRUE(queue.sender.send(orders_event("1001", 1)));  // queued before the request
  std::promise<void> producer_done;
  std::future<void> done = producer_done.get_future();
  std::jthread producer([sender = std::move(queue.sender),
                         finished = std::move(producer_done)](std::stop_token stop) mutable {
    // The stop token comes from the jthread; the loop also ends when a send fails because the
    // receiver is gone.
    while (!stop.stop_requested() && sender.send(StreamIdleEvent{})) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    // Makes the future ready only once the thread has fully exited, not when it merely leaves the
    // loop.
    finished.set_value_at_thread_exit();
  });

  FakeSession fake;
  fake.session.streamer = std::make_unique<FakeStreamer>(
      StreamStart{std::move(queue.receiver), StreamThread(std::move(producer))});

  const ProbeRun run = fake.run();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, k_no_orders);
  // The event queued before the request shows as a pre-POST count; the flood of idle events adds
  // nothing to either output.
  EXPECT_EQ(run.err, "Orders from WS handshake: 0\n[pre-POST ws] got 1 orders\n" + k_request_lines);
  // The producer must finish within 30 s of the run. While the receiver is held and no stop is
  // requested, it would keep sending.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace quorvex::cli

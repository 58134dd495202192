// Routing without a socket: a detached session is fed bytes as the reader would feed them and
// keeps what it would have sent.

#include "session.hpp"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "vectors.hpp"

namespace {

using tws::detail::Session;
using tws_test::vector_bytes;

// Request ids are handed out from this value in the order requests are made, so the tests rebuild
// them as k_first_request plus a count: in the market data test the third subscription made is 100
// + 2 = 102.
constexpr int k_first_request = 100;

// Builds a frame from raw field texts with the session's own writer, so hand-made inbound messages
// are framed like the vectors and outbound bytes can be compared with what take_sent returns.
std::string frame_of(std::initializer_list<std::string_view> fields) {
  tws::wire::FieldWriter w;
  for (std::string_view f : fields) {
    w.add_raw(f);
  }
  return w.frame();
}

// Brings a fresh detached session through the whole handshake, feeding the replies in the order
// version, accounts, next id; the bytes it sent on the way are discarded so a test's first
// take_sent shows only its own requests.
std::shared_ptr<Session> ready_session() {
  auto s = Session::detached(1, k_first_request);
  s->feed(vector_bytes("server_version_reply"));
  s->feed(vector_bytes("managed_accounts"));
  s->feed(vector_bytes("next_valid_id"));
  // EXPECT rather than ASSERT because this helper returns a value; a failure here is recorded and
  // the test goes on with a session that is not ready.
  EXPECT_TRUE(s->is_ready());
  (void)s->take_sent();
  return s;
}

// True only when the optional holds an item whose active alternative is T, so reading an empty
// stream counts as a mismatch and never dereferences an empty optional.
template <typename T, typename Item>
bool is(const std::optional<Item>& item) {
  return item && std::holds_alternative<T>(*item);
}

// The version reply is told apart by its field count alone, and readiness needs both the accounts
// and the next id; this test feeds them in the reverse of ready_session's order to show that
// either order works.
TEST(TwsSessionHandshake, TakesTheFirstTwoFieldFrameAsTheVersionReply) {
  auto s = Session::detached(1, k_first_request);
  s->feed(frame_of({"15", "1", "DU1"}));  // not a version reply: three fields
  // A server version of 0 means no reply has been taken as the version yet.
  EXPECT_EQ(s->server_version(), 0);
  s->feed(vector_bytes("server_version_reply"));
  EXPECT_EQ(s->server_version(), 176);
  EXPECT_EQ(s->connection_time(), "20240115 09:30:00 EST");
  EXPECT_FALSE(s->is_ready());
  s->feed(vector_bytes("next_valid_id"));
  EXPECT_FALSE(s->is_ready());
  s->feed(vector_bytes("managed_accounts"));
  EXPECT_TRUE(s->is_ready());
}

// Numeric versions the session does not speak end with UnsupportedVersion, unreadable ones with
// HandshakeFailed, and either way the connection closes.
TEST(TwsSessionHandshake, EndsOnVersionsItCannotSpeak) {
  struct Case {
    std::string_view version;
    tws::ErrorCode code;
  };
  const Case cases[] = {{"150", tws::ErrorCode::UnsupportedVersion},
                        {"177", tws::ErrorCode::UnsupportedVersion},
                        {"-1", tws::ErrorCode::HandshakeFailed},
                        {"x", tws::ErrorCode::HandshakeFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Each case needs its own session, because a failed handshake leaves the session disconnected.
    auto s = Session::detached(1, k_first_request);
    // The stream is opened before the handshake so the failure can be seen reaching a waiter: next
    // returns empty and error carries the code.
    auto stream = s->order_updates();
    ASSERT_TRUE(stream);
    s->feed(frame_of({c.version, "host:4001"}));
    EXPECT_FALSE(s->is_connected());
    EXPECT_EQ(stream->next(), std::nullopt);
    ASSERT_TRUE(stream->error());
    EXPECT_EQ(stream->error()->code, c.code);
  }
}

// Only one positions request is on the wire at a time; a subscriber joining mid-list gets its own
// full list from a fresh request sent once the running list ends, and the cancel goes out only
// when the last subscriber leaves.
TEST(TwsSessionPositions, GivesEverySubscriberOneCompleteList) {
  auto s = ready_session();
  auto first = s->positions();
  ASSERT_TRUE(first);
  EXPECT_EQ(s->take_sent(), vector_bytes("req_positions"));
  s->feed(vector_bytes("position"));

  // Joins while the first list is under way: waits for a list of its own.
  auto second = s->positions();
  ASSERT_TRUE(second);
  EXPECT_EQ(s->take_sent(), "");
  s->feed(vector_bytes("position_end"));
  EXPECT_TRUE(is<tws::Position>(first->try_next()));
  EXPECT_TRUE(is<tws::PositionEnd>(first->try_next()));
  // The second subscriber gets nothing of the first list, not even its tail.
  EXPECT_EQ(second->try_next(), std::nullopt);
  EXPECT_EQ(s->take_sent(), vector_bytes("req_positions"));

  // This one feed answers the re-request: the second subscriber receives it as its list, while the
  // first, already complete, sees the same position as a live update.
  s->feed(vector_bytes("position") + vector_bytes("position_end"));
  EXPECT_TRUE(is<tws::Position>(second->try_next()));
  EXPECT_TRUE(is<tws::PositionEnd>(second->try_next()));
  EXPECT_TRUE(is<tws::Position>(first->try_next()));  // a live update for the first
  EXPECT_EQ(first->try_next(), std::nullopt);

  // With two subscribers, cancelling one sends nothing; the shared request stays open.
  first->cancel();
  EXPECT_EQ(s->take_sent(), "");
  second->cancel();
  EXPECT_EQ(s->take_sent(), vector_bytes("cancel_positions"));
}

// A cancel made during a list is held back until the list's end arrives, since until then the
// request is still being answered.
TEST(TwsSessionPositions, CancelsALeftListOnlyOnceItIsComplete) {
  auto s = ready_session();
  auto early = s->positions();
  ASSERT_TRUE(early);
  s->feed(vector_bytes("position"));
  early->cancel();
  EXPECT_EQ(s->take_sent(), vector_bytes("req_positions"));  // no cancel yet
  s->feed(vector_bytes("position_end"));
  EXPECT_EQ(s->take_sent(), vector_bytes("cancel_positions"));

  // A subscriber that comes while a left list is still arriving waits for a list of its own.
  auto first = s->positions();
  ASSERT_TRUE(first);
  s->feed(vector_bytes("position"));
  // The first cancels mid-list and the second joins: the left list keeps arriving, so take_sent
  // shows only the first request and the second is not fed that list.
  first->cancel();
  auto second = s->positions();
  ASSERT_TRUE(second);
  EXPECT_EQ(s->take_sent(), vector_bytes("req_positions"));
  s->feed(vector_bytes("position_end"));
  // After the left list ends, a fresh request goes out for the second subscriber instead of the
  // held-back cancel.
  EXPECT_EQ(second->try_next(), std::nullopt);
  EXPECT_EQ(s->take_sent(), vector_bytes("req_positions"));
  s->feed(vector_bytes("position") + vector_bytes("position_end"));
  EXPECT_TRUE(is<tws::Position>(second->try_next()));
  EXPECT_TRUE(is<tws::PositionEnd>(second->try_next()));
}

// Each open orders request is answered by its own list; a second request made while the first is
// running goes on the wire only after the first list's end, and each stream ends at its own end
// marker.
TEST(TwsSessionOpenOrders, EndsEachRequestAfterItsOwnList) {
  auto s = ready_session();
  auto first = s->all_open_orders();
  ASSERT_TRUE(first);
  EXPECT_EQ(s->take_sent(), vector_bytes("req_all_open_orders"));
  s->feed(vector_bytes("open_order") + vector_bytes("order_status"));
  auto second = s->all_open_orders();
  ASSERT_TRUE(second);
  // The notice for order 42 arrives while the first list is running, lands in the first stream and
  // does not end it.
  s->feed(vector_bytes("err_202") + vector_bytes("open_order_end"));

  EXPECT_TRUE(is<tws::OpenOrder>(first->next()));
  EXPECT_TRUE(is<tws::OrderStatus>(first->next()));
  EXPECT_TRUE(is<tws::Notice>(first->next()));
  EXPECT_TRUE(is<tws::OpenOrderEnd>(first->next()));
  EXPECT_EQ(first->next(), std::nullopt);
  EXPECT_EQ(first->error(), std::nullopt);
  EXPECT_FALSE(second->ended());
  // The second request is sent only now, after the first list ended.
  EXPECT_EQ(s->take_sent(), vector_bytes("req_all_open_orders"));

  s->feed(vector_bytes("open_order_end"));
  EXPECT_TRUE(is<tws::OpenOrderEnd>(second->next()));
  EXPECT_TRUE(second->ended());
  // Nothing more is sent once the second list has ended.
  EXPECT_EQ(s->take_sent(), "");
}

// Notices are routed by the request or order id they carry: warnings arrive as Notice items and
// leave the request open, errors end it, and notices without a taker go to the queue read by
// poll_notice.
TEST(TwsSessionNotices, GoWhereTheirIdPoints) {
  auto s = ready_session();
  auto summary = s->account_summary("All", "NetLiquidation");
  ASSERT_TRUE(summary);
  // Order updates take no request id, which is why the pnl request below gets 101.
  auto stream = s->order_updates();
  ASSERT_TRUE(stream);
  (void)s->take_sent();
  const std::string request = std::to_string(k_first_request);

  s->feed(frame_of({"4", "2", request, "2137", "cross-side warning", ""}));
  auto warning = summary->try_next();
  ASSERT_TRUE(is<tws::Notice>(warning));
  EXPECT_EQ(std::get<tws::Notice>(*warning).code, 2137);

  // An error code ends the summary; its text is built as "TWS error <code>: <message>".
  s->feed(frame_of(
      {"4", "2", request, "322", "Maximum number of account summary requests exceeded", ""}));
  EXPECT_EQ(summary->next(), std::nullopt);
  ASSERT_TRUE(summary->error());
  EXPECT_EQ(summary->error()->code, tws::ErrorCode::Tws);
  EXPECT_EQ(summary->error()->tws_code, 322);
  EXPECT_EQ(summary->error()->text,
            "TWS error 322: Maximum number of account summary requests exceeded");
  summary->cancel();
  EXPECT_EQ(s->take_sent(), "");  // TWS has dropped the request itself

  auto pnl = s->pnl("DU1", "");  // request 101
  ASSERT_TRUE(pnl);
  s->feed(frame_of({"4", "2", std::to_string(k_first_request + 1), "2100", "a warning", ""}));
  EXPECT_EQ(stream->try_next(), std::nullopt);  // not about an order
  // The queue's first entry is 2100, so the notices delivered to the summary above were not
  // queued.
  EXPECT_EQ(s->poll_notice()->code, 2100);
  EXPECT_FALSE(pnl->ended());

  // 2104 carries id -1 and 202 carries order 42; only the latter reaches the order stream, yet
  // both are queued in arrival order.
  s->feed(vector_bytes("err_2104") + vector_bytes("err_202"));
  auto order_notice = stream->try_next();
  ASSERT_TRUE(is<tws::Notice>(order_notice));
  EXPECT_EQ(std::get<tws::Notice>(*order_notice).code, 202);
  EXPECT_EQ(stream->try_next(), std::nullopt);  // the farm notice is not about an order
  EXPECT_EQ(s->poll_notice()->code, 2104);
  EXPECT_EQ(s->poll_notice()->code, 202);
  EXPECT_EQ(s->poll_notice(), std::nullopt);
}

// The queue keeps only the newest k_notice_limit notices: feeding codes 0 to 299 leaves 300 -
// k_notice_limit as the oldest code kept, which poll_notice returns first.
TEST(TwsSessionNotices, KeepTheLatestOnes) {
  auto s = ready_session();
  for (int i = 0; i < 300; ++i) {
    s->feed(frame_of({"4", "2", "-1", std::to_string(i), "notice", ""}));
  }
  EXPECT_EQ(s->poll_notice()->code, 300 - static_cast<int>(Session::k_notice_limit));
}

// next_order_id counts up from the next valid id and jumps past any order id this client is seen
// using, but does not move back when a lower next valid id arrives.
TEST(TwsSessionOrderIds, FollowNextValidIdAndOrdersThisClientUsed) {
  auto s = ready_session();
  // ready_session fed a next valid id that makes 1 the first id handed out.
  EXPECT_EQ(s->next_order_id(), 1);
  EXPECT_EQ(s->next_order_id(), 2);
  s->feed(vector_bytes("open_order"));  // order 42 of client 1, this client
  EXPECT_EQ(s->next_order_id(), 43);
  s->feed(frame_of({"3", "100", "Submitted", "0", "1", "0", "5", "0", "0", "2", "", "0"}));
  EXPECT_EQ(s->next_order_id(), 44);  // order 100 belongs to client 2
  s->feed(frame_of({"9", "1", "10"}));
  EXPECT_EQ(s->next_order_id(), 45);  // never moves back
  s->feed(frame_of({"9", "1", "500"}));
  EXPECT_EQ(s->next_order_id(), 500);
}

// A cancel_order answer ends at a final order status or at an error notice; the error notice is
// delivered as an item and error() stays empty.
TEST(TwsSessionCancel, EndsAtAFinalStatusOrAnError) {
  auto s = ready_session();
  auto by_status = s->cancel_order(42, "");
  ASSERT_TRUE(by_status);
  EXPECT_EQ(s->take_sent(), vector_bytes("cancel_order"));
  s->feed(vector_bytes("order_status") + vector_bytes("order_status_cancelled"));
  EXPECT_EQ(std::get<tws::OrderStatus>(*by_status->next()).status, "PreSubmitted");
  EXPECT_EQ(std::get<tws::OrderStatus>(*by_status->next()).status, "Cancelled");
  EXPECT_EQ(by_status->next(), std::nullopt);

  auto by_error = s->cancel_order(43, "");
  ASSERT_TRUE(by_error);
  s->feed(vector_bytes("err_10147"));
  EXPECT_EQ(std::get<tws::Notice>(*by_error->next()).code, 10147);
  EXPECT_EQ(by_error->next(), std::nullopt);
  EXPECT_EQ(by_error->error(), std::nullopt);
}

// Ticks are routed by ticker id; a request ends on an error, on a snapshot end or on the caller's
// cancel, and only a cancel of a still open request sends anything to TWS.
TEST(TwsSessionMarketData, RoutesTicksByTickerAndEndsOnErrorsSnapshotsAndRelease) {
  auto s = ready_session();
  auto live = s->market_data(tws::stock_contract("AAPL"), "", false, false);  // request 100
  ASSERT_TRUE(live);
  auto delayed = s->market_data(tws::stock_contract("TSLA"), "", false, false);  // 101
  ASSERT_TRUE(delayed);
  auto refused = s->market_data(tws::stock_contract("MSFT"), "", false, false);  // 102
  ASSERT_TRUE(refused);
  auto snapshot = s->market_data(tws::stock_contract("IBM"), "", true, false);  // 103
  ASSERT_TRUE(snapshot);
  (void)s->take_sent();
  // Maps a creation index to its request id: id(2) is 102.
  const auto id = [](int n) { return std::to_string(k_first_request + n); };

  // One feed interleaves frames for all four tickers plus one for an unknown ticker, so routing by
  // id rather than arrival order decides who receives what.
  s->feed(frame_of({"81", id(0), "0.01", "9c0001", "3"}) +
          frame_of({"1", "6", id(0), "1", "189.5", "100", "1"}) +
          frame_of({"4", "2", id(1), "10167", "Displaying delayed market data.", ""}) +
          frame_of({"58", "1", id(1), "3"}) + frame_of({"1", "6", id(1), "66", "250", "5", "0"}) +
          frame_of({"4", "2", id(2), "354", "Requested market data is not subscribed.", ""}) +
          frame_of({"46", "6", id(3), "45", "1705329000"}) + frame_of({"57", "1", id(3)}) +
          frame_of({"2", "6", "999", "8", "1"}));  // no such ticker: dropped

  EXPECT_TRUE(is<tws::TickReqParams>(live->try_next()));
  EXPECT_EQ(std::get<tws::TickPrice>(*live->try_next()).price, 189.5);
  EXPECT_EQ(live->try_next(), std::nullopt);

  // A warning is told and the ticks follow.
  auto warning = delayed->try_next();
  ASSERT_TRUE(is<tws::Notice>(warning));
  EXPECT_EQ(std::get<tws::Notice>(*warning).code, tws::k_code_showing_delayed);
  EXPECT_EQ(std::get<tws::MarketDataType>(*delayed->try_next()).type,
            tws::market_data_type::k_delayed);
  EXPECT_EQ(std::get<tws::TickPrice>(*delayed->try_next()).tick_type, tws::tick::k_delayed_bid);
  // The delayed data warning did not end the request.
  EXPECT_FALSE(delayed->ended());

  // An error ends the request, and TWS has dropped it: no cancel.
  EXPECT_EQ(refused->next(), std::nullopt);
  ASSERT_TRUE(refused->error());
  EXPECT_EQ(refused->error()->tws_code, tws::k_code_not_subscribed);
  refused->cancel();

  // The snapshot ends by itself at its end marker without an error; cancelling it, like cancelling
  // the refused request, sends nothing, as the empty take_sent below shows.
  EXPECT_TRUE(is<tws::TickString>(snapshot->next()));
  EXPECT_TRUE(is<tws::TickSnapshotEnd>(snapshot->next()));
  EXPECT_EQ(snapshot->next(), std::nullopt);
  EXPECT_EQ(snapshot->error(), std::nullopt);
  snapshot->cancel();
  EXPECT_EQ(s->take_sent(), "");

  // Only the live subscription is still open, so only its cancel is sent.
  live->cancel();
  EXPECT_EQ(s->take_sent(), frame_of({"2", "1", id(0)}));
  // Ticks arriving after the cancel are dropped.
  s->feed(frame_of({"1", "6", id(0), "2", "189.7", "200", "1"}));
  EXPECT_EQ(live->try_next(), std::nullopt);

  // A tick that cannot be read is told, and the ticker goes on.
  s->feed(frame_of({"1", "6", id(1), "67", "not-a-price", "5", "0"}) +
          frame_of({"1", "6", id(1), "67", "251", "5", "0"}));
  auto lost = delayed->try_next();
  ASSERT_TRUE(is<tws::Notice>(lost));
  EXPECT_EQ(std::get<tws::Notice>(*lost).code, tws::k_code_bad_message);
  EXPECT_EQ(std::get<tws::TickPrice>(*delayed->try_next()).price, 251);

  // This call only sends; no stream answers it.
  ASSERT_TRUE(s->request_market_data_type(tws::market_data_type::k_delayed));
  EXPECT_EQ(s->take_sent(), vector_bytes("req_market_data_type"));
}

// A reader blocked in next returns empty once another thread cancels the stream.
TEST(TwsSessionMarketData, ACancelFromAnotherThreadWakesTheWaitingReader) {
  auto s = ready_session();
  auto ticks = s->market_data(tws::stock_contract("AAPL"), "", false, false);
  ASSERT_TRUE(ticks);
  (void)s->take_sent();
  // Starts non-empty so that seeing nullopt proves next() returned empty; whether the reader
  // blocks before or after the cancel, next must end empty.
  std::optional<tws::MarketDataUpdate> seen = tws::TickSnapshotEnd{};
  std::thread reader([&] { seen = ticks->next(); });
  ticks->cancel();
  reader.join();
  EXPECT_EQ(seen, std::nullopt);
  EXPECT_EQ(s->take_sent(), frame_of({"2", "1", std::to_string(k_first_request)}));
}

// A cancel for order -1 shares id -1 with the farm notices, so warning 2104 is delivered to it
// too; only error 10147 ends it.
TEST(TwsSessionCancel, HearsTheAnswerAboutANegativeOrderId) {
  auto s = ready_session();
  auto cancel = s->cancel_order(-1, "");
  ASSERT_TRUE(cancel);
  s->feed(vector_bytes("err_2104") +
          frame_of({"4", "2", "-1", "10147", "OrderId -1 that needs to be cancelled is not found.",
                    ""}));
  // The farm notice shares the id; as a warning it does not end the answer.
  EXPECT_EQ(std::get<tws::Notice>(*cancel->next()).code, 2104);
  EXPECT_EQ(std::get<tws::Notice>(*cancel->next()).code, 10147);
  EXPECT_EQ(cancel->next(), std::nullopt);
  // Both notices are also queued.
  EXPECT_EQ(s->poll_notice()->code, 2104);
  EXPECT_EQ(s->poll_notice()->code, 10147);
}

// A frame whose fields cannot be read is skipped: the stream it belonged to gets a Notice with
// k_code_bad_message when one is known, one is queued per bad frame, and other requests and the
// connection go on.
TEST(TwsSessionBadMessages, AreReportedAndSkipped) {
  auto s = ready_session();
  auto summary = s->account_summary("All", "NetLiquidation");
  ASSERT_TRUE(summary);
  auto positions = s->positions();
  ASSERT_TRUE(positions);
  const std::string request = std::to_string(k_first_request);

  // The first frame has a non-number in field 4; the second summary frame is cut short.
  s->feed(frame_of({"61", "3", "DU1", "not-a-number", "AAPL", "STK", "", "0", "", "", "NASDAQ",
                    "USD", "AAPL", "NMS", "10", "1"}) +
          frame_of({"63", "1", request, "DU1"}) + vector_bytes("position") +
          vector_bytes("position_end") +
          frame_of({"63", "1", request, "DU1", "NetLiquidation", "100.5", "USD"}) +
          frame_of({"64", "1", request}));

  EXPECT_TRUE(is<tws::Position>(positions->try_next()));
  EXPECT_TRUE(is<tws::PositionEnd>(positions->try_next()));
  // The summary is told about the item it lost and goes on.
  auto lost = summary->try_next();
  ASSERT_TRUE(is<tws::Notice>(lost));
  EXPECT_EQ(std::get<tws::Notice>(*lost).code, tws::k_code_bad_message);
  EXPECT_TRUE(is<tws::AccountSummary>(summary->try_next()));
  EXPECT_TRUE(is<tws::AccountSummaryEnd>(summary->try_next()));
  EXPECT_EQ(summary->error(), std::nullopt);
  auto first = s->poll_notice();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, tws::k_code_bad_message);
  // The text names the message kind, its number and the failing field.
  EXPECT_NE(first->text.find("position (61): field 4"), std::string::npos) << first->text;
  EXPECT_EQ(s->poll_notice()->code, tws::k_code_bad_message);
  EXPECT_TRUE(s->is_connected());
}

// on_bad_message is called during feed, as each bad frame is skipped, with the same Notice that is
// queued.
TEST(TwsSessionBadMessages, ReachTheCallbackAsTheyAreSkipped) {
  std::vector<tws::Notice> told;
  tws::ConnectOptions options;
  options.on_bad_message = [&told](const tws::Notice& notice) { told.push_back(notice); };
  auto s = Session::detached(1, k_first_request, options);
  s->feed(vector_bytes("server_version_reply") + vector_bytes("managed_accounts") +
          vector_bytes("next_valid_id"));
  ASSERT_TRUE(s->is_ready());
  s->feed(vector_bytes("position") + frame_of({"61", "3", "DU1"}) + vector_bytes("position_end"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].code, tws::k_code_bad_message);
  // A frame that is too short reports the field it needed.
  EXPECT_EQ(told[0].text, "Bad message: position (61): message ends before field 4");
  EXPECT_EQ(s->poll_notice(), told[0]);  // queued as well
}

// A bad profit update is dropped without a Notice item and the stream goes on, whereas a bad
// contract details answer ends the lookup with BadMessage.
TEST(TwsSessionBadMessages, SkipAProfitUpdateButEndALookUp) {
  auto s = ready_session();
  auto pnl = s->pnl("DU1", "");  // request 100
  ASSERT_TRUE(pnl);
  auto details = s->start_contract_details(tws::stock_contract("AAPL"));  // request 101
  ASSERT_TRUE(details);
  const std::string pnl_request = std::to_string(k_first_request);
  const std::string details_request = std::to_string(k_first_request + 1);

  s->feed(frame_of({"94", pnl_request, "not-a-number", "", ""}) +
          frame_of({"94", pnl_request, "12.5", "", ""}) +
          frame_of({"10", details_request, "AAPL"}));

  // The first item is the valid update; the bad one left nothing behind.
  auto update = pnl->try_next();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->daily_pnl, 12.5);
  EXPECT_FALSE(pnl->ended());
  EXPECT_EQ(details->next(), std::nullopt);
  ASSERT_TRUE(details->error());
  EXPECT_EQ(details->error()->code, tws::ErrorCode::BadMessage);
}

// A length prefix no frame could have is not skipped but ends the connection: waiting streams end
// with BadMessageLength and later requests fail NotConnected, keeping the cause in their text.
TEST(TwsSessionFraming, EndsTheConnectionOnAnAbsurdLength) {
  auto s = ready_session();
  auto stream = s->order_updates();
  ASSERT_TRUE(stream);
  // Four 0xff bytes as the length prefix, larger than any frame.
  s->feed(std::string("\xff\xff\xff\xff", 4));
  EXPECT_FALSE(s->is_connected());
  EXPECT_EQ(stream->next(), std::nullopt);
  ASSERT_TRUE(stream->error());
  EXPECT_EQ(stream->error()->code, tws::ErrorCode::BadMessageLength);
  auto later = s->positions();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code, tws::ErrorCode::NotConnected);
  EXPECT_NE(later.error().text.find("Bad message length"), std::string::npos);
}

// Before the version reply, a length no frame has is the greeting of another protocol: the error
// says so and shows it.
TEST(TwsSessionFraming, APeerThatIsNotTwsIsNamed) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Only the first line of a text greeting is quoted; the HTTP and SSH cases are named, while the
  // binary one is only shown, with non-printable bytes written as backslash-x escapes.
  const Case cases[] = {
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
       "the peer is not TWS or IB Gateway: it answered \"HTTP/1.1 400 Bad Request\" (an HTTP "
       "server) where TWS sends its version"},
      {"SSH-2.0-OpenSSH_9.2p1\r\n",
       "the peer is not TWS or IB Gateway: it answered \"SSH-2.0-OpenSSH_9.2p1\" (an SSH server) "
       "where TWS sends its version"},
      {std::string("\x15\x03\x03\x00\x02\x02\x46", 7),
       "the peer is not TWS or IB Gateway: it answered \"\\x15\\x03\\x03\\x00\\x02\\x02F\" "
       "where TWS sends its version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each greeting needs its own session, since a bad one ends the connection.
    auto s = Session::detached(1, k_first_request);
    auto stream = s->order_updates();
    ASSERT_TRUE(stream);
    s->feed(c.bytes);
    EXPECT_FALSE(s->is_connected());
    EXPECT_EQ(stream->next(), std::nullopt);
    ASSERT_TRUE(stream->error());
    EXPECT_EQ(*stream->error(), (tws::Error{tws::ErrorCode::HandshakeFailed, 0, c.text}));
  }
}

// Frames the session does not use are still counted and stepped over by their length, without a
// notice, so the frame behind them is read intact.
TEST(TwsSessionFraming, SkipsUnknownMessagesByTheirLength) {
  auto s = ready_session();
  auto stream = s->order_updates();
  ASSERT_TRUE(stream);
  const auto before = s->frames_seen();
  s->feed(frame_of({"6", "2", "NetLiquidation", "1", "USD", "DU1"}) + frame_of({"999"}) +
          vector_bytes("order_status"));
  // Three frames, three counts: the first two are counted though nothing is made of them.
  EXPECT_EQ(s->frames_seen(), before + 3);
  EXPECT_TRUE(is<tws::OrderStatus>(stream->try_next()));
  EXPECT_EQ(s->poll_notice(), std::nullopt);
}

}  // namespace

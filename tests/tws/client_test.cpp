// The client against a scripted TWS over real loopback sockets.

#include "tws/client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_tws.hpp"
#include "socket.hpp"
#include "vectors.hpp"

namespace {

using tws_test::FakeConnection;
using tws_test::FakeTws;
using tws_test::vector_bytes;
using tws_test::vector_payload;

// Splits the named vector's payload into its fields. The result of split_fields is dereferenced
// without a check, so the name must refer to a payload that splits cleanly.
std::vector<std::string> fields_of(std::string_view vector_name) {
  const std::string payload = vector_payload(vector_name);
  auto fields = tws::wire::split_fields(payload);
  return std::vector<std::string>(fields->begin(), fields->end());
}

// The named vector with its request id replaced by `req_id` (the field at `index`).
std::vector<std::string> with_request_id(std::string_view vector_name, std::size_t index,
                                         const std::string& req_id) {
  // Works on a copy of the vector's fields and overwrites one of them. The index must be below the
  // field count, because operator[] does no bounds check.
  std::vector<std::string> f = fields_of(vector_name);
  f[index] = req_id;
  return f;
}

// A Client cannot be returned on failure, so this records the connect error through ADD_FAILURE,
// which makes its text show in the report, and then aborts the whole test process.
tws::Client connect_or_fail(FakeTws& fake, int client_id = 1) {
  auto client = tws::Client::connect(fake.address(), client_id);
  if (!client) {
    ADD_FAILURE() << client.error().text;
    std::abort();
  }
  return std::move(*client);
}

// True only when the optional holds an item whose active variant alternative is T. An empty
// optional, as returned when a stream ends or a wait runs out, gives false instead of throwing.
template <typename T, typename Item>
bool is(const std::optional<Item>& item) {
  return item && std::holds_alternative<T>(*item);
}

// The fake sends an accounts message before the version reply, so the client must wait for the
// real reply. Later three messages come in one write, so the client must split several frames out
// of one read.
TEST(TwsClientConnect, SpeaksTheHandshakeAndReportsTheSession) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    EXPECT_EQ(tws.read_exact(17), vector_bytes("handshake"));
    tws.send_fields({"15", "1", "DU1"});  // sent early: not the version reply
    tws.send(vector_bytes("server_version_reply"));
    EXPECT_EQ(tws.read_frame(), vector_payload("start_api"));
    tws.send(vector_bytes("managed_accounts") + vector_bytes("next_valid_id") +
             vector_bytes("err_2104"));
    // The managed_accounts() call below sends this request, and the test expects the list from
    // this reply. Two commas with nothing between them yield two accounts, so empty entries are
    // dropped.
    EXPECT_EQ(tws.read_frame(), vector_payload("req_managed_accts"));
    tws.send_fields({"15", "1", "DU1234567,,DU7654321"});
    EXPECT_EQ(tws.read_frame(), vector_payload("req_current_time"));
    tws.send(vector_bytes("current_time"));
    // read_frame gives std::nullopt once the peer closes, which here is the client's disconnect().
    EXPECT_EQ(tws.read_frame(), std::nullopt);  // the client closes
  });
  auto client = connect_or_fail(fake);
  EXPECT_EQ(client.server_version(), 176);
  EXPECT_EQ(client.connection_time(), "20240115 09:30:00 EST");
  EXPECT_EQ(client.client_id(), 1);
  EXPECT_TRUE(client.is_connected());
  // Order ids count up from the next-valid-id message of the session: the first call gives 1, the
  // next gives 2.
  EXPECT_EQ(client.next_order_id(), 1);
  EXPECT_EQ(client.next_order_id(), 2);
  EXPECT_EQ(client.managed_accounts(), (std::vector<std::string>{"DU1234567", "DU7654321"}));
  EXPECT_EQ(client.current_time(), 1705329000);
  // The 2104 message that came during start-up is kept as a notice. It does not fail the connect.
  auto notice = client.poll_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->code, 2104);
  client.disconnect();
  EXPECT_FALSE(client.is_connected());
  // After a deliberate disconnect, calls fail with NotConnected. A connection that TWS closes
  // reports ConnectionLost to the calls that were waiting.
  auto after = client.managed_accounts();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, tws::ErrorCode::NotConnected);
}

TEST(TwsClientConnect, ReportsWhyTheSessionDidNotStart) {
  // One connect failure per entry. The script plays the TWS side on a fresh fake, and every string
  // in text_has must appear somewhere in the error text.
  struct Case {
    std::string_view name;
    std::function<void(FakeConnection&)> script;
    tws::ErrorCode code;
    // The error number TWS itself sent. It is 0 when the failure came from the transport or the
    // version check.
    int tws_code;
    std::vector<std::string_view> text_has;
  };
  const Case cases[] = {
      {"duplicate client id",
       [](FakeConnection& tws) {
         tws.read_exact(17);
         tws.send(vector_bytes("server_version_reply"));
         tws.read_frame();
         // TWS reports the duplicate id and then closes. The expected text holds both the TWS
         // message and the short-read text, so the client keeps both in one error.
         tws.send(vector_bytes("err_326"));
         tws.close();
       },
       tws::ErrorCode::HandshakeFailed,
       326,
       {"failed to fill whole buffer", "client id is already in use"}},
      {"closed before the version reply",
       [](FakeConnection& tws) {
         tws.read_exact(17);
         tws.close();
       },
       tws::ErrorCode::HandshakeFailed,
       0,
       {"failed to fill whole buffer"}},
      {"closed in the middle of a frame",
       [](FakeConnection& tws) {
         tws.read_exact(17);
         // Only the first 10 bytes of the reply arrive, so the frame's length promises more than
         // the peer delivers before closing.
         tws.send(vector_bytes("server_version_reply").substr(0, 10));
         tws.close();
       },
       tws::ErrorCode::HandshakeFailed,
       0,
       {"failed to fill whole buffer"}},
      {"reset",
       [](FakeConnection& tws) {
         tws.read_exact(17);
         tws.send(vector_bytes("server_version_reply"));
         tws.read_frame();
         // An abortive close gives "connection reset", which differs from the short-read text of
         // an orderly close.
         tws.reset();
       },
       tws::ErrorCode::HandshakeFailed,
       0,
       {"connection reset"}},
      {"version too old",
       [](FakeConnection& tws) {
         tws.read_exact(17);
         // A version reply with 150 is below what the client accepts. The number is echoed in the
         // error text.
         tws.send_fields({"150", "20240115 09:30:00 EST"});
         tws.read_frame();
       },
       tws::ErrorCode::UnsupportedVersion,
       0,
       {"Unsupported version", "150"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTws fake;
    fake.serve(c.script);
    auto client = tws::Client::connect(fake.address(), 1);
    // Joining first lets every expectation inside the script finish before this case's results are
    // checked.
    fake.join();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().code, c.code);
    EXPECT_EQ(client.error().tws_code, c.tws_code);
    for (std::string_view part : c.text_has) {
      EXPECT_NE(client.error().text.find(part), std::string::npos) << client.error().text;
    }
  }
}

TEST(TwsClientConnect, SaysConnectionRefusedWhenNothingListens) {
  // unused_port supplies a port with nothing listening. The expected text is exact: the address
  // followed by the system's text for a refused connection.
  const std::string address = "127.0.0.1:" + std::to_string(tws_test::unused_port());
  auto client = tws::Client::connect(address, 1);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().code, tws::ErrorCode::ConnectFailed);
  EXPECT_EQ(client.error().text, "could not connect to " + address + ": Connection refused");
}

TEST(TwsClientConnect, RejectsAddressesWithoutAPort) {
  // Rejected in turn: no port, an empty port, a port above 65535, and an IPv6 literal written
  // without brackets.
  for (std::string_view address : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:70000", "::1:4002"}) {
    SCOPED_TRACE(address);
    auto client = tws::Client::connect(address, 1);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().code, tws::ErrorCode::ConnectFailed);
  }
}

TEST(TwsClientConnect, GivesUpWhenTwsStaysSilent) {
  FakeTws fake;
  std::atomic<bool> done{false};
  // The fake takes the handshake and then stays silent until done is set, so only the 100 ms
  // handshake_timeout can end the connect.
  fake.serve([&](FakeConnection& tws) {
    tws.read_exact(17);
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  tws::ConnectOptions options;
  options.handshake_timeout = std::chrono::milliseconds(100);
  auto client = tws::Client::connect(fake.address(), 1, options);
  // Set only after connect returns, which lets the script leave its loop so the fake can finish.
  done = true;
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().code, tws::ErrorCode::HandshakeFailed);
  EXPECT_NE(client.error().text.find("timed out after 100 ms"), std::string::npos);
}

TEST(TwsClientCalls, AccountSummaryDeliversItemsEndAndCancelsOnRelease) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    // request[2] is the id the client chose. The first summary carries id 7 and must not reach
    // this subscription, so the first item seen holds the value from the vector.
    tws.accept_session();
    auto request = tws.read_fields();
    ASSERT_EQ(request.size(), 5u);
    EXPECT_EQ(request[0], "62");
    EXPECT_EQ(request[3], "All");
    EXPECT_EQ(request[4], "NetLiquidation,$LEDGER:ALL");
    const std::string id = request[2];
    tws.send_fields(with_request_id("account_summary", 2, "7"));  // another request
    tws.send_fields(with_request_id("account_summary", 2, id));
    // An error message addressed to this request's id, with code 2137. It is delivered inside the
    // stream as a Notice and does not end it.
    tws.send_fields({"4", "2", id, "2137", "a warning", ""});
    tws.send_fields(with_request_id("account_summary_ledger", 2, id));
    tws.send_fields(with_request_id("account_summary_end", 2, id));
    // Destroying the summary at the end of the inner block must send this cancel with the same id.
    // fake.join waits for this check to run.
    EXPECT_EQ(tws.read_fields(), (std::vector<std::string>{"63", "1", id}));
  });
  auto client = connect_or_fail(fake);
  {
    auto summary = client.account_summary("All", "NetLiquidation,$LEDGER:ALL");
    ASSERT_TRUE(summary) << summary.error().text;
    auto first = summary->next();
    ASSERT_TRUE(is<tws::AccountSummary>(first));
    EXPECT_EQ(std::get<tws::AccountSummary>(*first).value, "100000.00");
    EXPECT_TRUE(is<tws::Notice>(summary->next()));
    auto ledger = summary->next();
    ASSERT_TRUE(is<tws::AccountSummary>(ledger));
    EXPECT_EQ(std::get<tws::AccountSummary>(*ledger).currency, "EUR");
    EXPECT_TRUE(is<tws::AccountSummaryEnd>(summary->next()));
  }
  fake.join();
}

TEST(TwsClientCalls, PositionsAndOpenOrdersArriveInOrder) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    EXPECT_EQ(tws.read_frame(), vector_payload("req_positions"));
    tws.send(vector_bytes("position") + vector_bytes("position_end"));
    // The positions subscription goes out of scope before all_open_orders() is called, so its
    // cancel arrives ahead of the next request.
    EXPECT_EQ(tws.read_frame(), vector_payload("cancel_positions"));
    EXPECT_EQ(tws.read_frame(), vector_payload("req_all_open_orders"));
    tws.send(vector_bytes("open_order") + vector_bytes("order_status") +
             vector_bytes("open_order_lmt_no_dn") + vector_bytes("open_order_end"));
  });
  auto client = connect_or_fail(fake);
  {
    auto positions = client.positions();
    ASSERT_TRUE(positions);
    auto p = positions->next();
    ASSERT_TRUE(is<tws::Position>(p));
    EXPECT_EQ(std::get<tws::Position>(*p).position.text, "10");
    EXPECT_TRUE(is<tws::PositionEnd>(positions->next()));
  }
  auto orders = client.all_open_orders();
  ASSERT_TRUE(orders);
  std::vector<std::size_t> kinds;
  // next() gives an empty optional once the list is complete. error() staying empty shows the list
  // ended on its end message and not on a failure.
  while (auto item = orders->next()) {
    kinds.push_back(item->index());
  }
  // Variant alternative indexes in arrival order: open order, order status, the second open order,
  // end. No item with index 2 is produced here.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 0, 3}));
  EXPECT_EQ(orders->error(), std::nullopt);
  fake.join();
}

TEST(TwsClientCalls, OrderUpdatesCanBePolledAndAwaited) {
  FakeTws fake;
  std::atomic<bool> polled{false};
  fake.serve([&](FakeConnection& tws) {
    tws.accept_session();
    // Held back until try_next has been seen returning nothing, so that check cannot race with the
    // burst.
    while (!polled.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The 2104 notice in this burst never appears in the update stream, while the 202 does, as a
    // Notice between the commission report and the order-bound item.
    tws.send(vector_bytes("order_status") + vector_bytes("err_2104") +
             vector_bytes("execution_details") + vector_bytes("commission_report") +
             vector_bytes("err_202") + vector_bytes("order_bound"));
    // Waits for the client's disconnect before the script returns.
    tws.read_frame();
  });
  auto client = connect_or_fail(fake);
  auto stream = client.order_updates();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->try_next(), std::nullopt);
  polled = true;
  EXPECT_TRUE(is<tws::OrderStatus>(stream->next()));
  EXPECT_TRUE(is<tws::ExecutionData>(stream->next()));
  EXPECT_TRUE(is<tws::CommissionReport>(stream->next()));
  EXPECT_TRUE(is<tws::Notice>(stream->next()));
  EXPECT_TRUE(is<tws::OrderBound>(stream->next()));
  // A next_for that runs out returns empty, but ended() stays false: a timeout does not close the
  // stream.
  EXPECT_EQ(stream->next_for(std::chrono::milliseconds(20)), std::nullopt);
  EXPECT_FALSE(stream->ended());
  client.disconnect();
  fake.join();
}

TEST(TwsClientCalls, PnlUpdatesUntilReleased) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    // Four fields: request[1] is the request id, request[2] the account, and request[3] an empty
    // model code.
    auto request = tws.read_fields();
    ASSERT_EQ(request.size(), 4u);
    EXPECT_EQ(request[0], "92");
    EXPECT_EQ(request[2], "DU1234567");
    EXPECT_EQ(request[3], "");
    tws.send_fields(with_request_id("pnl", 1, request[1]));
    // The unrealized value is the largest double and the realized value is empty. The client turns
    // both into std::nullopt.
    tws.send_fields({"94", request[1], "12.5", "1.7976931348623157E308", ""});
    // Releasing the subscription sends this cancel, carrying only the request id.
    EXPECT_EQ(tws.read_fields(), (std::vector<std::string>{"93", request[1]}));
  });
  auto client = connect_or_fail(fake);
  {
    auto pnl = client.pnl("DU1234567");
    ASSERT_TRUE(pnl);
    auto first = pnl->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->daily_pnl, -125.5);
    EXPECT_EQ(first->unrealized_pnl, 312.75);
    auto second = pnl->next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->daily_pnl, 12.5);
    EXPECT_EQ(second->unrealized_pnl, std::nullopt);
    EXPECT_EQ(second->realized_pnl, std::nullopt);
  }
  fake.join();
}

TEST(TwsClientCalls, MarketDataTicksUntilReleased) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    // request_market_data_type sends its own frame before the market data request.
    EXPECT_EQ(tws.read_frame(), vector_payload("req_market_data_type"));
    // Twenty fields: request[2] is the id, request[4] the symbol and request[16] the tick list
    // passed as "233". The id is at index 1 in the params message and at index 2 in the tick
    // messages, as the calls below show.
    auto request = tws.read_fields();
    ASSERT_EQ(request.size(), 20u);
    EXPECT_EQ(request[0], "1");
    EXPECT_EQ(request[4], "AAPL");
    EXPECT_EQ(request[16], "233");
    tws.send_fields(with_request_id("tick_req_params", 1, request[2]));
    tws.send_fields(with_request_id("tick_price", 2, request[2]));
    tws.send_fields(with_request_id("tick_string", 2, request[2]));
    EXPECT_EQ(tws.read_fields(), (std::vector<std::string>{"2", "1", request[2]}));
  });
  auto client = connect_or_fail(fake);
  ASSERT_TRUE(client.request_market_data_type(tws::market_data_type::k_delayed));
  {
    auto ticks = client.market_data(tws::stock_contract("AAPL"), "233");
    ASSERT_TRUE(ticks);
    EXPECT_TRUE(is<tws::TickReqParams>(ticks->next()));
    auto bid = ticks->next();
    ASSERT_TRUE(is<tws::TickPrice>(bid));
    EXPECT_EQ(std::get<tws::TickPrice>(*bid).price, 189.5);
    auto stamp = ticks->next();
    ASSERT_TRUE(is<tws::TickString>(stamp));
    EXPECT_EQ(std::get<tws::TickString>(*stamp).value, "1705329000");
  }
  fake.join();
}

TEST(TwsClientCalls, PlacesAndCancelsOrdersWithIdsFromTheSequence) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    // The next valid id is set to 42, so the two next_order_id() calls give 42 and 43, and
    // cancel_order(42) targets the first market order.
    tws.accept_session(176, "DU1234567", 42);
    EXPECT_EQ(tws.read_frame(), vector_payload("place_order_mkt"));
    EXPECT_EQ(tws.read_frame(), vector_payload("place_order_lmt"));
    EXPECT_EQ(tws.read_frame(), vector_payload("cancel_order"));
    tws.send_fields(
        {"3", "42", "PendingCancel", "0", "10", "0", "1376327563", "0", "0", "1", "", "0"});
    tws.send(vector_bytes("order_status_cancelled") + vector_bytes("err_202"));
    EXPECT_EQ(tws.read_frame(), vector_payload("req_current_time"));
    tws.send(vector_bytes("current_time"));
    EXPECT_EQ(tws.read_frame(), vector_payload("cancel_order_manual_time"));
    tws.send(vector_bytes("err_10148"));
  });
  auto client = connect_or_fail(fake);
  tws::NewOrder mkt = tws::market_order("BUY", 10);
  mkt.account = "DU1234567";
  tws::NewOrder lmt = tws::limit_order("SELL", 5, 187.25);
  lmt.tif = "GTC";
  lmt.account = "DU1234567";
  EXPECT_TRUE(client.place_order(client.next_order_id(), tws::stock_contract("AAPL"), mkt));
  EXPECT_TRUE(client.place_order(client.next_order_id(), tws::stock_contract("AAPL"), lmt));

  auto cancel = client.cancel_order(42);
  ASSERT_TRUE(cancel);
  std::vector<std::string> statuses;
  while (auto item = cancel->next()) {
    // std::get throws bad_variant_access on any other alternative, so the loop also checks that
    // the cancel stream carried only statuses. It stops after "Cancelled".
    statuses.push_back(std::get<tws::OrderStatus>(*item).status);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"PendingCancel", "Cancelled"}));
  // The 202 that follows the final status is left to the notices; a round trip lets it arrive
  // before the next cancel of the same order.
  EXPECT_TRUE(client.current_time());
  EXPECT_EQ(client.poll_notice()->code, 202);

  // A cancel with a manual time that TWS refuses with 10148 yields that notice as its only item,
  // and then the stream ends.
  auto refused = client.cancel_order(42, "20240115-15:30:00");
  ASSERT_TRUE(refused);
  auto notice = refused->next();
  ASSERT_TRUE(is<tws::Notice>(notice));
  EXPECT_EQ(std::get<tws::Notice>(*notice).code, 10148);
  EXPECT_EQ(refused->next(), std::nullopt);
  fake.join();
}

TEST(TwsClientCalls, LooksUpSymbolsAndContracts) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    // Three fields: request[1] is the id and request[2] the pattern. The sample reply decodes to
    // two symbols.
    auto symbols = tws.read_fields();
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[2], "AAPL");
    tws.send_fields(with_request_id("symbol_samples", 1, symbols[1]));

    auto details = tws.read_fields();
    ASSERT_EQ(details.size(), 19u);
    EXPECT_EQ(details[4], "AAPL");
    // A second copy of the details reply with field 7 changed to AMEX. contract_details() collects
    // every reply until the end message, so the call returns two entries in order.
    auto amex = with_request_id("contract_details", 1, details[2]);
    amex[7] = "AMEX";
    tws.send_fields(with_request_id("contract_details", 1, details[2]));
    tws.send_fields(amex);
    tws.send_fields(with_request_id("contract_details_end", 2, details[2]));

    auto unknown = tws.read_fields();
    ASSERT_EQ(unknown.size(), 19u);
    // Error 200 for this request turns the whole contract_details() call into ErrorCode::Tws with
    // tws_code 200.
    tws.send_fields(
        {"4", "2", unknown[2], "200", "No security definition has been found for the request", ""});
  });
  auto client = connect_or_fail(fake);
  auto symbols = client.matching_symbols("AAPL");
  ASSERT_TRUE(symbols) << symbols.error().text;
  ASSERT_EQ(symbols->size(), 2u);
  EXPECT_EQ((*symbols)[0].contract.description, "APPLE INC");

  auto details = client.contract_details(tws::stock_contract("AAPL"));
  ASSERT_TRUE(details) << details.error().text;
  ASSERT_EQ(details->size(), 2u);
  EXPECT_EQ((*details)[0].contract.exchange, "SMART");
  EXPECT_EQ((*details)[1].contract.exchange, "AMEX");

  auto unknown = client.contract_details(tws::stock_contract("NOPE"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, tws::ErrorCode::Tws);
  EXPECT_EQ(unknown.error().tws_code, 200);
  fake.join();
}

TEST(TwsClientRobustness, CallsGiveUpOnATwsThatDoesNotAnswer) {
  FakeTws fake;
  // The fake completes the session but answers no request, so only answer_timeout can end each
  // call.
  fake.serve_without_answers();  // as when a dialog holds TWS
  tws::ConnectOptions options;
  options.answer_timeout = std::chrono::milliseconds(30);
  auto client = tws::Client::connect(fake.address(), 1, options);
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(client->answer_timeout(), std::chrono::milliseconds(30));

  struct Case {
    std::string_view request;
    std::function<tws::Error()> call;
  };
  // A call that succeeded becomes an Error with code Tws, so the expected Timeout check still
  // fails on it.
  auto error_of = [](const auto& result) {
    return result ? tws::Error{tws::ErrorCode::Tws, 0, "answered"} : result.error();
  };
  const Case cases[] = {
      {"managed accounts", [&] { return error_of(client->managed_accounts()); }},
      {"current time", [&] { return error_of(client->current_time()); }},
      {"matching symbols", [&] { return error_of(client->matching_symbols("AAPL")); }},
      {"contract details",
       [&] { return error_of(client->contract_details(tws::stock_contract("AAPL"))); }},
      // A caller that reads a subscription waits the same way.
      {"positions",
       [&] {
         auto positions = client->positions();
         // next_within applies the same bound to reading a subscription, with the same text as the
         // one-shot calls.
         return positions ? error_of(positions->next_within(client->answer_timeout()))
                          : positions.error();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const tws::Error error = c.call();
    EXPECT_EQ(error.code, tws::ErrorCode::Timeout);
    EXPECT_EQ(error.text,
              "TWS did not answer the " + std::string(c.request) + " request within 30 ms");
  }
  // Timeouts leave the session open. Only a closed or broken connection ends it.
  EXPECT_TRUE(client->is_connected());  // a slow TWS is not a lost one
  client->disconnect();
  fake.join();
}

TEST(TwsClientRobustness, EveryWaitingCallReturnsWhenTwsCloses) {
  FakeTws fake;
  std::atomic<bool> all_waiting{false};
  fake.serve([&](FakeConnection& tws) {
    tws.accept_session();
    // pnl, account summary, market data, positions, contract details, managed accounts
    for (int i = 0; i < 6; ++i) {
      tws.read_frame();
    }
    // A single position with no end message, so the positions reader gets one item and then must
    // learn of the close.
    tws.send(vector_bytes("position"));  // a list cut short
    while (!all_waiting.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tws.close();
  });
  auto client = connect_or_fail(fake);
  auto pnl = client.pnl("DU1234567");
  auto summary = client.account_summary("All", "NetLiquidation");
  auto ticks = client.market_data(tws::stock_contract("AAPL"));
  auto positions = client.positions();
  auto orders = client.order_updates();
  // order_updates() sends no request, which is why the script reads six frames for seven waiters.
  ASSERT_TRUE(pnl && summary && ticks && positions && orders);

  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] {
    // contract_details and managed_accounts block inside their calls. The other waiters block in
    // next().
    EXPECT_FALSE(client.contract_details(tws::stock_contract("AAPL")));
    ++returned;
  });
  waiters.emplace_back([&] {
    auto accounts = client.managed_accounts();
    ASSERT_FALSE(accounts);
    EXPECT_EQ(accounts.error().code, tws::ErrorCode::ConnectionLost);
    ++returned;
  });
  waiters.emplace_back([&] {
    EXPECT_EQ(pnl->next(), std::nullopt);
    ++returned;
  });
  waiters.emplace_back([&] {
    EXPECT_EQ(summary->next(), std::nullopt);
    ++returned;
  });
  waiters.emplace_back([&] {
    EXPECT_TRUE(is<tws::Position>(positions->next()));
    EXPECT_EQ(positions->next(), std::nullopt);
    ++returned;
  });
  waiters.emplace_back([&] {
    EXPECT_EQ(orders->next(), std::nullopt);
    ++returned;
  });
  waiters.emplace_back([&] {
    EXPECT_EQ(ticks->next(), std::nullopt);
    ++returned;
  });
  // Gives every waiter time to block before the fake closes, so the close lands while they are
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  all_waiting = true;
  for (auto& t : waiters) {
    t.join();
  }
  EXPECT_EQ(returned.load(), 7);
  ASSERT_TRUE(pnl->error());
  EXPECT_EQ(pnl->error()->code, tws::ErrorCode::ConnectionLost);
  // The exact text left on each subscription after TWS closes.
  EXPECT_EQ(pnl->error()->text, "TWS closed the connection");
  EXPECT_FALSE(client.is_connected());
  // Once the connection is lost, the client counts as disconnected, and new calls fail with
  // NotConnected.
  auto later = client.positions();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code, tws::ErrorCode::NotConnected);
  fake.join();
}

TEST(TwsClientRobustness, SubscriptionsOutliveTheirClient) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    tws.read_frame();
    tws.read_frame();
  });
  // Declared outside the block so that the subscription and its waiting thread outlive the Client
  // created inside it.
  std::optional<tws::Subscription<tws::Pnl>> pnl;
  std::thread waiter;
  {
    auto client = connect_or_fail(fake);
    auto subscription = client.pnl("DU1234567");
    ASSERT_TRUE(subscription);
    pnl.emplace(std::move(*subscription));
    waiter = std::thread([&] { EXPECT_EQ(pnl->next(), std::nullopt); });
  }  // the client goes: the waiting call returns
  waiter.join();
  ASSERT_TRUE(pnl->error());
  // Ended by the client going away, not by TWS, so the code is NotConnected rather than
  // ConnectionLost.
  EXPECT_EQ(pnl->error()->code, tws::ErrorCode::NotConnected);
  pnl.reset();  // nothing left to cancel on
  fake.join();
}

TEST(TwsClientRobustness, SurvivesBadInputAndEndsOnAnAbsurdLength) {
  FakeTws fake;
  fake.serve([](FakeConnection& tws) {
    tws.accept_session();
    tws.read_frame();                                                         // reqPositions
    // The literal is split in two because "\0" followed directly by "2" would read as the single
    // octal escape \02. The frame holds four bytes.
    std::string stream = tws_test::unhex(R"(\x00\x00\x00\x0561\x00x\x00)") +  // malformed
                         tws::wire::frame(std::string("6\0"
                                                      "2\0",
                                                      4)) +  // unknown
                         vector_bytes("position") +
                         vector_bytes("position_end");
    // Sending one byte per write makes the client rebuild each frame from many partial reads.
    for (char c : stream) {  // one byte at a time
      tws.send(std::string_view(&c, 1));
    }
    // A length prefix far beyond any message. The client ends the connection with BadMessageLength
    // and queues a notice with k_code_bad_message.
    tws.send(std::string("\x7f\xff\xff\xff", 4));
    tws.read_frame();
  });
  auto client = connect_or_fail(fake);
  auto positions = client.positions();
  ASSERT_TRUE(positions);
  // The malformed and unknown frames are skipped without ending the list, so the position and its
  // end still arrive.
  EXPECT_TRUE(is<tws::Position>(positions->next()));
  EXPECT_TRUE(is<tws::PositionEnd>(positions->next()));
  EXPECT_EQ(positions->next(), std::nullopt);
  ASSERT_TRUE(positions->error());
  EXPECT_EQ(positions->error()->code, tws::ErrorCode::BadMessageLength);
  auto notice = client.poll_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->code, tws::k_code_bad_message);
  EXPECT_FALSE(client.is_connected());
  // disconnect() is still accepted on a client that has already lost its connection.
  client.disconnect();
  fake.join();
}

TEST(TwsClientRobustness, TheReaderGoesOnWhileTwsTakesNoRequests) {
  FakeTws fake;
  std::atomic<bool> go{false};
  std::atomic<bool> drain{false};
  fake.serve([&](FakeConnection& tws) {
    tws.accept_session();
    // Reads nothing more until the end: the client's requests pile up in the socket buffers.
    while (!go.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A list ends whose last subscriber left, which the reader answers with a cancel; then an
    // order update.
    tws.send(vector_bytes("position") + vector_bytes("position_end") +
             vector_bytes("order_status"));
    while (!drain.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (tws.read_frame()) {
    }
  });
  auto client = connect_or_fail(fake);
  // Must route the order status even while the client's outgoing data is stuck behind TWS not
  // reading.
  auto updates = client.order_updates();
  ASSERT_TRUE(updates);
  {
    auto positions = client.positions();
    ASSERT_TRUE(positions);
  }  // left in the middle of the list

  // Far more than the socket buffers hold, on a thread of its own in case sending blocks.
  constexpr int k_orders = 60'000;
  std::atomic<int> placed{0};
  std::thread flood([&] {
    const tws::NewOrder order = tws::market_order("BUY", 1);
    for (int i = 0; i < k_orders; ++i) {
      (void)client.place_order(client.next_order_id(), tws::stock_contract("AAPL"), order);
      ++placed;
    }
  });
  // Until every order was handed over, or handing over stopped moving.
  for (int last = -1; placed.load() < k_orders && placed.load() != last;) {
    last = placed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  go = true;
  // The reader must still deliver this update, and answer the abandoned list with a cancel, while
  // sending is stuck. The 10 s bound keeps a stall from hanging the test.
  EXPECT_TRUE(is<tws::OrderStatus>(updates->next_for(std::chrono::seconds(10))));
  // Lets the fake read everything, so the blocked sender drains and the flood thread can be
  // joined.
  drain = true;
  flood.join();
  client.disconnect();
  fake.join();
}

TEST(TwsSocket, ProbesASilentPeerAndLimitsUnacknowledgedData) {
  FakeTws fake;
  // The fake only holds the connection until the client closes the socket, which ends read_exact.
  fake.serve([](FakeConnection& tws) { tws.read_exact(1); });
  auto fd = tws::detail::connect_tcp(fake.address(), std::chrono::seconds(5));
  ASSERT_TRUE(fd) << fd.error().text;
  // A getsockopt that fails leaves value at 0, which fails every expectation below except none.
  const auto option = [&](int level, int name) {
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(*fd, level, name, &value, &length);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  // Keepalive probing starts after 30 s idle and sends 3 probes 10 s apart, so a silent peer is
  // dropped after about 30 + 3 × 10 = 60 s. That matches the 60 000 ms limit on unacknowledged
  // data.
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 60'000);
  // Small request frames go out at once, without Nagle's delay.
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  ::close(*fd);
  fake.join();
}

}  // namespace

/*
 * Exercises the push channel against a local WebSocket server and a scripted fake channel. The
 * tests follow the data path: first the connector URL and the upgrade request that handshake()
 * builds, then MessageChannel reads, writes and endings, and then open_channel's failures,
 * redirections and TLS checks. After that comes read_first_frames, which turns the first
 * Atmosphere frames into a tracking id and a connected state. Last is DxTradeStreamer, whose
 * thread feeds events to a receiver until the server closes, the receiver is dropped or the thread
 * is stopped. Servers run a callback per connection, and requests() returns every upgrade request
 * they saw.
 */
#include "dxtrade/push_channel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "dxtrade/websocket.hpp"
#include "fakes/fake_channel.hpp"
#include "fakes/local_ws_server.hpp"
#include "quorvex/event.hpp"
#include "support/scoped_env.hpp"
#include "support/test_certificates.hpp"

namespace quorvex::dxtrade {
namespace {

using fakes::FakeChannel;
using fakes::LocalWsServer;
using fakes::SharedChannelRecord;
using fakes::UpgradeRequest;
using fakes::WsPeer;
using support::ScopedEnv;
using Kind = ChannelRead::Kind;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exact request target every upgrade carries. push_channel_url appends it to the converted
// base, and the request checks compare against it verbatim.
constexpr std::string_view k_query =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

// Tracking ids as they arrive in frames; the FirstRead tests show a part equal to one of these
// being stored as the tracking id.
constexpr std::string_view k_id1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view k_id2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view k_id3 = "a3bb189e-8bf9-3888-9912-ace4e6543002";

// Push messages, each as one Atmosphere part.
std::string accounts(std::string_view current) {
  // The id is pasted in without escaping, so callers pass plain ids. The same id is both the
  // current account and the only available one.
  return R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":")" + std::string(current) +
         R"(","paperMoney":true},"availableAccounts":[{"id":")" + std::string(current) +
         R"(","paperMoney":true}]}})";
}
std::string switched(std::string_view id) {
  return R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + std::string(id) + R"("}})";
}
std::string destinations(std::string_view code) {
  return R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":[")" +
         std::string(code) + R"("]}})";
}

// An Atmosphere frame: length prefixes, then the parts.
std::string frame(std::initializer_list<std::string_view> parts) {
  // Each part becomes its byte length, a bar, the part and a bar, so frame({"ab"}) is "2|ab|".
  std::string out;
  for (const std::string_view part : parts) {
    out += std::to_string(part.size()) + "|" + std::string(part) + "|";
  }
  return out;
}

// A short name for what an event carries, for comparing sequences.
std::string describe(const BrokerEvent& event) {
  // Only the events these tests expect get a readable name. Any other alternative shows as its
  // variant index, so a mismatch is still visible.
  if (const auto* e = std::get_if<AccountSwitchedEvent>(&event)) {
    return "switched " + e->account_id;
  }
  if (const auto* e = std::get_if<ShortLocateDestinationsEvent>(&event)) {
    // Only the first destination is named, which is enough for the one-code frames built by
    // destinations().
    return "destinations " + (e->destinations.empty() ? "" : e->destinations.front());
  }
  if (std::holds_alternative<StreamIdleEvent>(event)) {
    return "idle";
  }
  return "kind " + std::to_string(event.index());
}

// Every event until the queue closes, idle ticks left out.
std::vector<std::string> drain_until_closed(EventReceiver& events) {
  std::vector<std::string> seen;
  for (;;) {
    // A ten-second wait per event keeps a hung stream thread from hanging the test.
    auto got = events.recv_for(10s);
    if (!got) {
      // A timeout is recorded so the sequence comparison fails. Any other error, such as a closed
      // queue, simply ends the list.
      if (got.error() == RecvError::Timeout) {
        seen.push_back("<timed out>");
      }
      return seen;
    }
    // Idle ticks depend on timing, so they are left out to keep the sequences stable.
    if (!std::holds_alternative<StreamIdleEvent>(*got)) {
      seen.push_back(describe(*got));
    }
  }
}

// A server that accepts every upgrade and then runs `then`.
LocalWsServer accepting(std::function<void(WsPeer&)> then,
                        std::optional<fakes::ServerCertificate> tls = std::nullopt) {
  // The connection number is ignored; `then` runs only after the request was read and the upgrade
  // accepted.
  return LocalWsServer(
      [then = std::move(then)](WsPeer& peer, int) {
        if (peer.read_request() && peer.accept()) {
          then(peer);
        }
      },
      std::move(tls));
}

// Keeps the connection open until the client ends it.
void wait_for_client(WsPeer& peer) {
  // read_text fails once the client closes or drops the connection, which ends the loop and with
  // it the server callback.
  while (peer.read_text()) {
  }
}

std::unique_ptr<MessageChannel> open_or_fail(const std::string& url,
                                             const ChannelLimits& limits = {}) {
  // No extra headers; the limits default to ChannelLimits' own values.
  auto channel = open_channel(url, {}, limits);
  // The streamed error is evaluated only when the check fails, that is when channel holds an
  // error, so error() is never reached on a value.
  EXPECT_TRUE(channel) << channel.error().display();
  // nullptr on failure lets callers stop with ASSERT_TRUE(channel).
  return channel ? std::move(*channel) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The upgrade request

TEST(PushChannelUrl, SwapsTheSchemeAndKeepsHostAndPort) {
  struct Case {
    std::string_view base;
    std::string url_start;
    std::string host;
  };
  // https becomes wss and http becomes ws, and a base without a scheme is kept as it is. Any path
  // on the base stays ahead of /client/connector. The host keeps its port and drops scheme and
  // path.
  const Case cases[] = {
      {"https://demo.example:8443", "wss://demo.example:8443/client/connector?",
       "demo.example:8443"},
      {"http://127.0.0.1:9000", "ws://127.0.0.1:9000/client/connector?", "127.0.0.1:9000"},
      {"https://demo.example/trade", "wss://demo.example/trade/client/connector?", "demo.example"},
      {"demo.example", "demo.example/client/connector?", "demo.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_THAT(push_channel_url(c.base), StartsWith(c.url_start));
    EXPECT_EQ(push_channel_host(c.base), c.host);
  }
  // The whole URL is the converted base followed by k_query and nothing else.
  EXPECT_EQ(push_channel_url("https://demo.example"), "wss://demo.example" + std::string(k_query));
}

TEST(Handshake, SendsTheUpgradeHeadersInOrderAndNothingElse) {
  // The server holds each connection open until the handshake result, destroyed at the end of each
  // loop pass, ends it.
  auto server = accepting(wait_for_client);
  const std::string base = server.base_url();
  struct Case {
    std::string cookie;
  };
  const Case cases[] = {{"JSESSIONID=abc; DXT=1"}, {""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    // Zero windows keep the frame reading after the upgrade as short as possible.
    auto result =
        handshake(base, c.cookie, {.main_window = 0ms, .tail_window = 0ms, .read_timeout = 10ms});
    ASSERT_TRUE(result) << result.error().display();
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const UpgradeRequest& request = requests[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(request.target, k_query);
    // Exactly these seven headers, in this order. Cookie is listed for both rows, so the header is
    // sent even when the cookie is empty.
    EXPECT_THAT(request.header_names(),
                ElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade",
                            "Sec-WebSocket-Version", "Sec-WebSocket-Key"));
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(request.header("Cookie"), cases[i].cookie);
    EXPECT_EQ(request.header("Origin"), base);
    EXPECT_EQ(request.header("Connection"), "Upgrade");
    EXPECT_EQ(request.header("Upgrade"), "websocket");
    EXPECT_EQ(request.header("Sec-WebSocket-Version"), "13");
    // 24 characters, the base64 length of the 16-byte value the WebSocket protocol uses for this
    // key.
    EXPECT_EQ(request.header("Sec-WebSocket-Key").size(), 24u);
  }
  // Different keys on the two connections show the key is made afresh for each handshake.
  EXPECT_NE(requests[0].header("Sec-WebSocket-Key"), requests[1].header("Sec-WebSocket-Key"));
}

TEST(Handshake, RefusesWhatCannotFormARequestBeforeConnecting) {
  auto server = accepting(wait_for_client);
  struct Case {
    std::string base;
    std::string cookie;
  };
  // All of these fail before any connection is made: a cookie carrying CR LF or NUL, a host with a
  // space, an ftp scheme, no scheme at all, no host, a port past 65535, and a user part. The
  // server seeing no request confirms it. The NUL row uses the length constructor, because a plain
  // literal would stop at the NUL.
  const Case cases[] = {
      {server.base_url(), "a=1\r\nX-Injected: 1"},
      {server.base_url(), std::string("a=\0", 3)},
      {"http://127.0.0.1 :1", ""},
      {"ftp://127.0.0.1", ""},
      {"127.0.0.1", ""},
      {"http://", ""},
      {"http://127.0.0.1:99999", ""},
      {"http://user@127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.cookie);
    auto result = handshake(c.base, c.cookie);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::WebSocket);
    EXPECT_THAT(result.error().message(), StartsWith("Failed to build WS request: "));
  }
  EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

TEST(MessageChannel, ReadsTextAndSkipsBinaryAndPings) {
  auto server = accepting([](WsPeer& peer) {
    // Binary data comes back as a read of kind Other, the ping yields no read at all, and an empty
    // text message still gives a Text read.
    peer.send_binary("\x01\x02");
    peer.send_ping();
    peer.send_text("hello");
    peer.send_text("");
    wait_for_client(peer);
  });
  auto channel = open_or_fail(server.ws_url() + "/");
  ASSERT_TRUE(channel);
  // The ten seconds only bound a broken test; every read here finds data.
  channel->set_read_timeout(10s);
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    const ChannelRead read = channel->read();
    got.push_back(read.kind == Kind::Text ? "text " + read.text
                                          : "kind " + std::to_string(static_cast<int>(read.kind)));
  }
  EXPECT_THAT(got, ElementsAre("kind " + std::to_string(static_cast<int>(Kind::Other)),
                               "text hello", "text "));
}

TEST(MessageChannel, KeepsWorkingAfterATimedOutRead) {
  // The second message stops halfway for longer than the read time-out.
  const std::string second = "second message";
  // A hand-built unmasked server frame. 0x81 marks a final text frame, and the next byte is the
  // 14-byte payload length, small enough for the one-byte form.
  std::string frame_bytes = "\x81";
  frame_bytes += static_cast<char>(second.size());
  frame_bytes += second;
  // Holds the server back until the client has had two timed-out reads with nothing pending.
  std::atomic<bool> go_on = false;
  auto server = accepting([&](WsPeer& peer) {
    while (!go_on) {
      std::this_thread::sleep_for(1ms);
    }
    peer.send_text("first");
    // The first six bytes are the two header bytes and four payload bytes. The 100 ms pause spans
    // several 20 ms timeouts, and these must not lose the bytes already received.
    peer.send_raw(frame_bytes.substr(0, 6));
    std::this_thread::sleep_for(100ms);
    peer.send_raw(frame_bytes.substr(6));
    wait_for_client(peer);
  });
  auto channel = open_or_fail(server.ws_url());
  ASSERT_TRUE(channel);
  channel->set_read_timeout(20ms);
  EXPECT_EQ(channel->read().kind, Kind::TimedOut);
  EXPECT_EQ(channel->read().kind, Kind::TimedOut);
  go_on = true;
  std::vector<std::string> texts;
  int timeouts = 0;
  // At most 500 timeouts of 20 ms, about ten seconds, before giving up; any read other than text
  // or a timeout fails at once.
  while (texts.size() < 2 && timeouts < 500) {
    const ChannelRead read = channel->read();
    if (read.kind == Kind::Text) {
      texts.push_back(read.text);
    } else {
      ASSERT_EQ(read.kind, Kind::TimedOut);
      ++timeouts;
    }
  }
  EXPECT_THAT(texts, ElementsAre("first", second));
}

TEST(MessageChannel, WritesTextAndClosesWithoutStatusCode) {
  std::optional<std::string> written;
  std::optional<int> close_code;
  {
    // The inner scope destroys channel, then server, before written and close_code are checked.
    // The server reads the one message and then expects its next read to fail because the client
    // closed.
    auto server = accepting([&](WsPeer& peer) {
      written = peer.read_text();
      EXPECT_FALSE(peer.read_text());
      close_code = peer.close_code();
    });
    auto channel = open_or_fail(server.ws_url());
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->write_text(R"({"type":"SAVE_USER_SETTINGS"})"));
    // close succeeds once. Afterwards reads report Closed, and both writing and a second close
    // fail.
    EXPECT_TRUE(channel->close());
    EXPECT_EQ(channel->read().kind, Kind::Closed);
    EXPECT_FALSE(channel->write_text("late"));
    EXPECT_FALSE(channel->close());
  }
  EXPECT_EQ(written, R"({"type":"SAVE_USER_SETTINGS"})");
  // The recorded close code is 0, as after the streamer's clean close further below.
  EXPECT_EQ(close_code, 0);
}

TEST(MessageChannel, WritesAndClosesWhileAReadIsPending) {
  std::optional<std::string> written;
  std::optional<int> close_code;
  {
    auto server = accepting([&](WsPeer& peer) {
      written = peer.read_text();
      EXPECT_FALSE(peer.read_text());
      close_code = peer.close_code();
    });
    auto channel = open_or_fail(server.ws_url());
    ASSERT_TRUE(channel);
    channel->set_read_timeout(10ms);
    // A read that timed out leaves the channel able to write and close.
    ASSERT_EQ(channel->read().kind, Kind::TimedOut);
    EXPECT_TRUE(channel->write_text("while reading"));
    EXPECT_TRUE(channel->close());
  }
  EXPECT_EQ(written, "while reading");
  EXPECT_EQ(close_code, 0);
}

TEST(MessageChannel, EndsOnTheServersCloseOrADroppedConnection) {
  struct Case {
    const char* name;
    std::function<void(WsPeer&)> script;
    Kind end;
  };
  // A close message gives Closed. A server that returns at once, ending the connection without
  // one, gives Failed, and so do bytes that form no valid frame.
  const Case cases[] = {
      {"close message", [](WsPeer& peer) { peer.close(); }, Kind::Closed},
      {"dropped", [](WsPeer&) {}, Kind::Failed},
      {"garbage", [](WsPeer& peer) { peer.send_raw("\x0f\x7f garbage"); }, Kind::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = accepting(c.script);
    auto channel = open_or_fail(server.ws_url());
    ASSERT_TRUE(channel);
    channel->set_read_timeout(10s);
    const ChannelRead first = channel->read();
    EXPECT_EQ(first.kind, c.end);
    // The ending carries a non-empty text describing it.
    EXPECT_FALSE(first.text.empty());
    // A second read reports the same ending again, so callers may read past it.
    EXPECT_EQ(channel->read().kind, c.end);
  }
}

TEST(MessageChannel, RefusesMessagesAboveTheLimit) {
  struct Case {
    std::size_t size;
    Kind kind;
  };
  // The limit is inclusive: 1024 bytes pass and 1025 fail.
  const Case cases[] = {{1024, Kind::Text}, {1025, Kind::Failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Capturing c by reference works because server goes out of scope within this loop pass.
    auto server = accepting([&](WsPeer& peer) {
      peer.send_text(std::string(c.size, 'x'));
      wait_for_client(peer);
    });
    auto channel = open_or_fail(server.ws_url(), {.max_message_bytes = 1024});
    ASSERT_TRUE(channel);
    channel->set_read_timeout(10s);
    EXPECT_EQ(channel->read().kind, c.kind);
  }
}

TEST(MessageChannel, AcceptsSixtyFourMebibyteMessagesByDefault) {
  // Binary, which the limit counts alike, spares the text check of 64 MiB.
  constexpr std::size_t k_size = std::size_t{64} * 1024 * 1024;
  auto server = accepting([](WsPeer& peer) {
    peer.send_binary(std::string(k_size, 'x'));
    peer.send_binary(std::string(k_size + 1, 'x'));
    wait_for_client(peer);
  });
  auto channel = open_or_fail(server.ws_url());
  ASSERT_TRUE(channel);
  // Sixty seconds allow for moving 128 MiB over loopback.
  channel->set_read_timeout(60s);
  EXPECT_EQ(channel->read().kind, Kind::Other);
  EXPECT_EQ(channel->read().kind, Kind::Failed);
}

// ---------------------------------------------------------------------------------------------
// Hostile or odd upgrade answers

TEST(OpenChannel, FailsOnAWrongUpgradeAnswer) {
  struct Case {
    const char* name;
    std::string answer;  // empty: the connection is closed without an answer
    std::string error;
  };
  const Case cases[] = {
      {"closes at once", "", "closed the connection"},
      {"plain page", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", "HTTP 200"},
      {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "HTTP 403"},
      {"wrong accept key",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       "Sec-WebSocket-Accept"},
      {"not http", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "upgrade failed"},
      {"redirect without Location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
       "without Location"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalWsServer server([&](WsPeer& peer, int) {
      // An empty answer means the server returns without writing anything, so the client sees the
      // connection close.
      if (peer.read_request() && !c.answer.empty()) {
        peer.send_raw(c.answer);
      }
    });
    auto channel = open_channel(server.ws_url(), {});
    ASSERT_FALSE(channel);
    EXPECT_EQ(channel.error().kind(), ErrorKind::WebSocket);
    // Each failure names its cause in the message; only that substring is checked.
    EXPECT_THAT(channel.error().message(), HasSubstr(c.error));
  }
}

TEST(OpenChannel, FailsWhenNothingListens) {
  // The port of a server already destroyed, so nothing listens there when the client connects
  // unless the port is reused in between.
  unsigned short port = 0;
  {
    auto server = accepting(wait_for_client);
    port = server.port();
  }
  auto channel = open_channel("ws://127.0.0.1:" + std::to_string(port) + "/", {});
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().kind(), ErrorKind::WebSocket);
  EXPECT_THAT(channel.error().message(), HasSubstr("cannot connect"));
}

TEST(OpenChannel, GivesUpWhenTheUpgradeAnswerNeverComes) {
  LocalWsServer server([](WsPeer& peer, int) {
    peer.read_request();
    // The second read_request blocks until the client drops the connection after its 50 ms
    // exchange timeout.
    peer.read_request();  // waits until the client gives up
  });
  auto channel = open_channel(server.ws_url(), {}, {.exchange_timeout = 50ms});
  ASSERT_FALSE(channel);
  EXPECT_THAT(channel.error().message(), HasSubstr("timed out"));
}

// Answers every upgrade with a redirection to `next(connection number)`, up to `redirects`.
LocalWsServer redirecting(int redirects, std::function<std::string(int)> next) {
  // Connections are numbered from 0. With redirects = 3, connections 0 to 2 answer 307 with
  // Location next(number), and connection 3 accepts.
  return LocalWsServer([=](WsPeer& peer, int number) {
    if (!peer.read_request()) {
      return;
    }
    if (number < redirects) {
      peer.send_raw("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + next(number) +
                    "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (peer.accept()) {
      wait_for_client(peer);
    }
  });
}

TEST(OpenChannel, FollowsUpToThreeRedirections) {
  struct Case {
    int redirects;
    bool opens;
  };
  // Three redirections open the channel and four fail; 1000 shows the client stops at its limit
  // instead of following every one.
  const Case cases[] = {{3, true}, {4, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirects);
    auto server = redirecting(c.redirects, [](int n) { return "/hop" + std::to_string(n); });
    auto channel = open_channel(server.ws_url() + "/start?x=1", {{"Cookie", "s=1"}});
    EXPECT_EQ(channel.has_value(), c.opens);
    if (!c.opens) {
      EXPECT_THAT(channel.error().message(), HasSubstr("too many redirections"));
      continue;
    }
    const auto requests = server.requests();
    // Four requests for three redirections: the start and three hops, the last at /hop2, named by
    // connection 2's Location.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/start?x=1");
    EXPECT_EQ(requests[3].target, "/hop2");
    // Cookie and Host carry over unchanged while the host stays 127.0.0.1.
    for (const auto& request : requests) {
      EXPECT_EQ(request.header("Cookie"), "s=1");
      EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    }
  }
}

// A location without "/" is taken relative to the folder of the target that answered, whose
// query does not count. The target is longer than a string keeps in place.
TEST(OpenChannel, ResolvesARelativeRedirectionAgainstTheTargetsFolder) {
  auto server = redirecting(1, [](int) { return "next?y=2"; });
  // The query holds a slash, x=1/2, which must not move the folder, so the follow-up lands beside
  // start.
  auto channel = open_channel(server.ws_url() + "/streams/push-channel-folder/start?x=1/2", {});
  ASSERT_TRUE(channel.has_value()) << channel.error().message();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/streams/push-channel-folder/next?y=2");
}

TEST(OpenChannel, KeepsCookiesFromOtherHostsOnRedirection) {
  // Atomic because the callback reads it on the server's thread; it is set only once the server
  // exists and its port is known.
  std::atomic<unsigned short> port = 0;
  auto server = redirecting(2, [&port](int n) {
    return n == 0 ? "ws://127.0.0.1:" + std::to_string(port) + "/same"
                  : "http://localhost:" + std::to_string(port) + "/other";
  });
  port = server.port();
  // An explicit Host, Cookie and Origin. On the move to localhost, Host is rewritten and Cookie
  // dropped, while Origin is kept.
  const HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port)},
                              {"Cookie", "session=secret"},
                              {"Origin", "http://127.0.0.1"}};
  auto channel = open_channel(server.ws_url(), headers);
  ASSERT_TRUE(channel) << channel.error().display();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("Cookie"), "session=secret");
  EXPECT_EQ(requests[2].target, "/other");
  EXPECT_EQ(requests[2].header("Host"), "localhost:" + std::to_string(port));
  // No cookie value reached localhost, even though it is the same machine and port.
  EXPECT_EQ(requests[2].header("Cookie"), "");
  EXPECT_EQ(requests[2].header("Origin"), "http://127.0.0.1");
}

// ---------------------------------------------------------------------------------------------
// TLS

const support::TestCertificates& certificates() {
  // A function-local static, so the certificates are made once and shared by every TLS test.
  static const support::TestCertificates made;
  return made;
}

TEST(OpenChannelTls, UpgradesOverVerifiedTls) {
  ASSERT_TRUE(certificates().ok()) << "openssl could not make the test certificates";
  auto server = accepting(
      [](WsPeer& peer) {
        peer.send_text(frame({accounts("A1")}));
        wait_for_client(peer);
      },
      certificates().good());
  // Points verification at the test CA for the rest of this test.
  ScopedEnv cert_file("SSL_CERT_FILE", certificates().ca_file().c_str());
  // Both names must verify, and the Host header carries the name the client was given.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    // The served ACCOUNTS frame arrives within the 10 s main window, and the zero tail window ends
    // reading right after it.
    auto result = handshake(server.base_url(host), "c=1",
                            {.main_window = 10s, .tail_window = 0ms, .read_timeout = 10s});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state.current_account_id(), "A1");
    EXPECT_EQ(server.requests().back().header("Host"),
              std::string(host) + ":" + std::to_string(server.port()));
  }
}

TEST(OpenChannelTls, RefusesBadCertificatesBeforeSendingAnything) {
  ASSERT_TRUE(certificates().ok()) << "openssl could not make the test certificates";
  const std::string ca = certificates().ca_file();
  const std::string other_ca = certificates().other_ca_file();
  struct Case {
    const char* name;
    fakes::ServerCertificate served;
    const char* trusted;  // SSL_CERT_FILE; nullptr: the system's roots
    std::string error;
  };
  // Each row needs the word certificate plus a cause. An untrusted issuer, whether another CA or
  // the system roots, gives local issuer. A certificate for another name gives mismatch, and an
  // expired one gives expired.
  const Case cases[] = {
      {"unknown issuer", certificates().good(), other_ca.c_str(), "local issuer"},
      {"system roots", certificates().good(), nullptr, "local issuer"},
      {"other host", certificates().other_host(), ca.c_str(), "mismatch"},
      {"expired", certificates().expired(), ca.c_str(), "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = accepting(wait_for_client, c.served);
    ScopedEnv cert_file("SSL_CERT_FILE", c.trusted);
    auto result = handshake(server.base_url(), "session=secret");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::WebSocket);
    EXPECT_THAT(result.error().message(), HasSubstr("certificate"));
    EXPECT_THAT(result.error().message(), HasSubstr(c.error));
    // No request reached the server, so the cookie was never sent over an unverified connection.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(OpenChannelTls, RefusesARedirectionToPlainText) {
  ASSERT_TRUE(certificates().ok()) << "openssl could not make the test certificates";
  auto plain = accepting(wait_for_client);
  // The plain server's ws URL, which the secure server's 301 points to.
  const std::string target = "ws://127.0.0.1:" + std::to_string(plain.port()) + "/";
  LocalWsServer secure(
      [&](WsPeer& peer, int) {
        if (peer.read_request()) {
          peer.send_raw("HTTP/1.1 301 Moved\r\nLocation: " + target +
                        "\r\nContent-Length: 0\r\n\r\n");
        }
      },
      certificates().good());
  ScopedEnv cert_file("SSL_CERT_FILE", certificates().ca_file().c_str());
  auto channel = open_channel("wss://127.0.0.1:" + std::to_string(secure.port()) + "/",
                              {{"Cookie", "session=secret"}});
  ASSERT_FALSE(channel);
  EXPECT_THAT(channel.error().message(), HasSubstr("refused redirection"));
  // The plain server saw no request, so the cookie never left the TLS connection.
  EXPECT_TRUE(plain.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// The first read

struct Scripted {
  // Shared with the fake channel so the test can still inspect reads, timeouts, closes and
  // destruction after the channel has been moved away. It must stay declared before channel, which
  // the constructor builds from it.
  std::shared_ptr<SharedChannelRecord> record = std::make_shared<SharedChannelRecord>();
  std::unique_ptr<MessageChannel> channel;
  // hold_first_read keeps the first read waiting until open_gate() is called on the record.
  explicit Scripted(std::vector<ChannelRead> script, bool hold_first_read = false)
      : channel(std::make_unique<FakeChannel>(std::move(script), record, hold_first_read)) {}
};

// A 10 s main window that these tests end well before, a 30 ms tail after ACCOUNTS, and 2 ms
// reads.
constexpr HandshakeWindows k_long_main{
    .main_window = 10s, .tail_window = 30ms, .read_timeout = 2ms};

TEST(FirstRead, StoresTheLatestTrackingIdUntilAccountsThenOnlyAFirstOne) {
  struct Case {
    const char* name;
    std::vector<ChannelRead> script;
    std::string tracking_id;
  };
  // Before ACCOUNTS each new id replaces the last; in the tail after it, an id is stored only if
  // none was yet. Row one keeps k_id2, which came in the same frame before the accounts, and
  // ignores k_id3. Row two keeps k_id1 and ignores k_id2.
  const Case cases[] = {
      {"replaced in the main window",
       {FakeChannel::text(frame({k_id1})), FakeChannel::text(frame({k_id2, accounts("A1")})),
        FakeChannel::text(frame({k_id3}))},
       std::string(k_id2)},
      {"first one in the tail",
       {FakeChannel::text(frame({accounts("A1")})), FakeChannel::text(frame({k_id1})),
        FakeChannel::text(frame({k_id2}))},
       std::string(k_id1)},
      {"none", {FakeChannel::text(frame({accounts("A1")}))}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted scripted(c.script);
    HandshakeResult result = read_first_frames(std::move(scripted.channel), k_long_main);
    EXPECT_EQ(result.tracking_id, c.tracking_id);
    EXPECT_EQ(result.state.current_account_id(), "A1");
  }
}

TEST(FirstRead, AppliesEveryMessageOfTheAccountsFrameThenReadsOnlyTheTail) {
  // One frame applies all three messages in order, giving destination D1 and current account A1;
  // the binary read after it adds nothing.
  std::vector<ChannelRead> script = {
      FakeChannel::text(frame({destinations("D1"), accounts("A1"), switched("A1")})),
      FakeChannel::binary(),
  };
  // A hundred 2 ms timeouts outlast the 30 ms tail, so the late frame after them must never be
  // read.
  for (int i = 0; i < 100; ++i) {
    script.push_back(FakeChannel::timeout());  // 2 ms each: longer than the tail
  }
  script.push_back(FakeChannel::text(frame({destinations("LATE")})));
  Scripted scripted(std::move(script));
  HandshakeResult result = read_first_frames(std::move(scripted.channel), k_long_main);
  EXPECT_THAT(result.state.short_locate_destinations, ElementsAre("D1"));
  EXPECT_EQ(result.state.current_account_id(), "A1");
  EXPECT_TRUE(result.state.connected);
  EXPECT_EQ(result.state.status_text, "Connected");
  // Fewer than 100 reads shows the tail ended among the timeouts.
  EXPECT_LT(scripted.record->copy().reads, 100);
  // The read timeout is set once, to the 2 ms of the windows.
  EXPECT_THAT(scripted.record->copy().read_timeouts, ElementsAre(2ms));
}

TEST(FirstRead, EndsEarlyWithoutFailingOnCloseOrError) {
  // A closed or failed read ends reading at once, yet still yields a connected state holding what
  // came before.
  for (const ChannelRead& end : {FakeChannel::closed(), FakeChannel::failed()}) {
    SCOPED_TRACE(end.text);
    Scripted scripted({FakeChannel::text(frame({destinations("D1")})), end,
                       FakeChannel::text(frame({destinations("NEVER")}))});
    HandshakeResult result = read_first_frames(std::move(scripted.channel), k_long_main);
    EXPECT_THAT(result.state.short_locate_destinations, ElementsAre("D1"));
    EXPECT_TRUE(result.state.connected);
    // Two reads, the D1 frame and the ending; the NEVER frame stays unread.
    EXPECT_EQ(scripted.record->copy().reads, 2);
  }
}

TEST(FirstRead, SilenceGivesAnEmptyConnectedStateAfterTheMainWindow) {
  Scripted scripted({});
  // With no frames at all, reading ends after the 20 ms main window, so the 10 s tail does not
  // come into play.
  HandshakeResult result = read_first_frames(
      std::move(scripted.channel), {.main_window = 20ms, .tail_window = 10s, .read_timeout = 2ms});
  EXPECT_EQ(result.tracking_id, "");
  EXPECT_TRUE(result.state.connected);
  EXPECT_EQ(result.state.status_text, "Connected");
  // No ACCOUNTS means no current account, though the state is connected.
  EXPECT_FALSE(result.state.current_account_id());
}

TEST(Handshake, ReadsTheFirstFramesOverTheSocket) {
  auto server = accepting([](WsPeer& peer) {
    peer.send_text(frame({k_id1, destinations("D1")}));
    peer.send_text(frame({k_id2, accounts("A1")}));
    peer.send_text(frame({k_id3, switched("A1")}));
    wait_for_client(peer);
  });
  auto result = handshake(server.base_url(), "",
                          {.main_window = 10s, .tail_window = 50ms, .read_timeout = 10ms});
  ASSERT_TRUE(result) << result.error().display();
  // k_id2 arrived with ACCOUNTS; k_id3 came in the tail when an id was already stored.
  EXPECT_EQ(result->tracking_id, k_id2);
  EXPECT_THAT(result->state.short_locate_destinations, ElementsAre("D1"));
  EXPECT_EQ(result->state.current_account_id(), "A1");
  EXPECT_TRUE(result->state.connected);
}

// ---------------------------------------------------------------------------------------------
// The stream thread

TEST(DxTradeStreamer, SendsEventsInOrderAndClosesTheQueueWhenTheServerCloses) {
  auto server = accepting([](WsPeer& peer) {
    // Only the two Atmosphere frames yield events that the drain keeps; the ping, the binary
    // message and the non-Atmosphere text add none.
    peer.send_text(frame({switched("A"), destinations("D")}));
    peer.send_ping();
    peer.send_binary("x");
    peer.send_text("not atmosphere");
    peer.send_text(frame({switched("B")}));
    peer.close();
  });
  auto socket = open_or_fail(server.ws_url());
  ASSERT_TRUE(socket);
  auto started = DxTradeStreamer(std::move(socket), 20ms).start();
  ASSERT_TRUE(started) << started.error().display();
  // The server's close ends the stream thread and closes the queue, which ends the drain.
  EXPECT_THAT(drain_until_closed(started->events),
              ElementsAre("switched A", "destinations D", "switched B"));
  started->thread.join();
}

TEST(DxTradeStreamer, TicksIdleDuringSilenceAndEndsOnceTheReceiverIsGone) {
  std::optional<int> close_code;
  std::atomic<bool> client_left = false;
  {
    auto server = accepting([&](WsPeer& peer) {
      EXPECT_FALSE(peer.read_text());
      close_code = peer.close_code();
      client_left = true;
    });
    auto socket = open_or_fail(server.ws_url());
    ASSERT_TRUE(socket);
    // A 5 ms read timeout, so each silent read surfaces as an idle event.
    auto started = DxTradeStreamer(std::move(socket), 5ms).start();
    ASSERT_TRUE(started);
    for (int i = 0; i < 3; ++i) {
      auto event = started->events.recv_for(10s);
      ASSERT_TRUE(event);
      EXPECT_EQ(describe(*event), "idle");
    }
    // The thread is moved out first so it outlives the receiver dropped next.
    StreamThread thread = std::move(started->thread);
    {
      EventReceiver gone = std::move(started->events);  // the consumer leaves
    }
    // The thread ends once it finds the receiver gone, closing the socket on its way out.
    thread.join();
    // Waits until the server callback has stored close_code, before the scope destroys the server.
    while (!client_left) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // 0, the same as after an explicit close() in the MessageChannel tests.
  EXPECT_EQ(close_code, 0);
}

TEST(DxTradeStreamer, DropsTheRestOfAFrameOnceTheReceiverIsGone) {
  Scripted scripted({FakeChannel::text(frame({switched("A"), switched("B")})),
                     FakeChannel::text(frame({switched("C")}))},
                    /*hold_first_read=*/true);
  // The first read waits on the gate, so the receiver is gone before any event is produced.
  auto started = DxTradeStreamer(std::move(scripted.channel), 1ms).start();
  ASSERT_TRUE(started);
  StreamThread thread = std::move(started->thread);
  { EventReceiver gone = std::move(started->events); }
  // Releases the first read. A cannot be delivered, B is dropped with it, and no second read
  // follows.
  scripted.record->open_gate();
  thread.join();
  const auto record = scripted.record->copy();
  // One read, one close and the channel's destruction show the thread stopped at once and released
  // the channel.
  EXPECT_EQ(record.reads, 1);
  EXPECT_EQ(record.closes, 1);
  EXPECT_TRUE(record.destroyed);
  EXPECT_THAT(record.read_timeouts, ElementsAre(1ms));
}

TEST(DxTradeStreamer, EndsOnTheFirstReadAfterACloseDuringLogin) {
  auto server = accepting([](WsPeer& peer) {
    peer.send_text(frame({accounts("A1")}));
    peer.close();
  });
  // The windows are long, yet the server's close ends the login read early, as FirstRead shows
  // with a fake channel.
  auto result = handshake(server.base_url(), "",
                          {.main_window = 10s, .tail_window = 10s, .read_timeout = 10s});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->state.current_account_id(), "A1");
  // The login read already met the close, and a channel repeats its ending. The stream thread's
  // first read therefore reports it, and the queue closes with no event.
  auto started = DxTradeStreamer(std::move(result->socket), 10s).start();
  ASSERT_TRUE(started);
  EXPECT_TRUE(drain_until_closed(started->events).empty());
  started->thread.join();
}

// ---------------------------------------------------------------------------------------------
// Stopping the stream thread

// A platform that has gone silent: stopping the thread must not wait out its read time-out (an
// hour here), over TCP and over TLS. The platform sees the connection end without a close
// message, as when a run ends.
TEST(DxTradeStreamer, StopsAtOnceWhileThePlatformIsSilent) {
  ASSERT_TRUE(certificates().ok()) << "openssl could not make the test certificates";
  // Set for the whole loop so the TLS pass verifies against the test CA.
  ScopedEnv cert_file("SSL_CERT_FILE", certificates().ca_file().c_str());
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    // A promise, because the close code is set on the server's thread and read here.
    std::promise<std::optional<int>> close_code;
    std::future<std::optional<int>> seen_close = close_code.get_future();
    auto server = accepting(
        [&](WsPeer& peer) {
          EXPECT_FALSE(peer.read_text());
          close_code.set_value(peer.close_code());
        },
        tls ? std::optional(certificates().good()) : std::nullopt);
    auto socket = open_or_fail(server.ws_url());
    ASSERT_TRUE(socket);
    // An hour's read timeout, so stopping cannot rely on a read timing out.
    auto started = DxTradeStreamer(std::move(socket), 1h).start();
    ASSERT_TRUE(started) << started.error().display();
    // stop() runs on its own thread, so a hang is caught by the 60 s wait instead of blocking the
    // test.
    std::future<void> stopped =
        std::async(std::launch::async, [&thread = started->thread] { thread.stop(); });
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the stream thread still reads";
    const auto after = started->events.recv_for(10s);
    // After stop() the queue is closed, not merely empty.
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), RecvError::Closed);
    ASSERT_EQ(seen_close.wait_for(60s), std::future_status::ready);
    // nullopt means the server saw no close code at all, unlike the 0 in the clean-close tests
    // above.
    EXPECT_EQ(seen_close.get(), std::nullopt);
  }
}

}  // namespace
}  // namespace quorvex::dxtrade

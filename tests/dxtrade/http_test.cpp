/*
 * Tests the dxtrade HTTP layer against local servers: query building, the headers an agent sends,
 * body decoding, error mapping, redirects, cookies, timeouts, size limits, origin checks and TLS
 * trust. Most tests start a LocalHttpServer whose handler returns a CannedReply, make an agent
 * with new_agent, send an HttpRequest, then check both the response and the requests the server
 * recorded. Handlers branch on the request target, so one server can answer several cases.
 * RawServer covers answers that must be timed byte by byte, and gzip makes compressed bodies.
 */
#include "dxtrade/http.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "fakes/local_http_server.hpp"
#include "support/http_agent.hpp"
#include "support/scoped_env.hpp"
#include "support/test_certificates.hpp"

namespace quorvex::dxtrade {
namespace {

using fakes::CannedReply;
using fakes::Headers;
using fakes::LocalHttpServer;
using fakes::RecordedRequest;
using support::new_agent;
using support::ScopedEnv;
using support::unused_port;
using ::testing::HasSubstr;

// The User-Agent value the agent must add when a request carries none; the header test compares it
// byte for byte.
constexpr std::string_view k_user_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

// Compresses in one pass: window bits 15 + 16 select the gzip wrapper rather than raw zlib. The
// buffer is sized from deflateBound plus slack so a single Z_FINISH call can finish, then cut to
// total_out.
std::string gzip(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A 200 reply whose body defaults to the text ok.
CannedReply ok(std::string body = "ok") { return CannedReply(200, std::move(body)); }

// A nullopt body means the request has no body at all; the DELETE header case shows such a request
// gets no Content-Length.
HttpRequest request(std::string method, std::string url, HeaderList headers = {},
                    std::optional<std::string> body = std::nullopt) {
  return HttpRequest{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

HttpRequest get(std::string url, HeaderList headers = {}) {
  return request("GET", std::move(url), std::move(headers));
}

// Only unreserved characters (letters, digits, -, ., _, ~) stay as they are; every other byte
// becomes an uppercase percent escape. So & and = inside a value cannot start a new parameter, and
// a two-byte character becomes two escapes.
TEST(UrlWithQuery, EncodesEverythingButUnreservedCharacters) {
  struct Case {
    std::string_view value;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"AAPL", "AAPL"},
      {"1234", "1234"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"", ""},
      {"1&x=2", "1%26x%3D2"},  // cannot add a parameter
      {"a b#c?d/e+f%", "a%20b%23c%3Fd%2Fe%2Bf%25"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(url_with_query("http://h/api/suggest", {{"text", c.value}}),
              "http://h/api/suggest?text=" + std::string(c.encoded));
  }
  // Pairs join with & in the given order, and a URL that already has a query gets its new pairs
  // after an & rather than a second ?.
  EXPECT_EQ(url_with_query("http://h/c", {{"accountId", "A1"}, {"orderChainId", "42"}}),
            "http://h/c?accountId=A1&orderChainId=42");
  EXPECT_EQ(url_with_query("http://h/i?symbol=X", {{"withExDividends", "true"}}),
            "http://h/i?symbol=X&withExDividends=true");
}

// Host and User-Agent come first, then the caller's headers in order; Accept, Accept-Encoding and
// Content-Length are added only when missing. Names match without regard to case: in the first
// case the later Accept replaces the value of accept, keeping the first one's slot and spelling,
// and the caller's Accept-Encoding of br stops the default gzip.
TEST(HttpAgent, SendsHeadersInListOrderAndAddsOnlyWhatIsMissing) {
  LocalHttpServer server([](const RecordedRequest&) { return ok(); });
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* name;
    HttpRequest request;
    std::string method;
    Headers sent;
  };
  const Case cases[] = {
      {"own headers, a repeated name replaced where it first stood, an empty value kept",
       request("POST", server.base_url() + "/a",
               {{"Content-Type", "application/json"},
                {"accept", "*/*"},
                {"X-Empty", ""},
                {"Accept-Encoding", "br"},
                {"Accept", "text/plain"}},
               "{}"),
       "POST",
       {{"Host", host},
        {"User-Agent", std::string(k_user_agent)},
        {"Content-Type", "application/json"},
        {"accept", "text/plain"},
        {"X-Empty", ""},
        {"Accept-Encoding", "br"},
        {"Content-Length", "2"}}},
      {"a bare request with a body gets Accept and Accept-Encoding, no Content-Type or Expect",
       request("PUT", server.base_url() + "/b", {}, "x"),
       "PUT",
       {{"Host", host},
        {"User-Agent", std::string(k_user_agent)},
        {"Accept", "*/*"},
        {"Accept-Encoding", "gzip"},
        {"Content-Length", "1"}}},
      {"no body, no Content-Length",
       request("DELETE", server.base_url() + "/c"),
       "DELETE",
       {{"Host", host},
        {"User-Agent", std::string(k_user_agent)},
        {"Accept", "*/*"},
        {"Accept-Encoding", "gzip"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new agent per case, so state one agent keeps, such as its cookies, cannot carry over into
    // the next case.
    auto agent = new_agent();
    auto response = agent->send(c.request);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
    // The last recorded request belongs to this case, since the cases run one after another on one
    // server.
    const RecordedRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.headers, c.sent);
    EXPECT_EQ(seen.body, c.request.body.value_or(""));
  }
}

// CR LF in a value would end the header line early and start another. The agent must fail with an
// Http error before anything is sent, which the empty request log shows.
TEST(HttpAgent, RefusesHeaderValuesWithLineBreaks) {
  LocalHttpServer server([](const RecordedRequest&) { return ok(); });
  auto response = new_agent()->send(get(server.base_url(), {{"X-CSRF-Token", "a\r\nX-Evil: 1"}}));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(server.requests().empty());
}

// A gzip Content-Encoding is undone, so text() gives back the original JSON.
TEST(HttpAgent, DecodesGzipBodies) {
  const std::string text = R"({"loginInfoTO":{"successful":true}})";
  LocalHttpServer server([&](const RecordedRequest&) {
    return CannedReply(200, gzip(text), {{"Content-Encoding", "gzip"}});
  });
  auto response = new_agent()->send(get(server.base_url() + "/"));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->text().value_or("<unreadable>"), text);
}

// send_checked turns a failing status into an Http error naming the status, the final URL and the
// body. /old redirects to /new, so its message names /new. The /boom reply promises 100 bytes but
// sends 4, so the status is kept and the body part after the colon is empty.
TEST(HttpAgent, MapsErrorStatusesWithFinalUrlAndBody) {
  LocalHttpServer server([](const RecordedRequest& request) {
    if (request.target == "/login") {
      return CannedReply(401, "bad credentials");
    }
    if (request.target.starts_with("/api/orders/cancel")) {
      return CannedReply(404, "no such order");
    }
    if (request.target == "/old") {
      return CannedReply(302, "", {{"Location", "/new"}});
    }
    if (request.target == "/new") {
      return CannedReply(404, "gone");
    }
    // A body cut short: the status is known, the body is not.
    return CannedReply::raw_bytes(
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\npart");
  });
  const std::string base = server.base_url();
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/login", "HTTP 401 from " + base + "/login: bad credentials"},
      {"/api/orders/cancel?accountId=A1&orderChainId=9",
       "HTTP 404 from " + base + "/api/orders/cancel?accountId=A1&orderChainId=9: no such order"},
      {"/old", "HTTP 404 from " + base + "/new: gone"},
      {"/boom", "HTTP 500 from " + base + "/boom: "},
  };
  auto agent = new_agent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = send_checked(*agent, get(base + c.path));
    ASSERT_FALSE(response);
    // display() puts the HTTP error: label of this kind before the message.
    EXPECT_EQ(response.error().display(), "HTTP error: " + c.message);
  }
}

// The server answers /hops/N with a redirect to /hops/N-1 until N is 0. /hops/5 takes exactly five
// redirects and succeeds, while /hops/6 needs a sixth and goes over the limit of five. Each case
// where no answer arrives, a refused connection and an unsupported scheme included, is an Http
// error that carries the underlying client's description.
TEST(HttpAgent, NoAnswerIsHttpErrorWithTheClientsDescription) {
  LocalHttpServer server([](const RecordedRequest& request) {
    // /hops/N redirects N times before it answers.
    const int left = std::stoi(request.target.substr(request.target.rfind('/') + 1));
    if (left == 0) {
      return ok("arrived");
    }
    return CannedReply(302, "", {{"Location", "/hops/" + std::to_string(left - 1)}});
  });
  auto agent = new_agent();

  auto five = agent->send(get(server.base_url() + "/hops/5"));
  ASSERT_TRUE(five) << five.error().display();
  EXPECT_EQ(five->text().value_or(""), "arrived");
  // response.url holds where the chain ended, not the URL that was asked for.
  EXPECT_EQ(five->url, server.base_url() + "/hops/0");

  struct Case {
    std::string url;
    std::string description;
  };
  const Case cases[] = {
      {server.base_url() + "/hops/6", "Maximum (5) redirects followed"},
      {"http://127.0.0.1:" + std::to_string(unused_port()) + "/", "Failed to connect"},
      {"ftp://127.0.0.1/", "Protocol \"ftp\" not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = agent->send(get(c.url));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), ErrorKind::Http);
    EXPECT_THAT(response.error().message(), HasSubstr(c.description));
  }
}

// The status line and headers arrive intact, so send succeeds with 200; only reading the body
// through text() fails, and with Io rather than Http. The three cases: a body shorter than its
// Content-Length, bytes that are not UTF-8, and a gzip header over data that is not gzip.
TEST(HttpAgent, UnreadableBodyOfAnAnswerIsIoError) {
  struct Case {
    const char* name;
    CannedReply reply;
  };
  const Case cases[] = {
      {"connection lost",
       CannedReply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\":")},
      {"not UTF-8", CannedReply(200, "\xFF\xFE")},
      {"broken gzip", CannedReply(200, "nope", {{"Content-Encoding", "gzip"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case; its handler returns c.reply, and c outlives the server within this
    // iteration.
    LocalHttpServer server([&](const RecordedRequest&) { return c.reply; });
    auto response = new_agent()->send(get(server.base_url() + "/"));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
    auto text = response->text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), ErrorKind::Io);
  }
}

// The agent keeps its own cookie store, filled from Set-Cookie lines along a whole redirect chain,
// while set_cookies() holds only the final answer's lines, under either spelling of the name. A
// later request keeps the caller's own Cookie header and gets a second Cookie line from the store.
// So exactly two lines are expected: mine=x, and one that must carry hop, a and b, since mine=x
// holds none of them.
TEST(HttpAgent, KeepsItsOwnCookieStoreBesideTheRequestsCookie) {
  LocalHttpServer server([](const RecordedRequest& request) {
    if (request.target == "/login") {
      return CannedReply(302, "", {{"Set-Cookie", "hop=1; Path=/"}, {"Location", "/home"}});
    }
    return CannedReply(200, "", {{"Set-Cookie", "a=1; Path=/"}, {"set-cookie", "b=2"}});
  });
  auto agent = new_agent();
  auto login = agent->send(get(server.base_url() + "/login"));
  ASSERT_TRUE(login) << login.error().display();
  // Only the final answer's lines are the response's own.
  EXPECT_EQ(login->set_cookies(), (std::vector<std::string>{"a=1; Path=/", "b=2"}));

  auto next = agent->send(get(server.base_url() + "/api", {{"Cookie", "mine=x"}}));
  ASSERT_TRUE(next) << next.error().display();
  std::vector<std::string> cookie_lines;
  const RecordedRequest sent = server.requests().back();
  for (const auto& [name, value] : sent.headers) {
    if (name == "Cookie") {
      cookie_lines.push_back(value);
    }
  }
  ASSERT_EQ(cookie_lines.size(), 2U);
  EXPECT_THAT(cookie_lines, ::testing::Contains("mine=x"));
  for (const char* stored : {"hop=1", "a=1", "b=2"}) {
    EXPECT_THAT(cookie_lines, ::testing::Contains(HasSubstr(stored)));
  }
}

// Both proxy variables point at a port with no listener, so the request succeeds only if the agent
// ignores them and connects directly.
TEST(HttpAgent, IgnoresProxyEnvironment) {
  LocalHttpServer server([](const RecordedRequest&) { return ok(); });
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(unused_port());
  ScopedEnv http_proxy("http_proxy", dead_proxy.c_str());
  ScopedEnv all_proxy("ALL_PROXY", dead_proxy.c_str());
  auto response = new_agent()->send(get(server.base_url() + "/"));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);
}

// Four threads each send eight requests through one shared agent. A request counts only when its
// body echoes that thread's own path, so crossed replies would show. Each reply also sets a cookie
// per thread, so the threads touch the shared cookie store at once. The server must record all 32
// requests.
TEST(HttpAgent, ServesSeveralThreadsAtOnce) {
  LocalHttpServer server([](const RecordedRequest& request) {
    return CannedReply(200, request.target,
                       {{"Set-Cookie", "t" + request.target.substr(1) + "=1"}});
  });
  auto agent = new_agent();
  constexpr int k_threads = 4;
  constexpr int k_requests = 8;
  std::vector<std::thread> threads;
  // One slot per thread, so no two threads write the same counter.
  std::vector<int> answered(k_threads, 0);
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < k_requests; ++i) {
        const std::string path = "/" + std::to_string(t);
        auto response = agent->send(get(server.base_url() + path));
        if (response && response->status == 200 && response->body == path) {
          ++answered[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(answered, std::vector<int>(k_threads, k_requests));
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(k_threads * k_requests));
}

// A server on a raw socket: accepts one connection, reads the request's head, then runs
// `script` with the socket; for answers a test must shape byte by byte in time.
class RawServer {
 public:
  using Script = std::function<void(boost::asio::ip::tcp::socket&)>;

  // Binding port 0 lets the system pick a free port, which base_url reports. The thread serves a
  // single connection: it returns if accept fails, otherwise it reads through the blank line that
  // ends the request head and then hands the socket to script.
  explicit RawServer(Script script)
      : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    m_thread = std::thread([this, script = std::move(script)] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(m_io);
      m_acceptor.accept(socket, ec);
      if (ec) {
        return;
      }
      boost::asio::streambuf head;
      boost::asio::read_until(socket, head, "\r\n\r\n", ec);
      script(socket);
    });
  }
  // The join waits for script to return, so a script that loops on a flag needs that flag set
  // before this destructor runs.
  ~RawServer() {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_thread.join();
  }
  std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port());
  }

 private:
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::thread m_thread;
};

// The idle timeout bounds each gap between received bytes, not the whole exchange. The slow server
// sends its 8 body bytes 250 ms apart, about 2 seconds in all, yet no gap reaches 800 ms, so the
// read succeeds. The silent server accepts and never writes, so the agent fails after 0.8 seconds
// with an Http error naming the URL.
TEST(HttpAgent, GivesUpOnASilentServerButNotOnASlowOne) {
  std::atomic<bool> done{false};
  RawServer silent([&done](boost::asio::ip::tcp::socket&) {
    // Holds the socket open until the test is done, so the agent meets silence rather than a
    // closed connection.
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  RawServer slow([](boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    boost::asio::write(
        socket,
        boost::asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n")), ec);
    for (char c : std::string_view("trickled")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      boost::asio::write(socket, boost::asio::buffer(&c, 1), ec);
    }
  });
  auto agent = make_http_agent(HttpLimits{.idle_timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(agent);

  auto moving = (*agent)->send(get(slow.base_url() + "/"));
  ASSERT_TRUE(moving) << moving.error().display();
  EXPECT_EQ(moving->text().value_or(""), "trickled");

  auto stuck = (*agent)->send(get(silent.base_url() + "/"));
  // Set as soon as the send returns, so the silent server's script can return and its destructor's
  // join does not block.
  done = true;
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), Error::http("no data from " + silent.base_url() + "/ for 0.8 seconds"));
}

// 80 MiB of zero bytes compress to a small body, so only the decoded size can pass the limit. The
// whole send fails with an Http error naming the URL and the 64 MiB limit.
TEST(HttpAgent, RefusesAnswersLargerThan64MiBAfterDecoding) {
  const std::string bomb = gzip(std::string(std::size_t{80} << 20, '\0'));  // about 80 KB
  LocalHttpServer server([&bomb](const RecordedRequest&) {
    return CannedReply(200, bomb, {{"Content-Encoding", "gzip"}});
  });
  auto response = new_agent()->send(get(server.base_url() + "/bomb"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(),
            Error::http("the answer from " + server.base_url() + "/bomb is larger than 64 MiB"));
}

// With Redirects::SameOrigin, a 307 is followed only to the same origin; the 307 keeps the method
// and body. /here points at /login on the same server, so the form arrives there. /away points at
// a server on another port, which is another origin, so send fails naming both URLs and that
// server records nothing.
TEST(HttpAgent, SendsABodyThatMustStayOnlyWithinItsOrigin) {
  LocalHttpServer elsewhere([](const RecordedRequest&) { return ok("stolen"); });
  LocalHttpServer server([&elsewhere](const RecordedRequest& request) {
    if (request.target == "/away") {
      return CannedReply(307, "", {{"Location", elsewhere.base_url() + "/login"}});
    }
    if (request.target == "/here") {
      return CannedReply(307, "", {{"Location", "/login"}});
    }
    return ok("got " + request.body);
  });
  auto agent = new_agent();
  const auto post = [&](std::string path) {
    HttpRequest r = request("POST", server.base_url() + path, {}, "password=secret");
    r.redirects = Redirects::SameOrigin;
    return agent->send(r);
  };

  auto same = post("/here");
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_EQ(same->text().value_or(""), "got password=secret");

  auto away = post("/away");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error(),
            Error::http("POST " + server.base_url() + "/away was redirected to another origin (" +
                        elsewhere.base_url() + "/login); the request is not sent there"));
  EXPECT_TRUE(elsewhere.requests().empty());
}

// url_origin lowercases scheme and host, fills in the default port (443 for https, 80 for http)
// when none is written, strips IPv6 brackets and drops user info. A text with no scheme or no host
// gives nullopt.
TEST(UrlOrigin, NamesSchemeHostAndPort) {
  EXPECT_EQ(url_origin("HTTPS://Trader.Example.com/x?y"),
            (UrlOrigin{"https", "trader.example.com", 443}));
  EXPECT_EQ(url_origin("http://[::1]:8080"), (UrlOrigin{"http", "::1", 8080}));
  EXPECT_EQ(url_origin("http://u:p@127.0.0.1"), (UrlOrigin{"http", "127.0.0.1", 80}));
  EXPECT_EQ(url_origin("trader.example.com"), std::nullopt);
  EXPECT_EQ(url_origin("https://"), std::nullopt);
}

TEST(HttpAgentTls, TrustsOnlyTheSystemRootsUnlessSslCertFileNamesAnother) {
  support::TestCertificates ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test CA";
  LocalHttpServer server([](const RecordedRequest&) { return ok("secret"); }, ca.good_identity());
  const std::string port = std::to_string(server.port());
  const std::string ca_file = ca.ca_file();
  struct Case {
    const char* cert_file;  // SSL_CERT_FILE when the agent is made; nullptr: unset
    std::string host;
    bool trusted;
  };
  const Case cases[] = {
      {nullptr, "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {ca_file.c_str(), "127.0.0.1", true},
      {ca_file.c_str(), "localhost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert_file ? c.cert_file : "(unset)") + " " + c.host);
    std::shared_ptr<HttpTransport> agent;
    {
      ScopedEnv cert_file("SSL_CERT_FILE", c.cert_file);
      agent = new_agent();
    }
    auto response = agent->send(get("https://" + c.host + ":" + port + "/"));
    if (c.trusted) {
      ASSERT_TRUE(response) << response.error().display();
      EXPECT_EQ(response->text().value_or(""), "secret");
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind(), ErrorKind::Http);
      EXPECT_THAT(response.error().message(), HasSubstr("certificate"));
    }
  }
}

// The HTTPS server redirects to a plain HTTP server; the agent must refuse with an Http error, and
// the plain server must see no request.
TEST(HttpAgentTls, NeverFollowsARedirectFromHttpsToHttp) {
  support::TestCertificates ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test CA";
  LocalHttpServer plain([](const RecordedRequest&) { return ok("in the clear"); });
  LocalHttpServer server(
      [&plain](const RecordedRequest&) {
        return CannedReply(302, "", {{"Location", plain.base_url() + "/"}});
      },
      ca.good_identity());
  std::shared_ptr<HttpTransport> agent;
  {
    ScopedEnv cert_file("SSL_CERT_FILE", ca.ca_file().c_str());
    agent = new_agent();
  }
  auto response = agent->send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace quorvex::dxtrade

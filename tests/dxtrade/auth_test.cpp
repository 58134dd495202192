/*
 * Tests the DxTrade session helpers: the cookie jar that gathers Set-Cookie lines, the header
 * lists built for a page load, a login, an account switch and an API call, and the handle's
 * switch_account. Most requests go through a real HTTP agent to a local server that records each
 * request and answers with a canned reply, so header order and values are checked exactly as they
 * arrive. A handle is built from its Fields aggregate. Switching sends a POST with the account id
 * in the query, merges cookies from any answer, and changes the current account only when the
 * server accepts.
 */
#include "dxtrade/auth.hpp"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/handle.hpp"
#include "fakes/local_http_server.hpp"
#include "support/captured_diagnostics.hpp"
#include "support/http_agent.hpp"

namespace quorvex::dxtrade {
namespace {

using Cookies = std::unordered_map<std::string, std::string>;
using fakes::CannedReply;
using fakes::Headers;
using fakes::LocalHttpServer;
using fakes::RecordedRequest;
using support::new_agent;
using support::unused_port;

// The agent is expected to send this exact string; the browser version 133 here matches the one in
// k_brands.
constexpr const char* k_user_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
constexpr const char* k_brands =
    "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"";

// The body defaults to absent, which differs from an empty body: the account switch request
// carries an empty string.
HttpRequest request(std::string method, std::string url, HeaderList headers,
                    std::optional<std::string> body = std::nullopt) {
  return HttpRequest{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

// Only headers are filled, because the jar reads nothing else from a response.
HttpResponse answer_with(Headers headers) {
  HttpResponse response;
  response.headers = std::move(headers);
  return response;
}

// Fields are positional and must follow the declaration order of DxTradeHandle::Fields. Only base
// URL, CSRF token, agent, cookies and account vary; the rest are empty or false.
DxTradeHandle::Fields handle_fields(std::string base_url, CookieJar cookies = {},
                                    std::optional<std::string> account = std::nullopt,
                                    std::string csrf_token = "") {
  return DxTradeHandle::Fields{std::move(base_url),
                               std::move(csrf_token),
                               "",
                               std::nullopt,
                               new_agent(),
                               std::move(cookies),
                               std::move(account),
                               false,
                               {}};
}

// Lines merge in order, so a later line with the same name replaces an earlier one.
CookieJar jar_of(std::initializer_list<const char*> set_cookie_lines) {
  CookieJar jar;
  for (const char* line : set_cookie_lines) {
    jar.merge_set_cookie(line);
  }
  return jar;
}

// The value runs from the first '=' to the first ';', so "a=b=c" gives "b=c". A pair without '='
// is dropped, and spaces around the name and value are trimmed. Header names match in any case,
// and attributes, Expires included, are ignored.
TEST(CookieJar, MergesSetCookieLinesOfAResponse) {
  struct Case {
    Headers headers;
    Cookies cookies;
  };
  const Case cases[] = {
      {{{"Set-Cookie", "a=b=c; Path=/"}}, {{"a", "b=c"}}},
      {{{"Set-Cookie", "flag; Secure"}}, {}},
      {{{"Set-Cookie", " s = v ; HttpOnly"}}, {{"s", "v"}}},
      {{{"Set-Cookie", "a=1;b=2"}}, {{"a", "1"}}},
      // Replaced in order received; a deleted cookie keeps the value it was sent with.
      {{{"Set-Cookie", "k=1"}, {"set-cookie", "k="}}, {{"k", ""}}},
      {{{"Set-Cookie", "k=1"}, {"Set-Cookie", "k=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
       {{"k", "2"}}},
      {{{"Set-Cookie", "x=1"}, {"Content-Type", "y=2"}, {"SET-COOKIE", "z=3"}},
       {{"x", "1"}, {"z", "3"}}},
  };
  for (const Case& c : cases) {
    // Each case is labelled with its first header value.
    SCOPED_TRACE(c.headers.front().second);
    CookieJar jar;
    jar.merge_from_response(answer_with(c.headers));
    EXPECT_EQ(jar.entries(), c.cookies);
  }
  CookieJar jar = jar_of({"keep=1"});
  jar.merge_from_response(answer_with({{"Set-Cookie", "other=2"}}));
  // Merging adds to the cookies already held instead of replacing the jar.
  EXPECT_EQ(jar.entries(), (Cookies{{"keep", "1"}, {"other", "2"}}));
}

TEST(CookieJar, HeaderStringJoinsEveryEntry) {
  EXPECT_EQ(CookieJar().to_header_string(), "");
  // Entries come from an unordered map, so either join order is accepted.
  EXPECT_THAT(jar_of({"x=1", "y=2"}).to_header_string(), ::testing::AnyOf("x=1; y=2", "y=2; x=1"));
}

// Each set as the server receives it: the agent's Host and User-Agent first, Content-Length last.
TEST(HeaderSets, ReachTheServerExactlyAsListed) {
  // Every request gets a plain 200, because only the recorded headers matter here.
  LocalHttpServer server([](const RecordedRequest&) { return CannedReply(200); });
  const std::string base = server.base_url();
  // The agent adds this Host value itself; it comes from the server's port.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const CookieJar jar = jar_of({"sid=abc"});
  const Headers json_common = {
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  // Shared by login, switch and API call. Cookie ends each list, and Content-Length, where
  // present, follows it.
  const Headers fetch_tail = {
      {"Sec-CH-UA", k_brands},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", base},
      {"Referer", base + "/"},
      {"Cookie", "sid=abc"},
  };
  // Joins the parts in the order given, since the comparison is order-sensitive.
  const auto concat = [](std::initializer_list<Headers> parts) {
    Headers all;
    for (const Headers& part : parts) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  const Headers agent_first = {{"Host", host}, {"User-Agent", k_user_agent}};
  const Headers content_type = {{"Content-Type", "application/json; charset=UTF-8"}};

  struct Case {
    const char* name;
    HttpRequest request;
    Headers sent;
  };
  const Case cases[] = {
      {"page load", request("GET", base, page_load_headers()),
       concat({agent_first,
               {{"Accept",
                 "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                 "image/apng,*/*;q=0.8"},
                {"Accept-Language", "en-US,en;q=0.9"},
                {"Accept-Encoding", "gzip, deflate, br, zstd"},
                {"Sec-CH-UA", k_brands},
                {"Sec-CH-UA-Mobile", "?0"},
                {"Sec-CH-UA-Platform", "\"Linux\""},
                {"Sec-Fetch-Dest", "document"},
                {"Sec-Fetch-Mode", "navigate"},
                {"Sec-Fetch-Site", "none"},
                {"Sec-Fetch-User", "?1"},
                {"Upgrade-Insecure-Requests", "1"}}})},
      {"login",
       request("POST", base + "/api/auth/login", login_headers(base, jar),
               R"({"password":"p","username":"u"})"),
       concat({agent_first, content_type, json_common, fetch_tail, {{"Content-Length", "31"}}})},
      {"account switch", account_switch_request(base, "tok", "7", jar),
       concat({agent_first,
               content_type,
               json_common,
               {{"X-CSRF-Token", "tok"}},
               fetch_tail,
               {{"Content-Length", "0"}}})},
      {"API call",
       request("GET", base + "/api/suggest?text=A", api_call_headers(base, "tok", "trk", jar)),
       concat({agent_first,
               content_type,
               json_common,
               {{"X-CSRF-Token", "tok"}, {"X-Atmosphere-tracking-id", "trk"}},
               fetch_tail})},
  };
  // One agent serves every case, and the last recorded request is the one just sent.
  auto agent = new_agent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = agent->send(c.request);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(server.requests().back().headers, c.sent);
  }
}

// Both trailing slashes are trimmed from the base URL. An empty CSRF token, tracking id and cookie
// string are still sent as empty headers. Host, User-Agent and Content-Length are absent, because
// the agent adds those.
TEST(DxTradeHandle, AuthHeadersUseTheTrimmedBaseUrlAndSendEmptySessionValues) {
  DxTradeHandle handle(handle_fields("https://demo.example//"));
  EXPECT_EQ(handle.base_url(), "https://demo.example");
  EXPECT_EQ(handle.broker_name(), "dxtrade");
  const Headers expected = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", ""},
      {"X-Atmosphere-tracking-id", ""},
      {"Sec-CH-UA", k_brands},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", "https://demo.example"},
      {"Referer", "https://demo.example/"},
      {"Cookie", ""},
  };
  EXPECT_EQ(handle.auth_headers(), expected);
}

TEST(AccountSwitchRequest, CarriesTheAccountIdAsOneQueryValue) {
  // The account id is percent-encoded, so "&", "=", a space and "#" cannot break the query: "1&x=2
  // #" becomes "1%26x%3D2%20%23". Plain letters and digits pass unchanged.
  const HttpRequest request = account_switch_request("http://h", "t", "1&x=2 #", CookieJar());
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://h/api/accounts/switch?accountId=1%26x%3D2%20%23");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(account_switch_request("http://h", "t", "D123", CookieJar()).url,
            "http://h/api/accounts/switch?accountId=D123");
}

// Cookies from the answer are merged whether the switch is accepted or refused. A refusal keeps
// the old account, writes a diagnostic with the status and body, and returns an HTTP error naming
// the URL.
TEST(DxTradeHandleSwitchAccount, KeepsCookiesOfEveryAnswerButMovesOnlyOnSuccess) {
  struct Case {
    const char* name;
    CannedReply reply;
    bool succeeds;
    std::string error;  // "{url}" stands for the switch URL
    std::string stderr_text;
    std::string account_after;
    std::string cookie_after;
  };
  const Case cases[] = {
      {"accepted", CannedReply(200, "{}", {{"Set-Cookie", "sess=new; Path=/"}}), true, "", "",
       "123", "new"},
      {"refused", CannedReply(403, "denied", {{"Set-Cookie", "sess=refused"}}), false,
       "HTTP error: HTTP 403 from {url}: denied",
       "[auth] switch_account got 403 for account 123: denied\n", "OLD", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server captures the case by reference and lives for one iteration only.
    LocalHttpServer server([&](const RecordedRequest&) { return c.reply; });
    DxTradeHandle handle(handle_fields(server.base_url(), jar_of({"sess=old"}), "OLD", "tok"));

    ::testing::internal::CaptureStderr();
    const auto outcome = handle.switch_account("123");
    const std::string written = ::testing::internal::GetCapturedStderr();

    const std::string url = server.base_url() + "/api/accounts/switch?accountId=123";
    EXPECT_EQ(outcome.has_value(), c.succeeds);
    if (!outcome) {
      std::string error = c.error;
      // 5 is the length of the "{url}" marker being replaced.
      error.replace(error.find("{url}"), 5, url);
      EXPECT_EQ(outcome.error().display(), error);
    }
    EXPECT_EQ(written, c.stderr_text);
    EXPECT_EQ(handle.current_account_id(), c.account_after);
    EXPECT_EQ(handle.cookies().entries(), (Cookies{{"sess", c.cookie_after}}));

    // Exactly one request, so a refusal is not retried.
    ASSERT_EQ(server.requests().size(), 1U);
    const RecordedRequest sent = server.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/accounts/switch?accountId=123");
    EXPECT_EQ(sent.body, "");
  }
}

// The port is meant to have no listener, so no answer arrives. Then nothing is written to standard
// error, the error kind is Http, and both the account and the cookies stay as they were.
TEST(DxTradeHandleSwitchAccount, UnreachableServerChangesNothing) {
  DxTradeHandle handle(handle_fields("http://127.0.0.1:" + std::to_string(unused_port()),
                                     jar_of({"sess=old"}), "OLD"));
  ::testing::internal::CaptureStderr();
  const auto outcome = handle.switch_account("123");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), ErrorKind::Http);
  EXPECT_EQ(handle.current_account_id(), "OLD");
  EXPECT_EQ(handle.cookies().entries(), (Cookies{{"sess", "old"}}));
}

// The login's own switch goes on after a refusal, so the refusal comes back as an answer.
TEST(SendAccountSwitch, ReturnsARefusalForTheCallerToJudge) {
  LocalHttpServer server([](const RecordedRequest&) {
    return CannedReply(400, "nope", {{"Set-Cookie", "s=2"}});
  });
  auto agent = new_agent();
  CookieJar jar = jar_of({"s=1"});
  // The diagnostic goes to this sink rather than to standard error, as the line check below shows.
  support::CapturedDiagnostics lines(false);
  const auto response = send_account_switch(*agent, server.base_url(), "", "9", jar, lines);
  EXPECT_EQ(lines.text(), "[auth] switch_account got 400 for account 9: nope\n");
  ASSERT_TRUE(response) << response.error().display();
  // A 400 still comes back as a response, not an error, and its cookie replaces the old one.
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(jar.entries(), (Cookies{{"s", "2"}}));
}

// Header building and reads of the account go on while switches run on other threads; the
// jar is never seen half-replaced.
TEST(DxTradeHandle, SwitchesAndHeaderBuildingRunFromSeveralThreads) {
  // Each reply echoes the requested account as the cookie "acct", taken from the text after the
  // last '='.
  LocalHttpServer server([](const RecordedRequest& request) {
    const std::string account = request.target.substr(request.target.rfind('=') + 1);
    return CannedReply(200, "", {{"Set-Cookie", "acct=" + account}});
  });
  // Shared ownership keeps the handle alive for every thread until all of them are joined.
  auto handle = std::make_shared<DxTradeHandle>(handle_fields(server.base_url()));
  std::atomic<int> failed_switches = 0;
  std::vector<std::thread> threads;
  for (const char* account : {"A", "B"}) {
    threads.emplace_back([&, account] {
      for (int i = 0; i < 10; ++i) {
        if (!handle->switch_account(account)) {
          ++failed_switches;
        }
      }
    });
  }
  std::vector<std::set<std::string>> seen(2);
  for (auto& values : seen) {
    // Each reader fills its own set, so the readers share nothing but the handle.
    threads.emplace_back([&handle, &values] {
      for (int i = 0; i < 200; ++i) {
        // The last auth header is Cookie, so any torn or mixed jar would show up as a value
        // outside the three allowed.
        values.insert(handle->auth_headers().back().second);
        (void)handle->current_account_id();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failed_switches, 0);
  for (const auto& values : seen) {
    for (const std::string& cookie : values) {
      EXPECT_THAT(cookie, ::testing::AnyOf("", "acct=A", "acct=B"));
    }
  }
  // Whichever switch finished last decides the account, so either may remain.
  EXPECT_THAT(handle->current_account_id(), ::testing::AnyOf("A", "B"));
}

}  // namespace
}  // namespace quorvex::dxtrade

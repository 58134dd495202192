/*
 * Drives the simulated trading platform through its public calls. handle answers HTTP requests,
 * and upgrade then open_channel set up a push channel whose PushPlan holds the opening burst and
 * heartbeat. receive takes client messages, run_due_steps runs scheduled steps, and play_on_signal
 * and close_channels act on all open channels. A scenario JSON sets accounts, instruments,
 * scripted answers and timings. API calls need the session cookie from login and the CSRF token,
 * so tests log in and open a channel before acting. Pushes are recorded into sinks and cut back
 * into JSON messages to compare.
 */
#include "platform.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::sim {
namespace {

// Must equal loginPage.csrfToken in k_scenario; log_in sends it as the X-CSRF-Token header.
constexpr std::string_view k_csrf = "t0k3n";

// Two accounts, the second with a numeric id; no heartbeat so that plans stay simple.
constexpr std::string_view k_scenario = R"({
  "loginPage": {"csrfToken": "t0k3n", "setCookies": ["LB=1; Path=/"]},
  "login": {"setCookies": ["EXTRA=2; Path=/"]},
  "switch": {"setCookies": ["SWITCHED=1; Path=/"]},
  "currentAccount": "A",
  "accounts": [
    {"id": "A", "paperMoney": true, "metrics": {"equity": 1.5}, "positions": [{"uid": "pa"}],
     "orders": [{"orderId": 1}]},
    {"id": 7, "paperMoney": false, "positions": [{"uid": "p7"}], "orders": [],
     "shortLocate": {}}
  ],
  "instruments": [{"id": 1, "symbol": "X"}],
  "userSettings": {"THEME": "dark"},
  "defaultRoutes": {"A": {"STOCK": "SMART"}},
  "shortLocate": {"destinations": ["D1"], "requests": [{"orderId": 9}]},
  "push": {"heartbeatMs": 0}
})";

// Keeps every pushed text in order and notes a close, so tests inspect pushes after the platform
// call returns.
class RecordingSink : public PushSink {
 public:
  void send_text(std::string text) override { texts.push_back(std::move(text)); }
  void close() override { closed = true; }
  std::vector<std::string> texts;
  bool closed = false;
};

Scenario scenario_from(std::string_view json) {
  // A scenario that fails to parse fails the test here, and an empty Scenario is returned so the
  // caller can still run.
  auto scenario = parse_scenario(json);
  EXPECT_TRUE(scenario) << scenario.error();
  return scenario ? std::move(*scenario) : Scenario{};
}

// The two-account scenario with members replaced: {"push": {...}} replaces "push" whole.
Scenario scenario_with(std::string_view changes) {
  Json json = Json::parse(k_scenario);
  const Json replacements = Json::parse(changes);
  for (const auto& [name, value] : replacements.items()) {
    json[name] = value;
  }
  // The merged JSON is compacted back to text and goes through the same parsing as any scenario.
  return scenario_from(compact(json));
}

Request request(std::string method, std::string target, std::string body = "",
                HeaderList headers = {}) {
  return Request{std::move(method), std::move(target), std::move(headers), std::move(body)};
}

// Collects every Set-Cookie header in reply order; the name must match "Set-Cookie" exactly.
std::vector<std::string> set_cookies(const Reply& reply) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : reply.headers) {
    if (name == "Set-Cookie") {
      lines.push_back(value);
    }
  }
  return lines;
}

// Logs in and returns the headers an API call of that session carries.
HeaderList log_in(Platform& platform) {
  // The first Set-Cookie is the session cookie, and only its name=value part before the first ";"
  // is kept. EXTRA=2, the scenario's login cookie, is sent along with it. If login set no cookie,
  // the session part is empty and later calls are refused as without a session.
  const Reply reply = platform.handle(
      request("POST", "/api/auth/login", R"({"password":"demo","username":"demo"})"));
  const std::vector<std::string> cookies = set_cookies(reply);
  EXPECT_FALSE(cookies.empty());
  const std::string session = cookies.empty() ? "" : cookies[0].substr(0, cookies[0].find(';'));
  return {{"Cookie", session + "; EXTRA=2"}, {"X-CSRF-Token", std::string(k_csrf)}};
}

// The platform receives a shared_ptr to the sink; the burst comes back in the plan, and only later
// pushes reach the sink.
struct Channel {
  PushPlan plan;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// upgrade checks the request's session. open_channel is called only when it yields a session id;
// otherwise the plan stays default and the test fails here.
Channel open_channel(Platform& platform, const HeaderList& headers) {
  const UpgradeVerdict verdict =
      platform.upgrade(request("GET", "/client/connector?X=0", "", headers));
  Channel channel;
  EXPECT_TRUE(verdict.session_id);
  if (verdict.session_id) {
    channel.plan = platform.open_channel(*verdict.session_id, channel.sink);
  }
  return channel;
}

// Two logged-in sessions with their push channels: the first on account A, the second switched to
// account 7.
struct TwoSessions {
  HeaderList first;
  Channel on_a;
  Channel on_7;
};
// The second session's channel is opened before it switches to account 7, so on_7's sink also
// receives the ACCOUNT_SWITCHED push. Tests that count its texts take a baseline or clear it
// first.
TwoSessions two_sessions(Platform& platform) {
  TwoSessions sessions;
  sessions.first = log_in(platform);
  sessions.on_a = open_channel(platform, sessions.first);
  const HeaderList second = log_in(platform);
  sessions.on_7 = open_channel(platform, second);
  EXPECT_EQ(platform.handle(request("POST", "/api/accounts/switch?accountId=7", "", second)).status,
            200);
  return sessions;
}

// The messages of frames as a client cuts them: at every "|", skipping length prefixes and the
// tracking id; parts that are not JSON come out as "?".
std::vector<Json> messages_of(const std::vector<std::string>& frames) {
  std::vector<Json> messages;
  for (const std::string& frame : frames) {
    std::string_view rest = frame;
    while (true) {
      const std::size_t bar = rest.find('|');
      const std::string_view part = rest.substr(0, bar);
      // An empty part also counts as digits, so the empty text after a frame's final bar is
      // skipped too.
      const bool digits = part.find_first_not_of("0123456789") == std::string_view::npos;
      // A tracking id is 36 characters of lowercase hex and dashes.
      const bool tracking_id = part.size() == 36 && part.find_first_not_of("0123456789abcdef-") ==
                                                        std::string_view::npos;
      // "X" is the heartbeat text in these frames: the opening frame ends "|X|" and the heartbeat
      // is "1|X".
      if (!part.empty() && !digits && !tracking_id && part != "X") {
        // Parsing without exceptions marks a part that is not whole JSON, such as half of a split
        // message, so it is recorded as "?".
        const Json message = Json::parse(part, nullptr, false);
        messages.push_back(message.is_discarded() ? Json("?") : message);
      }
      if (bar == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(bar + 1);
    }
  }
  return messages;
}

std::vector<std::string> types_of(const std::vector<std::string>& frames) {
  std::vector<std::string> types;
  for (const Json& message : messages_of(frames)) {
    // A non-object gives "?", and an object without a type gives the empty string.
    types.push_back(message.is_object() ? message.value("type", "") : "?");
  }
  return types;
}

// Member order in the body does not matter. A wrong password, a missing username or a body that is
// not JSON still gets 200, with successful false and no cookies. Success sets the session cookie
// first, then the scenario's login cookies.
TEST(PlatformLogin, ChecksPostedCredentials) {
  struct Case {
    std::string_view body;
    bool successful;
  };
  const Case cases[] = {
      {R"({"password":"demo","username":"demo"})", true},
      {R"({"username":"demo","password":"demo"})", true},
      {R"({"password":"nope","username":"demo"})", false},
      {R"({"password":"demo"})", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Platform platform(scenario_from(k_scenario));
    const Reply reply = platform.handle(request("POST", "/api/auth/login", std::string(c.body)));
    EXPECT_EQ(reply.status, 200);
    const Json answer = Json::parse(reply.body);
    EXPECT_EQ(answer["loginInfoTO"]["successful"], c.successful);
    const std::vector<std::string> cookies = set_cookies(reply);
    if (c.successful) {
      ASSERT_EQ(cookies.size(), 2U);
      EXPECT_TRUE(cookies[0].starts_with("JSESSIONID=")) << cookies[0];
      EXPECT_EQ(cookies[1], "EXTRA=2; Path=/");
    } else {
      EXPECT_TRUE(cookies.empty());
    }
  }
}

// The scenario's login member replaces the normal answer. failure sends its status and body. raw
// sends a text body, defaulting to status 200 and an empty body. success sends the given body as
// it is, even with a string "true". huge pads a failed login answer to exactly bytes long. nested
// nests empty arrays depth deep, so 3 gives 6 bytes.
TEST(PlatformLogin, AnswersAsTheScenarioSays) {
  struct Case {
    std::string_view login;
    int status;
    std::string_view body_start;
    std::size_t body_size;  // zero: not checked
  };
  const Case cases[] = {
      {R"({"answer":"failure","status":401,"body":{"error":"no"}})", 401, R"({"error":"no"})", 0},
      {R"({"answer":"raw","body":"<html>down</html>","status":503})", 503, "<html>down", 0},
      {R"({"answer":"raw"})", 200, "", 0},
      {R"({"answer":"success","body":{"loginInfoTO":{"successful":"true"}}})", 200,
       R"({"loginInfoTO":{"successful":"true"}})", 0},
      {R"({"answer":"huge","bytes":5000})", 200, R"({"loginInfoTO":{"successful":false})", 5000},
      {R"({"answer":"nested","depth":3})", 200, "[[[]]]", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    // The doubled braces are fmt's escapes; the scenario holds nothing but this login member.
    Platform platform(scenario_from(fmt::format(R"({{"login":{}}})", c.login)));
    const Reply reply = platform.handle(request("POST", "/api/auth/login", "{}"));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body.substr(0, 80);
    if (c.body_size != 0) {
      EXPECT_EQ(reply.body.size(), c.body_size);
    }
  }
}

// The page is served at "/" and at the base path with or without its trailing slash. The csrf meta
// tag appears only when loginPage has a token.
TEST(PlatformLoginPage, CarriesCsrfTagOnlyWhenScenarioHasToken) {
  Platform with_token(scenario_from(R"({"basePath":"/trade/","loginPage":{"csrfToken":"abc"}})"));
  for (const std::string_view target : {"/", "/trade", "/trade/"}) {
    SCOPED_TRACE(target);
    const Reply page = with_token.handle(request("GET", std::string(target)));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(R"(<meta name="csrf" content="abc">)"), std::string::npos);
  }
  Platform without(scenario_from("{}"));
  EXPECT_EQ(without.handle(request("GET", "/")).body.find("name=\"csrf\""), std::string::npos);
}

// The session is checked first: with no JSESSIONID or an unknown one the answer is 401, whatever
// the token. A known session with a missing or wrong token gets 403. good[0] is the Cookie header
// alone.
TEST(PlatformApi, RefusesCallsWithoutSessionOrCsrfToken) {
  Platform platform(scenario_from(k_scenario));
  const HeaderList good = log_in(platform);
  struct Case {
    std::string_view name;
    HeaderList headers;
    int status;
  };
  const Case cases[] = {
      {"no cookie", {{"X-CSRF-Token", std::string(k_csrf)}}, 401},
      {"unknown session", {{"Cookie", "JSESSIONID=forged"}, {"X-CSRF-Token", "t0k3n"}}, 401},
      {"no token", {good[0]}, 403},
      {"wrong token", {good[0], {"X-CSRF-Token", "other"}}, 403},
      {"both", good, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = platform.handle(
        request("PUT", "/api/userSettings", R"({"settings":{"k":"v"}})", c.headers));
    EXPECT_EQ(reply.status, c.status);
  }
  // With a valid session, an unknown API path gives 404, and a GET to the login path gives 405
  // even without a session.
  EXPECT_EQ(platform.handle(request("GET", "/api/nothing", "", good)).status, 404);
  EXPECT_EQ(platform.handle(request("GET", "/api/auth/login")).status, 405);
}

// The opening frame starts with the length of what follows the first bar, then a tracking id. The
// burst then lists the accounts and the current account's data, in a fixed order of types. The
// short-locate messages appear because k_scenario has shortLocate.
TEST(PlatformBurst, OpensWithTrackingIdThenAccountsAndCurrentAccountData) {
  Platform platform(scenario_from(k_scenario));
  const Channel channel = open_channel(platform, log_in(platform));
  ASSERT_FALSE(channel.plan.close_at_once);
  ASSERT_FALSE(channel.plan.burst.empty());

  const std::string& opening = channel.plan.burst.front();
  const std::size_t bar = opening.find('|');
  EXPECT_EQ(opening.substr(0, bar), std::to_string(opening.size() - bar - 1));
  const std::string tracking_id = opening.substr(bar + 1, 36);
  // In the 8-4-4-4-12 layout, index 14 is the first character of the third group, which holds the
  // version digit.
  EXPECT_EQ(tracking_id[14], '4');  // version-4 UUID
  EXPECT_EQ(tracking_id.find_first_not_of("0123456789abcdef-"), std::string::npos);

  EXPECT_EQ(types_of(channel.plan.burst),
            (std::vector<std::string>{"ACCOUNTS", "INSTRUMENTS", "ACCOUNT_METRICS", "POSITIONS",
                                      "ORDERS", "USER_SETTINGS", "DARO_DEFAULT_BROKERAGE_ROUTING",
                                      "SHORT_LOCATE_DESTINATIONS", "SHORT_LOCATE_ORDER"}));
  const std::vector<Json> messages = messages_of(channel.plan.burst);
  // ACCOUNTS carries each account's id and paperMoney only, with ids keeping their JSON type (7
  // stays a number). Metrics, positions and orders come in their own messages.
  EXPECT_EQ(compact(messages[0]),
            R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A","paperMoney":true},)"
            R"("availableAccounts":[{"id":"A","paperMoney":true},{"id":7,"paperMoney":false}]}})");
  EXPECT_EQ(compact(messages[2]),
            R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{"allMetrics":{"equity":1.5}}})");
  EXPECT_EQ(compact(messages[5]),
            R"({"type":"USER_SETTINGS","body":{"settings":{"THEME":"dark"}}})");
  EXPECT_EQ(compact(messages[7]),
            R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["D1"]}})");
}

// Each knob changes the burst. A burst list picks the types. With no current account only ACCOUNTS
// is left. otherAccountsData adds account 7's POSITIONS and ORDERS. batch puts everything, opening
// included, into one text. splitType cuts that type's message into two halves that are not JSON
// alone. extraFrames sends a string as written and frames an object. Every frame count includes
// the opening frame.
TEST(PlatformBurst, FollowsScenarioKnobs) {
  struct Case {
    std::string_view name;
    std::string_view changes;  // members added to the scenario's "push"
    std::string_view current;
    std::vector<std::string> types;
    std::size_t frames;
  };
  const Case cases[] = {
      {"no ACCOUNTS",
       R"("burst":["INSTRUMENTS","POSITIONS"])",
       R"("A")",
       {"INSTRUMENTS", "POSITIONS"},
       3},
      {"no current account",
       R"("burst":["ACCOUNTS","ACCOUNT_METRICS","POSITIONS","ORDERS"])",
       "null",
       {"ACCOUNTS"},
       2},
      {"other accounts' data",
       R"("burst":["ORDERS"],"otherAccountsData":true)",
       R"("A")",
       {"ORDERS", "POSITIONS", "ORDERS"},
       4},
      {"one text for all",
       R"("burst":["ACCOUNTS","ORDERS"],"batch":true)",
       R"("A")",
       {"ACCOUNTS", "ORDERS"},
       1},
      {"split",
       R"("burst":["ACCOUNTS","ORDERS"],"splitType":"ORDERS")",
       R"("A")",
       {"ACCOUNTS", "?", "?"},
       4},
      {"extra frames",
       R"("burst":[],"extraFrames":["14|{\"type\":\"X\"}",{"type":"QUOTE"}])",
       R"("A")",
       {"X", "QUOTE"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // push is replaced whole, so heartbeatMs 0 is repeated next to the case's members.
    Platform platform(scenario_with(fmt::format(
        R"({{"push":{{"heartbeatMs":0,{}}},"currentAccount":{}}})", c.changes, c.current)));
    const Channel channel = open_channel(platform, log_in(platform));
    EXPECT_EQ(types_of(channel.plan.burst), c.types);
    EXPECT_EQ(channel.plan.burst.size(), c.frames);
  }
}

TEST(PlatformBurst, SplitMessageJoinsBackIntoOneFramedMessage) {
  // splitType "*" splits any type. This push has no heartbeatMs, and the plan then carries a
  // heartbeat frame.
  Platform platform(scenario_with(R"({"push":{"burst":["ORDERS"],"splitType":"*"}})"));
  const Channel channel = open_channel(platform, log_in(platform));
  ASSERT_EQ(channel.plan.burst.size(), 3U);
  // Joined, the halves give one framed message; 56 is the length of the JSON after the bar.
  EXPECT_EQ(channel.plan.burst[1] + channel.plan.burst[2],
            R"(56|{"type":"ORDERS","accountId":"A","body":[{"orderId":1}]})");
  EXPECT_EQ(channel.plan.heartbeat, "1|X");
}

// A switch answers with the scenario's switch cookies and pushes ACCOUNT_SWITCHED on the session's
// open channel. The message's accountId keeps the account's JSON type (7), while body.accountId is
// the text "7". The switch is per session: a later channel of this session reports account 7, and
// a new session still gets A.
TEST(PlatformSwitch, PushesAccountSwitchedAndNextChannelReportsNewAccount) {
  Platform platform(scenario_from(k_scenario));
  const HeaderList session = log_in(platform);
  Channel first = open_channel(platform, session);

  const Reply reply =
      platform.handle(request("POST", "/api/accounts/switch?accountId=7", "", session));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(set_cookies(reply), std::vector<std::string>{"SWITCHED=1; Path=/"});
  EXPECT_EQ(first.sink->texts,
            std::vector<std::string>{
                R"(66|{"type":"ACCOUNT_SWITCHED","accountId":7,"body":{"accountId":"7"}})"});

  const Channel second = open_channel(platform, session);
  const std::vector<Json> messages = messages_of(second.plan.burst);
  EXPECT_EQ(compact(messages.at(0)["body"]["currentAccount"]), R"({"id":7,"paperMoney":false})");
  // Account 7 has no metrics, and its own empty short-locate data replaces the scenario's.
  EXPECT_EQ(types_of(second.plan.burst),
            (std::vector<std::string>{"ACCOUNTS", "INSTRUMENTS", "POSITIONS", "ORDERS",
                                      "USER_SETTINGS", "DARO_DEFAULT_BROKERAGE_ROUTING"}));
  // POSITIONS is at index 2 because account 7 has no metrics to send before it.
  EXPECT_EQ(compact(messages.at(2)), R"({"type":"POSITIONS","accountId":7,"body":[{"uid":"p7"}]})");

  // Another session still sees the scenario's current account.
  const Channel other = open_channel(platform, log_in(platform));
  EXPECT_EQ(messages_of(other.plan.burst).at(0)["body"]["currentAccount"]["id"], "A");
}

// A switch member with a status refuses with that status and body, and an unknown id gives 404. A
// missing accountId gives 400. None of these pushes anything or changes the account a next channel
// reports.
TEST(PlatformSwitch, RefusedOrUnknownSwitchChangesNothing) {
  struct Case {
    std::string_view switch_config;
    std::string_view target;
    int status;
    std::string_view body;
  };
  const Case cases[] = {
      {R"({"status":403,"body":"denied"})", "/api/accounts/switch?accountId=7", 403, "denied"},
      {"{}", "/api/accounts/switch?accountId=8", 404, R"({"error":"Account not found"})"},
      {"{}", "/api/accounts/switch", 400, R"({"error":"accountId is required"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Platform platform(scenario_with(fmt::format(R"({{"switch":{}}})", c.switch_config)));
    const HeaderList session = log_in(platform);
    Channel channel = open_channel(platform, session);
    const Reply reply = platform.handle(request("POST", std::string(c.target), "", session));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_TRUE(channel.sink->texts.empty());
    const Channel next = open_channel(platform, session);
    EXPECT_EQ(messages_of(next.plan.burst).at(0)["body"]["currentAccount"]["id"], "A");
  }
}

// PUT merges the given settings into the stored ones, so THEME stays. It answers OK and pushes the
// whole merged set, not just the change. A body that is not an object with a settings object of
// strings gets 400 and pushes nothing, so the sink keeps one text.
TEST(PlatformSettings, PutMergesAndPushesWholeSettings) {
  Platform platform(scenario_from(k_scenario));
  const HeaderList session = log_in(platform);
  Channel channel = open_channel(platform, session);

  const Reply reply =
      platform.handle(request("PUT", "/api/userSettings",
                              R"({"settings":{"DEFAULT_ORDER_ROUTE_A STOCK":"SMART"}})", session));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"status":"OK"})");
  ASSERT_EQ(channel.sink->texts.size(), 1U);
  EXPECT_EQ(
      compact(messages_of(channel.sink->texts).at(0)),
      R"({"type":"USER_SETTINGS","body":{"settings":{"THEME":"dark","DEFAULT_ORDER_ROUTE_A STOCK":"SMART"}}})");

  for (const std::string_view bad : {"", "[]", R"({"settings":[]})", R"({"settings":{"a":1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        platform.handle(request("PUT", "/api/userSettings", std::string(bad), session)).status,
        400);
  }
  EXPECT_EQ(channel.sink->texts.size(), 1U);
}

// receive handles text sent by the client on the session's channel. Text that is not JSON, another
// type, a null body or non-string values is ignored without a push. A valid SAVE_USER_SETTINGS
// stores the settings and pushes them back.
TEST(PlatformSettings, SaveMessageOnChannelIsAnsweredWithUserSettings) {
  Platform platform(scenario_from(k_scenario));
  const HeaderList session = log_in(platform);
  Channel channel = open_channel(platform, session);
  // A second upgrade only supplies the session id for receive; pushes still go to the channel
  // opened earlier.
  const UpgradeVerdict verdict = platform.upgrade(request("GET", "/client/connector", "", session));
  ASSERT_TRUE(verdict.session_id);

  for (const std::string_view ignored :
       {"not json", R"({"type":"OTHER"})", R"({"type":"SAVE_USER_SETTINGS","body":null})",
        R"({"body":{"settings":{"x":{"deep":[1]}}},"type":"SAVE_USER_SETTINGS"})"}) {
    platform.receive(*verdict.session_id, ignored);
  }
  EXPECT_TRUE(channel.sink->texts.empty());

  platform.receive(*verdict.session_id,
                   R"({"body":{"settings":{"THEME":"light"}},"type":"SAVE_USER_SETTINGS"})");
  EXPECT_EQ(channel.sink->texts,
            std::vector<std::string>{
                R"(62|{"type":"USER_SETTINGS","body":{"settings":{"THEME":"light"}}})"});

  // A channel that has gone is skipped; the next one starts with the saved settings.
  channel.sink.reset();
  // Index 5 of the burst is USER_SETTINGS, in the order checked by the burst test.
  const Channel next = open_channel(platform, session);
  EXPECT_EQ(compact(messages_of(next.plan.burst).at(5)["body"]),
            R"({"settings":{"THEME":"light"}})");
}

// Two upgrade modes give a session id: accept, and close, whose plan closes the channel at once.
// The others refuse with a status and a close flag. badAccept answers 101 with an Upgrade header.
// redirectLoop points Location back at the request's target on its Host unless redirectLocation is
// given. An upgrade without a session gets 401.
TEST(PlatformUpgrade, AnswersAsTheScenarioSays) {
  struct Case {
    std::string_view push;
    bool accepted;
    int status;
    std::string_view header;  // a header the refusal must carry, "name: value"
  };
  const Case cases[] = {
      {R"({"upgrade":"accept"})", true, 0, ""},
      {R"({"upgrade":"close"})", true, 0, ""},
      {R"({"upgrade":"http200"})", false, 200, ""},
      {R"({"upgrade":"badAccept"})", false, 101, "Upgrade: websocket"},
      {R"({"upgrade":"redirectLoop"})", false, 302,
       "Location: http://sim:1/client/connector?X-Atmosphere-tracking-id=0"},
      {R"({"upgrade":"redirectLoop","redirectLocation":"/elsewhere"})", false, 302,
       "Location: /elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.push);
    Platform platform(scenario_from(fmt::format(R"({{"push":{}}})", c.push)));
    HeaderList headers = log_in(platform);
    headers.emplace_back("Host", "sim:1");
    UpgradeVerdict verdict = platform.upgrade(
        request("GET", "/client/connector?X-Atmosphere-tracking-id=0", "", headers));
    EXPECT_EQ(verdict.session_id.has_value(), c.accepted);
    if (c.accepted) {
      const PushPlan plan =
          platform.open_channel(*verdict.session_id, std::make_shared<RecordingSink>());
      // Only the "close" case has that word in its push text, so only its plan closes at once.
      EXPECT_EQ(plan.close_at_once, c.push.find("close") != std::string_view::npos);
      continue;
    }
    EXPECT_EQ(verdict.refusal.status, c.status);
    EXPECT_TRUE(verdict.refusal.close);
    if (!c.header.empty()) {
      // The expected header is split at the colon; the value starts after ": ", two characters
      // past the name.
      const std::string_view name = c.header.substr(0, c.header.find(':'));
      const std::string_view value = c.header.substr(name.size() + 2);
      bool found = false;
      for (const auto& [key, text] : verdict.refusal.headers) {
        found = found || (key == name && text == value);
      }
      EXPECT_TRUE(found);
    }
  }
  Platform platform(scenario_from("{}"));
  EXPECT_EQ(platform.upgrade(request("GET", "/client/connector")).refusal.status, 401);
}

// Runs every later step the platform holds, and those they schedule, whatever their time.
void run_every_step(Platform& platform) {
  // Steps run by due time, so the latest possible time makes every step due.
  platform.run_due_steps(Platform::Clock::time_point::max());
}

// "TYPE body" of every message pushed on the channel after its opening.
std::vector<std::string> pushed(const Channel& channel) {
  // Only pushes after the opening reach the sink, so the burst is not in this list.
  std::vector<std::string> texts;
  for (const Json& message : messages_of(channel.sink->texts)) {
    texts.push_back(message.value("type", "") + " " + compact(message["body"]));
  }
  return texts;
}

std::string order_body(std::string_view account, std::string_view symbol) {
  // A SELL LIMIT order for 10 at 150 with one OPENING leg. The sell's quantity is given as
  // negative, and requestId is r1.
  return fmt::format(
      R"({{"accountId":"{}","legs":[{{"positionEffect":"OPENING","ratioQuantity":1,)"
      R"("symbol":"{}"}}],"limitPrice":150.0,"orderSide":"SELL","orderType":"LIMIT",)"
      R"("quantity":-10,"requestId":"r1","timeInForce":"DAY"}})",
      account, symbol);
}

// A precheck answers value, margin and commission without creating or pushing anything. Placing
// creates order 600001, with equal order and chain ids. It pushes the account's whole order list,
// the scenario's order 1 plus the new WORKING one, to A's sessions only.
TEST(PlatformOrders, EntryPushesTheOrdersToTheAccountsSessionsOnly) {
  Platform platform(scenario_from(k_scenario));
  const auto [first, on_a, on_7] = two_sessions(platform);
  const std::size_t seen_7 = on_7.sink->texts.size();

  const Reply precheck = platform.handle(
      request("POST", "/api/prospectiveMetrics/orders/single", order_body("A", "X"), first));
  EXPECT_EQ(precheck.status, 200);
  // 10 times 150 gives orderValue 1500; initialMargin 750 is half of it.
  EXPECT_EQ(precheck.body,
            R"({"requestId":"r1","orderValue":1500.0,"initialMargin":750.0,"commission":1.0})");
  EXPECT_TRUE(on_a.sink->texts.empty());

  const Reply placed =
      platform.handle(request("POST", "/api/orders/single", order_body("A", "X"), first));
  EXPECT_EQ(placed.status, 200);
  EXPECT_EQ(placed.body, R"({"orderId":600001,"orderChainId":600001,"requestId":"r1"})");
  const std::vector<Json> messages = messages_of(on_a.sink->texts);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["type"], "ORDERS");
  EXPECT_EQ(messages[0]["accountId"], "A");
  ASSERT_EQ(messages[0]["body"].size(), 2u);
  EXPECT_EQ(messages[0]["body"][1]["orderId"], 600001);
  EXPECT_EQ(messages[0]["body"][1]["status"], "WORKING");
  EXPECT_EQ(on_7.sink->texts.size(), seen_7);

  struct Case {
    std::string body;
    std::string_view answer;
  };
  // An unknown instrument or account, or a body that is not an object, gets 400 with its reason
  // and pushes nothing.
  const Case refusals[] = {
      {order_body("A", "Y"), R"({"error":"Unknown instrument Y"})"},
      {order_body("B", "X"), R"({"error":"Unknown account B"})"},
      {"[]", R"({"error":"expected a JSON object"})"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.body);
    const Reply refused = platform.handle(request("POST", "/api/orders/single", c.body, first));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, c.answer);
  }
  EXPECT_EQ(messages_of(on_a.sink->texts).size(), 1u);

  // precheckStatus makes the precheck answer with that status.
  Platform refusing(scenario_with(R"({"orderEntry":{"precheckStatus":503}})"));
  EXPECT_EQ(refusing
                .handle(request("POST", "/api/prospectiveMetrics/orders/single",
                                order_body("A", "X"), log_in(refusing)))
                .status,
            503);
}

// A cancel sets CANCELED, raises version from 1 to 2 and sets finalStatus, actionCode CANCEL and a
// modifiedTime. Cancelling again gets 409; an unknown order or account gets 404; a missing
// orderChainId gets 400. A close removes the position and pushes the ones left. Closing A-X again
// or naming account B gets 404, and a close without requestId gets 400.
TEST(PlatformOrders, CancelAndCloseChangeTheRecordsAndPushThem) {
  Platform platform(scenario_with(R"({"accounts":[{"id":"A",
      "orders":[{"orderId":1,"status":"WORKING","version":1}],
      "positions":[{"uid":"p1","positionKey":{"positionCode":"A-X"}},
                   {"uid":"p2","positionKey":{"positionCode":"A-Y"}}]}]})"));
  const HeaderList session = log_in(platform);
  const Channel channel = open_channel(platform, session);

  const auto cancel = [&](std::string_view query) {
    return platform.handle(
        request("DELETE", fmt::format("/api/orders/cancel?{}", query), "", session));
  };
  const Reply cancelled = cancel("accountId=A&orderChainId=1");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, R"({"orderChainId":"1","status":"CANCELED"})");
  EXPECT_EQ(cancel("accountId=A&orderChainId=1").status, 409);
  EXPECT_EQ(cancel("accountId=A&orderChainId=2").status, 404);
  EXPECT_EQ(cancel("accountId=B&orderChainId=1").status, 404);
  EXPECT_EQ(cancel("accountId=A").status, 400);

  const auto close = [&](std::string_view body) {
    return platform.handle(request("POST", "/api/positions/close", std::string(body), session));
  };
  // Without an account in the key, the session's current account is meant.
  const Reply closed =
      close(R"({"positionKey":{"positionCode":"A-X","symbol":"X"},"requestId":"r"})");
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, R"({"positionCode":"A-X","status":"CLOSED"})");
  EXPECT_EQ(
      close(R"({"positionKey":{"accountId":"A","positionCode":"A-X"},"requestId":"r"})").status,
      404);
  EXPECT_EQ(
      close(R"({"positionKey":{"accountId":"B","positionCode":"A-Y"},"requestId":"r"})").status,
      404);
  EXPECT_EQ(close(R"({"positionKey":{"positionCode":"A-Y"}})").status, 400);

  // modifiedTime is copied from the push itself, since its value comes from the platform's clock.
  EXPECT_EQ(
      pushed(channel),
      (std::vector<std::string>{
          R"(ORDERS [{"orderId":1,"status":"CANCELED","version":2,"finalStatus":true,)"
          R"("actionCode":"CANCEL","modifiedTime":)" +
              compact(messages_of(channel.sink->texts).at(0)["body"][0]["modifiedTime"]) + "}]",
          R"(POSITIONS [{"uid":"p2","positionKey":{"positionCode":"A-Y"}}])",
      }));
}

// The window bounds createdTime: order 1, created at 5, is before from=10 and left out, while
// order 3, with no createdTime, is kept. from and to must both be given as whole numbers, or the
// answer is 400.
TEST(PlatformHistory, PushesScenarioBodiesOrTheOrdersOfTheWindow) {
  const std::string_view target = "/api/orders/historyToOrders?from=10&to=100";
  {
    Platform platform(scenario_with(R"({"accounts":[{"id":"A","orders":[
        {"orderId":1,"createdTime":5},{"orderId":2,"createdTime":50},{"orderId":3}]}]})"));
    const HeaderList session = log_in(platform);
    const Channel channel = open_channel(platform, session);
    EXPECT_EQ(platform.handle(request("POST", std::string(target), "", session)).status, 200);
    EXPECT_EQ(
        pushed(channel),
        (std::vector<std::string>{R"(ORDERS [{"orderId":2,"createdTime":50},{"orderId":3}])"}));
    EXPECT_FALSE(channel.sink->closed);
    for (const char* bad :
         {"/api/orders/historyToOrders?from=10", "/api/orders/historyToOrders?from=1.5&to=2"}) {
      EXPECT_EQ(platform.handle(request("POST", bad, "", session)).status, 400) << bad;
    }
  }
  {
    // history holds one ORDERS body per push, sent as they stand without the window: h1, created
    // at 1, still comes. closeChannel then closes the channel.
    Platform platform(scenario_with(R"({"accounts":[{"id":"A","orders":[{"orderId":1}],
        "history":[[{"orderId":"h1","createdTime":1}],[]]}],
        "orderHistory":{"closeChannel":true}})"));
    const HeaderList session = log_in(platform);
    const Channel channel = open_channel(platform, session);
    EXPECT_EQ(platform.handle(request("POST", std::string(target), "", session)).status, 200);
    EXPECT_EQ(pushed(channel), (std::vector<std::string>{
                                   R"(ORDERS [{"orderId":"h1","createdTime":1}])", "ORDERS []"}));
    EXPECT_TRUE(channel.sink->closed);
  }
  {
    // A history status refuses the request with that status and pushes nothing.
    Platform platform(scenario_with(R"({"orderHistory":{"status":503}})"));
    const HeaderList session = log_in(platform);
    const Channel channel = open_channel(platform, session);
    EXPECT_EQ(platform.handle(request("POST", std::string(target), "", session)).status, 503);
    EXPECT_TRUE(channel.sink->texts.empty());
  }
}

// The answer sets the desk's reply to an issue, which gets id 910001 at once and is pushed as
// PRICE_INQUIRED. offer, reject and expire push one more state, and none pushes nothing more. Each
// push is a SHORT_LOCATE_ORDER with one order whose provider is the scenario's destination.
TEST(PlatformShortLocate, DeskAnswersAsTheScenarioSays) {
  struct Case {
    std::string_view answer;
    std::vector<std::string> states;
  };
  const Case cases[] = {
      {"offer", {"PRICE_INQUIRED", "LOCATE_OFFER_RECEIVED"}},
      {"reject", {"PRICE_INQUIRED", "REJECTED"}},
      {"expire", {"PRICE_INQUIRED", "EXPIRED"}},
      {"none", {"PRICE_INQUIRED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Platform platform(scenario_with(fmt::format(
        R"({{"shortLocate":{{"destinations":["D1"],"answer":"{}","rate":0.5}}}})", c.answer)));
    const HeaderList session = log_in(platform);
    const Channel channel = open_channel(platform, session);
    const Reply issued = platform.handle(
        request("POST", "/api/shortlocate/issue?accountId=A&symbol=X&quantity=4", "", session));
    EXPECT_EQ(issued.status, 200);
    EXPECT_EQ(issued.body, R"({"orderId":910001})");
    // Only an offer waits for something more: its expiry.
    EXPECT_EQ(platform.pending_steps(), c.answer == "offer" ? 1u : 0u);
    std::vector<std::string> states;
    for (const Json& message : messages_of(channel.sink->texts)) {
      EXPECT_EQ(message["type"], "SHORT_LOCATE_ORDER");
      ASSERT_EQ(message["body"].size(), 1u);
      EXPECT_EQ(message["body"][0]["orderId"], 910001);
      EXPECT_EQ(message["body"][0]["provider"], "D1");
      states.push_back(message["body"][0]["state"]);
    }
    EXPECT_EQ(states, c.states);
    // The next channel of the account reports it.
    const std::vector<Json> burst = messages_of(open_channel(platform, session).plan.burst);
    // The burst's last message holds the account's short-locate orders, and the new one is last
    // with its final state.
    EXPECT_EQ(burst.back()["body"].back()["state"], c.states.back());
  }
}

// Two issues get offers at once, 910001 for 4 and 910002 for 3. Accepting 910001 accepts and fills
// it, so accepting or declining it again gets 409. 910002 is declined. Order 9, from the
// scenario's requests, exists without an offer, so it gets 409, and the unknown 8 gets 404. An
// unknown account gets 404, and a zero, fractional or missing quantity or symbol gets 400.
TEST(PlatformShortLocate, AcceptAndDeclineDriveTheOffer) {
  Platform platform(scenario_from(k_scenario));
  const HeaderList session = log_in(platform);
  const Channel channel = open_channel(platform, session);
  const auto post = [&](std::string_view target) {
    return platform.handle(request("POST", std::string(target), "", session)).status;
  };
  // An empty account id means the session's current account.
  EXPECT_EQ(post("/api/shortlocate/issue?accountId=&symbol=X&quantity=4"), 200);
  EXPECT_EQ(post("/api/shortlocate/issue?accountId=A&symbol=X&quantity=3"), 200);
  EXPECT_EQ(post("/api/shortlocate/accept?accountId=A&shortLocateOrderId=910001"), 200);
  EXPECT_EQ(post("/api/shortlocate/accept?accountId=A&shortLocateOrderId=910001"), 409);
  EXPECT_EQ(post("/api/shortlocate/decline?accountId=A&locateId=910001"), 409);
  EXPECT_EQ(post("/api/shortlocate/decline?accountId=A&locateId=910002"), 200);
  EXPECT_EQ(post("/api/shortlocate/accept?accountId=A&shortLocateOrderId=9"), 409);  // no offer
  EXPECT_EQ(post("/api/shortlocate/accept?accountId=A&shortLocateOrderId=8"), 404);
  EXPECT_EQ(post("/api/shortlocate/decline?accountId=Q&locateId=910002"), 404);
  EXPECT_EQ(post("/api/shortlocate/issue?accountId=A&symbol=X&quantity=0"), 400);
  EXPECT_EQ(post("/api/shortlocate/issue?accountId=A&symbol=&quantity=1"), 400);
  EXPECT_EQ(post("/api/shortlocate/issue?accountId=A&symbol=X&quantity=1.5"), 400);

  // Orders carry their state; the decline comes as an update, the id as text.
  std::vector<std::string> steps;
  for (const Json& message : messages_of(channel.sink->texts)) {
    const Json& body = message["body"];
    // Orders come as SHORT_LOCATE_ORDER with a numeric id. The decline comes as a status message
    // whose id is text.
    steps.push_back(message["type"] == "SHORT_LOCATE_ORDER"
                        ? fmt::format("{} {}", body[0]["orderId"].get<std::int64_t>(),
                                      body[0]["state"].get<std::string>())
                        : fmt::format("{} {} {}", message["type"].get<std::string>(),
                                      body["id"].get<std::string>(),
                                      body["status"].get<std::string>()));
  }
  EXPECT_EQ(steps,
            (std::vector<std::string>{"910001 PRICE_INQUIRED", "910001 LOCATE_OFFER_RECEIVED",
                                      "910002 PRICE_INQUIRED", "910002 LOCATE_OFFER_RECEIVED",
                                      "910001 LOCATE_OFFER_ACCEPTED", "910001 LOCATE_FILLED",
                                      "SHORT_LOCATE_STATUS 910002 DECLINED"}));
  // Index 5 is 910001's LOCATE_FILLED, filled with the whole issued quantity of 4.
  const Json filled = messages_of(channel.sink->texts).at(5)["body"][0];
  EXPECT_EQ(filled["filledQuantity"], 4);
  EXPECT_EQ(filled["fillPrice"], 0.01);

  // A channel opened later reports the decline the same way, after the orders.
  const std::vector<std::string> burst = types_of(open_channel(platform, session).plan.burst);
  // The last two burst messages are the short-locate orders, then the decline status.
  EXPECT_EQ(std::vector<std::string>(burst.end() - 2, burst.end()),
            (std::vector<std::string>{"SHORT_LOCATE_ORDER", "SHORT_LOCATE_STATUS"}));

  // Offers expire when their time is up, unless taken or declined before.
  run_every_step(platform);
  // The run before this clears whatever was pending, so the new issue 910003 leaves exactly one
  // step, its offer's expiry, which the next run fires.
  EXPECT_EQ(post("/api/shortlocate/issue?accountId=A&symbol=X&quantity=2"), 200);
  EXPECT_EQ(platform.pending_steps(), 1u);
  run_every_step(platform);
  EXPECT_EQ(compact(messages_of(channel.sink->texts).back()["body"][0]["state"]), R"("EXPIRED")");
  // An expired offer can be neither accepted nor declined, and the refused decline pushes nothing.
  EXPECT_EQ(post("/api/shortlocate/accept?accountId=A&shortLocateOrderId=910003"), 409);
  const std::size_t pushed_before = channel.sink->texts.size();
  EXPECT_EQ(post("/api/shortlocate/decline?accountId=A&locateId=910003"), 409);
  EXPECT_EQ(channel.sink->texts.size(), pushed_before);
}

// afterMs delays the desk's offer by 300 ms, and offerMs lets the offer live 60000 ms.
// on_step_scheduled reports each step's due time as it is scheduled, so the test can run to exact
// times.
TEST(PlatformShortLocate, DeskAnswersLateAndOffersExpireWhenTheirTimeIsUp) {
  Platform platform(
      scenario_with(R"({"shortLocate":{"destinations":["D1"],"afterMs":300,"offerMs":60000}})"));
  std::vector<Platform::Clock::time_point> woken;
  platform.on_step_scheduled([&woken](Platform::Clock::time_point due) { woken.push_back(due); });
  const HeaderList session = log_in(platform);
  const Channel channel = open_channel(platform, session);
  const auto before = Platform::Clock::now();
  EXPECT_EQ(platform
                .handle(request("POST", "/api/shortlocate/issue?accountId=A&symbol=X&quantity=4",
                                "", session))
                .status,
            200);
  const auto states = [&channel] {
    std::vector<std::string> seen;
    for (const Json& message : messages_of(channel.sink->texts)) {
      seen.push_back(message["body"][0]["state"]);
    }
    return seen;
  };
  EXPECT_EQ(states(), std::vector<std::string>{"PRICE_INQUIRED"});
  ASSERT_EQ(woken.size(), 1u);
  EXPECT_GE(woken[0], before + std::chrono::milliseconds(300));

  // Nothing runs before its time.
  platform.run_due_steps(before);
  EXPECT_EQ(states(), std::vector<std::string>{"PRICE_INQUIRED"});
  platform.run_due_steps(woken[0]);
  EXPECT_EQ(states(), (std::vector<std::string>{"PRICE_INQUIRED", "LOCATE_OFFER_RECEIVED"}));
  ASSERT_EQ(woken.size(), 2u);
  // The expiry is exactly 60000 ms after the offer's due time, not after when it actually ran.
  EXPECT_EQ(woken[1], woken[0] + std::chrono::milliseconds(60000));
  platform.run_due_steps(woken[1]);
  EXPECT_EQ(states(),
            (std::vector<std::string>{"PRICE_INQUIRED", "LOCATE_OFFER_RECEIVED", "EXPIRED"}));
  EXPECT_EQ(platform.pending_steps(), 0u);
}

// An onSignal message without an account goes to every account's sessions, with accountId set for
// each: "A" for A and 7 for account 7. One naming an account goes only to that account's sessions,
// without accountId. An ORDERS list replaces the account's orders, so a later burst shows order 5
// instead of order 1. close_channels then closes every open channel, the later one included.
TEST(PlatformSignal, PushesOnSignalMessagesToTheirSessionsThenClosesEveryChannel) {
  Platform platform(scenario_with(R"({"onSignal":[
      {"type":"ORDERS","body":[{"orderId":5}]},
      {"account":7,"type":"QUOTE","body":[{"symbol":"X"}]}]})"));
  const auto [first, on_a, on_7] = two_sessions(platform);
  // Clearing drops the ACCOUNT_SWITCHED push that two_sessions caused.
  on_7.sink->texts.clear();

  platform.play_on_signal();
  const auto compact_all = [](const Channel& channel) {
    std::vector<std::string> texts;
    for (const Json& message : messages_of(channel.sink->texts)) {
      texts.push_back(compact(message));
    }
    return texts;
  };
  EXPECT_EQ(
      compact_all(on_a),
      (std::vector<std::string>{R"({"type":"ORDERS","accountId":"A","body":[{"orderId":5}]})"}));
  EXPECT_EQ(compact_all(on_7),
            (std::vector<std::string>{R"({"type":"ORDERS","accountId":7,"body":[{"orderId":5}]})",
                                      R"({"type":"QUOTE","body":[{"symbol":"X"}]})"}));
  // A list of orders became the account's.
  const Channel later = open_channel(platform, first);
  const std::vector<Json> burst = messages_of(later.plan.burst);
  const auto orders = std::ranges::find_if(
      burst, [](const Json& message) { return text_member(message, "type") == "ORDERS"; });
  ASSERT_NE(orders, burst.end());
  EXPECT_EQ(compact(orders->at("body")), R"([{"orderId":5}])");

  platform.close_channels();
  EXPECT_TRUE(on_a.sink->closed);
  EXPECT_TRUE(on_7.sink->closed);
  EXPECT_TRUE(later.sink->closed);
}

// suggest matches the lowercase text x to symbol X and needs a text. Instrument info looks up by
// symbol, ignores the other parameters and gives 404 for an unknown one. Subscribing pushes
// INSTRUMENTS for the known symbols in the request's order and skips W while still answering OK.
// marketdata needs both lists, then pushes QUOTE and TRADE for symbols that have them. TRADE
// follows the request's order, Y before Z, not the scenario's.
TEST(PlatformMarketData, AnswersFromTheScenariosInstrumentsAndQuotes) {
  Platform platform(scenario_with(R"({"instruments":[{"id":1,"symbol":"X","type":"STOCK"},
      {"id":2,"symbol":"Y"},{"id":3,"symbol":"Z"}],"quotes":[{"symbol":"Y","bid":1.5,"ask":1.75}],
      "trades":[{"symbol":"Z","last":9.5},{"symbol":"Y","last":1.6}]})"));
  const HeaderList session = log_in(platform);
  const Channel channel = open_channel(platform, session);
  const auto answer = [&](std::string method, std::string target, std::string body = "") {
    const Reply reply =
        platform.handle(request(std::move(method), std::move(target), std::move(body), session));
    return fmt::format("{} {}", reply.status, reply.body);
  };
  EXPECT_EQ(answer("GET", "/api/suggest?text=x"),
            R"(200 {"suggests":[{"id":1,"name":"X","type":"STOCK"}]})");
  EXPECT_EQ(answer("GET", "/api/suggest"), R"(400 {"error":"text is required"})");
  EXPECT_EQ(
      answer("GET", "/api/instruments/info?symbol=Y&timezoneOffset=-300&withExDividends=true"),
      R"(200 {"id":2,"symbol":"Y"})");
  EXPECT_EQ(answer("GET", "/api/instruments/info?symbol=W"),
            R"(404 {"error":"Instrument not found"})");
  EXPECT_EQ(answer("PUT", "/api/instruments/subscribeInstrumentSymbols",
                   R"({"instruments":["Y","Z","X"]})"),
            R"(200 {"status":"OK"})");
  EXPECT_EQ(
      answer("PUT", "/api/instruments/subscribeInstrumentSymbols", R"({"instruments":["W"]})"),
      R"(200 {"status":"OK"})");
  EXPECT_EQ(answer("PUT", "/api/instruments/subscribeInstrumentSymbols", R"({"symbols":[]})"),
            R"(400 {"error":"expected {\"instruments\":[symbol, ...]}"})");
  EXPECT_EQ(
      answer("PUT", "/api/marketdata", R"({"symbolsToAdd":["X","Y","Z"],"symbolsToRemove":[]})"),
      R"(200 {"status":"OK"})");
  EXPECT_EQ(answer("PUT", "/api/marketdata", R"({"symbolsToAdd":["Y"]})").substr(0, 3), "400");
  EXPECT_EQ(pushed(channel), (std::vector<std::string>{
                                 R"(INSTRUMENTS [{"id":2,"symbol":"Y"},{"id":3,"symbol":"Z"},)"
                                 R"({"id":1,"symbol":"X","type":"STOCK"}])",
                                 R"(QUOTE [{"symbol":"Y","bid":1.5,"ask":1.75}])",
                                 // X has neither: nothing comes for it.
                                 R"(TRADE [{"symbol":"Y","last":1.6},{"symbol":"Z","last":9.5}])",
                             }));
}

// The orders of every ORDERS message pushed on the channel, as "id status", and the last
// order pushed.
struct OrderNews {
  std::vector<std::string> steps;
  Json last;
};
// Only integer ids from 600001 up are counted; the scenario's order 1 and text ids are skipped.
OrderNews order_news(const Channel& channel) {
  OrderNews news;
  for (const Json& message : messages_of(channel.sink->texts)) {
    if (message["type"] != "ORDERS") {
      continue;
    }
    for (const Json& order : message["body"]) {
      if (order["orderId"].is_number_integer() && order["orderId"].get<std::int64_t>() >= 600001) {
        news.steps.push_back(fmt::format("{} {}", order["orderId"].get<std::int64_t>(),
                                         order["status"].get<std::string>()));
        news.last = order;
      }
    }
  }
  return news;
}

// orderEntry scripts the answer and the pushes, using default for any symbol and bySymbol to
// override it. A step without afterMs pushes within the request, and one with afterMs pushes
// later. With no steps nothing is pushed, but the order is kept as WORKING. A top-level status
// refuses the order with its reason and keeps nothing. For X the bySymbol script is used, and its
// first FILLED ends the order, so the later FILLED step pushes nothing.
TEST(PlatformOrderEntry, AnswersAndPushesAsTheScenarioSays) {
  struct Case {
    std::string_view name;
    std::string_view order_entry;
    std::string_view reply;            // status and body; "ids" for the order's ids
    std::vector<std::string> at_once;  // "id status" pushed within the request
    std::vector<std::string> in_time;  // and those pushed by the later steps
    std::string_view kept;             // status of the order a later channel reports; "" none
  };
  const Case cases[] = {
      {"no script: working at once", "{}", "ids", {"600001 WORKING"}, {}, "WORKING"},
      {"working, then filled later",
       R"({"default":{"steps":[{"status":"WORKING"},{"status":"FILLED","afterMs":50}]}})",
       "ids",
       {"600001 WORKING"},
       {"600001 FILLED"},
       "FILLED"},
      {"late",
       R"({"default":{"steps":[{"status":"WORKING","afterMs":200}]}})",
       "ids",
       {},
       {"600001 WORKING"},
       "WORKING"},
      {"silent", R"({"default":{"steps":[]}})", "ids", {}, {}, "WORKING"},
      {"rejected later with a reason",
       R"({"default":{"steps":[{"status":"REJECTED","reason":"Market closed"}]}})",
       "ids",
       {"600001 REJECTED"},
       {},
       "REJECTED"},
      {"refused",
       R"({"default":{"status":422,"reason":"Insufficient buying power"}})",
       R"(422 {"error":"Insufficient buying power"})",
       {},
       {},
       ""},
      {"a symbol of its own",
       R"({"default":{"status":500},"bySymbol":{"X":{"steps":[{"status":"FILLED","fill":4},)"
       R"({"status":"FILLED","afterMs":10}]}}})",
       "ids",
       {"600001 FILLED"},
       {},
       "FILLED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform platform(scenario_with(fmt::format(R"({{"orderEntry":{}}})", c.order_entry)));
    const HeaderList session = log_in(platform);
    const Channel channel = open_channel(platform, session);
    const Reply reply =
        platform.handle(request("POST", "/api/orders/single", order_body("A", "X"), session));
    // "ids" stands for the answer of a created order, whose order and chain ids are both 600001.
    EXPECT_EQ(fmt::format("{} {}", reply.status, reply.body),
              c.reply == "ids"
                  ? std::string(R"(200 {"orderId":600001,"orderChainId":600001,"requestId":"r1"})")
                  : std::string(c.reply));
    EXPECT_EQ(order_news(channel).steps, c.at_once);
    run_every_step(platform);
    std::vector<std::string> all = c.at_once;
    all.insert(all.end(), c.in_time.begin(), c.in_time.end());
    const OrderNews news = order_news(channel);
    EXPECT_EQ(news.steps, all);
    if (!news.steps.empty()) {
      // A client finds its order by the answer's ids or by its own request id.
      EXPECT_EQ(news.last["orderChainId"], 600001);
      EXPECT_EQ(news.last["clientOrderId"], "r1");
    }
    // A later burst's ORDERS holds the scenario's order 1, plus the new order unless it was
    // refused.
    const std::vector<Json> burst = messages_of(open_channel(platform, session).plan.burst);
    const auto orders = std::ranges::find_if(
        burst, [](const Json& message) { return message["type"] == "ORDERS"; });
    ASSERT_NE(orders, burst.end());
    const Json& kept = orders->at("body");
    EXPECT_EQ(kept.size(), c.kept.empty() ? 1u : 2u);
    if (!c.kept.empty()) {
      EXPECT_EQ(kept.back()["status"], c.kept);
    }
  }
}

TEST(PlatformOrderEntry, FillsStepByStepUnlessTheOrderEndedMeanwhile) {
  Platform platform(scenario_with(R"({"orderEntry":{"default":{"steps":[
      {"status":"WORKING"},
      {"status":"PARTIALLY_FILLED","fill":4,"price":149,"afterMs":60000},
      {"status":"FILLED","price":151.5,"afterMs":10}]}},
      "orderCancel":{"afterMs":5}})"));
  std::vector<Platform::Clock::time_point> woken;
  platform.on_step_scheduled([&woken](Platform::Clock::time_point due) { woken.push_back(due); });
  const HeaderList session = log_in(platform);
  const Channel channel = open_channel(platform, session);
  ASSERT_EQ(
      platform.handle(request("POST", "/api/orders/single", order_body("A", "X"), session)).status,
      200);
  run_every_step(platform);
  const OrderNews filled = order_news(channel);
  EXPECT_EQ(filled.steps, (std::vector<std::string>{"600001 WORKING", "600001 PARTIALLY_FILLED",
                                                    "600001 FILLED"}));
  EXPECT_EQ(filled.last["filledQuantity"], 10);
  EXPECT_EQ(filled.last["remainingQuantity"], 0);
  EXPECT_DOUBLE_EQ(filled.last["averagePrice"].get<double>(), (4 * 149 + 6 * 151.5) / 10);
  EXPECT_TRUE(filled.last["finalStatus"].get<bool>());

  // A cancel that comes through before the fill ends the order's steps.
  ASSERT_EQ(
      platform.handle(request("POST", "/api/orders/single", order_body("A", "X"), session)).status,
      200);
  const Reply cancelled = platform.handle(
      request("DELETE", "/api/orders/cancel?accountId=A&orderChainId=600002", "", session));
  EXPECT_EQ(cancelled.body, R"({"orderChainId":"600002","status":"PENDING_CANCEL"})");
  // woken.back() is the cancel's step, scheduled last. Running to its time cancels the order
  // before the 60000 ms fill, so the fill steps push nothing afterwards.
  platform.run_due_steps(woken.back());  // the cancel's time, long before the fill's
  run_every_step(platform);
  std::vector<std::string> second;
  for (const std::string& step : order_news(channel).steps) {
    if (step.starts_with("600002")) {
      second.push_back(step);
    }
  }
  EXPECT_EQ(second, (std::vector<std::string>{"600002 WORKING", "600002 CANCELED"}));
}

// A closing order is checked against the position in its instrument. BUY cannot close a long
// position, and 101 exceeds the 100 held. The unknown Y gets an error, and none of these pushes
// anything. Selling 40 pushes WORKING, then after the fill pushes FILLED and the position cut to
// 60. Selling the last 60 removes the position, after which closing X finds nothing.
TEST(PlatformOrderEntry, ClosingOrderReducesThePositionByItsFills) {
  // The position names its instrument only by id, as the platform's positions do.
  Platform platform(scenario_with(R"({"accounts":[{"id":"A","positions":[
      {"uid":"p1","quantity":100,"positionKey":{"instrumentId":1,"positionCode":"A-X"}}]}],
      "orderEntry":{"default":{"steps":[{"status":"WORKING"},{"status":"FILLED","afterMs":10}]}}})"));
  const HeaderList session = log_in(platform);
  const Channel channel = open_channel(platform, session);
  // Builds a MARKET order with one CLOSING leg; a sell passes a negative quantity.
  const auto closing = [](std::string_view side, int quantity, std::string_view symbol = "X") {
    return fmt::format(
        R"({{"accountId":"A","legs":[{{"positionEffect":"CLOSING","ratioQuantity":1,)"
        R"("symbol":"{}"}}],"orderSide":"{}","orderType":"MARKET","quantity":{},)"
        R"("requestId":"r","timeInForce":"DAY"}})",
        symbol, side, quantity);
  };
  const auto place = [&](const std::string& body) {
    const Reply reply = platform.handle(request("POST", "/api/orders/single", body, session));
    return fmt::format("{} {}", reply.status, reply.body);
  };
  EXPECT_EQ(place(closing("BUY", 10)),
            R"(400 {"error":"A BUY order does not close a long position"})");
  EXPECT_EQ(place(closing("SELL", -101)),
            R"(400 {"error":"Closing quantity 101 exceeds the position's 100"})");
  EXPECT_EQ(place(closing("SELL", -1, "Y")), R"(400 {"error":"Unknown instrument Y"})");
  EXPECT_TRUE(channel.sink->texts.empty());

  EXPECT_EQ(place(closing("SELL", -40)).substr(0, 3), "200");
  EXPECT_EQ(pushed(channel).size(), 1u);  // working; no fill yet
  run_every_step(platform);
  const std::vector<std::string> after_fill = pushed(channel);
  ASSERT_EQ(after_fill.size(), 3u);
  EXPECT_EQ(after_fill[2],
            R"(POSITIONS [{"uid":"p1","quantity":60,"positionKey":{"instrumentId":1,)"
            R"("positionCode":"A-X"}}])");

  EXPECT_EQ(place(closing("SELL", -60)).substr(0, 3), "200");
  run_every_step(platform);
  EXPECT_EQ(pushed(channel).back(), "POSITIONS []");
  EXPECT_EQ(place(closing("SELL", -1)), R"(400 {"error":"No position in X to close"})");
}

// orderCancel scripts the answer. By default CANCELED is pushed at once. afterMs answers
// PENDING_CANCEL and pushes CANCELED later. push false answers PENDING_CANCEL and never cancels,
// leaving the order WORKING. A status refuses with that status and reason.
TEST(PlatformOrderCancel, ConfirmsLateSilentlyOrRefusesAsTheScenarioSays) {
  struct Case {
    std::string_view name;
    std::string_view order_cancel;
    std::string_view reply;
    std::vector<std::string> at_once;  // "id status" pushed within the request
    std::vector<std::string> in_time;
  };
  const Case cases[] = {
      {"confirmed", "{}", R"(200 {"orderChainId":"1","status":"CANCELED"})", {"1 CANCELED"}, {}},
      {"late",
       R"({"afterMs":100})",
       R"(200 {"orderChainId":"1","status":"PENDING_CANCEL"})",
       {},
       {"1 CANCELED"}},
      {"silent",
       R"({"push":false})",
       R"(200 {"orderChainId":"1","status":"PENDING_CANCEL"})",
       {},
       {}},
      {"refused",
       R"({"status":423,"reason":"Order is locked"})",
       R"(423 {"error":"Order is locked"})",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform platform(scenario_with(
        fmt::format(R"({{"accounts":[{{"id":"A","orders":[{{"orderId":1,"status":"WORKING"}}]}}],)"
                    R"("orderCancel":{}}})",
                    c.order_cancel)));
    const HeaderList session = log_in(platform);
    const Channel channel = open_channel(platform, session);
    const Reply reply = platform.handle(
        request("DELETE", "/api/orders/cancel?accountId=A&orderChainId=1", "", session));
    EXPECT_EQ(fmt::format("{} {}", reply.status, reply.body), c.reply);
    const auto statuses = [&channel] {
      std::vector<std::string> seen;
      for (const Json& message : messages_of(channel.sink->texts)) {
        // The orderId is compacted so a numeric id prints without quotes.
        seen.push_back(fmt::format("{} {}", compact(message["body"][0]["orderId"]),
                                   message["body"][0]["status"].get<std::string>()));
      }
      return seen;
    };
    EXPECT_EQ(statuses(), c.at_once);
    run_every_step(platform);
    std::vector<std::string> all = c.at_once;
    all.insert(all.end(), c.in_time.begin(), c.in_time.end());
    EXPECT_EQ(statuses(), all);
    // Whatever was not cancelled still works, and can be cancelled again.
    const bool cancelled = !all.empty();
    // After a cancel a second one gets 409. An order that was not cancelled gets the first answer
    // again: 200 pending for the silent case and 423 for the refused one.
    EXPECT_EQ(
        platform
            .handle(request("DELETE", "/api/orders/cancel?accountId=A&orderChainId=1", "", session))
            .status,
        cancelled ? 409 : reply.status);
  }
}

}  // namespace
}  // namespace quorvex::sim

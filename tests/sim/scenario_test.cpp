/*
 * Tests parse_scenario and load_scenario, which turn scenario JSON into the simulator's settings
 * or into an error text naming the member at fault. The tests cover the defaults that an empty
 * object gives, one rejection for each kind of mistake, which parts of an account description are
 * kept, the onSignal messages, and the per-symbol order answers with their fallback. A last test
 * loads every JSON file in the shipped scenario directory, so a scenario that no longer parses
 * fails the build's tests.
 */
#include "scenario.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::sim {
namespace {

// Every member is optional: "{}" alone must give settings the simulator can run with.
TEST(ParseScenario, EmptyObjectGivesWorkingDefaults) {
  const auto scenario = parse_scenario("{}");
  ASSERT_TRUE(scenario) << scenario.error();
  EXPECT_EQ(scenario->username, "demo");
  EXPECT_EQ(scenario->session_cookie, "JSESSIONID");
  EXPECT_TRUE(scenario->require_session);
  // With no login page token and no current account configured, both stay empty rather than taking
  // a made-up value.
  EXPECT_FALSE(scenario->login_page.csrf_token);
  EXPECT_FALSE(scenario->current_account);
  // Without a push section, the burst is default_burst() and a heartbeat goes out every 1000 ms.
  EXPECT_EQ(scenario->push.burst, default_burst());
  EXPECT_EQ(scenario->push.heartbeat, std::chrono::milliseconds(1000));
}

// Errors give the member's full path, with dots for nesting and brackets for list positions, for
// example accounts[1].id.
TEST(ParseScenario, RejectsMistakesNamingTheMember) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // The expected texts are checked with find, so each may be only the start of the full message.
  // Member names are case-sensitive: heartbeatMS is unknown while heartbeatMs is known. The ids 1
  // and "1" collide, so ids are compared as text. A cookie holding CR LF is refused along with the
  // wrong types. orderCancel.afterMs refuses 600001, so that delay has an upper bound.
  const Case cases[] = {
      {"[]", "the scenario must be a JSON object"},
      {R"({"push":{"heartbeatMS":5}})", "push.heartbeatMS is not a known member"},
      {R"({"push":{"heartbeatMs":-1}})", "push.heartbeatMs must be a whole number"},
      {R"({"push":{"burst":["ACCOUNTS","QUOTE"]}})", "push.burst must list message types"},
      {R"({"push":{"upgrade":"maybe"}})", "push.upgrade must be one of accept, close"},
      {R"({"login":{"answer":"raw","body":{}}})", "login.body must be a string"},
      {R"({"switch":{"status":99}})", "switch.status must be a whole number from 100 to 599"},
      {R"({"loginPage":{"setCookies":["a=b\r\nX: y"]}})", "loginPage.setCookies must be a list"},
      {R"({"basePath":"trade"})", "basePath must begin with \"/\""},
      {R"({"accounts":[{"paperMoney":true}]})", "accounts[0].id must be a string or a whole"},
      {R"({"accounts":[{"id":1},{"id":"1"}]})", "accounts[1].id repeats the account id 1"},
      {R"({"accounts":[{"id":1,"orders":{}}]})", "accounts[0].orders must be a list"},
      {R"({"accounts":[{"id":1}],"currentAccount":"2"})", "currentAccount names no account"},
      {R"({"instruments":{}})", "instruments must be a list"},
      {R"({"quotes":[1]})", "quotes must be a list of objects"},
      {R"({"accounts":[{"id":1,"history":[{}]}]})", "accounts[0].history must be a list of"},
      {R"({"orderHistory":{"status":700}})", "orderHistory.status must be a whole number"},
      {R"({"orderHistory":{"closeChannel":1}})", "orderHistory.closeChannel must be true or"},
      {R"({"orderEntry":{"precheck":500}})", "orderEntry.precheck is not a known member"},
      {R"({"shortLocate":{"answer":"maybe"}})", "shortLocate.answer must be one of offer, reject"},
      {R"({"shortLocate":{"rate":"1"}})", "shortLocate.rate must be a number"},
      {R"({"shortLocate":{"offerMs":-1}})", "shortLocate.offerMs must be a whole number"},
      {R"({"trades":[1]})", "trades must be a list of objects"},
      {R"({"orderEntry":{"default":{"steps":["FILLED"]}}})",
       "orderEntry.default.steps[0] must be an object"},
      {R"({"orderEntry":{"default":{"steps":[{}]}}})",
       "orderEntry.default.steps[0].status is required"},
      {R"({"orderEntry":{"default":{"steps":[{"status":"FILLED","fill":0}]}}})",
       "orderEntry.default.steps[0].fill must be a number above zero"},
      {R"({"orderEntry":{"default":{"status":600}}})", "orderEntry.default.status must be"},
      {R"({"orderEntry":{"bySymbol":{"X":[]}}})", "orderEntry.bySymbol.X must be an object"},
      {R"({"orderEntry":{"bySymbol":{"X":{"steps":[{"status":"FILLED","afterMS":1}]}}}})",
       "orderEntry.bySymbol.X.steps[0].afterMS is not a known member"},
      {R"({"orderCancel":{"push":"no"}})", "orderCancel.push must be true or false"},
      {R"({"orderCancel":{"afterMs":600001}})", "orderCancel.afterMs must be a whole number"},
      {R"({"onSignal":{}})", "onSignal must be a list"},
      {R"({"onSignal":["ORDERS"]})", "onSignal[0] must be an object"},
      {R"({"onSignal":[{"type":"ORDERS"}]})", "onSignal[0].body is required"},
      {R"({"onSignal":[{"body":[]}]})", "onSignal[0].type is required"},
      {R"({"onSignal":[{"type":"ORDERS","body":[],"afterMs":5}]})",
       "onSignal[0].afterMs is not a known member"},
      {R"({"accounts":[{"id":1}],"onSignal":[{"account":2,"type":"ORDERS","body":[]}]})",
       "onSignal[0].account names no account"},
  };
  // SCOPED_TRACE shows the offending JSON when a case fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto scenario = parse_scenario(c.json);
    // ASSERT stops the test here, so error() is only read on a failed parse.
    ASSERT_FALSE(scenario);
    EXPECT_NE(scenario.error().find(c.error), std::string::npos) << scenario.error();
  }
}

// Members whose names begin with "_" are ignored at every level.
TEST(ParseScenario, AccountDescriptionKeepsOnlyPlatformMembers) {
  const auto scenario = parse_scenario(R"({
    "_comment": "ignored",
    "accounts": [{"id": 12, "_note": "ignored", "paperMoney": true, "odd": [1],
                  "metrics": {"equity": 1.0}, "positions": [], "orders": [],
                  "shortLocate": {"destinations": ["D"]}}],
    "currentAccount": 12
  })");
  ASSERT_TRUE(scenario) << scenario.error();
  const Account& account = scenario->accounts.at(0);
  EXPECT_EQ(account.id, "12");
  // info keeps only the members not parsed elsewhere. The id stays a number here, while metrics,
  // positions, orders and shortLocate go to their own fields.
  EXPECT_EQ(compact(account.info), R"({"id":12,"paperMoney":true,"odd":[1]})");
  // A numeric id 12 becomes the text "12" both as the account's id and as currentAccount.
  EXPECT_EQ(scenario->current_account, "12");
  ASSERT_TRUE(account.short_locate);
  EXPECT_EQ(compact(*account.short_locate->destinations), R"(["D"])");
  // A shortLocate section without requests leaves requests empty.
  EXPECT_FALSE(account.short_locate->requests);
}

// An onSignal entry's account is optional, and its body may be any JSON value, array or object.
TEST(ParseScenario, OnSignalMessagesKeepAccountTypeAndBody) {
  const auto scenario = parse_scenario(R"({
    "accounts": [{"id": 12}],
    "onSignal": [{"account": 12, "type": "POSITIONS", "body": [{"uid": "p"}], "_note": "ignored"},
                 {"type": "QUOTE", "body": {"symbol": "X"}}]
  })");
  ASSERT_TRUE(scenario) << scenario.error();
  ASSERT_EQ(scenario->on_signal.size(), 2u);
  EXPECT_EQ(scenario->on_signal[0].account, "12");
  EXPECT_EQ(scenario->on_signal[0].type, "POSITIONS");
  EXPECT_EQ(compact(scenario->on_signal[0].body), R"([{"uid":"p"}])");
  // The second entry names no account, so it has none.
  EXPECT_FALSE(scenario->on_signal[1].account);
  EXPECT_EQ(compact(scenario->on_signal[1].body), R"({"symbol":"X"})");
  // Without onSignal the list is empty.
  EXPECT_TRUE(parse_scenario("{}")->on_signal.empty());
}

// bySymbol maps a symbol to its answer and default covers the rest. "_note" is ignored, so only
// two symbols are kept.
TEST(ParseScenario, OrderAnswersBySymbolOrForEveryOrder) {
  const auto scenario = parse_scenario(R"({
    "orderEntry": {
      "default": {"steps": []},
      "bySymbol": {"_note": "ignored",
                   "AAPL": {"steps": [{"status": "WORKING"},
                                      {"status": "FILLED", "afterMs": 500, "price": 190.5}]},
                   "GME": {"status": 422, "reason": "Not shortable"}}
    }
  })");
  ASSERT_TRUE(scenario) << scenario.error();
  const OrderEntryConfig& entry = scenario->order_entry;
  // MSFT has no entry, so it gets the default, whose steps are empty here.
  EXPECT_TRUE(entry.answer_for("MSFT").steps.empty());
  const OrderAnswer& aapl = entry.answer_for("AAPL");
  ASSERT_EQ(aapl.steps.size(), 2u);
  EXPECT_EQ(aapl.steps[1].status, "FILLED");
  // afterMs becomes a duration, and a step without fill leaves fill empty.
  EXPECT_EQ(aapl.steps[1].after, std::chrono::milliseconds(500));
  EXPECT_EQ(aapl.steps[1].price, 190.5);
  EXPECT_FALSE(aapl.steps[1].fill);
  // An answer may be an HTTP status with a reason instead of steps.
  EXPECT_EQ(entry.answer_for("GME").status, 422);
  EXPECT_EQ(entry.answer_for("GME").reason, "Not shortable");
  EXPECT_EQ(entry.by_symbol.size(), 2u);

  // Without a script every order works at once.
  const OrderAnswer plain = parse_scenario("{}")->order_entry.answer_for("X");
  // Without orderEntry, the fallback answers 200 with a single WORKING step after 0 ms.
  EXPECT_EQ(plain.status, 200);
  ASSERT_EQ(plain.steps.size(), 1u);
  EXPECT_EQ(plain.steps[0].status, "WORKING");
  EXPECT_EQ(plain.steps[0].after, std::chrono::milliseconds(0));
}

// QUORVEX_SIM_SCENARIOS is the directory of shipped scenarios; files without a .json extension are
// skipped.
TEST(LoadScenario, EveryShippedScenarioLoads) {
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUORVEX_SIM_SCENARIOS)) {
    if (entry.path().extension() != ".json") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const auto scenario = load_scenario(entry.path().string());
    EXPECT_TRUE(scenario) << scenario.error();
    ++loaded;
  }
  // Requiring at least one load keeps a wrong or empty directory from passing with nothing
  // checked.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace quorvex::sim

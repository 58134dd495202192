// What each decoded message means as broker events.

#include "dxtrade/events.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/message_descriptions.hpp"

namespace quorvex::dxtrade {
namespace {

using namespace test;

std::vector<EventKind> kinds(const std::vector<BrokerEvent>& events) {
  std::vector<EventKind> out;
  for (const BrokerEvent& e : events) {
    out.push_back(event_kind(e));
  }
  return out;
}

// Each case runs one message text through into_broker_events and compares the kinds in order: a
// QUOTE, TRADE or SHORT_LOCATE_ORDER body gives one event per element (three quotes give three
// PRICE_UPDATE), other listed types give one event, and SUMMARY and PING give none.
TEST(IntoBrokerEvents, GivesOneEventPerListOrPerQuoteAndRequest) {
  using K = EventKind;
  struct Case {
    std::string_view text;
    std::vector<EventKind> kinds;
  };
  // An empty QUOTE or SHORT_LOCATE_ORDER body yields an empty event list rather than one event
  // with nothing in it.
  const Case cases[] = {
      {R"({"type":"ACCOUNTS","body":{}})", {K::ACCOUNTS}},
      {R"({"type":"ACCOUNT_SWITCHED","body":{}})", {K::ACCOUNT_SWITCHED}},
      {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{}}})", {K::ACCOUNT_METRICS}},
      {R"({"type":"ORDERS","body":[]})", {K::ORDERS}},
      {R"({"type":"POSITIONS","body":[]})", {K::POSITIONS}},
      {R"({"type":"INSTRUMENTS","body":[]})", {K::INSTRUMENTS}},
      {R"({"type":"QUOTE","body":[{"symbol":"A"},{"symbol":"B"},{"symbol":"C"}]})",
       {K::PRICE_UPDATE, K::PRICE_UPDATE, K::PRICE_UPDATE}},
      {R"({"type":"QUOTE","body":[]})", {}},
      {R"({"type":"TRADE","body":[{"symbol":"A"}]})", {K::PRICE_UPDATE}},
      {R"({"type":"SUMMARY","body":[{"symbol":"A"}]})", {}},
      {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})", {K::SHORT_LOCATE_DESTINATIONS}},
      {R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"a"}})", {K::SHORT_LOCATE_UPDATE}},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1},{"orderId":2}]})",
       {K::SHORT_LOCATE_UPDATE, K::SHORT_LOCATE_UPDATE}},
      {R"({"type":"SHORT_LOCATE_ORDER","body":[]})", {}},
      {R"({"type":"DARO_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{}}})",
       {K::DEFAULT_ROUTES}},
      {R"({"type":"USER_SETTINGS","body":{"settings":{}}})", {K::USER_SETTINGS}},
      {R"({"type":"PING","body":{"a":1}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<BrokerEvent> events = into_broker_events(only_message(c.text));
    EXPECT_EQ(kinds(events), c.kinds);
    // Every OrdersEvent produced here is checked, not just the first, so a case that ever yields
    // several still must mark each one Whole.
    for (const BrokerEvent& e : events) {
      if (const auto* orders = std::get_if<OrdersEvent>(&e)) {
        EXPECT_EQ(orders->list, OrderList::Whole);  // an ORDERS message is the account's list
      }
    }
  }
}

// The events follow the body's order with no sorting: orderId 2 then 1 gives ids "2" then "1",
// which also shows a numeric orderId becoming a string id.
TEST(IntoBrokerEvents, KeepsTheOrderOfQuotesAndRequests) {
  const auto quotes = into_broker_events(
      only_message(R"({"type":"QUOTE","body":[{"symbol":"A"},{"symbol":"B"}]})"));
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(std::get<PriceUpdateEvent>(quotes[0]).quote.symbol, "A");
  EXPECT_EQ(std::get<PriceUpdateEvent>(quotes[1]).quote.symbol, "B");

  const auto requests = into_broker_events(
      only_message(R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":2},{"orderId":1}]})"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(std::get<ShortLocateUpdateEvent>(requests[0]).request.id, "2");
  EXPECT_EQ(std::get<ShortLocateUpdateEvent>(requests[1]).request.id, "1");
}

// A numeric id 1001 comes out as the string "1001", and the entry with a null id is still kept, so
// two accounts come out of two entries.
TEST(IntoBrokerEvents, NormalizesPlatformAccounts) {
  const auto events = into_broker_events(only_message(
      R"({"type":"ACCOUNTS","body":{"availableAccounts":[
          {"id":1001,"accountCode":"C1","paperMoney":false,"cashType":"MARGIN",
           "tradeAssetTypes":["STOCK"],"currency":"USD"},
          {"id":null}]}})"));
  ASSERT_EQ(events.size(), 1u);
  const auto& accounts = std::get<AccountsEvent>(events.front());
  // The body carries only availableAccounts, so the event has no current account.
  EXPECT_EQ(accounts.current, std::nullopt);
  ASSERT_EQ(accounts.accounts.size(), 2u);
  EXPECT_EQ(accounts.accounts[0], (Account{.id = "1001",
                                           .account_code = "C1",
                                           .cash_type = "MARGIN",
                                           .trade_asset_types = std::vector<std::string>{"STOCK"},
                                           .currency = "USD",
                                           .paper_money = false}));
  // Without "paperMoney" the flag stays unknown, which counts as live.
  EXPECT_EQ(accounts.accounts[1], Account{});

  // A body with only currentAccount fills current and is checked against an Account whose only set
  // fields are id and paper_money.
  const auto current = into_broker_events(only_message(
      R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"7","paperMoney":true}}})"));
  ASSERT_EQ(current.size(), 1u);
  Account paper;
  paper.id = "7";
  paper.paper_money = true;
  EXPECT_EQ(std::get<AccountsEvent>(current.front()).current, paper);
}

}  // namespace
}  // namespace quorvex::dxtrade

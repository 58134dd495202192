/*
 * Checks how AppState folds a stream of BrokerEvent values into application state through apply(),
 * and which diagnostic lines it writes while doing so. Small builders make events carrying only
 * the members a test cares about, and state_on_a gives a baseline with account A current. The
 * tests pin down several contracts. Orders and positions are buffered per account until an
 * ACCOUNTS event names the current account. Changed orders merge by identity, instruments are
 * replaced by symbol and short locates by id. Metrics are cached per account and restored on a
 * switch, quotes merge field by field, and trace lines are compared exactly against a captured
 * diagnostics sink.
 */
#include "quorvex/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/debug.hpp"
#include "support/captured_diagnostics.hpp"
#include "support/orders.hpp"

namespace quorvex {
namespace {

using Ids = std::vector<std::string>;

// Only id is set and every other member keeps its default. SwitchTakesTheListedAccountRecord
// relies on this to tell a bare record from one with paper_money set.
Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  return a;
}

// ACCOUNTS listing `ids`, with `current` (which need not be listed) as the current account.
BrokerEvent accounts_event(const Ids& ids, std::optional<std::string> current) {
  // current is a separate Account built from the id alone, so a test can name a current account
  // missing from ids. With nullopt, e.current is never assigned and the event carries no current
  // account.
  AccountsEvent e;
  for (const std::string& id : ids) {
    e.accounts.push_back(account(id));
  }
  if (current) {
    e.current = account(*current);
  }
  return e;
}

BrokerEvent orders_event(std::string account_id, const Ids& order_ids) {
  // The list kind is left out and takes the event's default. The tests treat that default as a
  // whole list, since a second list for the same account replaces the first and an empty one
  // clears it.
  OrdersEvent e{std::move(account_id), {}};
  for (const std::string& id : order_ids) {
    e.orders.push_back(test::make_order({.id = id}));
  }
  return e;
}

Ids order_ids(const std::vector<Order>& orders) {
  Ids ids;
  for (const Order& o : orders) {
    // Missing ids appear as "?", so a lost id still fails the comparison visibly.
    ids.push_back(o.order_id.value_or("?"));
  }
  return ids;
}

Position position(std::optional<std::string> symbol, std::optional<std::string> instrument_id,
                  std::string uid = "") {
  Position p;
  p.uid = std::move(uid);
  p.symbol = std::move(symbol);
  // Without instrument_id the position has no position_key at all, so it can never match an
  // instrument. The second key member is a fixed "code" that no test varies.
  if (instrument_id) {
    p.position_key = PositionKey{std::move(instrument_id), "code"};
  }
  return p;
}

BrokerEvent positions_event(std::string account_id, std::vector<Position> positions) {
  return PositionsEvent{std::move(account_id), std::move(positions)};
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol,
                      std::string description = "") {
  Instrument i;
  i.id = std::move(id);
  i.symbol = std::move(symbol);
  i.description = std::move(description);
  return i;
}

// Only equity is set, so two results compare equal exactly when their equity values match and the
// remaining members are still at their defaults.
AccountMetrics metrics_with_equity(double equity) {
  AccountMetrics m;
  m.equity = equity;
  return m;
}

ShortLocateRequest locate(std::string id, ShortLocateStatus status) {
  ShortLocateRequest r;
  r.id = std::move(id);
  // Every request has the same symbol, so requests differ only by id and status, and id is the key
  // apply replaces by.
  r.symbol = "AAPL";
  r.status = status;
  return r;
}

// A state with accounts A and B listed and A current.
AppState state_on_a() {
  // Baseline for many tests. Events for A or with an empty account id apply directly, while events
  // for B are dropped, not buffered, because a current account is known.
  AppState state;
  state.apply(accounts_event({"A", "B"}, "A"));
  return state;
}

TEST(AppStateNew, StartsDisconnectedWithoutAccount) {
  const AppState state;
  EXPECT_EQ(state.status_text, "Disconnected");
  EXPECT_FALSE(state.connected);
  EXPECT_FALSE(state.current_account_id().has_value());
  EXPECT_FALSE(state.metrics.has_value());
}

// With no current account, every id counts as current, and an empty id counts as current in any
// state. Otherwise the comparison is exact, so lower-case a and a trailing space both fail.
TEST(AppStateIsCurrentAccount, EmptyIdOrNoCurrentAccountMatches) {
  const AppState none;
  EXPECT_TRUE(none.is_current_account("A"));
  EXPECT_TRUE(none.is_current_account(""));

  const AppState on_a = state_on_a();
  EXPECT_TRUE(on_a.is_current_account(""));
  EXPECT_TRUE(on_a.is_current_account("A"));
  EXPECT_FALSE(on_a.is_current_account("B"));
  EXPECT_FALSE(on_a.is_current_account("a"));
  EXPECT_FALSE(on_a.is_current_account("A "));
}

// Each account is shown as its id followed by its account code in parentheses, with ? when the
// code is absent, and entries are joined by a comma and a space. With no accounts the message ends
// right after the colon and space.
TEST(UnknownAccountError, NamesTheIdAndEveryAccountOfTheLogin) {
  Account paper = account("10001");
  paper.account_code = "PAPER-1";
  const Account without_code = account("20001");
  struct Case {
    std::vector<Account> accounts;
    std::string_view display;
  };
  const Case cases[] = {
      {{paper, without_code},
       "config error: Account 30001 is not among the accounts of this login: 10001 (PAPER-1), "
       "20001 (?)"},
      {{}, "config error: Account 30001 is not among the accounts of this login: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const Error error = unknown_account_error("30001", c.accounts);
    EXPECT_EQ(error.kind(), ErrorKind::Config);
    EXPECT_EQ(error.display(), c.display);
  }
}

// A route exists only for the exact key DEFAULT_ORDER_ROUTE_<current id> STOCK; for current 42
// that is DEFAULT_ORDER_ROUTE_42 STOCK. Another id, an underscore in place of the space, or OPTION
// do not count. Without a current account, even the key with an empty id is rejected.
TEST(AppStateHasUserRoute, NeedsTheCurrentAccountsStockKey) {
  struct Case {
    std::optional<std::string> current;
    std::string key;
    bool expected;
  };
  const Case cases[] = {
      {"42", "DEFAULT_ORDER_ROUTE_42 STOCK", true},
      {"42", "DEFAULT_ORDER_ROUTE_43 STOCK", false},
      {"42", "DEFAULT_ORDER_ROUTE_42_STOCK", false},
      {"42", "DEFAULT_ORDER_ROUTE_42 OPTION", false},
      {std::nullopt, "DEFAULT_ORDER_ROUTE_42 STOCK", false},
      {std::nullopt, "DEFAULT_ORDER_ROUTE_ STOCK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    AppState state;
    state.apply(accounts_event({"42"}, c.current));
    state.apply(UserSettingsEvent{{{c.key, "ROUTE"}}});
    EXPECT_EQ(state.has_user_route(), c.expected);
  }
}

// Before any current account is known, orders wait in pending_orders per account. Two A lists and
// one B list give two entries, with the later A list replacing the earlier. The ACCOUNTS event
// then moves the current account's buffered list into orders and discards the rest, leaving both
// pending maps empty even when no current account is named.
TEST(AppStateApply, BufferedOrdersGoToTheAccountThatBecomesCurrent) {
  struct Case {
    std::optional<std::string> current;
    Ids expected;
  };
  const Case cases[] = {
      {"A", {"a2", "a3"}},  // the second buffered list wins
      {"B", {"b1"}},
      {"C", {}},  // buffered data of other accounts is discarded
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current.value_or("none"));
    AppState state;
    state.apply(orders_event("A", {"a1"}));
    state.apply(orders_event("A", {"a2", "a3"}));
    state.apply(orders_event("B", {"b1"}));
    EXPECT_TRUE(state.orders.empty());
    EXPECT_EQ(state.pending_orders.size(), 2u);

    state.apply(accounts_event({"A", "B"}, c.current));
    EXPECT_EQ(order_ids(state.orders), c.expected);
    EXPECT_TRUE(state.pending_orders.empty());
    EXPECT_TRUE(state.pending_positions.empty());
  }
}

// An empty account id applies even with no current account. Once A is current, B's orders are
// dropped without buffering, an empty id replaces A's list, and an empty list for A clears it.
TEST(AppStateApply, OrdersApplyOnlyToTheCurrentAccountOrAnEmptyId) {
  AppState none;
  none.apply(orders_event("", {"x"}));
  EXPECT_EQ(order_ids(none.orders), Ids{"x"});
  EXPECT_TRUE(none.pending_orders.empty());

  AppState state = state_on_a();
  state.apply(orders_event("A", {"a1", "a2"}));
  state.apply(orders_event("B", {"b1"}));
  EXPECT_EQ(order_ids(state.orders), (Ids{"a1", "a2"}));
  EXPECT_TRUE(state.pending_orders.empty());
  state.apply(orders_event("", {"e1"}));
  EXPECT_EQ(order_ids(state.orders), Ids{"e1"});
  state.apply(orders_event("A", {}));
  EXPECT_TRUE(state.orders.empty());
}

// An order as the merge sees it: its broker key, order id and chain id, and a status to tell the
// versions apart. "" leaves a member absent.
Order versioned(std::string key, std::string id, std::string status, std::string chain = "") {
  const auto given = [](std::string text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
  };
  // Designated initializers must follow the declaration order of make_order's argument struct, so
  // reordering .id, .chain, .key or .status here fails to compile.
  return test::make_order({.id = given(std::move(id)),
                           .chain = given(std::move(chain)),
                           .key = given(std::move(key)),
                           .status = std::move(status)});
}

// "identity status" of each order, in list order.
Ids versions(const std::vector<Order>& orders) {
  Ids out;
  for (const Order& o : orders) {
    // The cases below expect order_identity to give the broker key when set, else the order id,
    // else the chain id, else an empty string, which shows up as a leading space.
    out.push_back(order_identity(o) + " " + o.status.value_or("?"));
  }
  return out;
}

// Changed merges each event order by identity: a match is overwritten in place and a new identity
// is appended, in event order. In the two client ids case the event holds order:1/7 then
// order:0/7. 0/7 overwrites the known entry at index 0 and 1/7 is appended, giving 0/7 FILLED then
// 1/7 PENDING. Orders with an empty identity never match, and Whole replaces the list outright,
// even with an empty event.
TEST(AppStateApply, ChangedOrdersMergeByIdentityAndWholeListsReplace) {
  struct Case {
    std::string_view name;
    std::vector<Order> known;
    OrderList list;
    std::vector<Order> event;
    Ids expected;
  };
  const Case cases[] = {
      {"a new order is added at the end",
       {versioned("", "1", "WORKING")},
       OrderList::Changed,
       {versioned("", "2", "PENDING")},
       {"1 WORKING", "2 PENDING"}},
      {"a changed order takes the place of the one it changes",
       {versioned("", "1", "WORKING"), versioned("", "2", "PENDING")},
       OrderList::Changed,
       {versioned("", "1", "FILLED")},
       {"1 FILLED", "2 PENDING"}},
      {"the same order id under two client ids is two orders",
       {versioned("order:0/7", "7", "WORKING")},
       OrderList::Changed,
       {versioned("order:1/7", "7", "PENDING"), versioned("order:0/7", "7", "FILLED")},
       {"order:0/7 FILLED", "order:1/7 PENDING"}},
      {"the permId tells orders with order id 0 apart",
       {versioned("perm:11", "0", "WORKING"), versioned("perm:12", "0", "PENDING")},
       OrderList::Changed,
       {versioned("perm:12", "0", "CANCELLED")},
       {"perm:11 WORKING", "perm:12 CANCELLED"}},
      {"without order id the chain id tells them apart",
       {versioned("", "", "WORKING", "c1"), versioned("", "", "WORKING", "c2")},
       OrderList::Changed,
       {versioned("", "", "FILLED", "c2")},
       {"c1 WORKING", "c2 FILLED"}},
      {"orders without identity are never taken for one another",
       {versioned("", "", "WORKING")},
       OrderList::Changed,
       {versioned("", "", "FILLED")},
       {" WORKING", " FILLED"}},
      {"a whole list replaces the orders",
       {versioned("", "1", "WORKING"), versioned("", "2", "PENDING")},
       OrderList::Whole,
       {versioned("", "2", "FILLED")},
       {"2 FILLED"}},
      {"an empty whole list empties them",
       {versioned("", "1", "WORKING")},
       OrderList::Whole,
       {},
       {}},
      {"an empty change changes nothing",
       {versioned("", "1", "WORKING")},
       OrderList::Changed,
       {},
       {"1 WORKING"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state = state_on_a();
    // Assigning orders directly seeds the known list without going through apply.
    state.orders = c.known;
    state.apply(OrdersEvent{"A", c.event, c.list});
    EXPECT_EQ(versions(state.orders), c.expected);

    // An empty account id is the current account's, another account's orders are dropped.
    AppState unnamed = state_on_a();
    unnamed.orders = c.known;
    unnamed.apply(OrdersEvent{"", c.event, c.list});
    EXPECT_EQ(versions(unnamed.orders), c.expected);
    // The B event is dropped whatever its list kind, so even Whole cannot clear the current
    // account's orders.
    unnamed.apply(OrdersEvent{"B", {versioned("", "9", "NEW")}, c.list});
    EXPECT_EQ(versions(unnamed.orders), c.expected);
  }
}

// Changes that arrive before the current account is known are merged into what is buffered.
TEST(AppStateApply, ChangedOrdersMergeIntoTheBufferedList) {
  // The first event has the default list kind and is buffered for A. The Changed event for A
  // merges into that buffer by identity, turning 2 PENDING into 2 FILLED. B's change is buffered
  // on its own and discarded once A becomes current.
  AppState state;
  state.apply(OrdersEvent{"A", {versioned("", "1", "WORKING"), versioned("", "2", "PENDING")}});
  state.apply(OrdersEvent{"A", {versioned("", "2", "FILLED")}, OrderList::Changed});
  state.apply(OrdersEvent{"B", {versioned("", "3", "PENDING")}, OrderList::Changed});
  state.apply(accounts_event({"A", "B"}, "A"));
  EXPECT_EQ(versions(state.orders), (Ids{"1 WORKING", "2 FILLED"}));
  EXPECT_TRUE(state.pending_orders.empty());
}

// The symbol is filled in when buffered positions are applied, not when they are buffered. The
// pending copy still has no symbol, and the applied one gets MSFT from the instrument that arrived
// in between. Afterwards B's positions are dropped and an empty id replaces the list.
TEST(AppStateApply, PositionsAreBufferedAndFilledInWhenApplied) {
  AppState state;
  state.apply(positions_event("A", {position(std::nullopt, "7")}));
  state.apply(positions_event("B", {position(std::nullopt, "7")}));
  EXPECT_FALSE(state.pending_positions.at("A").at(0).symbol.has_value());
  // The instrument arrives after the positions but before they are applied.
  state.apply(InstrumentsEvent{{instrument("7", "MSFT")}});
  state.apply(accounts_event({"A"}, "A"));
  ASSERT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.positions[0].symbol, "MSFT");
  EXPECT_TRUE(state.pending_positions.empty());

  state.apply(positions_event("B", {position("X", std::nullopt)}));
  EXPECT_EQ(state.positions.at(0).symbol, "MSFT");
  state.apply(positions_event("", {position("Y", std::nullopt)}));
  EXPECT_EQ(state.positions.at(0).symbol, "Y");
}

// A position without a symbol takes the symbol of the first instrument whose id equals its
// position_key id, so id 7 gives MSFT, not MSFT.OLD. A symbol already set is kept. No key, an
// unknown id, or an instrument without a symbol all leave it absent, and uid passes through
// unchanged.
TEST(AppStateApply, SymbolFillInUsesTheFirstInstrumentWithTheId) {
  AppState state = state_on_a();
  state.apply(InstrumentsEvent{{
      instrument("7", "MSFT"),
      instrument("8", std::nullopt),
      instrument("7", "MSFT.OLD"),  // same id, later: not used
      instrument(std::nullopt, "NOID"),
  }});
  state.apply(positions_event("A", {
                                       position(std::nullopt, "7", "p1"),
                                       position("KEPT", "7", "p2"),
                                       position(std::nullopt, std::nullopt, "p3"),
                                       position(std::nullopt, "99", "p4"),
                                       position(std::nullopt, "8", "p5"),
                                   }));
  ASSERT_EQ(state.positions.size(), 5u);
  EXPECT_EQ(state.positions[0].symbol, "MSFT");
  EXPECT_EQ(state.positions[1].symbol, "KEPT");
  EXPECT_EQ(state.positions[2].symbol, std::nullopt);
  EXPECT_EQ(state.positions[3].symbol, std::nullopt);
  EXPECT_EQ(state.positions[4].symbol, std::nullopt);  // the instrument has no symbol itself
  EXPECT_EQ(state.positions[0].uid, "p1");
}

// Fill-in happens only as positions are applied. An instrument arriving later does not update
// positions already held; the next positions event picks it up.
TEST(AppStateApply, InstrumentArrivingAfterPositionsWaitsForTheNextPositions) {
  AppState state = state_on_a();
  state.apply(positions_event("A", {position(std::nullopt, "7")}));
  state.apply(InstrumentsEvent{{instrument("7", "MSFT")}});
  EXPECT_EQ(state.positions.at(0).symbol, std::nullopt);
  state.apply(positions_event("A", {position(std::nullopt, "7")}));
  EXPECT_EQ(state.positions.at(0).symbol, "MSFT");

  // A replacement by symbol takes the old entry's place: its id no longer matches.
  state.apply(InstrumentsEvent{{instrument("9", "MSFT")}});
  state.apply(positions_event("A", {position(std::nullopt, "7"), position(std::nullopt, "9")}));
  EXPECT_EQ(state.positions.at(0).symbol, std::nullopt);
  EXPECT_EQ(state.positions.at(1).symbol, "MSFT");
}

// Instruments are replaced in place by symbol and otherwise appended, with two absent symbols
// counting as equal. Tracing the second event over [1 AAPL, 2 none, 3 MSFT]: 4 replaces 2, 5 IBM
// is appended, 6 replaces 1, 7 replaces the just-appended 5, and 8 aapl is appended because
// symbols compare case-sensitively. The result is 6, 4, 3, 7, 8.
TEST(AppStateApply, InstrumentsAreReplacedInPlaceBySymbol) {
  AppState state;
  state.apply(InstrumentsEvent{{
      instrument("1", "AAPL", "first"),
      instrument("2", std::nullopt, "nameless"),
      instrument("3", "MSFT"),
  }});
  state.apply(InstrumentsEvent{{
      instrument("4", std::nullopt, "nameless again"),  // both absent: a match
      instrument("5", "IBM"), instrument("6", "AAPL", "second"),
      instrument("7", "IBM", "ibm again"),  // matches one appended by this same event
      instrument("8", "aapl"),              // symbols compare exactly
  }});
  struct Expected {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
  };
  const std::vector<Expected> expected = {
      {"6", "AAPL"}, {"4", std::nullopt}, {"3", "MSFT"}, {"7", "IBM"}, {"8", "aapl"}};
  ASSERT_EQ(state.instruments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(state.instruments[i].id, expected[i].id);
    EXPECT_EQ(state.instruments[i].symbol, expected[i].symbol);
  }
  // The replacement takes the whole new record, description included, not just its id.
  EXPECT_EQ(state.instruments[0].description, "second");
}

// The lists are public and can be changed without apply, and the indexes apply uses for them must
// notice. After the swaps the lists are [2 B, 1 A] and [r2, r1], so instrument 3 A must replace
// index 1 and r1's update must land at index 1. After clearing, each new entry is appended to an
// empty list.
TEST(AppStateApply, IndexesFollowListsChangedFromOutside) {
  AppState state;
  state.apply(InstrumentsEvent{{instrument("1", "A"), instrument("2", "B")}});
  state.apply(ShortLocateUpdateEvent{locate("r1", ShortLocateStatus::Pending)});
  state.apply(ShortLocateUpdateEvent{locate("r2", ShortLocateStatus::Pending)});

  // Same length, other order: entries the index names no longer match.
  std::swap(state.instruments[0], state.instruments[1]);
  std::swap(state.short_locate_requests[0], state.short_locate_requests[1]);
  state.apply(InstrumentsEvent{{instrument("3", "A")}});
  state.apply(ShortLocateUpdateEvent{locate("r1", ShortLocateStatus::Quoted)});
  ASSERT_EQ(state.instruments.size(), 2u);
  EXPECT_EQ(state.instruments[1].id, "3");
  ASSERT_EQ(state.short_locate_requests.size(), 2u);
  EXPECT_EQ(state.short_locate_requests[1].status, ShortLocateStatus::Quoted);

  // Other length: emptied, or copied from another state.
  state.instruments.clear();
  state.short_locate_requests.clear();
  state.apply(InstrumentsEvent{{instrument("4", "B")}});
  state.apply(ShortLocateUpdateEvent{locate("r2", ShortLocateStatus::Failed)});
  EXPECT_EQ(state.instruments.size(), 1u);
  EXPECT_EQ(state.short_locate_requests.size(), 1u);

  // The copy's lookup must describe the copy's own list. 5 B replaces the 4 B copied across, 6 C
  // is appended, and the original keeps its single entry.
  AppState copy = state;
  copy.apply(InstrumentsEvent{{instrument("5", "B"), instrument("6", "C")}});
  copy.apply(positions_event("", {position(std::nullopt, "6")}));
  EXPECT_EQ(copy.instruments.size(), 2u);
  EXPECT_EQ(copy.positions.at(0).symbol, "C");
  EXPECT_EQ(state.instruments.size(), 1u);

  state.apply(positions_event("", {position(std::nullopt, "4")}));
  EXPECT_EQ(state.positions.at(0).symbol, "B");
  state.instruments.at(0).id = "40";  // an id edited in place
  // Lookup by id follows the in-place edit: 40 now resolves to B and 4 to nothing.
  state.apply(positions_event("", {position(std::nullopt, "40"), position(std::nullopt, "4")}));
  EXPECT_EQ(state.positions.at(0).symbol, "B");
  EXPECT_EQ(state.positions.at(1).symbol, std::nullopt);
}

// Instruments and short-locate requests checked against a plain first-match scan, over a run
// with many repeats, so that the indexes cannot drift from the lists.
TEST(AppStateApply, IndexedListsMatchAPlainScan) {
  // A fixed seed keeps the run reproducible. Symbols come from 41 values, with 0 meaning absent,
  // so collisions are frequent and replacement is exercised far more than appending. Instrument
  // ids are round * 10 + i with i below 5, so they never repeat.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 40);
  AppState state;
  std::vector<Instrument> instruments;
  std::vector<ShortLocateRequest> requests;
  for (int round = 0; round < 200; ++round) {
    InstrumentsEvent event;
    for (int i = 0; i < 5; ++i) {
      const int n = pick(random);
      event.instruments.push_back(
          instrument(std::to_string(round * 10 + i),
                     n == 0 ? std::nullopt : std::optional(std::to_string(n))));
    }
    // Reference model: overwrite the first entry with the same symbol, else append. Absent equals
    // absent here, as std::optional compares.
    for (const Instrument& in : event.instruments) {
      auto it = std::find_if(instruments.begin(), instruments.end(),
                             [&](const Instrument& x) { return x.symbol == in.symbol; });
      if (it != instruments.end()) {
        *it = in;
      } else {
        instruments.push_back(in);
      }
    }
    // The event is moved into apply, so the reference model above must read it first.
    state.apply(std::move(event));

    // Request ids come from the same 41 values, and the status cycles through the casts of 0 to 5
    // by round.
    const ShortLocateRequest r =
        locate(std::to_string(pick(random)), static_cast<ShortLocateStatus>(round % 6));
    auto it = std::find_if(requests.begin(), requests.end(),
                           [&](const ShortLocateRequest& x) { return x.id == r.id; });
    if (it != requests.end()) {
      *it = r;
    } else {
      requests.push_back(r);
    }
    state.apply(ShortLocateUpdateEvent{r});
  }
  // Comparing whole vectors checks order as well as content.
  EXPECT_EQ(state.instruments, instruments);
  EXPECT_EQ(state.short_locate_requests, requests);
}

// Metrics for B while A is current only fill the cache. Switching to B restores B's cached metrics
// and clears orders and positions. The ACCOUNTS event back to A restores 100.0, so A's own metrics
// were cached when they were applied.
TEST(AppStateApply, MetricsAreCachedPerAccountAndRestoredOnSwitch) {
  AppState state = state_on_a();
  state.apply(AccountMetricsEvent{"A", metrics_with_equity(100.0)});
  state.apply(orders_event("A", {"a1"}));
  state.apply(positions_event("A", {position("X", std::nullopt)}));
  state.apply(AccountMetricsEvent{"B", metrics_with_equity(200.0)});
  EXPECT_EQ(state.metrics, metrics_with_equity(100.0));
  EXPECT_EQ(state.metrics_by_account.at("B"), metrics_with_equity(200.0));

  state.apply(AccountSwitchedEvent{"B"});
  EXPECT_EQ(state.current_account_id(), "B");
  EXPECT_EQ(state.metrics, metrics_with_equity(200.0));
  EXPECT_TRUE(state.orders.empty());
  EXPECT_TRUE(state.positions.empty());

  state.apply(AccountsEvent{{account("A"), account("B")}, account("A")});
  EXPECT_EQ(state.metrics, metrics_with_equity(100.0));
}

// An empty id applies to the current account but leaves the cache empty. With no current account,
// metrics for any id apply and are also cached under that id.
TEST(AppStateApply, MetricsWithEmptyAccountIdApplyButAreNotCached) {
  AppState state = state_on_a();
  state.apply(AccountMetricsEvent{"", metrics_with_equity(5.0)});
  EXPECT_EQ(state.metrics, metrics_with_equity(5.0));
  EXPECT_TRUE(state.metrics_by_account.empty());

  AppState none;
  none.apply(AccountMetricsEvent{"B", metrics_with_equity(6.0)});  // no account is current yet
  EXPECT_EQ(none.metrics, metrics_with_equity(6.0));
  EXPECT_EQ(none.metrics_by_account.at("B"), metrics_with_equity(6.0));
}

// Switching to the account already current keeps orders and positions but reloads metrics from the
// cache. The uncached empty-id metrics disappear. After caching A's 2.0 and clearing metrics by
// hand, the same switch brings 2.0 back.
TEST(AppStateApply, SwitchToTheCurrentAccountReloadsMetricsAndKeepsData) {
  AppState state = state_on_a();
  state.apply(orders_event("A", {"a1"}));
  state.apply(positions_event("A", {position("X", std::nullopt)}));
  state.apply(AccountMetricsEvent{"", metrics_with_equity(1.0)});  // current, never cached

  state.apply(AccountSwitchedEvent{"A"});
  EXPECT_FALSE(state.metrics.has_value());
  EXPECT_EQ(order_ids(state.orders), Ids{"a1"});
  EXPECT_EQ(state.positions.size(), 1u);

  state.apply(AccountMetricsEvent{"A", metrics_with_equity(2.0)});
  state.metrics.reset();
  state.apply(AccountSwitchedEvent{"A"});
  EXPECT_EQ(state.metrics, metrics_with_equity(2.0));
}

// A switch to an account not in the list is ignored entirely, even though Z has cached metrics.
// With nothing listed there is still no current account afterwards.
TEST(AppStateApply, SwitchToAnUnlistedAccountChangesNothing) {
  AppState state = state_on_a();
  state.apply(orders_event("A", {"a1"}));
  state.apply(AccountMetricsEvent{"A", metrics_with_equity(1.0)});
  state.apply(AccountMetricsEvent{"Z", metrics_with_equity(9.0)});
  state.apply(AccountSwitchedEvent{"Z"});
  EXPECT_EQ(state.current_account_id(), "A");
  EXPECT_EQ(state.metrics, metrics_with_equity(1.0));
  EXPECT_EQ(order_ids(state.orders), Ids{"a1"});

  AppState none;
  none.apply(AccountSwitchedEvent{"A"});  // nothing listed yet
  EXPECT_FALSE(none.current_account_id().has_value());
}

// The switch takes the record from the accounts list, so members such as paper_money carry over
// rather than a bare id.
TEST(AppStateApply, SwitchTakesTheListedAccountRecord) {
  AppState state;
  Account b = account("B");
  b.paper_money = true;
  state.apply(AccountsEvent{{account("A"), b}, account("A")});
  state.apply(AccountSwitchedEvent{"B"});
  EXPECT_EQ(state.current_account, b);
}

// ACCOUNTS naming the same current account keeps orders, positions and metrics and replaces the
// account list. It still clears the pending buffers, including entries for other accounts.
TEST(AppStateApply, RepeatedAccountsKeepsDataAndEmptiesPending) {
  AppState state = state_on_a();
  state.apply(orders_event("A", {"a1"}));
  state.apply(positions_event("A", {position("X", std::nullopt)}));
  state.apply(AccountMetricsEvent{"A", metrics_with_equity(3.0)});
  state.pending_orders["B"] = {};
  state.pending_positions["B"] = {};

  state.apply(accounts_event({"A", "B", "C"}, "A"));
  EXPECT_EQ(state.metrics, metrics_with_equity(3.0));
  EXPECT_EQ(order_ids(state.orders), Ids{"a1"});
  EXPECT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.accounts.size(), 3u);
  EXPECT_TRUE(state.pending_orders.empty());
  EXPECT_TRUE(state.pending_positions.empty());
}

// When ACCOUNTS names a different current account, or none, orders and positions are cleared and
// metrics come from the cache. B gets its cached 2.0, C has none, and no current account means no
// metrics.
TEST(AppStateApply, AccountsChangingTheCurrentAccountClearsPerAccountData) {
  struct Case {
    std::optional<std::string> next;
    std::optional<double> equity;
  };
  const Case cases[] = {
      {"B", 2.0},           // cached metrics come back
      {"C", std::nullopt},  // never cached
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next.value_or("none"));
    AppState state = state_on_a();
    state.apply(AccountMetricsEvent{"B", metrics_with_equity(2.0)});
    state.apply(AccountMetricsEvent{"A", metrics_with_equity(1.0)});
    state.apply(orders_event("A", {"a1"}));
    state.apply(positions_event("A", {position("X", std::nullopt)}));

    state.apply(accounts_event({"A", "B"}, c.next));
    EXPECT_EQ(state.current_account_id(), c.next);
    EXPECT_EQ(state.metrics.has_value(), c.equity.has_value());
    if (state.metrics) {
      EXPECT_EQ(state.metrics->equity, c.equity);
    }
    EXPECT_TRUE(state.orders.empty());
    EXPECT_TRUE(state.positions.empty());
  }
}

// Quotes are kept per symbol, and each update overwrites only the fields it carries. The traces
// test shows the second to fourth members are bid, ask and last. AAPL starts at 1.0, 1.1, none,
// 10, and the update with last 1.05 yields 1.0, 1.1, 1.05, 10.
TEST(AppStateApply, PriceUpdatesMergeIntoTheLatestQuote) {
  AppState state;
  state.apply(PriceUpdateEvent{PriceQuote{"AAPL", 1.0, 1.1, std::nullopt, 10}});
  state.apply(PriceUpdateEvent{PriceQuote{"AAPL", std::nullopt, std::nullopt, 1.05, std::nullopt}});
  state.apply(PriceUpdateEvent{PriceQuote{"MSFT", std::nullopt, 2.0, std::nullopt, std::nullopt}});
  EXPECT_EQ(state.quotes.at("AAPL"), (PriceQuote{"AAPL", 1.0, 1.1, 1.05, 10}));
  EXPECT_EQ(state.quotes.at("MSFT"),
            (PriceQuote{"MSFT", std::nullopt, 2.0, std::nullopt, std::nullopt}));
  state.apply(PriceUpdateEvent{PriceQuote{"AAPL", 0.9, std::nullopt, std::nullopt, 11}});
  EXPECT_EQ(state.quotes.at("AAPL"), (PriceQuote{"AAPL", 0.9, 1.1, 1.05, 11}));

  // Whether the data is delayed is what the latest update says.
  state.apply(PriceUpdateEvent{PriceQuote{"AAPL", std::nullopt, 1.2, std::nullopt, 12, true}});
  EXPECT_EQ(state.quotes.at("AAPL"), (PriceQuote{"AAPL", 0.9, 1.2, 1.05, 12, true}));
  // An update built without the delayed argument sets it back to false.
  state.apply(PriceUpdateEvent{PriceQuote{"AAPL", 1.0, std::nullopt, std::nullopt, 13}});
  EXPECT_FALSE(state.quotes.at("AAPL").delayed);
}

// Short locates are keyed by id, including the empty id, which starts its own entry, and a repeat
// id is overwritten in place. Destinations are replaced as a whole list.
TEST(AppStateApply, ShortLocatesAreReplacedByIdOrAppended) {
  AppState state;
  state.apply(ShortLocateUpdateEvent{locate("1", ShortLocateStatus::Pending)});
  state.apply(ShortLocateUpdateEvent{locate("2", ShortLocateStatus::Pending)});
  state.apply(ShortLocateUpdateEvent{locate("1", ShortLocateStatus::Quoted)});
  state.apply(ShortLocateUpdateEvent{locate("", ShortLocateStatus::Failed)});
  ASSERT_EQ(state.short_locate_requests.size(), 3u);
  EXPECT_EQ(state.short_locate_requests[0], locate("1", ShortLocateStatus::Quoted));
  EXPECT_EQ(state.short_locate_requests[1], locate("2", ShortLocateStatus::Pending));
  EXPECT_EQ(state.short_locate_requests[2], locate("", ShortLocateStatus::Failed));

  state.apply(ShortLocateDestinationsEvent{{"LOCA", "LOCB"}});
  state.apply(ShortLocateDestinationsEvent{{"LOCC"}});
  EXPECT_EQ(state.short_locate_destinations, Ids{"LOCC"});
}

// Each event replaces the whole map: account 43 and the OPTION route disappear, as does setting a.
TEST(AppStateApply, RoutesAndSettingsAreReplacedNotMerged) {
  AppState state;
  state.apply(DefaultRoutesEvent{{{"42", {{"STOCK", "R1"}, {"OPTION", "R2"}}}, {"43", {}}}});
  state.apply(DefaultRoutesEvent{{{"42", {{"STOCK", "R3"}}}}});
  EXPECT_EQ(state.default_routes,
            (std::map<std::string, std::map<std::string, std::string>>{{"42", {{"STOCK", "R3"}}}}));

  state.apply(UserSettingsEvent{{{"a", "1"}, {"b", "2"}}});
  state.apply(UserSettingsEvent{{{"b", "3"}}});
  EXPECT_EQ(state.user_settings, (std::map<std::string, std::string>{{"b", "3"}}));
}

// Instruments, quotes, short locates and user settings are not per account. A switch, an ACCOUNTS
// event with a new current account and an idle event all leave them in place.
TEST(AppStateApply, SharedDataSurvivesAccountChanges) {
  AppState state = state_on_a();
  state.apply(InstrumentsEvent{{instrument("1", "AAPL")}});
  state.apply(PriceUpdateEvent{PriceQuote{"AAPL", 1.0, std::nullopt, std::nullopt, std::nullopt}});
  state.apply(ShortLocateUpdateEvent{locate("1", ShortLocateStatus::Pending)});
  state.apply(UserSettingsEvent{{{"k", "v"}}});
  state.apply(AccountSwitchedEvent{"B"});
  state.apply(accounts_event({"C"}, "C"));
  state.apply(StreamIdleEvent{});
  EXPECT_EQ(state.instruments.size(), 1u);
  EXPECT_EQ(state.quotes.size(), 1u);
  EXPECT_EQ(state.short_locate_requests.size(), 1u);
  EXPECT_EQ(state.user_settings.size(), 1u);
}

// Every event kind is applied once through a sink created switched off. Neither the sink nor
// stderr may receive text, so a disabled sink must not fall back to standard error.
TEST(AppStateDiagnostics, WritesNothingWhenOff) {
  std::vector<BrokerEvent> events;
  events.push_back(orders_event("A", {"a1"}));
  events.push_back(positions_event("A", {position(std::nullopt, "7")}));
  events.push_back(accounts_event({"A", "B"}, "A"));
  events.push_back(AccountSwitchedEvent{"B"});
  events.push_back(AccountSwitchedEvent{"Z"});
  events.push_back(AccountMetricsEvent{"B", metrics_with_equity(1.0)});
  events.push_back(InstrumentsEvent{{instrument("7", "X")}});
  events.push_back(PriceUpdateEvent{PriceQuote{"X", 1.0, 2.0, 3.0, 4}});
  events.push_back(ShortLocateDestinationsEvent{{"L"}});
  events.push_back(ShortLocateUpdateEvent{locate("1", ShortLocateStatus::Accepted)});
  events.push_back(DefaultRoutesEvent{{{"B", {{"STOCK", "R"}}}}});
  events.push_back(UserSettingsEvent{{{"k", "v"}}});
  events.push_back(StreamIdleEvent{});

  const auto off = support::captured_diagnostics(false);
  AppState state(off);
  // Capturing stderr before applying catches any output that bypasses the sink.
  testing::internal::CaptureStderr();
  for (BrokerEvent& event : events) {
    state.apply(std::move(event));
  }
  EXPECT_EQ(off->text(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Trace lines are matched byte for byte. Optional values print as Some(...) or None, and strings
// inside them appear in double quotes with inner quotes escaped. Doubles keep a decimal point, as
// in 100.0 and -2.5, and the account change line uses an em dash. Orders and idle events write
// nothing.
TEST(AppStateTraces, WritesExactLines) {
  AccountMetrics hundred;
  hundred.equity = 100.0;
  hundred.open_pl = -2.5;
  Instrument with_fields;
  with_fields.symbol = "AAPL";
  with_fields.additional_fields = std::map<std::string, std::string>{{"k", "v \"q\""}};
  Instrument bare;
  ShortLocateRequest locate;
  locate.id = "r1";
  locate.symbol = "GME";
  locate.status = ShortLocateStatus::Quoted;

  struct Case {
    std::string name;
    std::vector<BrokerEvent> before;
    BrokerEvent event;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"accounts",
                   {},
                   accounts_event({"A", "B"}, "A"),
                   "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"
                   "[state] Account changed \u2014 metrics_cached=false\n"});
  // Only the current account's buffered list is announced, with its count of 2; B's list is
  // discarded without a line.
  cases.push_back({"buffered orders",
                   {OrdersEvent{"A", {Order{}, Order{}}}, OrdersEvent{"B", {Order{}}}},
                   accounts_event({"A"}, "A"),
                   "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=1\n"
                   "[state] Account changed \u2014 metrics_cached=false\n"
                   "[state] Applying 2 buffered orders for account A\n"});
  cases.push_back({"no account current any more",
                   {accounts_event({"A"}, "A")},
                   AccountsEvent{{}, std::nullopt},
                   "[state] ACCOUNTS: old_current=Some(\"A\") new_current=None available=0\n"
                   "[state] Account changed \u2014 metrics_cached=false\n"});
  cases.push_back({"metrics",
                   {accounts_event({"A"}, "A")},
                   AccountMetricsEvent{"A", hundred},
                   "[state] ACCOUNT_METRICS accountId=\"A\" current=Some(\"A\") matches=true\n"
                   "[state] Metrics values: equity=Some(100.0) bp=None openPl=Some(-2.5) "
                   "dayRpl=None\n"});
  cases.push_back({"metrics of another account",
                   {accounts_event({"A"}, "A")},
                   AccountMetricsEvent{"B", hundred},
                   "[state] ACCOUNT_METRICS accountId=\"B\" current=Some(\"A\") matches=false\n"});
  cases.push_back({"switch not found",
                   {accounts_event({"A"}, "A")},
                   AccountSwitchedEvent{"Z"},
                   "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n"
                   "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n"});
  cases.push_back({"switch",
                   {accounts_event({"A", "B"}, "A"), AccountMetricsEvent{"B", hundred}},
                   AccountSwitchedEvent{"B"},
                   "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=B\n"
                   "[state] Switched to account B, same=false, metrics_cached=true\n"});
  cases.push_back({"instruments",
                   {},
                   InstrumentsEvent{{with_fields, bare}},
                   "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"k\": \"v "
                   "\\\"q\\\"\"})\n"
                   "[state] INSTRUMENT sym=None additionalFields=None\n"});
  cases.push_back({"price",
                   {},
                   PriceUpdateEvent{PriceQuote{"AAPL", 1.0, std::nullopt, 1.05, 7}},
                   "[state] PRICE_UPDATE symbol=AAPL bid=Some(1.0) ask=None last=Some(1.05)\n"});
  cases.push_back({"destinations",
                   {},
                   ShortLocateDestinationsEvent{{"LOCA", "LOCB"}},
                   "[state] SHORT_LOCATE_DESTINATIONS: [\"LOCA\", \"LOCB\"]\n"});
  cases.push_back({"short locate",
                   {},
                   ShortLocateUpdateEvent{locate},
                   "[state] SHORT_LOCATE_UPDATE: id=r1 symbol=GME status=Quoted\n"});
  cases.push_back({"routes",
                   {},
                   DefaultRoutesEvent{{{"42", {{"STOCK", "R1"}}}}},
                   "[state] DEFAULT_ROUTES: {\"42\": {\"STOCK\": \"R1\"}}\n"});
  cases.push_back({"settings",
                   {},
                   UserSettingsEvent{{{"a", "1"}, {"b", "2"}}},
                   "[state] USER_SETTINGS: 2 keys\n"});
  cases.push_back({"orders", {}, OrdersEvent{"A", {Order{}}}, ""});
  cases.push_back({"idle", {}, StreamIdleEvent{}, ""});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state(support::captured_diagnostics());
    for (BrokerEvent& event : c.before) {
      state.apply(std::move(event));
    }
    // Setting up traces too: only the event's own lines count.
    const auto traces = support::captured_diagnostics();
    // Switching sinks after the setup events means traces holds only what the final apply writes.
    state.set_diagnostics(traces);
    state.apply(std::move(c.event));
    EXPECT_EQ(traces->text(), c.expected);
  }
}

}  // namespace
}  // namespace quorvex

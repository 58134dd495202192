// Runs with QUORVEX_DEBUG set: diagnostics are switched on once per process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug.hpp"
#include "state.hpp"

namespace quorvex {
namespace {

// Builds an Account whose only set member is the id; every other member keeps its default.
Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  return a;
}

// One account per id, plus a current account built separately from `current`, so the current one
// need not be among `ids`.
AccountsEvent accounts_event(const std::vector<std::string>& ids, const std::string& current) {
  AccountsEvent e;
  for (const std::string& id : ids) {
    e.accounts.push_back(account(id));
  }
  e.current = account(current);
  return e;
}

TEST(AppStateTraces, WritesExactLines) {
  // The expected lines below assume traces are on, so without the environment switch the test is
  // skipped rather than failing on empty output.
  if (!debug_enabled()) {
    GTEST_SKIP() << "needs QUORVEX_DEBUG in the environment";
  }
  // Only equity and open P/L are set, which is why the expected metrics line shows bp and dayRpl
  // as None.
  AccountMetrics hundred;
  hundred.equity = 100.0;
  hundred.open_pl = -2.5;
  Instrument with_fields;
  with_fields.symbol = "AAPL";
  // The value holds quotes so that the expected trace shows them escaped inside the printed map.
  with_fields.additional_fields = std::map<std::string, std::string>{{"k", "v \"q\""}};
  // Left empty, so the instrument trace prints both its symbol and its additional fields as None.
  Instrument bare;
  ShortLocateRequest locate;
  locate.id = "r1";
  locate.symbol = "GME";
  locate.status = ShortLocateStatus::Quoted;

  // `before` events are applied first to build up state, and only the output of the final `event`
  // is compared, in full, with `expected`.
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
  // Orders arrive for A (two) and B (one) before any accounts; once A becomes current, only A's
  // two buffered orders are reported.
  cases.push_back({"buffered orders",
                   {OrdersEvent{"A", {Order{}, Order{}}}, OrdersEvent{"B", {Order{}}}},
                   accounts_event({"A"}, "A"),
                   "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=1\n"
                   "[state] Account changed \u2014 metrics_cached=false\n"
                   "[state] Applying 2 buffered orders for account A\n"});
  // An empty list with no current account takes the current account from Some("A") to None.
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
  // Metrics for an account that is not current give only the header line, with matches=false and
  // no values line.
  cases.push_back({"metrics of another account",
                   {accounts_event({"A"}, "A")},
                   AccountMetricsEvent{"B", hundred},
                   "[state] ACCOUNT_METRICS accountId=\"B\" current=Some(\"A\") matches=false\n"});
  cases.push_back({"switch not found",
                   {accounts_event({"A"}, "A")},
                   AccountSwitchedEvent{"Z"},
                   "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n"
                   "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n"});
  // Metrics for B arrive while A is current, and the later switch to B is expected to report them
  // as cached.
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
  // The trailing 7 does not appear in the expected trace, which shows only symbol, bid, ask and
  // last.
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
  // Neither an orders event with no accounts known nor an idle stream is expected to write
  // anything.
  cases.push_back({"orders", {}, OrdersEvent{"A", {Order{}}}, ""});
  cases.push_back({"idle", {}, StreamIdleEvent{}, ""});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case keeps earlier cases from changing what later ones print.
    AppState state;
    // Output from the setup events is captured and thrown away, so only the event under test is
    // compared.
    testing::internal::CaptureStderr();
    for (BrokerEvent& event : c.before) {
      state.apply(std::move(event));
    }
    (void)testing::internal::GetCapturedStderr();  // setting up traces too
    testing::internal::CaptureStderr();
    state.apply(std::move(c.event));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

}  // namespace
}  // namespace quorvex

/*
 * Pins the exact text that the four report printers write for an AppState, by rendering each
 * printer into a string and comparing the whole result. Small helpers build accounts, order legs
 * and states whose positions and orders matter only by count. Table-driven cases cover absent
 * optional fields, which print as ? or zero, and long texts that overrun their columns. They also
 * cover numbers that are not finite, and broker texts holding control bytes, which must come out
 * replaced by U+FFFD.
 */
#include "reports.hpp"

#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

using PrintFn = void (*)(const AppState&, std::ostream&);

// Runs one printer against a string stream, so a report is compared as one string; each call
// renders afresh.
std::string render(PrintFn print, const AppState& state) {
  std::ostringstream out;
  print(state, out);
  return out.str();
}

// Code and paper flag stay optional so that the tests can check how the reports show their
// absence.
Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper) {
  Account a;
  a.id = std::move(id);
  a.account_code = std::move(code);
  a.paper_money = paper;
  return a;
}

// Either number may be left absent to check that the orders table falls back to zero.
OrderLeg leg(std::optional<double> quantity, std::optional<double> price) {
  OrderLeg l;
  l.quantity = quantity;
  l.price = price;
  return l;
}

// The lists are filled with default entries, since print_status shows only how many positions and
// orders there are.
AppState with_counts(std::size_t positions, std::size_t orders) {
  AppState state;
  state.positions.resize(positions);
  state.orders.resize(orders);
  return state;
}

// The five states cover the status report with and without a current account, and with full,
// partial, unlisted or no metrics.
TEST(PrintStatus, WritesAccountMetricsAndCounts) {
  AccountMetrics full;
  full.equity = 100000.5;
  full.cash_without_loan = 99000.0;
  // The report shows two decimals: 50000.254 rounds to 50000.25, and -123.4 shows as -123.40.
  full.available_funds = 50000.254;
  full.open_pl = -123.4;
  full.initial_margin = 0.0;
  // Set so that the expected text proves this metric is left out while the five metrics above are
  // listed.
  full.net_liquidation = 7.0;  // not part of the report

  // The metrics are held but none of them is listed, so the Metrics heading prints with no lines
  // under it.
  AccountMetrics unlisted_only;
  unlisted_only.stock_buying_power = 1.0;
  unlisted_only.day_net_pl = 2.0;

  Account paper_usd = account("1001", "DEMO1", true);
  paper_usd.currency = "USD";

  struct Case {
    std::string_view name;
    AppState state;
    std::string_view text;
  };
  std::vector<Case> cases;

  {
    AppState state = with_counts(2, 1);
    // A paper flag of true gives Type: Paper, and the Currency line appears because currency is
    // set.
    state.current_account = paper_usd;
    state.metrics = full;
    cases.push_back({"paper account with every metric", std::move(state),
                     "=== Account Status ===\n"
                     "Account:  1001 (DEMO1)\n"
                     "Type:     Paper\n"
                     "Currency: USD\n"
                     "\n"
                     "--- Metrics ---\n"
                     "Equity:             100000.50\n"
                     "Cash Balance:        99000.00\n"
                     "Available Funds:     50000.25\n"
                     "Open P&L:             -123.40\n"
                     "Initial Margin:          0.00\n"
                     "\n"
                     "Positions: 2\n"
                     "Orders:    1\n"});
  }
  {
    AppState state;
    // An absent code prints as ?, an absent paper flag as Live, and an absent currency drops its
    // line; without metrics the whole Metrics section is left out.
    state.current_account = account("77", std::nullopt, std::nullopt);
    cases.push_back({"absent code, currency and paper flag", std::move(state),
                     "=== Account Status ===\n"
                     "Account:  77 (?)\n"
                     "Type:     Live\n"
                     "\n"
                     "Positions: 0\n"
                     "Orders:    0\n"});
  }
  {
    AppState state;
    state.current_account = account("78", "L-78", false);
    AccountMetrics equity_only;
    // A negative value keeps its sign and stays right-aligned, so -5.00 ends in the same column as
    // 100000.50 does above.
    equity_only.equity = -5.0;
    state.metrics = equity_only;
    cases.push_back({"live account, one metric", std::move(state),
                     "=== Account Status ===\n"
                     "Account:  78 (L-78)\n"
                     "Type:     Live\n"
                     "\n"
                     "--- Metrics ---\n"
                     "Equity:                 -5.00\n"
                     "\n"
                     "Positions: 0\n"
                     "Orders:    0\n"});
  }
  {
    AppState state = with_counts(3, 0);
    state.metrics = unlisted_only;
    cases.push_back({"no current account, metrics held but none listed", std::move(state),
                     "=== Account Status ===\n"
                     "\n"
                     "--- Metrics ---\n"
                     "\n"
                     "Positions: 3\n"
                     "Orders:    0\n"});
  }
  {
    AppState state = with_counts(0, 12);
    // Listing an account does not make it current, so the report has no Account lines.
    state.accounts = {paper_usd};  // listed, but not current
    cases.push_back({"no current account, no metrics", std::move(state),
                     "=== Account Status ===\n"
                     "\n"
                     "Positions: 0\n"
                     "Orders:    12\n"});
  }

  // SCOPED_TRACE names the failing case, since every case shares one assertion.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(print_status, c.state), c.text);
  }
}

// An empty position list replaces the whole table, header included, with one sentence.
TEST(PrintPositions, EmptyStateSaysSo) {
  EXPECT_EQ(render(print_positions, AppState{}), "No open positions.\n");
}

TEST(PrintPositions, LabelsAndAlignsEveryPosition) {
  Position with_symbol;
  with_symbol.symbol = "AAPL";
  // Without a symbol the position code labels the row, as the P-2 row shows; when both are set,
  // the symbol wins.
  with_symbol.position_key = PositionKey{.instrument_id = "7", .position_code = "P-1"};
  with_symbol.quantity = 100.0;
  with_symbol.cost = 15000.0;
  with_symbol.cost_basis = 150.0;

  Position by_code;
  by_code.position_key = PositionKey{.instrument_id = "8", .position_code = "P-2"};
  by_code.quantity = -5.0;
  by_code.cost = -12.346;
  by_code.cost_basis = 2.5;

  Position key_without_code;
  // A key without a code falls back to ?, the same as a position with no key at all.
  key_without_code.position_key = PositionKey{.instrument_id = "9", .position_code = std::nullopt};
  // Quantity shows one decimal, so 1.26 prints as 1.3, and the absent cost and basis print as
  // 0.00.
  key_without_code.quantity = 1.26;

  Position bare;  // no symbol, no key, no numbers

  Position long_symbol;
  long_symbol.symbol = "VERYLONGSYMBOL";
  long_symbol.quantity = 123456789.0;
  // A long symbol or number is not cut; it overruns its column and pushes the later fields right.
  // Here 1234567890.126 becomes 1234567890.13 and -0.004 becomes -0.00.
  long_symbol.cost = 1234567890.126;
  long_symbol.cost_basis = -0.004;

  AppState state;
  state.positions = {with_symbol, by_code, key_without_code, bare, long_symbol};

  EXPECT_EQ(render(print_positions, state),
            "Symbol     Qty      Cost         Cost Basis  \n"
            "----------------------------------------------\n"
            "AAPL          100.0     15000.00       150.00\n"
            "P-2            -5.0       -12.35         2.50\n"
            "?               1.3         0.00         0.00\n"
            "?               0.0         0.00         0.00\n"
            "VERYLONGSYMBOL 123456789.0 1234567890.13        -0.00\n");
}

// An empty order list likewise prints one sentence instead of the table.
TEST(PrintOrders, EmptyStateSaysSo) {
  EXPECT_EQ(render(print_orders, AppState{}), "No pending orders.\n");
}

TEST(PrintOrders, ShowsFirstLegOfEveryOrder) {
  Order limit;
  limit.instrument = "AAPL";
  limit.side = "BUY";
  limit.type = "LIMIT";
  limit.status = "WORKING";
  // The table takes quantity and price from the first leg only, so these 99 and 1.0 never appear,
  // and neither does the second leg.
  limit.quantity = 99.0;  // top-level values are not what the table shows
  limit.limit_price = 1.0;
  limit.legs = std::vector<OrderLeg>{leg(10.0, 189.5), leg(1.0, 1.0)};

  Order without_legs;
  without_legs.instrument = "MSFT";
  without_legs.side = "SELL";
  without_legs.type = "MARKET";
  without_legs.status = "FILLED";
  without_legs.quantity = 50.0;
  without_legs.limit_price = 400.0;

  // An absent leg list and an empty one must both print 0.0 and 0.00.
  Order empty_legs = without_legs;
  empty_legs.instrument = "TSLA";
  empty_legs.legs = std::vector<OrderLeg>{};

  Order leg_without_numbers;  // every text absent too
  // A leg with no numbers on an order with no texts: every text column shows ? and both numbers
  // show zero.
  leg_without_numbers.legs = std::vector<OrderLeg>{OrderLeg{}};

  Order long_texts;
  long_texts.instrument = "BRK.B-LONGNAME";
  long_texts.side = "SELL_SHORT";
  long_texts.type = "STOP_LIMIT";
  long_texts.status = "PARTIALLY_FILLED";
  // Texts longer than their columns stay whole, and the Status column loses its padding.
  long_texts.legs = std::vector<OrderLeg>{leg(-5.0, -0.5)};

  AppState state;
  state.orders = {limit, without_legs, empty_legs, leg_without_numbers, long_texts};

  // The text columns are left-aligned and padded, so short values such as WORKING leave trailing
  // spaces.
  EXPECT_EQ(render(print_orders, state),
            "Symbol     Side   Type     Qty      Price      Status    \n"
            "----------------------------------------------------------\n"
            "AAPL       BUY    LIMIT        10.0     189.50 WORKING   \n"
            "MSFT       SELL   MARKET        0.0       0.00 FILLED    \n"
            "TSLA       SELL   MARKET        0.0       0.00 FILLED    \n"
            "?          ?      ?             0.0       0.00 ?         \n"
            "BRK.B-LONGNAME SELL_SHORT STOP_LIMIT     -5.0      -0.50 PARTIALLY_FILLED\n");
}

// Values that are not finite stand right-aligned in their columns like every other number.
TEST(Reports, AlignNumbersThatAreNotFinite) {
  // Infinities and NaN print as inf, -inf and nan, padded to the same width as finite numbers in
  // every report.
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  AppState state;
  AccountMetrics metrics;
  metrics.equity = -inf;
  metrics.open_pl = inf;
  metrics.initial_margin = nan;
  state.metrics = metrics;
  Position position;
  position.symbol = "AAPL";
  position.quantity = nan;
  position.cost = inf;
  position.cost_basis = -inf;
  state.positions.push_back(position);
  Order order;
  order.instrument = "MSFT";
  order.side = "BUY";
  order.type = "LIMIT";
  order.status = "WORKING";
  // The orders table reads quantity and price from the leg, so inf and nan reach the table here.
  order.legs = std::vector<OrderLeg>{leg(inf, nan)};
  state.orders.push_back(order);

  EXPECT_EQ(render(print_status, state),
            "=== Account Status ===\n"
            "\n"
            "--- Metrics ---\n"
            "Equity:                  -inf\n"
            "Open P&L:                 inf\n"
            "Initial Margin:           nan\n"
            "\n"
            "Positions: 1\n"
            "Orders:    1\n");
  EXPECT_EQ(render(print_positions, state),
            "Symbol     Qty      Cost         Cost Basis  \n"
            "----------------------------------------------\n"
            "AAPL            nan          inf         -inf\n");
  EXPECT_EQ(render(print_orders, state),
            "Symbol     Side   Type     Qty      Price      Status    \n"
            "----------------------------------------------------------\n"
            "MSFT       BUY    LIMIT         inf        nan WORKING   \n");
}

TEST(PrintAccounts, ListsAccountsAndMarksTheCurrentOne) {
  Account paper = account("A1", "C1", true);
  paper.trade_asset_types = std::vector<std::string>{"STOCK", "OPTION"};
  // The current account is A1; A10 begins with that id but gets no mark, so the whole id must
  // match.
  Account unknown = account("A10", std::nullopt, std::nullopt);  // id extends the current one
  Account live = account("B2", "C2", false);
  // An absent or empty type list leaves Live followed by one space; with the mark this becomes two
  // spaces before the *.
  live.trade_asset_types = std::vector<std::string>{};
  // This id differs from A1 only by case, and it is not marked.
  Account single_type = account("a1", "C3", true);  // ids compare exactly
  single_type.trade_asset_types = std::vector<std::string>{"FOREX"};

  struct Case {
    std::string_view name;
    std::vector<Account> accounts;
    std::optional<Account> current;
    std::string_view text;
  };
  // The current account is marked only when it appears in the list; with an empty list only the
  // heading prints, even though current is set.
  const Case cases[] = {
      {"current account listed",
       {paper, unknown, live, single_type},
       paper,
       "=== Accounts ===\n"
       "  A1 (C1) - Paper STOCK, OPTION *\n"
       "  A10 (?) - Live \n"
       "  B2 (C2) - Live \n"
       "  a1 (C3) - Paper FOREX\n"},
      {"current account last",
       {paper, live},
       live,
       "=== Accounts ===\n"
       "  A1 (C1) - Paper STOCK, OPTION\n"
       "  B2 (C2) - Live  *\n"},
      {"no current account",
       {paper, live},
       std::nullopt,
       "=== Accounts ===\n"
       "  A1 (C1) - Paper STOCK, OPTION\n"
       "  B2 (C2) - Live \n"},
      {"empty list", {}, paper, "=== Accounts ===\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    state.accounts = c.accounts;
    state.current_account = c.current;
    EXPECT_EQ(render(print_accounts, state), c.text);
  }
}

}  // namespace
}  // namespace quorvex::cli

namespace quorvex::cli {
namespace {

// Every control byte in broker text must print as the replacement character r, while the printable
// bytes around it stay in place.
TEST(Reports, ShowBrokerTextsWithoutTerminalControls) {
  AppState state;
  // Each control byte becomes one r, and the visible text that follows it, such as ]0;owned, is
  // kept, as the expected account line shows.
  Account hostile = account("U1\x1b]0;owned\x07", "\x1b[2J", true);
  // In the expected currency, the two bytes between US and D are replaced by a single r.
  hostile.currency =
      "US\xc2\x9b"
      "D";
  hostile.trade_asset_types = std::vector<std::string>{"STOCK\r"};
  // Loads both the list and the current account through apply; the expected output shows the
  // Account lines and the * mark.
  state.apply(AccountsEvent{{hostile}, hostile});
  Position position;
  position.symbol = "AA\x1b[31mPL";
  state.positions.push_back(position);
  Position split;
  // The expected row pins the width: BIG, two r and LINE make 9 columns, padded by one space to
  // 10. This shows that padding counts r as one column, though it takes three bytes.
  split.symbol = "BIG\n\tLINE";
  state.positions.push_back(split);
  Order order;
  order.instrument = "MSFT\x08";
  order.side = "BUY";
  order.type = "LIMIT";
  order.status = "WORKING\x7f";
  state.orders.push_back(order);

  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  EXPECT_EQ(render(print_status, state),
            "=== Account Status ===\n"
            "Account:  U1" +
                r + "]0;owned" + r + " (" + r +
                "[2J)\n"
                "Type:     Paper\n"
                "Currency: US" +
                r +
                "D\n"
                "\n"
                "Positions: 2\n"
                "Orders:    1\n");
  EXPECT_EQ(render(print_accounts, state),
            "=== Accounts ===\n"
            "  U1" +
                r + "]0;owned" + r + " (" + r + "[2J) - Paper STOCK" + r + " *\n");
  // This is checked by search, because only the labels matter here, not whole tables.
  EXPECT_NE(render(print_positions, state).find("AA" + r + "[31mPL"), std::string::npos);
  // Line feeds and tabs would split the row and move its columns.
  EXPECT_NE(render(print_positions, state).find("\nBIG" + r + r + "LINE       0.0"),
            std::string::npos)
      << render(print_positions, state);
  // MSFT plus r is 5 columns; padding to the 10-wide symbol column plus one separator gives the
  // six spaces before BUY.
  EXPECT_NE(render(print_orders, state).find("MSFT" + r + "      BUY    LIMIT"), std::string::npos);
  EXPECT_NE(render(print_orders, state).find("WORKING" + r), std::string::npos);
}

}  // namespace
}  // namespace quorvex::cli

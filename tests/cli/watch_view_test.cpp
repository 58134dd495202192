/*
 * Checks that lay_out turns a WatchModel and a TerminalSize into a Screen of text lines with tone
 * runs, plus per-table visible row counts and last top rows, and checks choose_theme. Every layout
 * goes through lay_out_checked, which asserts expect_well_formed's rules before a test looks at
 * the content. line_with and tone_at then find a line by substring and the tone covering that
 * substring. The tests vary account data, terminal size, scroll position and focus, and compare
 * header, metrics, table, log and footer text.
 */
#include "watch_view.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorvex/text.hpp"
#include "support/orders.hpp"

namespace quorvex::cli {
namespace {

// Used as the event time, which the header then reports as "last event 09:30:00".
const std::string k_time = "09:30:00";

// The header shows these fields as "ACC-1 (demo) · Paper · USD".
Account account() {
  Account a;
  a.id = "ACC-1";
  a.account_code = "demo";
  a.paper_money = true;
  a.currency = "USD";
  return a;
}

// Cost and cost basis are fixed, so every row shows 1234.50 and 1200.25; an empty quantity shows
// as "-".
Position position(std::string symbol, std::optional<double> quantity) {
  Position p;
  p.symbol = std::move(symbol);
  p.quantity = quantity;
  p.cost = 1234.5;
  p.cost_basis = 1200.25;
  return p;
}

// Quantity and price are set on one leg rather than on the order, and the table's Qty and Price
// columns show them.
Order order(std::string id, std::string instrument, std::optional<double> quantity,
            std::optional<double> price, std::string status = "WORKING") {
  OrderLeg leg;
  leg.quantity = quantity;
  leg.price = price;
  return test::make_order({.id = std::move(id),
                           .instrument = std::move(instrument),
                           .side = "BUY",
                           .type = "LIMIT",
                           .status = std::move(status),
                           .legs = std::vector<OrderLeg>{leg}});
}

AppState account_state() {
  AppState state;
  state.current_account = account();
  state.accounts = {account()};
  return state;
}

// Every screen keeps these, whatever it shows: exactly `rows` lines, none wider than the
// terminal, valid UTF-8, tone runs in order, apart and inside their line.
void expect_well_formed(const Screen& screen, TerminalSize size) {
  // Exactly as many lines as rows, even for a terminal with 0 rows.
  ASSERT_EQ(screen.lines.size(), size.rows);
  for (const ScreenLine& line : screen.lines) {
    // Width is measured with terminal_columns rather than in bytes, because lines carry multibyte
    // characters such as "·", "→" and "…".
    EXPECT_LE(terminal_columns(line.text), size.columns) << line.text;
    EXPECT_TRUE(is_valid_utf8(line.text)) << line.text;
    std::size_t previous_end = 0;
    for (const ToneRun& run : line.runs) {
      // Run offsets are byte positions in the text: runs must be non-empty, sorted,
      // non-overlapping and inside their line.
      EXPECT_LE(previous_end, run.begin) << line.text;
      EXPECT_LT(run.begin, run.end) << line.text;
      EXPECT_LE(run.end, line.text.size()) << line.text;
      previous_end = run.end;
    }
  }
}

Screen lay_out_checked(const WatchModel& model, TerminalSize size) {
  Screen screen = lay_out(model, size);
  expect_well_formed(screen, size);
  return screen;
}

// A newline follows each line, so a search can require that a row ends right after the text, as in
// "Cost Basis\n".
std::string joined(const Screen& screen) {
  std::string text;
  for (const ScreenLine& line : screen.lines) {
    text += line.text + "\n";
  }
  return text;
}

// The first line holding `needle`, or nullptr.
const ScreenLine* line_with(const Screen& screen, std::string_view needle) {
  for (const ScreenLine& line : screen.lines) {
    if (line.text.find(needle) != std::string::npos) {
      return &line;
    }
  }
  return nullptr;
}

// The tone of the run that covers the first byte of the needle's first match. If the needle is
// missing, find gives npos, which no run can contain because run.end is at most the text size, so
// Plain comes back.
Tone tone_at(const ScreenLine& line, std::string_view needle) {
  const std::size_t at = line.text.find(needle);
  for (const ToneRun& run : line.runs) {
    if (run.begin <= at && at < run.end) {
      return run.tone;
    }
  }
  return Tone::Plain;
}

TEST(WatchLayout, AnEmptyAccountSaysWhatIsMissing) {
  // An empty AppState still fills every pane with a message, and the last line is the key help.
  // Both last tops are 0 because nothing can scroll.
  WatchModel model(AppState{}, "DXtrade");
  const Screen screen = lay_out_checked(model, {24, 80});
  const std::string text = joined(screen);
  EXPECT_NE(text.find("DXtrade · no account"), std::string::npos) << text;
  EXPECT_NE(text.find("streaming · no event yet"), std::string::npos) << text;
  EXPECT_NE(text.find("No metrics yet"), std::string::npos) << text;
  EXPECT_NE(text.find("Positions (0)"), std::string::npos) << text;
  EXPECT_NE(text.find("No open positions."), std::string::npos) << text;
  EXPECT_NE(text.find("No pending orders."), std::string::npos) << text;
  EXPECT_EQ(screen.lines.back().text, " q quit · Tab pane · ↑↓ PgUp PgDn scroll · r redraw");
  EXPECT_EQ(screen.positions_last_top, 0u);
  EXPECT_EQ(screen.orders_last_top, 0u);
}

TEST(WatchLayout, ShowsTheAccountInTheReportsColumnsWithAbsentNumbersAsDashes) {
  AppState state = account_state();
  AccountMetrics metrics;
  metrics.equity = 100250.5;
  metrics.open_pl = -125.75;
  state.metrics = metrics;
  state.positions = {position("AAPL", 100), position("MSFT", std::nullopt)};
  state.orders = {order("1", "TSLA", 5, 250.5), order("2", "NVDA", std::nullopt, std::nullopt)};
  WatchModel model(std::move(state), "DXtrade");
  // A whole-list orders event replaces both orders with the filled TSLA, so NVDA must not appear
  // afterwards.
  model.apply(OrdersEvent{"ACC-1", {order("1", "TSLA", 5, 250.5, "FILLED")}}, k_time);

  const Screen screen = lay_out_checked(model, {30, 100});
  const std::string text = joined(screen);
  const ScreenLine& header = screen.lines.front();
  EXPECT_TRUE(header.text.starts_with(" DXtrade · ACC-1 (demo) · Paper · USD")) << header.text;
  EXPECT_TRUE(header.text.ends_with("streaming · last event 09:30:00 ")) << header.text;
  // The header is padded to all 100 columns so that its tone runs to the right edge.
  EXPECT_EQ(terminal_columns(header.text), 100u);  // the header's colour spans the screen
  EXPECT_EQ(tone_at(header, "DXtrade"), Tone::Header);

  const ScreenLine* metrics_line = line_with(screen, "Equity 100250.50");
  ASSERT_NE(metrics_line, nullptr) << text;
  EXPECT_NE(metrics_line->text.find("Open P&L -125.75"), std::string::npos);
  // Cash balance was never set, so it shows as "-"; the negative open P&L gets the Loss tone.
  EXPECT_NE(metrics_line->text.find("Cash Balance -"), std::string::npos);
  EXPECT_EQ(tone_at(*metrics_line, "-125.75"), Tone::Loss);

  EXPECT_NE(text.find(" Symbol          Qty         Cost   Cost Basis\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" AAPL          100.0      1234.50      1200.25\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" MSFT              -      1234.50      1200.25\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" Symbol     Side   Type          Qty      Price Status    \n"),
            std::string::npos)
      << text;
  // The update replaced the order list: one order, filled.
  const ScreenLine* filled =
      line_with(screen, " TSLA       BUY    LIMIT         5.0     250.50 FILLED");
  ASSERT_NE(filled, nullptr) << text;
  EXPECT_EQ(tone_at(*filled, "FILLED"), Tone::Gain);
  EXPECT_EQ(line_with(screen, " NVDA  "), nullptr) << text;
  EXPECT_NE(text.find("09:30:00  ORDERS TSLA WORKING → FILLED"), std::string::npos) << text;
}

TEST(WatchLayout, ATableLongerThanItsPaneScrollsAndSaysWhichRowsItShows) {
  AppState state = account_state();
  for (int i = 0; i < 100; ++i) {
    // 100 rows in each table overflow a 24-row screen in both panes, so the rows are shared
    // between them.
    state.positions.push_back(position(fmt::format("P{:03}", i), i));
    state.orders.push_back(order(std::to_string(i), fmt::format("O{:03}", i), 1, 1));
  }
  WatchModel model(std::move(state), "Interactive Brokers");
  const TerminalSize size{24, 80};
  Screen screen = lay_out_checked(model, size);
  ASSERT_GT(screen.positions_rows, 0u);
  // An even share when both overflow.
  EXPECT_LE(std::max(screen.positions_rows, screen.orders_rows) -
                std::min(screen.positions_rows, screen.orders_rows),
            1u);
  // The last top leaves a full pane at the end: with 8 visible rows it would be 92. Titles give a
  // 1-based range with an en dash.
  EXPECT_EQ(screen.positions_last_top, 100 - screen.positions_rows);
  const ScreenLine* title =
      line_with(screen, fmt::format("Positions 1–{} of 100", screen.positions_rows));
  ASSERT_NE(title, nullptr) << joined(screen);
  // Positions has focus at the start, so its title gets FocusedTitle while the orders title gets
  // Title.
  EXPECT_EQ(tone_at(*title, "Positions"), Tone::FocusedTitle);
  EXPECT_EQ(tone_at(*line_with(screen, "Orders 1–"), "Orders"), Tone::Title);

  model.scroll_to_end(screen.positions_last_top);
  screen = lay_out_checked(model, size);
  // After scrolling to the end the range reads from 101 minus the visible rows through 100, so
  // P099 is shown and P000 is not.
  EXPECT_NE(line_with(screen, fmt::format("Positions {}–100 of 100", 101 - screen.positions_rows)),
            nullptr)
      << joined(screen);
  EXPECT_NE(line_with(screen, " P099 "), nullptr);
  EXPECT_EQ(line_with(screen, " P000 "), nullptr);

  // Scrolling moves the focused pane only, and never past either end.
  model.switch_focus();
  // -5 stops at 0 and +3 brings the top to 3, so the first row shown is row 4; Positions keeps its
  // scroll and still shows P099.
  model.scroll(-5, screen.orders_last_top);
  model.scroll(3, screen.orders_last_top);
  screen = lay_out_checked(model, size);
  EXPECT_NE(line_with(screen, fmt::format("Orders 4–{} of 100", 3 + screen.orders_rows)), nullptr)
      << joined(screen);
  EXPECT_NE(line_with(screen, " P099 "), nullptr);

  // A taller terminal shows every row of a short table and gives the rest to the long one.
  AppState few = account_state();
  few.positions = {position("AAPL", 1)};
  for (int i = 0; i < 100; ++i) {
    few.orders.push_back(order(std::to_string(i), fmt::format("O{:03}", i), 1, 1));
  }
  WatchModel uneven(std::move(few), "DXtrade");
  // On 40 rows the one-row positions table gets exactly one row, and its title has no range
  // because nothing is hidden; the orders pane takes the rest of the space.
  screen = lay_out_checked(uneven, {40, 80});
  EXPECT_EQ(screen.positions_rows, 1u);
  EXPECT_NE(line_with(screen, "Positions (1)"), nullptr);
  EXPECT_GT(screen.orders_rows, 20u);
}

TEST(WatchLayout, WideAndLongSymbolsKeepTheColumnsInLine) {
  AppState state = account_state();
  // Wide CJK characters, letters with combining accents and an over-long symbol all test that
  // widths are counted in terminal columns.
  state.positions = {position("AAPL", 1), position("トヨタ自動車", 2),
                     position("A\u0301B\u0301C\u0301", 3),
                     position("A-SYMBOL-FAR-LONGER-THAN-ANY-COLUMN-OF-THE-REPORT", 4)};
  WatchModel model(std::move(state), "DXtrade");
  const Screen screen = lay_out_checked(model, {24, 120});
  std::vector<std::size_t> quantity_ends;
  for (const char* quantity : {"1.0", "2.0", "3.0", "4.0"}) {
    const ScreenLine* row = line_with(screen, std::string(quantity) + "   ");
    ASSERT_NE(row, nullptr) << joined(screen);
    // Adding 3 moves past the three bytes of the quantity text, so the prefix measured in columns
    // ends where the quantity ends; all four rows must end at the same column.
    const std::size_t at = row->text.find(std::string(quantity) + "   ") + 3;
    quantity_ends.push_back(terminal_columns(std::string_view(row->text).substr(0, at)));
  }
  for (std::size_t end : quantity_ends) {
    EXPECT_EQ(end, quantity_ends.front()) << joined(screen);
  }
  // The longest symbol is cut to the column's cap, with an ellipsis.
  EXPECT_NE(line_with(screen, " A-SYMBOL-FAR-LONGER-THA… "), nullptr) << joined(screen);
  EXPECT_NE(line_with(screen, " トヨタ自動車 "), nullptr);
}

TEST(WatchLayout, ANarrowTerminalDropsColumnsFromTheRightAndNeverWraps) {
  AppState state = account_state();
  state.orders = {order("1", "AAPL", 5, 250.5)};
  WatchModel model(std::move(state), "DXtrade");
  const struct {
    std::size_t columns;
    std::string_view headings;
  } cases[] = {
      {80, " Symbol     Side   Type          Qty      Price Status    "},
      {57, " Symbol     Side   Type          Qty      Price"},
      {46, " Symbol     Side   Type          Qty"},
      {30, " Symbol     Side   Type    "},
      {12, " Symbol    "},
      {5, " Symb"},
  };
  for (const auto& c : cases) {
    const Screen screen = lay_out_checked(model, {24, c.columns});
    const ScreenLine* headings = line_with(screen, " Symb");
    ASSERT_NE(headings, nullptr) << c.columns;
    // The orders pane's headings: the positions table is empty here.
    EXPECT_EQ(headings->text, c.headings) << c.columns;
  }
}

TEST(WatchLayout, ATinyTerminalStillGetsExactlyItsRows) {
  AppState state = account_state();
  state.positions = {position("AAPL", 1)};
  state.orders = {order("1", "AAPL", 5, 250.5)};
  WatchModel model(std::move(state), "DXtrade");
  // Sizes include 0 by 0 and a single column; besides the invariants, only the header's start is
  // compared, cut to the width by fit_to_columns.
  for (const TerminalSize size : {TerminalSize{0, 0}, TerminalSize{1, 80}, TerminalSize{3, 1},
                                  TerminalSize{8, 20}, TerminalSize{12, 40}}) {
    const Screen screen = lay_out_checked(model, size);
    if (size.rows > 0) {
      EXPECT_TRUE(screen.lines.front().text.starts_with(fit_to_columns(" DXtrade", size.columns)));
    }
  }
}

// 25 by 8: no row of either table fits, which the titles say; the header is cut with an ellipsis.
TEST(WatchLayout, ATerminalWithoutRoomForRowsSaysHowManyThereAre) {
  AppState state = account_state();
  state.positions = {position("AAPL", 1), position("MSFT", 2)};
  state.orders = {order("1", "AAPL", 5, 250.5)};
  WatchModel model(std::move(state), "DXtrade");
  // On 8 rows no table row fits, so each title gives "0 of" its count instead of an empty range
  // such as "1–0".
  const Screen screen = lay_out_checked(model, {8, 25});
  const std::string text = joined(screen);
  EXPECT_NE(line_with(screen, " Positions 0 of 2"), nullptr) << text;
  EXPECT_NE(line_with(screen, " Orders 0 of 1"), nullptr) << text;
  EXPECT_EQ(text.find("1–0"), std::string::npos) << text;
  const ScreenLine& header = screen.lines.front();
  EXPECT_EQ(terminal_columns(header.text), 25u) << header.text;
  EXPECT_TRUE(header.text.starts_with(" DXtrade · ACC-1 (demo)")) << header.text;
  // The header is cut to its 25 columns with an ellipsis, and the ellipsis keeps the Header tone.
  EXPECT_TRUE(header.text.ends_with("…")) << header.text;
  EXPECT_EQ(tone_at(header, "…"), Tone::Header);
}

TEST(WatchLayout, TheEndOfTheStreamShowsInTheHeaderAndTheLog) {
  WatchModel model(account_state(), "DXtrade");
  model.apply(StreamIdleEvent{}, "09:00:00");
  // The idle event does not count as an event, so the header still says "no event yet"; "stream
  // ended" takes the Alert tone in both the header and the log.
  model.end_stream("09:31:00");
  const Screen screen = lay_out_checked(model, {24, 80});
  const ScreenLine& header = screen.lines.front();
  EXPECT_NE(header.text.find("stream ended · no event yet"), std::string::npos) << header.text;
  EXPECT_EQ(tone_at(header, "stream ended"), Tone::Alert);
  const ScreenLine* log = line_with(screen, "09:31:00  stream ended");
  ASSERT_NE(log, nullptr) << joined(screen);
  EXPECT_EQ(tone_at(*log, "stream ended"), Tone::Alert);
  EXPECT_NE(line_with(screen, "09:00:00  stream idle"), nullptr);
}

TEST(WatchLayout, ShowsTheLatestLinesOfTheLog) {
  WatchModel model(account_state(), "DXtrade");
  // With 12 notes a 30-row screen shows the latest five, notes 7 to 11, and not note 6.
  for (int i = 0; i < 12; ++i) {
    model.note(fmt::format("09:00:{:02}", i), fmt::format("note {}", i));
  }
  const Screen screen = lay_out_checked(model, {30, 80});
  EXPECT_EQ(line_with(screen, "note 6"), nullptr);
  for (int i = 7; i < 12; ++i) {
    EXPECT_NE(line_with(screen, fmt::format("note {}", i)), nullptr) << joined(screen);
  }
}

// A broker's line feeds and tabs would move the cursor in the middle of a line: every one of them,
// in the header, the tables and the log, shows as U+FFFD.
TEST(WatchLayout, LineFeedsAndTabsOfTheBrokerStayOnTheirLine) {
  AppState state = account_state();
  state.current_account->id = "ACC\n1";
  state.current_account->currency = "US\tD";
  // Each control character is replaced on its own, so "\n\t" becomes two U+FFFD characters.
  state.positions = {position("BIG\n\tLINE", 1)};
  state.orders = {order("1", "MSFT", 2, 3, "WORK\nING")};
  WatchModel model(std::move(state), "DXtrade");
  ShortLocateRequest locate;
  locate.id = "L1";
  locate.symbol = "TS\nLA";
  // The short locate update reaches the log as a "SHORT LOCATE" line, which carries the broker's
  // symbol too.
  model.apply(ShortLocateUpdateEvent{locate}, k_time);
  const Screen screen = lay_out_checked(model, {30, 120});
  for (const ScreenLine& line : screen.lines) {
    EXPECT_EQ(line.text.find_first_of("\n\t"), std::string::npos) << line.text;
  }
  const std::string r = "\xef\xbf\xbd";
  for (const std::string& shown : {"ACC" + r + "1 (demo)", "US" + r + "D", "BIG" + r + r + "LINE",
                                   "WORK" + r + "ING", "SHORT LOCATE TS" + r + "LA"}) {
    EXPECT_NE(line_with(screen, shown), nullptr) << shown << "\n" << joined(screen);
  }
}

TEST(WatchTheme, ComesFromTheConfigurationUnlessNoColorIsSet) {
  const struct {
    std::optional<std::string> configured;
    const char* no_color;
    Theme theme;
    bool note;
  } cases[] = {
      {std::nullopt, nullptr, Theme::Dark, false},
      {"dark", nullptr, Theme::Dark, false},
      {"Light", nullptr, Theme::Light, false},
      {"MONO", nullptr, Theme::Mono, false},
      {"solarized", nullptr, Theme::Dark, true},
      {"light", "", Theme::Light, false},  // an empty NO_COLOR does not count
      {"light", "1", Theme::Mono, false},
      {"solarized", "yes", Theme::Mono, true},
  };
  for (const auto& c : cases) {
    const ThemeChoice choice = choose_theme(c.configured, c.no_color);
    EXPECT_EQ(choice.theme, c.theme) << c.configured.value_or("(none)");
    EXPECT_EQ(choice.note.has_value(), c.note) << c.configured.value_or("(none)");
  }
  // The note names the rejected theme, the fallback and the known themes.
  EXPECT_EQ(choose_theme("solarized", nullptr).note,
            "theme \"solarized\" is not known; using \"dark\" (known: dark, light, mono)");
}

}  // namespace
}  // namespace quorvex::cli

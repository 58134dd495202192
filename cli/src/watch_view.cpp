#include "watch_view.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quorvex/text.hpp"
#include "reports.hpp"

namespace quorvex::cli {

namespace {

constexpr std::string_view k_absent = "-";
constexpr std::string_view k_separator = " · ";
constexpr std::string_view k_keys = " q quit · Tab pane · ↑↓ PgUp PgDn scroll · r redraw";
// A symbol wider than this is cut with "…", so that one long name does not push every other
// column off the screen.
constexpr std::size_t k_max_text_column = 24;
constexpr std::size_t k_rows_for_keys = 4;

// A line being put together from stretches of text, each with its tone.
class LineBuilder {
 public:
  LineBuilder& add(std::string_view text, Tone tone = Tone::Plain) {
    const std::size_t begin = m_line.text.size();
    m_line.text += text;
    if (tone != Tone::Plain && !text.empty()) {
      if (!m_line.runs.empty() && m_line.runs.back().tone == tone &&
          m_line.runs.back().end == begin) {
        m_line.runs.back().end = m_line.text.size();
      } else {
        m_line.runs.push_back(ToneRun{begin, m_line.text.size(), tone});
      }
    }
    return *this;
  }
  LineBuilder& append(const ScreenLine& line) {
    std::size_t at = 0;
    for (const ToneRun& run : line.runs) {
      add(std::string_view(line.text).substr(at, run.begin - at));
      add(std::string_view(line.text).substr(run.begin, run.end - run.begin), run.tone);
      at = run.end;
    }
    return add(std::string_view(line.text).substr(at));
  }
  std::size_t columns() const { return terminal_columns(m_line.text); }
  ScreenLine take() { return std::move(m_line); }

 private:
  ScreenLine m_line;
};

std::string spaces(std::size_t count) { return std::string(count, ' '); }

// `text` cut to `width` columns (with "…" when cut) and padded to it, on the left when `right`.
std::string cell(std::string_view text, std::size_t width, bool right) {
  std::string shown(text);
  std::size_t used = terminal_columns(shown);
  if (used > width) {
    shown = width == 0 ? std::string() : fit_to_columns(text, width - 1) + "…";
    used = terminal_columns(shown);
  }
  const std::string pad = spaces(width > used ? width - used : 0);
  return right ? pad + shown : shown + pad;
}

// The line cut to the screen's width; runs past the cut are cut with it.
ScreenLine fitted(ScreenLine line, std::size_t columns) {
  if (terminal_columns(line.text) > columns || !is_valid_utf8(line.text)) {
    line.text = fit_to_columns(line.text, columns);
  }
  std::vector<ToneRun> runs;
  for (ToneRun run : line.runs) {
    run.end = std::min(run.end, line.text.size());
    if (run.begin < run.end) {
      runs.push_back(run);
    }
  }
  line.runs = std::move(runs);
  return line;
}

std::string number_cell(const std::optional<double>& number, int precision) {
  return number ? fmt::format("{:.{}f}", *number, precision) : std::string(k_absent);
}

Tone profit_tone(const std::optional<double>& number) {
  if (!number || *number == 0.0) {
    return Tone::Plain;
  }
  return *number > 0 ? Tone::Gain : Tone::Loss;
}

Tone status_tone(const std::optional<std::string>& status) {
  if (!status) {
    return Tone::Plain;
  }
  if (*status == "FILLED" || *status == "Filled") {
    return Tone::Gain;
  }
  if (*status == "REJECTED" || *status == "Rejected" || *status == "Inactive") {
    return Tone::Loss;
  }
  return Tone::Plain;
}

ScreenLine header_line(const WatchModel& model, std::size_t columns) {
  LineBuilder left;
  left.add(" ", Tone::Header).add(printable_inline(model.broker()), Tone::Header);
  if (const auto& account = model.state().current_account) {
    left.add(k_separator, Tone::Header)
        .add(fmt::format("{} ({})", printable_inline(account->id),
                         shown_or_missing(account->account_code)),
             Tone::Header)
        .add(k_separator, Tone::Header)
        .add(account->paper_money.value_or(false) ? "Paper" : "Live", Tone::Header);
    if (account->currency) {
      left.add(k_separator, Tone::Header).add(printable_inline(*account->currency), Tone::Header);
    }
  } else {
    left.add(k_separator, Tone::Header).add("no account", Tone::Header);
  }

  LineBuilder right;
  if (model.stream_ended()) {
    right.add("stream ended", Tone::Alert);
  } else {
    right.add("streaming", Tone::Header);
  }
  right.add(k_separator, Tone::Header);
  right.add(model.last_event_time().empty() ? std::string("no event yet")
                                            : "last event " + model.last_event_time(),
            Tone::Header);
  right.add(" ", Tone::Header);

  const std::size_t used = left.columns() + right.columns();
  left.add(spaces(columns > used ? columns - used : 1), Tone::Header);
  left.append(right.take());
  if (left.columns() <= columns || columns < 2) {
    return left.take();
  }
  // Too wide: cut, and say so where there is room for more than the mark.
  LineBuilder cut;
  cut.append(fitted(left.take(), columns - 1)).add("…", Tone::Header);
  return cut.take();
}

// The metrics as "Label value" cells, packed into at most `max_lines` lines.
std::vector<ScreenLine> metrics_lines(const AppState& state, std::size_t columns,
                                      std::size_t max_lines) {
  if (!state.metrics) {
    LineBuilder line;
    line.add(" No metrics yet", Tone::Muted);
    return {line.take()};
  }
  const AccountMetrics& metrics = *state.metrics;
  const std::array<std::pair<std::string_view, std::optional<double>>, 5> cells{{
      {"Equity", metrics.equity},
      {"Cash Balance", metrics.cash_without_loan},
      {"Available Funds", metrics.available_funds},
      {"Open P&L", metrics.open_pl},
      {"Initial Margin", metrics.initial_margin},
  }};
  std::vector<ScreenLine> lines;
  LineBuilder line;
  bool line_empty = true;
  for (const auto& [label, value] : cells) {
    const std::string shown = number_cell(value, 2);
    const std::size_t width = 1 + label.size() + 1 + terminal_columns(shown) + 2;
    if (!line_empty && line.columns() + width > columns && lines.size() + 1 < max_lines) {
      lines.push_back(line.take());
      line = LineBuilder();
      line_empty = true;
    }
    line.add(line_empty ? " " : "   ");
    line.add(label, Tone::Label).add(" ");
    line.add(shown, !value ? Tone::Muted : label == "Open P&L" ? profit_tone(value) : Tone::Plain);
    line_empty = false;
  }
  lines.push_back(line.take());
  return lines;
}

// One column of a table: its heading, its cells, and how they are aligned.
struct Column {
  std::string_view heading;
  std::size_t report_width;  // the width the text report gives it
  bool right;                // numbers are aligned on the right
  bool capped;               // a text column whose width is capped
};

struct Cell {
  std::string text;
  Tone tone = Tone::Plain;
};

struct Table {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

Table positions_table(const AppState& state) {
  Table table{{{"Symbol", 10, false, true},
               {"Qty", 8, true, false},
               {"Cost", 12, true, false},
               {"Cost Basis", 12, true, false}},
              {}};
  table.rows.reserve(state.positions.size());
  for (const Position& position : state.positions) {
    table.rows.push_back({
        Cell{position_label(position)},
        Cell{number_cell(position.quantity, 1), position.quantity ? Tone::Plain : Tone::Muted},
        Cell{number_cell(position.cost, 2), position.cost ? Tone::Plain : Tone::Muted},
        Cell{number_cell(position.cost_basis, 2), position.cost_basis ? Tone::Plain : Tone::Muted},
    });
  }
  return table;
}

Table orders_table(const AppState& state) {
  Table table{{{"Symbol", 10, false, true},
               {"Side", 6, false, true},
               {"Type", 8, false, true},
               {"Qty", 8, true, false},
               {"Price", 10, true, false},
               {"Status", 10, false, true}},
              {}};
  table.rows.reserve(state.orders.size());
  for (const Order& order : state.orders) {
    const OrderLeg* leg = order.legs && !order.legs->empty() ? &order.legs->front() : nullptr;
    const std::optional<double> quantity = leg ? leg->quantity : std::nullopt;
    const std::optional<double> price = leg ? leg->price : std::nullopt;
    table.rows.push_back({
        Cell{shown_or_missing(order.instrument)},
        Cell{shown_or_missing(order.side)},
        Cell{shown_or_missing(order.type)},
        Cell{number_cell(quantity, 1), quantity ? Tone::Plain : Tone::Muted},
        Cell{number_cell(price, 2), price ? Tone::Plain : Tone::Muted},
        Cell{shown_or_missing(order.status), status_tone(order.status)},
    });
  }
  return table;
}

// Each column as wide as its report column or its widest visible cell, a capped text column at
// most k_max_text_column; then only the columns that fit the screen, from the left (the first
// one always, cut when it must be).
std::vector<std::size_t> column_widths(const Table& table, std::size_t first, std::size_t count,
                                       std::size_t screen_columns) {
  std::vector<std::size_t> widths;
  std::size_t used = 0;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const Column& column = table.columns[c];
    std::size_t width = std::max(column.report_width, column.heading.size());
    for (std::size_t r = first; r < first + count && r < table.rows.size(); ++r) {
      width = std::max(width, terminal_columns(table.rows[r][c].text));
    }
    if (column.capped) {
      width = std::min(width, std::max(k_max_text_column, column.report_width));
    }
    // One leading space on the line, one between columns.
    const std::size_t needed = width + 1;
    if (c > 0 && used + needed > screen_columns) {
      break;
    }
    widths.push_back(width);
    used += needed;
  }
  return widths;
}

struct PaneLines {
  std::vector<ScreenLine> lines;
  std::size_t body_rows = 0;
  std::size_t last_top = 0;
};

// A pane: its title, then the column headings and `body_rows` rows of the table from the model's
// top row on (or the message of an empty table).
PaneLines table_pane(const Table& table, std::string_view title, std::string_view empty_message,
                     bool focused, std::size_t top, std::size_t body_rows, std::size_t columns) {
  PaneLines pane;
  const std::size_t count = table.rows.size();
  pane.body_rows = body_rows;
  pane.last_top = count > body_rows ? count - body_rows : 0;
  top = std::min(top, pane.last_top);
  const std::size_t shown = std::min(body_rows, count - std::min(top, count));

  LineBuilder heading;
  heading.add(" ");
  if (count == 0 || shown == count) {
    heading.add(fmt::format("{} ({})", title, count), focused ? Tone::FocusedTitle : Tone::Title);
  } else if (shown == 0) {
    // No room for a single row.
    heading.add(fmt::format("{} 0 of {}", title, count),
                focused ? Tone::FocusedTitle : Tone::Title);
  } else {
    heading.add(fmt::format("{} {}–{} of {}", title, top + 1, top + shown, count),
                focused ? Tone::FocusedTitle : Tone::Title);
  }
  pane.lines.push_back(heading.take());

  if (count == 0) {
    LineBuilder message;
    message.add(" ").add(empty_message, Tone::Muted);
    pane.lines.push_back(message.take());
    return pane;
  }

  const std::vector<std::size_t> widths = column_widths(table, top, shown, columns);
  LineBuilder headings;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const Column& column = table.columns[c];
    headings.add(" ").add(cell(column.heading, widths[c], column.right), Tone::Label);
  }
  pane.lines.push_back(headings.take());
  for (std::size_t r = top; r < top + shown; ++r) {
    LineBuilder row;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const Cell& value = table.rows[r][c];
      row.add(" ").add(cell(value.text, widths[c], table.columns[c].right), value.tone);
    }
    pane.lines.push_back(row.take());
  }
  return pane;
}

// How many body rows each table gets out of `available`: what each needs when both fit; else
// an even share, the part one does not need going to the other.
std::pair<std::size_t, std::size_t> share_rows(std::size_t available, std::size_t first_needs,
                                               std::size_t second_needs) {
  if (first_needs + second_needs <= available) {
    return {first_needs, second_needs};
  }
  std::size_t first = std::min(first_needs, available / 2);
  std::size_t second = std::min(second_needs, available - first);
  first = std::min(first_needs, available - second);
  return {first, second};
}

std::vector<ScreenLine> event_lines(const WatchModel& model, std::size_t count) {
  std::vector<ScreenLine> lines;
  if (count == 0) {
    return lines;
  }
  LineBuilder title;
  title.add(" ").add("Events", Tone::Title);
  lines.push_back(title.take());
  const auto& log = model.log();
  const std::size_t shown = std::min(count - 1, log.size());
  for (auto it = log.end() - static_cast<std::ptrdiff_t>(shown); it != log.end(); ++it) {
    LineBuilder line;
    line.add(" ").add(it->time, Tone::Muted).add("  ");
    // Log lines carry broker texts: kept on their line here, whatever the model made of them.
    line.add(printable_inline(it->text), it->text == "stream ended" ? Tone::Alert : Tone::Plain);
    lines.push_back(line.take());
  }
  return lines;
}

}  // namespace

Screen lay_out(const WatchModel& model, TerminalSize size) {
  Screen screen;
  const std::size_t rows = size.rows;
  const std::size_t columns = size.columns;
  const AppState& state = model.state();

  std::vector<ScreenLine> top;
  top.push_back(header_line(model, columns));
  for (ScreenLine& line : metrics_lines(state, columns, rows >= 16 ? 2 : 1)) {
    top.push_back(std::move(line));
  }
  top.push_back(ScreenLine{});

  // Fixed parts first: the header and metrics, a pane title and heading each, the keys; then
  // the event log when there is room for it; the tables get the rest.
  const std::size_t fixed = top.size() + 1;
  const std::size_t panes_minimum = 2 * 3 + 1;  // title, heading, one row each, and a gap
  std::size_t remaining = rows > fixed ? rows - fixed : 0;
  std::size_t event_count = 0;
  if (remaining > panes_minimum + 2) {
    event_count = std::min(k_shown_log_rows + 1, remaining - panes_minimum);
  }
  remaining -= event_count;
  // Titles and headings (or an empty table's message), and the gap between the panes.
  const std::size_t pane_overhead = 2 + 2 + 1;
  const std::size_t body = remaining > pane_overhead ? remaining - pane_overhead : 0;
  const std::size_t position_count = state.positions.size();
  const std::size_t order_count = state.orders.size();
  const auto [position_rows, order_rows] = share_rows(body, position_count, order_count);

  const PaneLines positions = table_pane(positions_table(state), "Positions", "No open positions.",
                                         model.focus() == Pane::Positions,
                                         model.top_row(Pane::Positions), position_rows, columns);
  const PaneLines orders =
      table_pane(orders_table(state), "Orders", "No pending orders.", model.focus() == Pane::Orders,
                 model.top_row(Pane::Orders), order_rows, columns);
  screen.positions_rows = positions.body_rows;
  screen.orders_rows = orders.body_rows;
  screen.positions_last_top = positions.last_top;
  screen.orders_last_top = orders.last_top;

  std::vector<ScreenLine> lines = std::move(top);
  for (const ScreenLine& line : positions.lines) {
    lines.push_back(line);
  }
  lines.push_back(ScreenLine{});
  for (const ScreenLine& line : orders.lines) {
    lines.push_back(line);
  }
  std::vector<ScreenLine> bottom = event_lines(model, event_count);
  // On a terminal of a few rows the account comes before the keys.
  if (rows >= k_rows_for_keys) {
    LineBuilder keys;
    keys.add(k_keys, Tone::Muted);
    bottom.push_back(keys.take());
  }

  // Exactly `rows` lines: blank ones between the tables and the log, or the bottom of the
  // tables cut on a terminal too small for everything.
  const std::size_t room = rows > bottom.size() ? rows - bottom.size() : 0;
  lines.resize(room);
  for (ScreenLine& line : bottom) {
    if (lines.size() < rows) {
      lines.push_back(std::move(line));
    }
  }
  for (ScreenLine& line : lines) {
    line = fitted(std::move(line), columns);
  }
  screen.lines = std::move(lines);
  return screen;
}

ThemeChoice choose_theme(const std::optional<std::string>& configured, const char* no_color) {
  ThemeChoice choice;
  if (configured) {
    std::string name = *configured;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "light") {
      choice.theme = Theme::Light;
    } else if (name == "mono") {
      choice.theme = Theme::Mono;
    } else if (name != "dark") {
      choice.note =
          fmt::format("theme \"{}\" is not known; using \"dark\" (known: dark, light, mono)",
                      printable_inline(*configured));
    }
  }
  if (no_color != nullptr && *no_color != '\0') {
    choice.theme = Theme::Mono;
  }
  return choice;
}

}  // namespace quorvex::cli

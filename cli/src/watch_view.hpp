#pragma once

// The `watch` screen as lines of text: a pure function of the view's model and the terminal's
// size, so that the layout is tested without a terminal. terminal.cpp draws what it returns.
//
// From the top: a header (broker, account, Paper/Live, currency, the stream, the time of the last
// event), the metrics, the positions and the orders in the reports' columns, the end of the event
// log, and a line of keys. A table that has more rows than its pane scrolls; a terminal narrower
// than a table drops the columns on the right that do not fit; no line ever wraps.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "watch_model.hpp"

namespace quorvex::cli {

// What a stretch of a line stands for; the theme gives each its colours.
enum class Tone {
  Plain,
  Header,        // the header line
  Title,         // a pane's title
  FocusedTitle,  // the title of the pane that has the focus
  Label,         // column headings, metric names
  Gain,          // a positive profit or a filled order
  Loss,          // a negative profit or a rejected order
  Muted,         // times, hints, absent values
  Alert,         // the stream has ended
};

struct ToneRun {
  std::size_t begin = 0;  // byte offsets into the line's text
  std::size_t end = 0;
  Tone tone = Tone::Plain;
  bool operator==(const ToneRun&) const = default;
};

struct ScreenLine {
  std::string text;           // valid UTF-8, at most the screen's width in terminal columns
  std::vector<ToneRun> runs;  // in order and apart; the text between them is Plain
};

struct TerminalSize {
  std::size_t rows = 0;
  std::size_t columns = 0;
};

struct Screen {
  std::vector<ScreenLine> lines;  // exactly `rows` of them
  // Rows of each pane's table body, and the top row that still fills it: what scrolling needs.
  std::size_t positions_rows = 0;
  std::size_t orders_rows = 0;
  std::size_t positions_last_top = 0;
  std::size_t orders_last_top = 0;
};

// How many rows of the event log the screen shows at most.
inline constexpr std::size_t k_shown_log_rows = 5;

Screen lay_out(const WatchModel& model, TerminalSize size);

enum class Theme { Dark, Light, Mono };

struct ThemeChoice {
  Theme theme = Theme::Dark;
  std::optional<std::string> note;  // for the event log, when the configured name is not known
};

// The configured theme (case does not matter; none: "dark"); a non-empty NO_COLOR (`no_color`,
// null when unset) makes it "mono" whatever is configured.
ThemeChoice choose_theme(const std::optional<std::string>& configured, const char* no_color);

}  // namespace quorvex::cli

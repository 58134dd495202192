/*
 * Drives the `watch` screen through a curses library that is loaded at run time on first use.
 * open() loads curses and the Unicode tables, makes a screen on stdout and stdin with raw,
 * unechoed input, and works out one attribute set per tone, either from a colour theme or from
 * video attributes alone. draw() repaints the whole screen from a Screen, whose lines are split
 * into tone runs. read_key() waits up to a timeout and maps the raw keys to Key values. The
 * destructor gives the terminal back.
 */
#include "terminal.hpp"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <curses.h>

#include "quorvex/late_library.hpp"
#include "quorvex/text.hpp"

namespace quorvex::cli {

namespace {

// curses is opened when `watch` first needs it, not by every run.
#define QUORVEX_CURSES_FUNCTIONS(X) \
  X(newterm)                        \
  X(set_term)                       \
  X(delscreen)                      \
  X(endwin)                         \
  X(stdscr)                         \
  X(raw)                            \
  X(noecho)                         \
  X(nonl)                           \
  X(keypad)                         \
  X(intrflush)                      \
  X(set_escdelay)                   \
  X(curs_set)                       \
  X(leaveok)                        \
  X(clearok)                        \
  X(has_colors)                     \
  X(start_color)                    \
  X(use_default_colors)             \
  X(init_pair)                      \
  X(werase)                         \
  X(wmove)                          \
  X(wattrset)                       \
  X(waddnstr)                       \
  X(wrefresh)                       \
  X(wtimeout)                       \
  X(wgetch)

// The functions, and `stdscr` as the address of the library's variable.
struct Curses {
  // The same name list is expanded here into members and again into visits, so the loader sees
  // exactly the functions that are declared.
  QUORVEX_CURSES_FUNCTIONS(QUORVEX_LATE_MEMBER)
  template <typename Visit>
  void each(Visit visit) {
    QUORVEX_CURSES_FUNCTIONS(QUORVEX_LATE_VISIT)
  }
};

// The static is built once, on the first call, and a failed load is kept as well: later calls
// return the same error without trying again.
const std::expected<Curses, std::string>& loaded_curses() {
  static const std::expected<Curses, std::string> curses =
      load_late_library<Curses>(QUORVEX_CURSES_SONAME);
  return curses;
}

// In raw mode Ctrl-C arrives as byte 3 instead of a signal, and Ctrl-L as byte 12.
constexpr int k_ctrl_c = 3;
constexpr int k_ctrl_l = 12;

// One colour pair per tone, numbered from 1 in the order of the enum.
constexpr short pair_of(Tone tone) { return static_cast<short>(static_cast<int>(tone) + 1); }

// This list must hold every tone, because the attribute table is sized from it and indexed by the
// tone's value. Pair 0 is never used, since curses keeps it fixed.
constexpr Tone k_tones[] = {Tone::Plain, Tone::Header, Tone::Title, Tone::FocusedTitle, Tone::Label,
                            Tone::Gain,  Tone::Loss,   Tone::Muted, Tone::Alert};

struct Look {
  // -1 works only after use_default_colors(), which open() calls whenever colours are on.
  int foreground = -1;  // -1: the terminal's own
  int background = -1;
  attr_t attributes = A_NORMAL;
};

Look colour_look(Theme theme, Tone tone) {
  const bool dark = theme == Theme::Dark;
  switch (tone) {
    case Tone::Plain:
      return {};
    case Tone::Header:
      return {COLOR_WHITE, COLOR_BLUE, A_BOLD};
    case Tone::Title:
      return {dark ? COLOR_CYAN : COLOR_BLUE, -1, A_BOLD};
    case Tone::FocusedTitle:
      return {dark ? COLOR_BLACK : COLOR_WHITE, dark ? COLOR_CYAN : COLOR_BLUE, A_BOLD};
    case Tone::Label:
      return {dark ? COLOR_CYAN : COLOR_BLUE, -1, A_NORMAL};
    case Tone::Gain:
      return {COLOR_GREEN, -1, A_NORMAL};
    case Tone::Loss:
      return {COLOR_RED, -1, A_NORMAL};
    case Tone::Muted:
      return {-1, -1, A_DIM};
    case Tone::Alert:
      return {COLOR_WHITE, COLOR_RED, A_BOLD};
  }
  // This is reached only by a value outside the enum, which is then drawn plain.
  return {};
}

// Without colours: the tones that matter stand out by video attributes alone.
attr_t mono_attributes(Tone tone) {
  switch (tone) {
    case Tone::Header:
    case Tone::Alert:
      return A_REVERSE | A_BOLD;
    case Tone::Title:
      return A_BOLD;
    case Tone::FocusedTitle:
      return A_REVERSE;
    case Tone::Label:
      return A_UNDERLINE;
    case Tone::Muted:
      return A_DIM;
    default:
      return A_NORMAL;
  }
}

// The screen's text is UTF-8: curses must read it so, whatever the environment's locale.
void use_utf8_characters() {
  // The environment's locale is taken first; when its codeset is not UTF-8 (a plain C locale,
  // say), C.UTF-8 is forced in its place.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

}  // namespace

// State lives on the heap, so moving a Terminal moves only the pointer. `curses` refers to the
// static that loaded_curses() keeps for the whole run.
struct Terminal::State {
  explicit State(const Curses& library) : curses(library) {}

  const Curses& curses;
  SCREEN* screen = nullptr;
  bool colours = false;
  attr_t attributes[std::size(k_tones)] = {};

  attr_t look(Tone tone) const { return attributes[static_cast<int>(tone)]; }
  // stdscr is the address of the library's variable, read on each call because set_term() changes
  // what it points to.
  WINDOW* window() const { return *curses.stdscr; }
};

std::expected<void, std::string> Terminal::load() {
  if (const auto& loaded = loaded_curses(); !loaded) {
    return std::unexpected(loaded.error());
  }
  return load_unicode_tables();
}

std::optional<Terminal> Terminal::open(Theme theme) {
  if (!load()) {
    return std::nullopt;
  }
  const Curses& c = *loaded_curses();
  use_utf8_characters();
  auto state = std::make_unique<State>(c);
  // A null type makes curses use TERM. When that fails, nothing has been set up yet and there is
  // nothing to undo.
  state->screen = c.newterm(nullptr, stdout, stdin);
  if (state->screen == nullptr) {
    return std::nullopt;
  }
  c.set_term(state->screen);
  c.raw();
  c.noecho();
  c.nonl();
  c.keypad(state->window(), TRUE);
  c.intrflush(state->window(), FALSE);
  // A 25 ms wait is enough to tell a lone Escape from the start of an arrow-key sequence.
  c.set_escdelay(25);
  c.curs_set(0);
  c.leaveok(state->window(), TRUE);

  // Colours need all three: a theme that is not Mono, a terminal that has colours, and
  // start_color() succeeding.
  state->colours = theme != Theme::Mono && c.has_colors() && c.start_color() == OK;
  if (state->colours) {
    c.use_default_colors();
  }
  for (const Tone tone : k_tones) {
    attr_t attributes = mono_attributes(tone);
    if (state->colours) {
      const Look look = colour_look(theme, tone);
      c.init_pair(pair_of(tone), static_cast<short>(look.foreground),
                  static_cast<short>(look.background));
      // The colour look replaces the mono attributes completely; they remain only when colours are
      // off.
      attributes = look.attributes | static_cast<attr_t>(COLOR_PAIR(pair_of(tone)));
    }
    state->attributes[static_cast<int>(tone)] = attributes;
  }
  return Terminal(std::move(state));
}

Terminal::Terminal(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Terminal::Terminal(Terminal&& other) noexcept = default;

Terminal::~Terminal() {
  // A moved-from Terminal has no state and must not end the screen a second time.
  if (!m_state) {
    return;
  }
  const Curses& c = m_state->curses;
  c.curs_set(1);
  c.endwin();
  c.delscreen(m_state->screen);
  std::fflush(stdout);
}

TerminalSize Terminal::size() const {
  int rows = 0;
  int columns = 0;
  // A negative size (an error) is clamped to 0 before it is made unsigned.
  getmaxyx(m_state->window(), rows, columns);
  return TerminalSize{static_cast<std::size_t>(rows > 0 ? rows : 0),
                      static_cast<std::size_t>(columns > 0 ? columns : 0)};
}

// The runs must be in order and must not overlap; the gaps between them are drawn Plain. For "AB
// CD" with one run {0,2,Gain}, "AB" is drawn as Gain and " CD" as Plain.
void Terminal::draw(const Screen& screen) {
  const Curses& c = m_state->curses;
  WINDOW* window = m_state->window();
  c.werase(window);
  int y = 0;
  for (const ScreenLine& line : screen.lines) {
    c.wmove(window, y, 0);
    const std::string_view text = line.text;
    std::size_t at = 0;
    const auto put = [&](std::size_t begin, std::size_t end, Tone tone) {
      if (begin < end) {
        c.wattrset(window, static_cast<int>(m_state->look(tone)));
        c.waddnstr(window, text.data() + begin, static_cast<int>(end - begin));
      }
    };
    for (const ToneRun& run : line.runs) {
      put(at, run.begin, Tone::Plain);
      put(run.begin, run.end, run.tone);
      at = run.end;
    }
    put(at, text.size(), Tone::Plain);
    ++y;
  }
  // The attribute is reset so that the last tone does not carry over into later output.
  c.wattrset(window, A_NORMAL);
  c.wrefresh(window);
}

// This only marks the window: the next draw() repaints the whole terminal.
void Terminal::clear() { m_state->curses.clearok(m_state->window(), TRUE); }

Key Terminal::read_key(std::chrono::milliseconds timeout) {
  const Curses& c = m_state->curses;
  // A timeout sets how long wgetch waits; when nothing arrives it returns ERR, which maps to
  // Key::None.
  c.wtimeout(m_state->window(), static_cast<int>(timeout.count()));
  const int key = c.wgetch(m_state->window());
  switch (key) {
    case 'q':
    case 'Q':
    case k_ctrl_c:
      return Key::Quit;
    case '\t':
    // Tab and Shift-Tab both move to the next pane.
    case KEY_BTAB:
      return Key::NextPane;
    case KEY_UP:
    case 'k':
      return Key::Up;
    case KEY_DOWN:
    case 'j':
      return Key::Down;
    case KEY_PPAGE:
      return Key::PageUp;
    case KEY_NPAGE:
    case ' ':
      return Key::PageDown;
    case KEY_HOME:
    case 'g':
      return Key::Home;
    case KEY_END:
    case 'G':
      return Key::End;
    case 'r':
    case 'R':
    case k_ctrl_l:
      return Key::Redraw;
    case KEY_RESIZE:
      return Key::Resize;
    default:
      return Key::None;
  }
}

}  // namespace quorvex::cli

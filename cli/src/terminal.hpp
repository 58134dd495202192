#pragma once

// The full-screen terminal of `watch`: the only file that uses curses. It opens the alternate
// screen without echo or line editing, draws a Screen in the theme's colours, reads keys with a
// time-out, and gives the terminal back as it found it when it goes.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "watch_view.hpp"

namespace quorvex::cli {

enum class Key {
  None,  // nothing arrived in time, or a key without a meaning here
  Quit,  // q, Ctrl-C
  NextPane,
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  Redraw,  // r: everything drawn again from scratch
  Resize,  // the terminal has a new size
};

class Terminal {
 public:
  // Opens the libraries a screen needs (curses, and the Unicode tables for its text), once per
  // process: they are not loaded by runs without a screen. The error says which library could
  // not be loaded and why, as the dynamic loader would. Called before open(), so that such a
  // failure is reported while the terminal is still as the user left it.
  static std::expected<void, std::string> load();

  // nullopt when standard input and output cannot be driven as a terminal, or load() fails.
  static std::optional<Terminal> open(Theme theme);

  Terminal(Terminal&& other) noexcept;
  Terminal& operator=(Terminal&&) = delete;
  ~Terminal();

  TerminalSize size() const;
  void draw(const Screen& screen);
  // The next screen is drawn on a cleared terminal.
  void clear();
  // Waits up to `timeout` for a key.
  Key read_key(std::chrono::milliseconds timeout);

 private:
  struct State;
  explicit Terminal(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace quorvex::cli

#include "watch.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "debug_log_file.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/event.hpp"
#include "quorvex/text.hpp"
#include "run_diagnostics.hpp"
#include "terminal.hpp"
#include "watch_model.hpp"
#include "watch_view.hpp"

namespace quorvex::cli {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;

// How long one turn of the loop waits for an event or a key.
constexpr milliseconds k_slice{25};
// A refresh period longer than a day is taken as a day.
constexpr std::uint64_t k_longest_refresh_ms = 24ULL * 60 * 60 * 1000;

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signal) { g_stop_signal = signal; }

// SIGINT, SIGTERM and SIGHUP end the view like `q`, so that the terminal is given back.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(k_signals); ++i) {
      sigaction(k_signals[i], &action, &m_previous[i]);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(k_signals); ++i) {
      sigaction(k_signals[i], &m_previous[i], nullptr);
    }
  }

 private:
  static constexpr int k_signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction m_previous[std::size(k_signals)]{};
};

// While the screen is open, the run's lines go to the debug log when one is configured, or else
// are held and written to standard error once the screen is closed: a line of a stream thread
// must not tear the screen.
class DiagnosticsDiversion {
 public:
  DiagnosticsDiversion(RunDiagnostics& diagnostics, const std::optional<std::string>& debug_log)
      : m_diagnostics(diagnostics) {
    if (debug_log) {
      std::expected<int, std::string> opened = open_debug_log(*debug_log, std::getenv("HOME"));
      if (opened) {
        m_log = fdopen(*opened, "a");
        if (m_log == nullptr) {
          ::close(*opened);
          opened = std::unexpected(std::string(std::strerror(errno)));
        }
      }
      if (!opened) {
        m_problem = fmt::format("debug_log {}: {}; diagnostics are held until the view closes",
                                printable(*debug_log), opened.error());
      }
    }
    m_diagnostics.divert([this](std::string_view line) { take(line); });
  }
  DiagnosticsDiversion(const DiagnosticsDiversion&) = delete;
  DiagnosticsDiversion& operator=(const DiagnosticsDiversion&) = delete;

  ~DiagnosticsDiversion() {
    m_diagnostics.restore();  // no line comes here any more
    if (m_log != nullptr) {
      std::fclose(m_log);
    }
    for (const std::string& line : m_held) {
      write_stderr_line(line);
    }
  }

  // Why the debug log could not be opened, for the event log.
  const std::optional<std::string>& problem() const { return m_problem; }

 private:
  // Called under the sink's lock.
  void take(std::string_view line) {
    if (m_log == nullptr) {
      m_held.emplace_back(line);
      return;
    }
    std::string text = printable(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), m_log);
    std::fflush(m_log);
  }

  RunDiagnostics& m_diagnostics;
  std::FILE* m_log = nullptr;
  std::vector<std::string> m_held;
  std::optional<std::string> m_problem;
};

std::string time_of_day() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// What a key does to the model; true when the screen must be drawn again.
bool apply_key(Key key, WatchModel& model, const Screen& shown, Terminal& terminal) {
  const bool positions = model.focus() == Pane::Positions;
  const std::size_t last_top = positions ? shown.positions_last_top : shown.orders_last_top;
  const auto page = static_cast<long>(
      std::max<std::size_t>(1, positions ? shown.positions_rows : shown.orders_rows));
  switch (key) {
    case Key::NextPane:
      model.switch_focus();
      return true;
    case Key::Up:
      model.scroll(-1, last_top);
      return true;
    case Key::Down:
      model.scroll(1, last_top);
      return true;
    case Key::PageUp:
      model.scroll(-page, last_top);
      return true;
    case Key::PageDown:
      model.scroll(page, last_top);
      return true;
    case Key::Home:
      model.scroll_to_top();
      return true;
    case Key::End:
      model.scroll_to_end(last_top);
      return true;
    case Key::Redraw:
    case Key::Resize:
      terminal.clear();
      return true;
    case Key::None:
    case Key::Quit:
      return false;
  }
  return false;
}

}  // namespace

EventTurn apply_events(EventReceiver& events, WatchModel& model, std::chrono::milliseconds wait,
                       std::size_t limit, const std::string& time) {
  EventTurn turn;
  if (limit == 0) {
    return turn;
  }
  auto next = events.recv_for(wait);
  while (next) {
    model.apply(std::move(*next), time);
    if (++turn.applied == limit) {
      return turn;  // the rest waits for the next turn
    }
    next = events.try_recv();
  }
  turn.ended = next.error() == RecvError::Closed;
  return turn;
}

int run_watch(BrokerSession& session, const Config& config, RunDiagnostics& diagnostics) {
  if (std::expected<void, std::string> loaded = Terminal::load(); !loaded) {
    stderr_line("watch cannot start: {}", loaded.error());
    return k_exit_failure;
  }
  const ThemeChoice theme = choose_theme(config.theme, std::getenv("NO_COLOR"));
  WatchModel model(session.state, session.handle->broker_title());

  Result<StreamStart> started = std::move(*session.streamer).start();
  session.streamer.reset();
  if (!started) {
    stderr_line("Failed to start the stream: {}", printable(started.error().display()));
    return k_exit_failure;
  }
  // The thread goes first: it is stopped and joined before its queue closes.
  EventReceiver events = std::move(started->events);
  StreamThread stream_thread = std::move(started->thread);

  const milliseconds refresh{std::min(config.tui.refresh_ms, k_longest_refresh_ms)};
  bool ended = false;
  {
    const StopSignals stop_signals;
    const DiagnosticsDiversion diversion(diagnostics, config.tui.debug_log);
    std::optional<Terminal> terminal = Terminal::open(theme.theme);
    if (!terminal) {
      notice_line(diagnostics, "watch cannot drive this terminal (TERM={})",
                  printable(std::getenv("TERM") ? std::getenv("TERM") : ""));
      return k_exit_failure;
    }
    model.note(time_of_day(), "stream started");
    if (theme.note) {
      model.note(time_of_day(), *theme.note);
    }
    if (diversion.problem()) {
      model.note(time_of_day(), *diversion.problem());
    }

    Screen shown = lay_out(model, terminal->size());
    terminal->draw(shown);
    Clock::time_point last_draw = Clock::now();
    bool changed = false;  // by an event: drawn when the refresh period allows
    bool urgent = false;   // by a key: drawn at once
    bool quit = false;
    while (!quit && g_stop_signal == 0) {
      if (!ended) {
        const std::string now = time_of_day();
        const EventTurn turn = apply_events(events, model, k_slice, k_events_per_turn, now);
        changed = changed || turn.applied > 0;
        if (turn.ended) {
          model.end_stream(now);
          ended = true;
          urgent = true;
        }
      }
      for (Key key = terminal->read_key(ended ? k_slice : milliseconds{0}); key != Key::None;
           key = terminal->read_key(milliseconds{0})) {
        if (key == Key::Quit) {
          quit = true;
          break;
        }
        urgent = apply_key(key, model, shown, *terminal) || urgent;
      }
      const Clock::time_point now = Clock::now();
      if (!quit && (urgent || (changed && now - last_draw >= refresh))) {
        shown = lay_out(model, terminal->size());
        terminal->draw(shown);
        last_draw = now;
        changed = false;
        urgent = false;
      }
    }
  }
  return ended ? k_exit_failure : k_exit_ok;
}

}  // namespace quorvex::cli

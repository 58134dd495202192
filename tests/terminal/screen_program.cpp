// A minimal full-screen program for PtySession's own tests, written with raw escape sequences:
// it takes over the alternate screen with the cursor hidden, shows the terminal's size and draws
// it again on every SIGWINCH, writes one line to stderr, and on `q` gives the screen back (cursor
// shown, normal buffer), prints a last line there and exits 0.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

volatile sig_atomic_t g_resized = 0;

void on_winch(int) { g_resized = 1; }

bool put(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void draw(int redraws) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
    size = {};
  }
  // Home, clear; the size on the first row; a coloured line; the hint on the last row.
  std::string frame = "\x1b[H\x1b[2J";
  frame += "size " + std::to_string(size.ws_row) + "x" + std::to_string(size.ws_col) + " redraws " +
           std::to_string(redraws) + "\r\n";
  frame += "\x1b[1;31mbold red\x1b[0m \x1b[7minverse\x1b[0m \x1b[38;2;1;2;3;48;5;196mrgb\x1b[0m";
  frame += "\x1b[" + std::to_string(size.ws_row > 0 ? size.ws_row : 24) + ";1Hq quits";
  put(frame);
}

}  // namespace

int main() {
  termios saved{};
  const bool is_tty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (is_tty) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  struct sigaction action {};
  action.sa_handler = on_winch;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);  // no SA_RESTART: poll wakes up

  put("\x1b[?1049h\x1b[?25l");
  std::fputs("screen-program: this line goes to stderr only\n", stderr);
  std::fflush(stderr);
  int redraws = 0;
  draw(redraws);

  int status = 0;
  while (true) {
    if (g_resized != 0) {
      g_resized = 0;
      draw(++redraws);
    }
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      status = 1;
      break;
    }
    char key = 0;
    const ssize_t n = read(STDIN_FILENO, &key, 1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      status = 1;  // the terminal went away
      break;
    }
    if (key == 'q') {
      break;
    }
  }

  put("\x1b[?25h\x1b[?1049l");
  put("screen-program: done\r\n");
  if (is_tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  return status;
}

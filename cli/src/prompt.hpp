#pragma once

// Asking the user: a line as typed on the terminal, a secret typed without being shown, or a
// secret given on standard input by a script. prompt.cpp is the one user of termios.

#include <expected>
#include <string>
#include <string_view>

namespace quorvex::cli {

// Writes `prompt` to `prompt_fd` and reads one line from `in_fd`, without its line end. Fails with
// a message when the input ends before anything was typed or cannot be read.
std::expected<std::string, std::string> ask_line(int in_fd, int prompt_fd, std::string_view prompt);

// The same with the terminal's echo turned off while the line is typed (its line end is still
// shown, so that what follows starts on a line of its own). The terminal is given back as it
// was in every case: when a signal (Ctrl-C, a hang-up) ends the typing, the terminal is restored
// first and the signal then has its usual effect. Fails when `in_fd` is not a terminal.
std::expected<std::string, std::string> ask_secret(int in_fd, int prompt_fd,
                                                   std::string_view prompt);

// How a yes-or-no question was answered.
enum class Answer {
  Yes,          // "y" or "yes", in any letter case
  No,           // anything else
  Interrupted,  // Ctrl-C (or another signal that ends a typing), the end of the input, or an error
};

// Writes `prompt` to `prompt_fd` and reads one line from `in_fd`. A signal that would end the
// program while the line is typed (Ctrl-C, a hang-up, SIGTERM) ends only the question: the
// answer is Interrupted, the signal is not raised again, and a line end is written so that what
// follows starts on a line of its own.
Answer ask_yes_no(int in_fd, int prompt_fd, std::string_view prompt);

// Whether `fd` is a terminal that shows bold and reverse text (not TERM=dumb).
bool shows_emphasis(int fd);

// The controlling terminal (/dev/tty), where questions are asked and answered even when standard
// error goes elsewhere; standard input and error when there is none.
class Tty {
 public:
  Tty();
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  ~Tty();
  int in() const;
  int out() const;

 private:
  int m_fd;
};

// Everything `fd` holds up to its end (a pipe or a file, as `docker login --password-stdin` reads
// it), without the line ends that close it. At most 64 KiB.
std::expected<std::string, std::string> read_secret(int fd);

}  // namespace quorvex::cli

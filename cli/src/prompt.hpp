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

// Everything `fd` holds up to its end (a pipe or a file, as `docker login --password-stdin` reads
// it), without the line ends that close it. At most 64 KiB.
std::expected<std::string, std::string> read_secret(int fd);

}  // namespace quorvex::cli

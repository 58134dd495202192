#pragma once

// The file that `watch` writes its diagnostics to while the screen is open ([tui].debug_log).

#include <expected>
#include <string>
#include <string_view>

namespace quorvex::cli {

// Opens the configured debug log for appending, created if missing, and returns its descriptor
// (close-on-exec; the caller closes it). A leading "~" (alone or before "/") stands for `home`.
// Never blocks and never follows a symbolic link in the last component: a link, a FIFO, a
// directory or anything else that is not a regular file is refused. The file's mode becomes 0600
// whatever it was. On failure: the reason, for a line such as "debug_log {path}: {reason}".
std::expected<int, std::string> open_debug_log(std::string_view configured, const char* home);

}  // namespace quorvex::cli

#pragma once

// A DXtrade login against a local simulator with the waits cut short: the push channel's tail
// window, the pause and drain after the switch, the rest after the route is written.

#include <chrono>

#include "dxtrade/connect.hpp"

namespace quorvex::testing {

// `main_window` is how long the first read waits for accounts; a platform that reports them ends
// it at once.
inline dxtrade::ConnectOptions short_login(CredentialStore& credentials,
                                           std::chrono::milliseconds main_window) {
  dxtrade::ConnectOptions options;
  options.credentials = &credentials;
  options.windows = {.main_window = main_window,
                     .tail_window = std::chrono::milliseconds(100),
                     .read_timeout = std::chrono::milliseconds(100)};
  options.switch_pause = std::chrono::milliseconds(10);
  options.drain = std::chrono::milliseconds(100);
  options.drain_read_timeout = std::chrono::milliseconds(50);
  options.after_settings_write = std::chrono::milliseconds(10);
  return options;
}

}  // namespace quorvex::testing

/*
 * Checks that Error::display puts a fixed prefix for each kind before the message and leaves the
 * message exactly as given, trailing ": " included. It also checks that the live account guard
 * prints its optional flag as Some(true), Some(false) or None, and that ErrorKind values keep
 * fixed numbers.
 */
#include "quorvex/error.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(ErrorDisplay, PrefixesEachKind) {
  struct Case {
    Error error;
    std::string_view text;
  };
  // The HTTP 500 case has an empty body after the colon, so it checks that a trailing ": " is kept
  // as is.
  const Case cases[] = {
      {Error::config("Cannot determine home directory"),
       "config error: Cannot determine home directory"},
      {Error::login("bad password"), "login failed: bad password"},
      {Error::http("HTTP 401 from https://h/api/x: {\"e\":1}"),
       "HTTP error: HTTP 401 from https://h/api/x: {\"e\":1}"},
      {Error::http("HTTP 500 from https://h/: "), "HTTP error: HTTP 500 from https://h/: "},
      {Error::websocket("closed"), "WebSocket error: closed"},
      {Error::json("expected value"), "JSON error: expected value"},
      {Error::io("No such file"), "IO error: No such file"},
  };
  for (const Case& c : cases) {
    // A failing case is labelled with its expected text, so the loop shows which kind broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(ErrorDisplay, LiveAccountGuardShowsFlagInDebugNotation) {
  const std::pair<std::optional<bool>, std::string_view> cases[] = {
      {true, "Some(true)"}, {false, "Some(false)"}, {std::nullopt, "None"}};
  for (const auto& [flag, shown] : cases) {
    EXPECT_EQ(Error::live_account_guard("ACC-7", flag).display(),
              "live account guard: account ACC-7 is not a paper account (paperMoney=" +
                  std::string(shown) + "). Set allow_live = true to trade on live accounts.");
  }
}

TEST(ErrorKind, KeepsDeclaredOrder) {
  // Pins the numbers of the enumerators, so reordering ErrorKind makes this test fail.
  EXPECT_EQ(static_cast<int>(ErrorKind::Config), 0);
  EXPECT_EQ(static_cast<int>(ErrorKind::LiveAccountGuard), 6);
  EXPECT_EQ(Error::io("x").kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace quorvex

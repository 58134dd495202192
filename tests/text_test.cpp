#include "quorvex/text.hpp"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(ToUpper, MapsFullUnicodeCaseAndReplacesBrokenBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"PendingCancel", "PENDINGCANCEL"},
      {"straße", "STRASSE"},       // grows
      {"\xef\xac\x81le", "FILE"},  // the fi ligature
      {"éa", "ÉA"},
      {"a\xff"
       "b",
       "A\xef\xbf\xbd"
       "B"},
  };
  for (const auto& [text, upper] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_upper(text), upper);
  }
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

TEST(Printable, ReplacesControlCharactersButLineFeedsAndTabs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AAPL", "AAPL"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {"\x1b[2J\x1b]0;title\x07", "\xef\xbf\xbd[2J\xef\xbf\xbd]0;title\xef\xbf\xbd"},
      {"del\x7f", "del\xef\xbf\xbd"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \xef\xbf\xbd"
       "31m"},                                   // U+009B, CSI
      {"nbsp \xc2\xa0 ok", "nbsp \xc2\xa0 ok"},  // U+00A0 is not a control
      {"lone \x9b"
       "31m",
       "lone \xef\xbf\xbd"
       "31m"},                                   // a raw C1 byte
      {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"},  // other stray bytes stay
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(printable(text), shown);
  }
  EXPECT_EQ(printable(std::string_view("a\0b", 3)),
            "a\xef\xbf\xbd"
            "b");
}

TEST(PrintableInline, ReplacesLineFeedsAndTabsToo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AAPL", "AAPL"},
      {"BIG\n\tLINE", "BIG\xef\xbf\xbd\xef\xbf\xbdLINE"},
      {"\r\n", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\x1b[2J", "\xef\xbf\xbd[2J"},
      {"\xe2\x82\xac \xc2\x85", "\xe2\x82\xac \xef\xbf\xbd"},  // U+0085, next line
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(printable_inline(text), shown);
  }
}

TEST(TerminalColumns, CountsWhatATerminalShows) {
  const struct {
    std::string_view text;
    std::size_t columns;
  } cases[] = {
      {"", 0},
      {"AAPL", 4},
      {"トヨタ", 6},            // wide
      {"ＡＢ", 4},              // fullwidth
      {"e\u0301", 1},           // a combining accent takes no column
      {"a\u200Bb", 2},          // nor does a format character
      {"\xFF\xFEok", 4},        // each broken byte counts as one U+FFFD
      {"\xE3\x83", 1},          // a cut sequence too
      {"\xF0\x9F\x93\x88", 2},  // an emoji of wide presentation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_columns(c.text), c.columns) << c.text;
  }
}

TEST(FitToColumns, KeepsWholeCharactersWithinTheWidth) {
  const struct {
    std::string_view text;
    std::size_t columns;
    std::string_view fitted;
  } cases[] = {
      {"AAPL", 10, "AAPL"},
      {"AAPL", 2, "AA"},
      {"AAPL", 0, ""},
      {"トヨタ", 5, "トヨ"},       // a wide character never half shown
      {"e\u0301x", 1, "e\u0301"},  // the accent stays with its letter
      {"\xFF"
       "ab",
       2,
       "\xEF\xBF\xBD"
       "a"},  // a broken byte becomes U+FFFD
      {"ok\xEF\xBF\xBD", 3, "ok\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string fitted = fit_to_columns(c.text, c.columns);
    EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.columns;
    EXPECT_TRUE(is_valid_utf8(fitted));
    EXPECT_LE(terminal_columns(fitted), c.columns);
  }
}

}  // namespace
}  // namespace quorvex

#include "text.hpp"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(ToUpper, MapsFullUnicodeCaseAndReplacesBrokenBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"PendingCancel", "PENDINGCANCEL"},
      {"straße", "STRASSE"},      // grows
      {"\xef\xac\x81le", "FILE"},  // the fi ligature
      {"éa", "ÉA"},
      {"a\xff" "b", "A\xef\xbf\xbd" "B"},
  };
  for (const auto& [text, upper] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_upper(text), upper);
  }
}

}  // namespace
}  // namespace quorvex

#include "dxtrade/connect.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace quorvex::dxtrade {
namespace {

TEST(CsrfTokenFromPage, TakesQuotedContentAfterFirstCsrfName) {
  struct Case {
    std::string_view page;
    std::string_view token;
  };
  const Case cases[] = {
      {R"(<meta name="csrf" content="abc-123">)", "abc-123"},
      {R"(<meta name="csrf" content="first"><meta name="csrf" content="second">)", "first"},
      // The content may stand in a later tag: only the order of the two texts counts.
      {R"(<meta name="csrf"><meta content="later">)", "later"},
      {R"(<meta name="csrf" content="">)", ""},
      {R"(<meta content="before" name="csrf">)", ""},
      {R"(<meta name="csrf" content="unterminated>)", ""},
      {R"(<meta name='csrf' content="single quotes">)", ""},
      {R"(<meta name="csrf-token" content="x">)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(csrf_token_from_page(c.page), c.token);
  }
}

}  // namespace
}  // namespace quorvex::dxtrade

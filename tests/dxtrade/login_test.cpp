/*
 * Tests csrf_token_from_page, which pulls a token out of a page's text, and check_base_url, which
 * decides whether a configured base URL may carry a password.
 */
#include "dxtrade/login.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvex::dxtrade {
namespace {

// The token is the double-quoted text after the first content= that follows the first name="csrf",
// whatever tags lie between. Any miss gives an empty token: content before the name, no closing
// quote, single quotes, a longer name such as csrf-token, or an empty page.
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

TEST(CheckBaseUrl, TakesHttpsAndPlainHttpOnlyToThisMachine) {
  for (std::string_view url :
       {"https://trader.example.com", "HTTPS://Trader.Example.com:8443/path",
        "http://127.0.0.1:8080", "http://127.45.0.9", "http://[::1]:8080", "http://localhost",
        "http://LOCALHOST:1/x", "http://user@127.0.0.1"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(check_base_url(url));
  }
  constexpr std::string_view k_allowed =
      " (plain http:// is accepted only for 127.0.0.1, ::1 and localhost)";
  struct Case {
    std::string_view url;
    std::string message;
  };
  const Case cases[] = {
      {"trader.example.com",
       "base_url \"trader.example.com\" has no scheme, so the password could go out unencrypted: "
       "write https://trader.example.com"},
      {"http://trader.example.com/trade",
       "base_url \"http://trader.example.com/trade\" would send the password unencrypted: write "
       "https://trader.example.com/trade"},
      {"http://128.0.0.1",
       "base_url \"http://128.0.0.1\" would send the password unencrypted: "
       "write https://128.0.0.1"},
      {"http://127.0.0.1.example.com",
       "base_url \"http://127.0.0.1.example.com\" would send the password unencrypted: write "
       "https://127.0.0.1.example.com"},
      {"http://localhost.example.com",
       "base_url \"http://localhost.example.com\" would send the password unencrypted: write "
       "https://localhost.example.com"},
      {"http://[::2]",
       "base_url \"http://[::2]\" would send the password unencrypted: write "
       "https://[::2]"},
      {"ftp://127.0.0.1", "base_url \"ftp://127.0.0.1\" must begin with https://"},
      {"https://", "base_url \"https://\" is not a URL: write https://HOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_base_url(c.url);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), Error::config(c.message + std::string(k_allowed)));
  }
}

}  // namespace
}  // namespace quorvex::dxtrade

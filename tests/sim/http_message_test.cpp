/*
 * Tests the simulator's Request accessors for query values, cookies, headers and the path.
 */
#include "http_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::sim {
namespace {

// Only the first matching parameter counts, and a name without "=" gives an empty value. A "%" not
// followed by two hex digits is kept as written. Names must match whole, so accountIdent does not
// count as accountId.
TEST(RequestQueryValue, FindsFirstParameterPercentDecoded) {
  struct Case {
    std::string_view target;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"/api/accounts/switch?accountId=123", "123"},
      {"/x?a=1&accountId=A%20B&accountId=2", "A B"},
      {"/x?accountId=", ""},
      {"/x?accountId", ""},
      {"/x?accountId=50%", "50%"},
      {"/x?accountId=%zz", "%zz"},
      {"/x?accountIdent=1", std::nullopt},
      {"/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Request request{"POST", std::string(c.target), {}, ""};
    EXPECT_EQ(request.query_value("accountId"), c.value);
  }
}

// Every Cookie header is read whatever its case, and header lookup ignores case too. Spaces around
// names and values are trimmed, and a value is split from its name only at the first "=", so b
// gets "x=y".
TEST(RequestCookie, ReadsNamesAcrossCookieLinesWithoutRegardToSpaces) {
  const Request request{
      "GET", "/", {{"cookie", " a = 1 ;b=x=y"}, {"Host", "h"}, {"Cookie", "JSESSIONID=S"}}, ""};
  EXPECT_EQ(request.cookie("a"), "1");
  EXPECT_EQ(request.cookie("b"), "x=y");
  EXPECT_EQ(request.cookie("JSESSIONID"), "S");
  EXPECT_EQ(request.cookie("c"), std::nullopt);
  EXPECT_EQ(request.header("HOST"), "h");
  EXPECT_EQ(request.path(), "/");
}

}  // namespace
}  // namespace quorvex::sim

/*
 * Tests the simulator's request log. log_line and signal_log_line turn a request or a handled
 * signal into one JSON object per line. RequestLog::open writes such lines to a file that only its
 * owner may read and write. The end-to-end harness's DxRequestLog reads that file back and counts
 * requests that match a pattern. The last test builds the file from log_line output itself, so the
 * writer and the reader are checked against one format, including an unfinished last line.
 */
#include "request_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/request_log.hpp"

namespace quorvex::sim {
namespace {

// Headers keep the order they came in, and two names that differ only in case both stay.
TEST(LogLine, KeepsHeaderOrderAndBodyText) {
  // The body holds a byte that is not valid UTF-8.
  const Request request{"POST",
                        "/api/auth/login?x=1",
                        {{"Host", "h"}, {"Accept", "*/*"}, {"accept", "2"}},
                        "{\"a\":\"\xff\"}"};
  // The invalid byte comes out as the replacement character U+FFFD, and the body's own quotes are
  // escaped inside the JSON string.
  EXPECT_EQ(log_line("http", request),
            R"({"kind":"http","method":"POST","target":"/api/auth/login?x=1",)"
            R"("headers":[["Host","h"],["Accept","*/*"],["accept","2"]],)"
            "\"body\":\"{\\\"a\\\":\\\"\xEF\xBF\xBD\\\"}\"}");
}

TEST(LogLine, NamesTheSignalHandled) {
  EXPECT_EQ(signal_log_line("USR1"), R"({"kind":"signal","signal":"USR1"})");
}

// Each record call adds one line, in call order, so the upgrade comes first and the WS frame
// second.
TEST(RequestLog, WritesOneLinePerRequestReadableByOwnerOnly) {
  // The process id in the name keeps test runs that overlap in time from sharing one file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("sim-log-" + std::to_string(::getpid()));
  {
    // The inner block ends the log's lifetime before the file is read back below.
    auto log = RequestLog::open(path.string());
    ASSERT_TRUE(log) << log.error();
    log->record("upgrade", Request{"GET", "/client/connector", {}, ""});
    log->record("ws", Request{"WS", "/client/connector", {}, "hello"});
  }
  std::ifstream file(path);
  std::string first;
  std::string second;
  std::getline(file, first);
  std::getline(file, second);
  EXPECT_TRUE(first.starts_with(R"({"kind":"upgrade","method":"GET")")) << first;
  EXPECT_TRUE(second.ends_with(R"("body":"hello"})")) << second;
  // Masking with perms::all keeps only the permission bits, so the file must be exactly owner read
  // and write, with nothing for group or others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(path);
}

// The tests' reader of the log finds what this writer wrote.
TEST(RequestLogReading, FindsRequestsByKindMethodPathQueryAndBody) {
  const e2e::TempDir dir;
  const std::filesystem::path path = dir.path() / "requests.jsonl";
  // The same body goes to both the pre-check path and the order path, so body patterns can tell
  // them apart only by path.
  const std::string order =
      R"({"accountId":"A","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"X"}],)"
      R"("orderSide":"BUY","orderType":"MARKET","quantity":100,"requestId":"gwt-uid-1234-t",)"
      R"("timeInForce":"DAY"})";
  std::string text;
  for (const auto& [kind, request] : std::vector<std::pair<std::string, Request>>{
           {"http", {"POST", "/api/prospectiveMetrics/orders/single", {}, order}},
           {"http", {"POST", "/api/orders/single", {{"Host", "h"}}, order}},
           {"upgrade", {"GET", "/client/connector?X-Atmosphere-tracking-id=0", {}, ""}},
           {"http", {"DELETE", "/api/orders/cancel?accountId=A&orderChainId=a%26b", {}, ""}},
           {"http", {"POST", "/api/shortlocate/decline?accountId=A&locateId=9", {}, ""}},
       }) {
    text += log_line(kind, request) + "\n";
  }
  // The signal line sits among the requests, yet all() below holds five entries, so signal lines
  // and the unfinished tail are not counted as requests.
  text += signal_log_line("USR1") + "\n";
  // A line still being written is left for a later read.
  text += R"({"kind":"http","method":"POST","target":"/api/orders/sin)";
  e2e::write_text_file(path, text);

  const e2e::DxRequestLog log(path);
  ASSERT_EQ(log.all().size(), 5u);
  // The header was logged as "Host" and is found as "host", so header lookup ignores case.
  EXPECT_EQ(log.all()[1].header_values("host"), std::vector<std::string>{"h"});
  struct Case {
    std::string_view name;
    e2e::DxRequestPattern pattern;
    std::size_t count;
  };
  // Body patterns match when their members appear with equal values: 100.0 matches 100, and an
  // empty legs list does not match one leg. Query patterns compare decoded values exactly, so
  // "a%26b" matches "a&b" but not "a". An empty method or path matches any.
  const Case cases[] = {
      {"the order", e2e::dx::order_entry(), 1},
      {"its body", e2e::dx::order_entry().with_body(R"({"orderSide":"BUY","quantity":100.0})"), 1},
      {"its leg", e2e::dx::order_entry().with_body(R"({"legs":[{"symbol":"X"}]})"), 1},
      {"another side", e2e::dx::order_entry().with_body(R"({"orderSide":"SELL"})"), 0},
      {"another leg count", e2e::dx::order_entry().with_body(R"({"legs":[]})"), 0},
      {"a member it lacks", e2e::dx::order_entry().with_body(R"({"limitPrice":1.0})"), 0},
      {"the cancel's decoded query",
       e2e::dx::cancel().with_query("accountId", "A").with_query("orderChainId", "a&b"), 1},
      {"a value it lacks", e2e::dx::cancel().with_query("orderChainId", "a"), 0},
      {"any method of a path", {"http", "", "/api/orders/single", {}, {}}, 1},
      {"the upgrade", {"upgrade", "", "", {}, {}}, 1},
      {"no such request", e2e::dx::close_position(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log.count(c.pattern), c.count);
  }
  // The pre-check, the order and the cancel act on the account; the decline does not.
  std::vector<std::string> trading;
  // trading() keeps log order and leaves out the decline and the upgrade. path() drops the query,
  // so the cancel shows as "/api/orders/cancel".
  for (const e2e::LoggedRequest& request : log.trading()) {
    trading.push_back(request.method + " " + request.path());
  }
  EXPECT_EQ(trading,
            (std::vector<std::string>{"POST /api/prospectiveMetrics/orders/single",
                                      "POST /api/orders/single", "DELETE /api/orders/cancel"}));
}

}  // namespace
}  // namespace quorvex::sim

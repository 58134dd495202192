#include "request_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quorvex::sim {
namespace {

TEST(LogLine, KeepsHeaderOrderAndBodyText) {
  const Request request{"POST",
                        "/api/auth/login?x=1",
                        {{"Host", "h"}, {"Accept", "*/*"}, {"accept", "2"}},
                        "{\"a\":\"\xff\"}"};
  EXPECT_EQ(log_line("http", request),
            R"({"kind":"http","method":"POST","target":"/api/auth/login?x=1",)"
            R"("headers":[["Host","h"],["Accept","*/*"],["accept","2"]],)"
            "\"body\":\"{\\\"a\\\":\\\"\xEF\xBF\xBD\\\"}\"}");
}

TEST(LogLine, NamesTheSignalHandled) {
  EXPECT_EQ(signal_log_line("USR1"), R"({"kind":"signal","signal":"USR1"})");
}

TEST(RequestLog, WritesOneLinePerRequestReadableByOwnerOnly) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("sim-log-" + std::to_string(::getpid()));
  {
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
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace quorvex::sim

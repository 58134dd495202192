// The tests' reader of quorvex-tws-sim's log (e2e/request_log.hpp) finds what the simulator's
// writer wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/request_log.hpp"
#include "request_log.hpp"

namespace quorvex::twssim {
namespace {

TEST(TwsLogReading, FindsMessagesByNameAndFields) {
  const e2e::TempDir dir;
  const auto path = dir.path() / "tws.jsonl";
  // Builds a message entry on connection 1 with the given client, name and fields; the one raw
  // byte gives the entry some bytes to log, since the reader is queried here only by name and
  // fields.
  const auto message = [](std::optional<int> client, std::string_view name, Fields fields) {
    LogEntry entry;
    entry.connection = 1;
    entry.client_id = client;
    entry.kind = "message";
    entry.name = name;
    entry.fields = std::move(fields);
    entry.raw = "\x01";
    return entry;
  };
  LogEntry hello;
  hello.connection = 1;
  hello.kind = "hello";
  hello.hello_text = "v151..176";
  std::string text;
  // Five lines go in: a hello and four messages, with a signal line after them. The size check on
  // all() shows that the reader returns only the message lines, in the order they were written.
  for (const LogEntry& entry : {
           hello,
           message(std::nullopt, "startApi", {"71", "2", "2001", ""}),
           message(2001, "placeOrder", {"3", "42", "0", "AAPL", "STK"}),
           message(2001, "cancelOrder", {"4", "1", "42", ""}),
           message(2001, "unknown", {"58", "1"}),
       }) {
    text += log_line(entry, std::chrono::milliseconds(5)) + "\n";
  }
  text += signal_log_line("USR2", std::chrono::milliseconds(6)) + "\n";
  e2e::write_text_file(path, text);

  const e2e::TwsMessageLog log(path);
  const std::vector<e2e::LoggedMessage> all = log.all();
  ASSERT_EQ(all.size(), 4u);
  // startApi was logged with no client id, and the reader keeps that absent instead of filling in
  // a default.
  EXPECT_FALSE(all[0].client_id);
  EXPECT_EQ(all[1].client_id, 2001);
  // The message id comes from the first field: "3" for placeOrder, and "58" even for the entry
  // named "unknown".
  EXPECT_EQ(all[1].message_id, 3);
  EXPECT_EQ(all[3].message_id, 58);

  // with_field counts positions from 0, so position 3 of {"3","42","0","AAPL","STK"} is "AAPL".
  // Position 9 lies past the five fields, and that condition matches nothing without failing.
  EXPECT_EQ(log.count(e2e::tws_messages::place_order().with_field(3, "AAPL")), 1u);
  EXPECT_EQ(log.count(e2e::tws_messages::place_order().with_field(3, "MSFT")), 0u);
  EXPECT_EQ(log.count(e2e::tws_messages::place_order().with_field(9, "SMART")), 0u);
  EXPECT_EQ(log.fields_of("cancelOrder"), (std::vector<Fields>{{"4", "1", "42", ""}}));
  std::vector<std::string> trading;
  // trading() keeps placeOrder and cancelOrder in log order and leaves out startApi and the
  // unknown message.
  for (const e2e::LoggedMessage& found : log.trading()) {
    trading.push_back(found.name);
  }
  EXPECT_EQ(trading, (std::vector<std::string>{"placeOrder", "cancelOrder"}));
}

}  // namespace
}  // namespace quorvex::twssim

// What reading one push message costs in memory, counted by this program's own operator new: a
// peer's message may make the readers build records far larger than its text, and no message may
// raise the peak of what is allocated by more than four times its size and 64 MiB. A program of
// its own, because it replaces the global allocation functions.

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dxtrade/atmosphere.hpp"
#include "dxtrade/direct_messages.hpp"
#include "dxtrade/events.hpp"
#include "dxtrade/messages.hpp"
#include "support/captured_diagnostics.hpp"

namespace {

// Bytes allocated through operator new and not yet freed, and their peak since the last reset.
std::size_t g_live = 0;
std::size_t g_peak = 0;
// More than this allocated at once fails, as on a machine without the memory.
std::size_t g_limit = std::numeric_limits<std::size_t>::max();

void* allocate(std::size_t size) {
  if (size > g_limit - std::min(g_limit, g_live)) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  g_live += malloc_usable_size(p);
  g_peak = std::max(g_peak, g_live);
  return p;
}

void deallocate(void* p) noexcept {
  if (p != nullptr) {
    g_live -= std::min(g_live, malloc_usable_size(p));
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }

namespace quorvex::dxtrade {
namespace {

// How far the peak of allocated memory rises while `read` runs.
template <typename Read>
std::size_t peak_rise(Read read) {
  const std::size_t before = g_live;
  g_peak = g_live;
  read();
  return g_peak - before;
}

// `element` repeated in a JSON list of about `bytes` bytes.
std::string list_of(std::string_view element, std::size_t bytes) {
  std::string text = "[";
  text.reserve(bytes + element.size() + 2);
  text += element;
  while (text.size() < bytes) {
    text += ',';
    text += element;
  }
  return text + "]";
}

// An envelope of `type` whose body is such a list.
std::string list_message(std::string_view type, std::string_view element, std::size_t bytes) {
  return fmt::format(R"({{"type":"{}","accountId":"A","body":{}}})", type, list_of(element, bytes));
}

// One order as the platform writes it, about 700 bytes.
std::string platform_order(int i) {
  return fmt::format(
      R"({{"account":"default:dealtest-1042","orderId":{},"orderCode":"DX-{}","version":3,)"
      R"("clientOrderId":"web-{:08x}","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
      R"("instruments":{{"AAPL":{{"id":3489,"symbol":"AAPL"}}}},"status":"WORKING",)"
      R"("finalStatus":false,"side":"BUY","tif":"GTC","timeInForce":"GTC","legs":[{{)"
      R"("instrument":"AAPL","positionEffect":"OPENING","price":101.5,"legRatio":1,"quantity":100,)"
      R"("filledQuantity":25,"remainingQuantity":75,"averagePrice":101.45}}],"orderChainId":{},)"
      R"("quantity":100,"limitPrice":101.5,"averagePrice":101.45,"filledQuantity":25,)"
      R"("remainingQuantity":75,"createdTime":1717438500000,"modifiedTime":1717438560000}})",
      812'000'000 + i, 4'100'000 + i, 0x5f3a0000 + i, 900'000 + i);
}

// An ORDERS message of account A holding `count` of the platform's orders, at least `size` bytes
// long.
std::string orders_of_the_platform(std::size_t size, int& count) {
  std::string text = R"({"type":"ORDERS","accountId":"A","body":[)";
  count = 0;
  while (text.size() < size) {
    text += count == 0 ? "" : ",";
    text += platform_order(count++);
  }
  return text + "]}";
}

std::size_t goal(std::string_view text) { return 4 * text.size() + (std::size_t{64} << 20); }

struct Hostile {
  const char* name;
  std::string text;
};

// Messages whose elements cost far more as records than as text: each reader keeps within the
// goal, and so does the whole way from a push-channel text to its events.
TEST(MessageMemory, NoMessageRaisesThePeakByMoreThanFourTimesItsSizeAnd64MiB) {
  constexpr std::size_t k_mib = std::size_t{1} << 20;
  const Hostile cases[] = {
      {"orders of {}", list_message("ORDERS", "{}", 4 * k_mib)},
      {"orders of numbers", list_message("ORDERS", "1", 8 * k_mib)},
      {"positions of {}", list_message("POSITIONS", "{}", 2 * k_mib)},
      {"legs of {}",
       list_message("ORDERS", R"({"legs":[{},{},{},{},{},{},{},{},{},{}]})", 2 * k_mib)},
      {"instruments of {}", list_message("INSTRUMENTS", "{}", 2 * k_mib)},
      {"quotes", list_message("QUOTE", R"({"symbol":""})", 2 * k_mib)},
      {"short-locate orders", list_message("SHORT_LOCATE_ORDER", R"({"orderId":1})", 2 * k_mib)},
      {"accounts", R"({"type":"ACCOUNTS","body":{"availableAccounts":)" +
                       list_of(R"({"id":1})", 2 * k_mib) + "}}"},
      {"a kept value of arrays",
       R"({"type":"ORDERS","body":[{"instruments":)" + list_of("[]", 4 * k_mib) + "}]}"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view text = c.text;
    EXPECT_LE(peak_rise([&] { (void)read_message_directly(text); }), goal(text));
    EXPECT_LE(peak_rise([&] {
                auto envelope = WsEnvelope::parse(text);
                if (envelope) {
                  (void)into_broker_events(into_message(std::move(*envelope)));
                }
              }),
              goal(text));
    EXPECT_LE(peak_rise([&] {
                AtmosphereFrame frame = parse_atmosphere_frame(text);
                for (DxTradeMessage& message : frame.messages) {
                  (void)into_broker_events(std::move(message));
                }
              }),
              goal(text));
  }
}

// A text that is not JSON costs the document reader's parser several times the token it fails on,
// to say why: a long one is refused before it gets there.
TEST(MessageMemory, ALongTextThatIsNotJsonIsRefusedCheaply) {
  const std::string text =
      R"({"type":"ORDERS","body":[")" + std::string(std::size_t{32} << 20, 'a');
  const std::size_t rise =
      peak_rise([&] { EXPECT_TRUE(parse_atmosphere_frame(text).messages.empty()); });
  EXPECT_LE(rise, goal(text));
}

// A peer that announces a million records with a million commas gets no room for them: what is
// reserved for a list stays within what the bound allows.
TEST(MessageMemory, ARecordIsNotReservedForEveryCommaOfAList) {
  const std::string text = list_message("ORDERS", "1", 16 << 20);
  const std::size_t rise = peak_rise([&] { EXPECT_FALSE(read_message_directly(text)); });
  EXPECT_LE(rise, message_memory_bound(text.size()));
}

// A machine may have less memory than the bound allows: a message that runs out of it on the way
// is dropped, and the rest of the frame is read as usual.
TEST(MessageMemory, RunningOutOfMemoryDropsTheMessageNotTheProcess) {
  std::string orders = R"({"type":"ORDERS","accountId":"A","body":[)";
  for (int i = 0; orders.size() < (std::size_t{2} << 20); ++i) {
    orders += (i == 0 ? "" : ",") + platform_order(i);
  }
  orders += "]}";
  const std::string accounts = R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":"A"}]}})";
  const std::string text =
      fmt::format("{}|{}|{}|{}", orders.size(), orders, accounts.size(), accounts);
  g_limit = g_live + (std::size_t{1} << 20);
  AtmosphereFrame frame;
  EXPECT_NO_THROW(frame = parse_atmosphere_frame(text));
  g_limit = std::numeric_limits<std::size_t>::max();
  ASSERT_EQ(frame.messages.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::Accounts>(frame.messages[0]));
}

// The bound refuses what would cost too much, not what a busy account holds: the platform's orders
// still come through the direct reader, many megabytes of them.
TEST(MessageMemory, ManyOrdersOfThePlatformStillFit) {
  int count = 0;
  const std::string text = orders_of_the_platform(std::size_t{24} << 20, count);
  std::size_t read = 0;
  const std::size_t rise = peak_rise([&] {
    const auto message = read_message_directly(text);
    ASSERT_TRUE(message);
    read = std::get<msg::Orders>(*message).orders.size();
  });
  EXPECT_EQ(read, static_cast<std::size_t>(count));
  EXPECT_LE(rise, goal(text));
}

// Traces change no reader: with them on, orders beyond what the document reader holds still come
// through the direct reader, within the same goal, and the trace says how large they were.
TEST(MessageMemory, ManyOrdersComeThroughWhileTracesAreOn) {
  int count = 0;
  const std::string text = orders_of_the_platform(std::size_t{8} << 20, count);
  const auto traces = support::captured_diagnostics();
  std::size_t read = 0;
  const std::size_t rise = peak_rise([&] {
    const AtmosphereFrame frame = parse_atmosphere_frame(text, traces);
    ASSERT_EQ(frame.messages.size(), 1u);
    read = std::get<msg::Orders>(frame.messages[0]).orders.size();
  });
  EXPECT_EQ(read, static_cast<std::size_t>(count));
  EXPECT_LE(rise, goal(text));
  EXPECT_EQ(
      traces->text(),
      fmt::format("[ws] Got message type=ORDERS ({} bytes, too large to trace)\n", text.size()));
}

}  // namespace
}  // namespace quorvex::dxtrade

// Push frames to events, timed on realistic ORDERS messages (and on messages that a peer could send
// to exhaust memory), with the peak memory of the process.
//
//   push_decode sample DIR          writes the frames the comparison uses into DIR
//   push_decode decode FILE SECONDS decodes FILE (one frame) again and again for about SECONDS,
//                                   and prints one line of JSON: bytes, runs, MB/s, events,
//                                   the peak resident memory and its ratio to the frame's size,
//                                   and the ratio of what the peak rose by from before the frame
//                                   was read (the frame itself included), that rise in MB and
//                                   the goal it must stay within
//
// Each decode cuts the frame, reads its envelope and body and makes the events, as the stream
// thread does.

#include <sys/resource.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "dxtrade/atmosphere.hpp"
#include "dxtrade/events.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvex::dxtrade;

// One order as the platform writes it: 25 members and one leg.
std::string platform_order(int i) {
  const double price = 100.0 + (i % 5000) * 0.01;
  return fmt::format(
      R"({{"account":"default:dealtest-1042","orderId":{},"orderCode":"DX-{}","version":3,)"
      R"("clientOrderId":"web-{:08x}","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
      R"("instruments":{{"AAPL":{{"id":3489,"symbol":"AAPL"}}}},"status":"{}","finalStatus":{},)"
      R"("side":"{}","tif":"GTC","timeInForce":"GTC","legs":[{{"instrument":"AAPL",)"
      R"("positionEffect":"OPENING","price":{},"legRatio":1,"quantity":100,"filledQuantity":25,)"
      R"("remainingQuantity":75,"averagePrice":{}}}],"orderChainId":{},"quantity":100,)"
      R"("limitPrice":{},"averagePrice":{},"filledQuantity":25,"remainingQuantity":75,)"
      R"("createdTime":{},"modifiedTime":{},"lastFillTime":{}}})",
      812'000'000 + i, 4'100'000 + i, 0x5f3a0000 + i, i % 3 == 0 ? "COMPLETED" : "WORKING",
      i % 3 == 0 ? "true" : "false", i % 2 == 0 ? "BUY" : "SELL", price, price - 0.035, 900'000 + i,
      price, price - 0.035, 1717438500000 + i, 1717438560000 + i, 1717438620000 + i);
}

// "<length>|<envelope>" of about `bytes` bytes.
std::string orders_frame(std::size_t bytes) {
  std::string body = "[";
  for (int i = 0; body.size() < bytes; ++i) {
    if (i > 0) {
      body += ',';
    }
    body += platform_order(i);
  }
  body += ']';
  const std::string envelope =
      fmt::format(R"({{"accountId":"default:dealtest-1042","body":{},"type":"ORDERS"}})", body);
  return fmt::format("{}|{}", envelope.size(), envelope);
}

// An ORDERS envelope of about `bytes` bytes whose body repeats `element`: cheap to send, costly to
// hold as a document ("[]") or as records ("{}", a whole order for three bytes; "1", which a
// reader that reserves a record per comma would pay for too). The readers give them up at their
// memory bound.
std::string hostile_frame(std::string_view element, std::size_t bytes) {
  std::string envelope = R"({"accountId":"default:dealtest-1042","type":"ORDERS","body":[)";
  envelope.reserve(bytes + 16);
  envelope += element;
  while (envelope.size() < bytes) {
    envelope += ',';
    envelope += element;
  }
  envelope += "]}";
  return fmt::format("{}|{}", envelope.size(), envelope);
}

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

int sample(const fs::path& dir) {
  fs::create_directories(dir);
  const struct {
    const char* name;
    std::size_t bytes;
  } samples[] = {{"orders-1k.txt", 1'000},
                 {"orders-10k.txt", 10'000},
                 {"orders-12m.txt", 12'000'000},
                 {"orders-60m.txt", 60'000'000}};
  for (const auto& s : samples) {
    std::ofstream(dir / s.name, std::ios::binary) << orders_frame(s.bytes);
  }
  std::ofstream(dir / "orders-hostile-30m.txt", std::ios::binary)
      << hostile_frame("[]", 30'000'000);
  std::ofstream(dir / "orders-empty-objects-4m.txt", std::ios::binary)
      << hostile_frame("{}", std::size_t{4} << 20);
  std::ofstream(dir / "orders-numbers-66m.txt", std::ios::binary) << hostile_frame("1", 66'000'000);
  // A string that never ends: the document reader's parser would spend several times its length
  // on saying so.
  const std::string unterminated = R"({"type":"ORDERS","body":[")" + std::string(60'000'000, 'a');
  std::ofstream(dir / "orders-unterminated-60m.txt", std::ios::binary)
      << fmt::format("{}|{}", unterminated.size(), unterminated);
  return 0;
}

int decode(const fs::path& file, double seconds) {
  const double rss_before = peak_rss_bytes();
  // Read at its exact size: a string grown while reading would hold two copies for a moment.
  std::string frame(fs::file_size(file), '\0');
  std::ifstream(file, std::ios::binary)
      .read(frame.data(), static_cast<std::streamsize>(frame.size()));
  // Processor time of this process: the figures hold on a busy machine too.
  struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now() {
      timespec t{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return time_point(duration(std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec));
    }
  };
  std::size_t runs = 0;
  std::size_t events = 0;
  const Clock::time_point start = Clock::now();
  Clock::duration spent{};
  while (runs == 0 || spent < std::chrono::duration<double>(seconds)) {
    AtmosphereFrame decoded = parse_atmosphere_frame(frame);
    events = 0;
    for (DxTradeMessage& message : decoded.messages) {
      events += into_broker_events(std::move(message)).size();
    }
    ++runs;
    if (runs % 64 == 0 || frame.size() > 100'000) {
      spent = Clock::now() - start;  // reading the clock costs as much as a small frame
    }
  }
  const double elapsed = std::chrono::duration<double>(spent).count();
  const double megabytes = static_cast<double>(frame.size()) * static_cast<double>(runs) / 1e6;
  // No message may raise the peak by more than four times its size and 64 MiB.
  const double goal = 4.0 * static_cast<double>(frame.size()) + 64.0 * 1024 * 1024;
  fmt::print(R"({{"bytes":{},"runs":{},"mb_per_s":{:.1f},"us_per_frame":{:.2f},"events":{},)"
             R"("peak_rss_mb":{:.1f},"peak_over_size":{:.2f},"added_over_size":{:.2f},)"
             R"("added_mb":{:.1f},"goal_mb":{:.1f}}})"
             "\n",
             frame.size(), runs, megabytes / elapsed, elapsed * 1e6 / static_cast<double>(runs),
             events, peak_rss_bytes() / 1e6, peak_rss_bytes() / static_cast<double>(frame.size()),
             (peak_rss_bytes() - rss_before) / static_cast<double>(frame.size()),
             (peak_rss_bytes() - rss_before) / 1e6, goal / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "sample" && argc == 3) {
    return sample(argv[2]);
  }
  if (mode == "decode" && argc == 4) {
    return decode(argv[2], std::atof(argv[3]));
  }
  std::fprintf(stderr, "usage: push_decode sample DIR | push_decode decode FILE SECONDS\n");
  return 2;
}

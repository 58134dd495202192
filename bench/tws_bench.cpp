// Decoding speed of the message TWS sends most and that is longest: the open order. Each run
// cuts 100,000 framed open-order messages out of a byte stream, as the reader does, and decodes
// them; items_per_second is messages per second.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <benchmark/benchmark.h>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace {

constexpr int k_messages = 100'000;
constexpr int k_server_version = 176;

// A market order for 10 AAPL waiting for the open, as TWS reports it (136 fields), written the
// usual way: "\xNN" is one byte.
constexpr std::string_view k_open_order =
    R"tws(\x00\x00\x02\x755\x0042\x00265598\x00AAPL\x00STK\x00\x000\x00?\x00\x00SMART\x00USD\x00)tws"
    R"tws(AAPL\x00NMS\x00BUY\x0010\x00MKT\x000.0\x000.0\x00DAY\x00\x00DU1234567\x00\x000\x00\x00)tws"
    R"tws(1\x001376327563\x000\x000\x000\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x000\x00\x00)tws"
    R"tws(-1\x000\x00\x00\x00\x00\x00\x002147483647\x000\x000\x000\x00\x003\x000\x000\x00\x000\x00)tws"
    R"tws(0\x00\x000\x00None\x00\x000\x00\x00\x00\x00?\x000\x000\x00\x000\x000\x00\x00\x00\x00\x00)tws"
    R"tws(\x000\x000\x000\x002147483647\x002147483647\x00\x00\x000\x00\x00IB\x000\x000\x00\x00)tws"
    R"tws(0\x000\x00PreSubmitted\x001.7976931348623157E308\x001.7976931348623157E308\x00)tws"
    R"tws(1.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x00)tws"
    R"tws(1.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x00)tws"
    R"tws(1.7976931348623157E308\x00\x00\x00\x00\x00\x000\x000\x000\x00None\x00)tws"
    R"tws(1.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x00)tws"
    R"tws(1.7976931348623157E308\x001.7976931348623157E308\x001.7976931348623157E308\x000\x00\x00)tws"
    R"tws(\x00\x000\x001\x000\x000\x000\x00\x00\x000\x00\x00\x00\x00\x00\x00)tws";

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string open_order_stream() {
  const std::string frame = unhex(k_open_order);
  std::string stream;
  stream.reserve(frame.size() * k_messages);
  for (int i = 0; i < k_messages; ++i) {
    stream += frame;
  }
  return stream;
}

void BM_FrameAndDecodeOpenOrders(benchmark::State& state) {
  const std::string stream = open_order_stream();
  constexpr std::size_t k_chunk = 64 * 1024;  // what the reader takes from the socket at once
  for (auto _ : state) {
    tws::wire::FrameBuffer buffer;
    int decoded = 0;
    for (std::size_t pos = 0; pos < stream.size(); pos += k_chunk) {
      buffer.append(std::string_view(stream).substr(pos, k_chunk));
      for (auto next = buffer.next(); next.status == tws::wire::FrameBuffer::Status::Frame;
           next = buffer.next()) {
        auto message = tws::decode_message(next.payload, k_server_version);
        decoded += message && std::holds_alternative<tws::OpenOrder>(*message) ? 1 : 0;
        benchmark::DoNotOptimize(message);
      }
    }
    if (decoded != k_messages) {
      state.SkipWithError("an open order did not decode");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * k_messages);
}
BENCHMARK(BM_FrameAndDecodeOpenOrders)->Unit(benchmark::kMillisecond);

void BM_DecodeOpenOrder(benchmark::State& state) {
  const std::string payload = unhex(k_open_order).substr(4);
  for (auto _ : state) {
    auto message = tws::decode_message(payload, k_server_version);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeOpenOrder);

}  // namespace

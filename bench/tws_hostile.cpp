// Peak memory of one hostile TWS message of the largest size the client takes (16 MiB - 1), fed
// to a connection's reader as the socket would deliver it, with an order stream and an open-order
// list listening (what a login and `watch` hold). One kind per run, since the peak is the
// process's:
//
//   tws_hostile leg-prices   an open order announcing one empty combo-leg price per byte
//   tws_hostile long-symbol  an open order whose symbol fills the frame
//   tws_hostile handshake    a frame of NULs (a frame of empty fields) before the version reply
//
// Prints one line of JSON: the frame's size, how many open orders decoded, how far the peak rose
// from before the frame arrived (the reader's copy of it included), that rise over the frame's
// size, and whether it stays within 4 times the frame's size plus 64 MiB.

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "session.hpp"
#include "tws/vectors.hpp"
#include "tws/wire.hpp"

namespace {

using tws::detail::Session;

constexpr std::size_t k_frame_size = tws::wire::k_max_frame_size;
constexpr double k_mib = 1024.0 * 1024.0;

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // KiB on Linux
}

// Where field `index` (0-based) of `payload` starts.
std::size_t field_offset(std::string_view payload, std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index; ++i) {
    offset = payload.find('\0', offset) + 1;
  }
  return offset;
}

// A frame of `payload_size` bytes whose payload `fill` writes, built in place: a copy made on the
// way would raise the peak before the measurement starts.
template <typename Fill>
std::string frame_of(std::size_t payload_size, Fill fill) {
  std::string frame;
  frame.reserve(4 + payload_size);
  const auto n = static_cast<std::uint32_t>(payload_size);
  frame += static_cast<char>(n >> 24);
  frame += static_cast<char>(n >> 16);
  frame += static_cast<char>(n >> 8);
  frame += static_cast<char>(n);
  fill(frame);
  return frame;
}

// The open order of the wire vectors with field `index` replaced by `value` and then as many
// `fill` bytes as make the payload k_frame_size bytes long.
std::string open_order_frame(std::size_t index, std::string_view value, char fill) {
  const std::string order = tws_test::vector_payload("open_order");
  const std::size_t start = field_offset(order, index);
  const std::size_t end = order.find('\0', start);
  const std::size_t extra = k_frame_size - start - value.size() - (order.size() - end);
  return frame_of(k_frame_size, [&](std::string& frame) {
    frame.append(order, 0, start);
    frame += value;
    frame.append(extra, fill);
    frame.append(order, end, std::string::npos);
  });
}

std::string hostile_frame(std::string_view kind) {
  if (kind == "leg-prices") {
    // Field 80 counts the combo-leg prices, one field each: each NUL after it is one.
    const std::size_t prices = k_frame_size;  // more than there can be; the count is checked
    return open_order_frame(80, std::to_string(prices) + std::string(1, '\0'), '\0');
  }
  if (kind == "long-symbol") {
    return open_order_frame(3, "", 'A');
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view kind = argc == 2 ? argv[1] : "";
  const bool handshake = kind == "handshake";
  const std::string frame =
      handshake ? frame_of(k_frame_size, [](std::string& f) { f.append(k_frame_size, '\0'); })
                : hostile_frame(kind);
  if (frame.empty()) {
    std::fprintf(stderr, "usage: tws_hostile leg-prices|long-symbol|handshake\n");
    return 2;
  }

  auto session = Session::detached(1, 1);
  if (!handshake) {
    session->feed(tws_test::vector_bytes("server_version_reply") +
                  tws_test::vector_bytes("managed_accounts") +
                  tws_test::vector_bytes("next_valid_id"));
  }
  auto orders = session->order_updates();
  auto open_orders = session->all_open_orders();
  const double before = peak_rss_bytes();
  session->feed(frame);
  std::size_t decoded = 0;
  while (auto item = orders->try_next()) {
    decoded += std::holds_alternative<tws::OpenOrder>(*item) ? 1 : 0;
  }
  const double rise = peak_rss_bytes() - before;
  const double size = static_cast<double>(frame.size());
  std::printf(
      "{\"kind\":\"%.*s\",\"frame_bytes\":%zu,\"decoded\":%zu,\"peak_rise_mib\":%.1f,"
      "\"rise_over_size\":%.2f,\"within_goal\":%s}\n",
      static_cast<int>(kind.size()), kind.data(), frame.size(), decoded, rise / k_mib, rise / size,
      rise <= 4 * size + 64 * k_mib ? "true" : "false");
  return 0;
}

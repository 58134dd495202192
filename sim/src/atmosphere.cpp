#include "atmosphere.hpp"

#include <fmt/format.h>

namespace quorvex::sim {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t message_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_continuation_byte(c)) {
      continue;
    }
    // A four-byte sequence is a code point beyond the Basic Multilingual Plane: a surrogate pair.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string length_prefixed(std::string_view message) {
  return fmt::format("{}|{}", message_length(message), message);
}

std::string opening_message(std::string_view tracking_id, std::int64_t server_time_ms,
                            std::chrono::milliseconds heartbeat, std::string_view padding) {
  // The protocol announces the heartbeat in whole seconds; round up so that a short period is
  // not announced as "none".
  const auto seconds = (heartbeat.count() + 999) / 1000;
  return fmt::format("{}|{}|{}|{}|", tracking_id, server_time_ms, seconds, padding);
}

std::pair<std::string, std::string> split_in_two(std::string_view framed) {
  std::size_t cut = framed.size() / 2;
  while (cut > 0 && is_continuation_byte(framed[cut])) {
    --cut;
  }
  return {std::string(framed.substr(0, cut)), std::string(framed.substr(cut))};
}

}  // namespace quorvex::sim

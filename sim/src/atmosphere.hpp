#pragma once

// Atmosphere framing of the push channel, as its JavaScript client (message-size tracking and
// the Atmosphere protocol turned on) expects it: every message goes out as "<length>|<message>",
// and the first text of a connection carries the tracking id.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex::sim {

// The length that the prefix announces: UTF-16 code units, which is what the JavaScript client
// counts in the text it received. Plain ASCII counts one per byte.
std::size_t message_length(std::string_view utf8);

// "<length>|<message>".
std::string length_prefixed(std::string_view message);

// The protocol's opening message: "<tracking id>|<server time ms>|<heartbeat s>|<padding>|".
// A heartbeat of zero tells the client not to expect any.
std::string opening_message(std::string_view tracking_id, std::int64_t server_time_ms,
                            std::chrono::milliseconds heartbeat, std::string_view padding);

// Cuts a framed message in two for sending as two WebSocket text messages. The cut falls near
// the middle, never inside a UTF-8 sequence (each WebSocket text message must be valid UTF-8).
std::pair<std::string, std::string> split_in_two(std::string_view framed);

}  // namespace quorvex::sim

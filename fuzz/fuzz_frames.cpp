// Push-channel text comes straight from the server: cutting and decoding it must never crash, nor
// raise the memory allocated by more than four times the text and 64 MiB.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "allocation_peak.hpp"
#include "dxtrade/atmosphere.hpp"
#include "dxtrade/events.hpp"

namespace {

constexpr std::string_view k_types[] = {
    "ACCOUNTS",
    "ACCOUNT_SWITCHED",
    "ACCOUNT_METRICS",
    "ORDERS",
    "POSITIONS",
    "QUOTE",
    "TRADE",
    "SUMMARY",
    "SHORT_LOCATE_DESTINATIONS",
    "SHORT_LOCATE_ORDER",
    "SHORT_LOCATE_UPDATE",
    "SHORT_LOCATE_QUOTE",
    "SHORT_LOCATE_STATUS",
    "SHORT_LOCATE_REQUEST",
    "INSTRUMENTS",
    "DARO_DEFAULT_BROKERAGE_ROUTING",
    "USER_SETTINGS",
};

void decode(std::string_view text) {
  quorvex::dxtrade::AtmosphereFrame frame = quorvex::dxtrade::parse_atmosphere_frame(text);
  for (quorvex::dxtrade::DxTradeMessage& message : frame.messages) {
    (void)quorvex::dxtrade::into_broker_events(std::move(message));
  }
}

// The input as consecutive texts of one connection, cut wherever it holds a NUL byte (which no
// push-channel text carries): messages then run from one text into the next.
void decode_in_texts(std::string_view input) {
  quorvex::dxtrade::AtmosphereReader reader;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) {
      end = input.size();
    }
    quorvex::dxtrade::AtmosphereFrame frame = reader.read(input.substr(start, end - start));
    for (quorvex::dxtrade::DxTradeMessage& message : frame.messages) {
      (void)quorvex::dxtrade::into_broker_events(std::move(message));
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t goal = 4 * text.size() + (std::size_t{64} << 20);
  if (quorvex::fuzz::allocation_rise([&] { decode(text); }) > goal) {
    std::abort();
  }
  decode_in_texts(text);
  (void)quorvex::dxtrade::value_to_string(quorvex::JsonValue{std::string(text)});

  // Most random texts never reach a body decoder; also try the input as the body of each type the
  // first byte picks.
  if (!text.empty()) {
    const std::string_view type = k_types[static_cast<unsigned char>(text[0]) % std::size(k_types)];
    decode(std::string(R"({"type":")") + std::string(type) + R"(","accountId":"A","body":)" +
           std::string(text.substr(1)) + "}");
  }
  return 0;
}

// The direct reader of push messages against the document reader it stands in for: whatever the
// direct reader takes, the document reader must read into the very same message, and whatever it
// finds the document reader would refuse as JSON, the document reader must refuse. And both keep to
// a memory bound: given one far smaller than a message's (so that it binds at the sizes fuzzing
// tries), neither allocates more than four times the input and a little.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <variant>

#include "allocation_peak.hpp"
#include "dxtrade/direct_messages.hpp"
#include "dxtrade/messages.hpp"

namespace {

using namespace quorvex::dxtrade;

bool same(const DxTradeMessage& a, const DxTradeMessage& b) {
  if (a.index() != b.index()) {
    return false;
  }
  if (const auto* orders = std::get_if<msg::Orders>(&a)) {
    const auto& other = std::get<msg::Orders>(b);
    return orders->account_id == other.account_id && orders->orders == other.orders;
  }
  if (const auto* positions = std::get_if<msg::Positions>(&a)) {
    const auto& other = std::get<msg::Positions>(b);
    return positions->account_id == other.account_id && positions->positions == other.positions;
  }
  return false;  // the direct reader makes no other message
}

// A bound like a message's, without its 32 MiB, which inputs of fuzzing's sizes never reach.
std::size_t small_bound(std::size_t size) { return size + size / 2 + 64 * 1024; }

std::size_t allowed_rise(std::size_t size) { return 4 * size + 256 * 1024; }

void check_memory(std::string_view text) {
  const std::size_t bound = small_bound(text.size());
  if (quorvex::fuzz::allocation_rise([&] { (void)read_message_directly(text, bound); }) >
      allowed_rise(text.size())) {
    std::abort();
  }
  const std::size_t document = quorvex::fuzz::allocation_rise([&] {
    // As the push channel does for a long text: the parser would spend several times the length
    // of the token it fails on to say why.
    if (document_reader_refusal(text, 0)) {
      return;
    }
    auto envelope = WsEnvelope::parse(text, bound);
    if (envelope) {
      (void)into_message(std::move(*envelope));
    }
  });
  if (document > allowed_rise(text.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_memory(text);
  if (document_reader_refusal(text, 0) && WsEnvelope::parse(text)) {
    std::abort();
  }
  std::optional<DxTradeMessage> direct = read_message_directly(text);
  if (!direct) {
    return 0;
  }
  auto envelope = WsEnvelope::parse(text);
  if (!envelope || !same(*direct, into_message(std::move(*envelope)))) {
    std::abort();
  }
  return 0;
}

// The direct reader of push messages against the document reader it stands in for: whatever the
// direct reader takes, the document reader must read into the very same message, and whatever it
// finds beyond the document reader's bounds, the document reader must refuse.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (exceeds_reader_bounds(text, 0) && WsEnvelope::parse(text)) {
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

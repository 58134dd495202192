#pragma once

// The large push messages (ORDERS, POSITIONS) read straight from their text into records, without
// building a document first: the bulk of what the push channel carries, at a fraction of the time
// and memory. Only what it reads exactly as WsEnvelope::parse and into_message would is taken;
// anything else (another type, a member of an unexpected type, a member given twice, text that is
// not JSON, the bounds of the document reader) is left to them, so that every message, event and
// diagnostic stays what it was.

#include <optional>
#include <string_view>

#include "dxtrade/messages.hpp"

namespace quorvex::dxtrade {

// The message of an envelope's text, or nullopt when the document reader must decide. Writes no
// diagnostics: callers take this path only while traces are off.
std::optional<DxTradeMessage> read_message_directly(std::string_view text);

}  // namespace quorvex::dxtrade

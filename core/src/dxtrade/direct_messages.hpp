#pragma once

// The large push messages (ORDERS, POSITIONS) read straight from their text into records, without
// building a document first: the bulk of what the push channel carries, at a fraction of the time
// and memory. Only what it reads exactly as WsEnvelope::parse and into_message would is taken;
// anything else (another type, a member of an unexpected type, a member given twice, text that is
// not JSON, the document reader's nesting bound) is left to them, so that every message, event and
// diagnostic stays what it was.
//
// Its memory bound is its own: the records and texts it builds may not cost more than the
// message's bound (message_memory_bound), or it leaves the message to the document reader. As it
// holds no document, a long list of records (megabytes) that the document reader, holding the
// document as well, would give up on may still fit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/messages.hpp"

namespace quorvex::dxtrade {

// The message of an envelope's text, or nullopt when the document reader must decide. Writes no
// diagnostics: the caller traces what it takes. `memory_bound` is by default
// message_memory_bound of the text's size.
std::optional<DxTradeMessage> read_message_directly(std::string_view text);
std::optional<DxTradeMessage> read_message_directly(std::string_view text,
                                                    std::size_t memory_bound);

// Texts shorter than this cannot reach the document reader's memory bound (no value costs more
// than 38 bytes of its estimate for each byte of text: an empty container or string and its
// comma), and what its parser spends on a text that is not JSON stays small, so checking them
// would be wasted.
inline constexpr std::size_t k_shortest_text_checked_for_bounds = k_message_memory_base / 37;

// Why the document reader would refuse an envelope's text as JSON: because it stops at its nesting
// or memory bound, or because the text is not JSON, on which its parser spends several times the
// length of the token it failed on. Found by reading the text once, building nothing. Nothing when
// it would read the text, when only its own rules can tell (a number beyond a double, a byte-order
// mark), and for texts shorter than `shortest`.
std::optional<std::string> document_reader_refusal(
    std::string_view text, std::size_t shortest = k_shortest_text_checked_for_bounds);

}  // namespace quorvex::dxtrade

#include "dxtrade/atmosphere.hpp"

#include <expected>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "dxtrade/direct_messages.hpp"
#include "quorvex/debug.hpp"

namespace quorvex::dxtrade {

namespace {

constexpr std::size_t k_tracking_id_length = 36;

bool all_digits(std::string_view part) {
  for (const char c : part) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool looks_like_tracking_id(std::string_view part) {
  if (part.size() != k_tracking_id_length) {
    return false;
  }
  for (const char c : part) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') {
      return false;
    }
  }
  return true;
}

enum class DirectReading {
  Taken,      // read into a message
  Refused,    // the document reader would refuse it as JSON: not an envelope
  Undecided,  // left to the document reader
};

// The traces of a message the direct reader took, as the document reader writes them: written
// from the text itself, while the message stays the direct reader's. A text too large for the
// document reader, or for the memory left, is traced by its size: tracing never costs a message.
void trace_direct(std::string_view text, const DxTradeMessage& message, Diagnostics& diagnostics) {
  try {
    if (auto envelope = WsEnvelope::parse(text)) {
      debug_log(diagnostics, "[ws] Got message type={} accountId={}", envelope->type(),
                envelope->account_id_json());
      (void)into_message(std::move(*envelope), diagnostics);
      return;
    }
  } catch (const std::bad_alloc&) {
    // traced by its size below
  } catch (const std::length_error&) {
    // traced by its size below
  }
  debug_log(diagnostics, "[ws] Got message type={} ({} bytes, too large to trace)",
            std::holds_alternative<msg::Orders>(message) ? "ORDERS" : "POSITIONS", text.size());
}

// The large messages without a document in between. A long text that the document reader would
// refuse as JSON (at its nesting or memory bound, or as not JSON at all) is refused without that
// reader's cost, with the reason in `refusal`.
DirectReading read_directly(std::string_view text, AtmosphereFrame& frame, Diagnostics& diagnostics,
                            std::string& refusal) {
  std::optional<DxTradeMessage> message = read_message_directly(text);
  if (message) {
    if (diagnostics.enabled()) {
      trace_direct(text, *message, diagnostics);
    }
    frame.messages.push_back(std::move(*message));
    return DirectReading::Taken;
  }
  if (std::optional<std::string> refused = document_reader_refusal(text)) {
    refusal = std::move(*refused);
    return DirectReading::Refused;
  }
  return DirectReading::Undecided;
}

// The envelope of a text the direct reader did not take.
std::expected<WsEnvelope, std::string> parse_envelope(std::string_view text, DirectReading direct,
                                                      std::string& refusal) {
  if (direct == DirectReading::Refused) {
    return std::unexpected(std::move(refusal));
  }
  return WsEnvelope::parse(text);
}

// Decodes a message with `decode`. Running out of memory on the way refuses that message, never the
// process: the readers keep to their memory bounds, but the machine may have less.
template <typename Decode>
void guarded(std::string_view message, Diagnostics& diagnostics, Decode decode) {
  try {
    decode();
  } catch (const std::bad_alloc&) {
    debug_log(diagnostics, "[ws] Dropped a message of {} bytes: out of memory while reading it",
              message.size());
  } catch (const std::length_error&) {
    debug_log(diagnostics, "[ws] Dropped a message of {} bytes: out of memory while reading it",
              message.size());
  }
}

// One part of a text cut at "|": skipped, the tracking id, or an envelope.
void read_part_unguarded(std::string_view part, AtmosphereFrame& frame, Diagnostics& diagnostics) {
  if (part.empty() || all_digits(part)) {
    return;
  }
  if (!frame.tracking_id && looks_like_tracking_id(part)) {
    frame.tracking_id = std::string(part);
    return;
  }
  std::string refusal;
  const DirectReading direct = read_directly(part, frame, diagnostics, refusal);
  if (direct == DirectReading::Taken) {
    return;
  }
  auto envelope = parse_envelope(part, direct, refusal);
  if (!envelope) {
    if (part.front() == '{') {
      debug_log(diagnostics, "[ws] Failed to parse envelope: {} | raw: {:.300}", envelope.error(),
                part);
    } else {
      debug_log(diagnostics, "[ws] Non-JSON frame part ({} chars): {:.200}", part.size(), part);
    }
    return;
  }
  if (diagnostics.enabled()) {
    debug_log(diagnostics, "[ws] Got message type={} accountId={}", envelope->type(),
              envelope->account_id_json());
  }
  frame.messages.push_back(into_message(std::move(*envelope), diagnostics));
}

void read_part(std::string_view part, AtmosphereFrame& frame, Diagnostics& diagnostics) {
  guarded(part, diagnostics, [&] { read_part_unguarded(part, frame, diagnostics); });
}

// Cuts `text` at every "|" and reads each part.
void read_parts(std::string_view text, AtmosphereFrame& frame, Diagnostics& diagnostics) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('|', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    read_part(text.substr(start, end - start), frame, diagnostics);
    start = end + 1;
  }
}

// A message announced by its length, taken whole: as one envelope when it is one, else cut as
// any other text (so that nothing reads differently from plain cutting).
void read_announced_unguarded(std::string_view message, AtmosphereFrame& frame,
                              Diagnostics& diagnostics) {
  if (message.find('|') == std::string_view::npos) {
    read_part(message, frame, diagnostics);
    return;
  }
  std::string refusal;
  const DirectReading direct = read_directly(message, frame, diagnostics, refusal);
  if (direct == DirectReading::Taken) {
    return;
  }
  if (direct == DirectReading::Refused) {
    read_parts(message, frame, diagnostics);  // as for any text that is not an envelope
    return;
  }
  auto envelope = WsEnvelope::parse(message);
  if (!envelope) {
    read_parts(message, frame, diagnostics);
    return;
  }
  if (diagnostics.enabled()) {
    debug_log(diagnostics, "[ws] Got message type={} accountId={}", envelope->type(),
              envelope->account_id_json());
  }
  frame.messages.push_back(into_message(std::move(*envelope), diagnostics));
}

void read_announced(std::string_view message, AtmosphereFrame& frame, Diagnostics& diagnostics) {
  guarded(message, diagnostics, [&] { read_announced_unguarded(message, frame, diagnostics); });
}

// The lengths a prefix may announce: the platform counts bytes, or UTF-16 code units as a
// JavaScript string does.
struct Extent {
  std::size_t bytes = 0;
  std::size_t units = 0;
};

Extent extent_of(std::string_view text) {
  Extent e{text.size(), 0};
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) {
      e.units += byte >= 0xF0 ? 2 : 1;  // a four-byte sequence is a surrogate pair
    }
  }
  return e;
}

// Where in `text` (from `from`) a message of `want_bytes` bytes, or of `want_units` UTF-16 units,
// would end: each candidate only when it lies within the text and is followed by "|" or the end.
// The byte count is tried first.
std::optional<std::size_t> announced_end(std::string_view text, std::size_t from,
                                         std::size_t want_bytes, std::size_t want_units) {
  const auto at_boundary = [&text](std::size_t end) {
    return end == text.size() || text[end] == '|';
  };
  if (want_bytes <= text.size() - from && at_boundary(from + want_bytes)) {
    return from + want_bytes;
  }
  // Continuation bytes count nothing: at the start of a text they finish a character that the
  // previous text began and counted.
  const auto continuation = [&text](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  std::size_t units = 0;
  std::size_t i = from;
  while (i < text.size() && continuation(i)) {
    ++i;
  }
  while (units < want_units && i < text.size()) {
    units += static_cast<unsigned char>(text[i]) >= 0xF0 ? 2 : 1;
    ++i;
    while (i < text.size() && continuation(i)) {
      ++i;
    }
  }
  if (units == want_units && at_boundary(i)) {
    return i;
  }
  return std::nullopt;
}

// The value of a run of digits, or nullopt when it is too large to be a length.
std::optional<std::size_t> length_value(std::string_view digits) {
  std::size_t value = 0;
  for (const char c : digits) {
    if (value > (std::size_t{1} << 40)) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

AtmosphereFrame AtmosphereReader::read(std::string_view text) {
  AtmosphereFrame frame;
  std::size_t from = 0;
  if (!m_pending.empty()) {
    const std::optional<std::size_t> rest = complete(text, frame);
    if (!rest) {
      return frame;
    }
    from = *rest;
  }
  cut(text, from, frame);
  return frame;
}

void AtmosphereReader::drop_pending(AtmosphereFrame& frame) {
  if (!m_pending.empty()) {
    read_parts(m_pending, frame,
               *m_diagnostics);  // cut and traced like any text without a usable prefix
    m_pending.clear();
  }
}

std::optional<std::size_t> AtmosphereReader::complete(std::string_view text,
                                                      AtmosphereFrame& frame) {
  const Extent have = extent_of(m_pending);
  const std::size_t want_bytes = m_announced > have.bytes ? m_announced - have.bytes : 0;
  const std::size_t want_units = m_announced > have.units ? m_announced - have.units : 0;
  if (const std::optional<std::size_t> end = announced_end(text, 0, want_bytes, want_units)) {
    m_pending.append(text.substr(0, *end));
    read_announced(m_pending, frame, *m_diagnostics);
    m_pending.clear();
    return *end + 1;
  }
  // Still more to come when either way of counting says so.
  const Extent got = extent_of(text);
  if ((got.bytes < want_bytes || got.units < want_units) &&
      m_pending.size() + text.size() <= k_max_pending) {
    m_pending.append(text);  // still more to come
    return std::nullopt;
  }
  // This text does not go on where the message stopped (or the message grew too large).
  debug_log(*m_diagnostics,
            "[ws] Dropped a message announced as {} long that did not continue ({} bytes held)",
            m_announced, m_pending.size());
  drop_pending(frame);
  return 0;
}

void AtmosphereReader::cut(std::string_view text, std::size_t from, AtmosphereFrame& frame) {
  std::size_t start = from;
  while (start <= text.size()) {
    std::size_t digits = 0;
    while (start + digits < text.size() && text[start + digits] >= '0' &&
           text[start + digits] <= '9') {
      ++digits;
    }
    const std::size_t message = start + digits + 1;
    if (digits > 0 && message <= text.size() && text[message - 1] == '|' && message < text.size() &&
        text[message] == '{') {
      if (const std::optional<std::size_t> announced = length_value(text.substr(start, digits))) {
        if (auto end = announced_end(text, message, *announced, *announced)) {
          read_announced(text.substr(message, *end - message), frame, *m_diagnostics);
          start = *end + 1;
          continue;
        }
        // A UTF-16 count never exceeds the byte count: past the end in units is past in both.
        const Extent rest = extent_of(text.substr(message));
        if (rest.units < *announced && rest.bytes <= k_max_pending) {
          m_pending = std::string(text.substr(message));
          m_announced = *announced;
          return;
        }
      }
    }
    std::size_t end = text.find('|', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    read_part(text.substr(start, end - start), frame, *m_diagnostics);
    start = end + 1;
  }
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text,
                                       std::shared_ptr<Diagnostics> diagnostics) {
  AtmosphereReader reader(std::move(diagnostics));
  AtmosphereFrame frame = reader.read(text);
  reader.drop_pending(frame);
  return frame;
}

}  // namespace quorvex::dxtrade

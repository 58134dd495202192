#pragma once

// Atmosphere framing of the push channel: each text the channel delivers is a run of parts
// separated by "|" (length prefixes, the tracking id, JSON envelopes), and a message may run on
// into the next text. Nothing here fails: what cannot be used is traced and skipped.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/messages.hpp"
#include "quorvex/debug.hpp"

namespace quorvex::dxtrade {

// What one Atmosphere frame held.
struct AtmosphereFrame {
  std::optional<std::string> tracking_id;  // 36 characters when present
  std::vector<DxTradeMessage> messages;    // in the order of their envelopes
};

// Cuts the push channel's texts into messages, one connection's texts in the order they came.
//
// A JSON message announced by a length prefix ("<length>|{...}") is taken whole when the
// announced length, counted in bytes or in UTF-16 code units, ends exactly at a "|" or at the end
// of the text, even when the message holds "|". When the announced length runs past the end of
// the text, the message is kept and completed from the start of the next text (up to
// k_max_pending bytes). Everything else is cut at every "|": empty parts and length prefixes are
// skipped, the first 36-character hexadecimal part of a text is the tracking id, every other part
// must be an envelope. What cannot be used is traced and skipped.
class AtmosphereReader {
 public:
  static constexpr std::size_t k_max_pending = std::size_t{64} << 20;

  AtmosphereReader() = default;  // traces nothing
  explicit AtmosphereReader(std::shared_ptr<Diagnostics> diagnostics)
      : m_diagnostics(std::move(diagnostics)) {}

  [[nodiscard]] AtmosphereFrame read(std::string_view text);
  // Gives up a message still waiting for its rest: it is cut and read into `frame` as a text
  // without a usable prefix would be.
  void drop_pending(AtmosphereFrame& frame);
  bool has_pending() const { return !m_pending.empty(); }
  // Where the traces of the cutting and decoding go.
  Diagnostics& diagnostics() const { return *m_diagnostics; }

 private:
  // Cuts `text` from `from` on; a message that runs past its end becomes pending.
  void cut(std::string_view text, std::size_t from, AtmosphereFrame& frame);
  // Completes the pending message from the start of `text`; where the rest of the text begins,
  // or nullopt when the whole text went into the still pending message.
  std::optional<std::size_t> complete(std::string_view text, AtmosphereFrame& frame);

  std::shared_ptr<Diagnostics> m_diagnostics = silent_diagnostics();
  std::string m_pending;
  std::size_t m_announced = 0;
};

// One text on its own: AtmosphereReader's cutting, with a message that runs past the end of the
// text traced and skipped.
[[nodiscard]] AtmosphereFrame parse_atmosphere_frame(
    std::string_view text, std::shared_ptr<Diagnostics> diagnostics = silent_diagnostics());

}  // namespace quorvex::dxtrade

#pragma once

// The DXtrade push channel's messages: Atmosphere frames are cut into JSON envelopes, each envelope
// becomes one decoded message, and each message becomes the broker-neutral events it stands for.
// Nothing here fails: what cannot be used is traced ("[ws]", when diagnostics are on) and skipped,
// or kept as an `Unknown` message. All functions are pure apart from reading the clock where a
// short-locate request needs a made-up creation time; any thread may call them.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../types.hpp"
#include "event.hpp"

namespace quorvex::dxtrade {

// One account as the platform describes it.
struct DxTradeAccount {
  std::string id{};  // the "id" member as `value_to_string` gives it
  std::optional<std::string> account_code{};
  std::optional<bool> paper_money{};
  std::optional<std::string> cash_type{};
  std::optional<std::vector<std::string>> trade_asset_types{};
  std::optional<std::string> currency{};
  bool operator==(const DxTradeAccount&) const = default;
};

// One element of a SHORT_LOCATE_ORDER body.
struct ShortLocateOrderWire {
  std::int64_t order_id = 0;
  std::string account_id{};
  std::string account_code{};
  std::int64_t created_time = 0;  // epoch milliseconds
  std::string state{};
  std::string symbol{};
  std::int64_t requested_quantity = 0;
  std::int64_t offer_quantity = 0;
  std::int64_t filled_quantity = 0;
  double offer_price = 0.0;
  double fill_price = 0.0;
  double total_price = 0.0;
  std::string provider{};
  std::int64_t expires_in = 0;  // epoch milliseconds, despite the name
  std::optional<std::string> reject_reason{};
};

// The body of SHORT_LOCATE_UPDATE, SHORT_LOCATE_QUOTE, SHORT_LOCATE_STATUS and
// SHORT_LOCATE_REQUEST.
struct ShortLocateUpdateBody {
  std::optional<std::string> id{};
  std::optional<std::string> request_id{};
  std::optional<std::string> symbol{};
  std::optional<std::int64_t> requested_quantity{};
  std::optional<std::int64_t> quantity{};
  std::optional<std::string> destination{};
  std::optional<std::string> status{};
  std::optional<std::int64_t> available_quantity{};
  std::optional<double> rate{};
  std::optional<double> rate_per_share{};
  std::optional<double> total_cost{};
  std::optional<std::string> expires_at{};
  std::optional<std::int64_t> expiration_time{};  // epoch milliseconds
  std::optional<std::int64_t> created_time{};     // epoch milliseconds
  std::optional<std::string> message{};
};

// The alternatives of a decoded push message, in the order of `DxTradeMessage`.
namespace msg {

struct Accounts {
  std::vector<DxTradeAccount> available;
  std::optional<DxTradeAccount> current;
};
struct AccountSwitched {
  std::string account_id;
};
struct Metrics {
  AccountMetrics metrics;
  std::string account_id;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
struct Quotes {
  std::vector<PriceQuote> quotes;
};
struct Trades {
  std::vector<PriceQuote> quotes;
};
// Always empty: a quote has no fields for the summary figures.
struct Summaries {
  std::vector<PriceQuote> quotes;
};
struct LocateDestinations {
  std::vector<std::string> destinations;
};
struct LocateUpdate {
  ShortLocateRequest request;
};
struct LocateOrders {
  std::vector<ShortLocateRequest> requests;
};
// Account id -> asset kind (for example "STOCK") -> route name.
struct DefaultRoutes {
  std::map<std::string, std::map<std::string, std::string>> routes;
};
struct UserSettings {
  std::map<std::string, std::string> settings;
};
// Any other type, and a known type whose body did not decode.
struct Unknown {
  std::string type;
  JsonValue body;  // "null" when the envelope had none
};

}  // namespace msg

using DxTradeMessage =
    std::variant<msg::Accounts, msg::AccountSwitched, msg::Metrics, msg::Orders, msg::Positions,
                 msg::Instruments, msg::Quotes, msg::Trades, msg::Summaries,
                 msg::LocateDestinations, msg::LocateUpdate, msg::LocateOrders, msg::DefaultRoutes,
                 msg::UserSettings, msg::Unknown>;

// One JSON message of the push channel: {"type": ..., "accountId": ..., "body": ...}. It keeps the
// parsed "accountId" and "body", so that decoding the body parses nothing again.
class WsEnvelope {
 public:
  // Reads an envelope from the whole of `text` (white space around the JSON is allowed): an object
  // with the text "type" (required) and "accountId" and "body" (any JSON, default null), or an
  // array of the three in that order. A named member given twice fails. The error is the JSON
  // reader's message.
  [[nodiscard]] static std::expected<WsEnvelope, std::string> parse(std::string_view text);

  WsEnvelope(WsEnvelope&& other) noexcept;
  WsEnvelope& operator=(WsEnvelope&& other) noexcept;
  ~WsEnvelope();

  const std::string& type() const;
  // "accountId" as compact JSON: "null" when absent, a string with its quotes.
  std::string account_id_json() const;

 private:
  struct Parsed;
  explicit WsEnvelope(std::unique_ptr<Parsed> parsed);
  friend DxTradeMessage into_message(WsEnvelope envelope);

  std::unique_ptr<Parsed> m_parsed;
};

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

  [[nodiscard]] AtmosphereFrame read(std::string_view text);
  // Gives up a message still waiting for its rest: it is cut and read into `frame` as a text
  // without a usable prefix would be.
  void drop_pending(AtmosphereFrame& frame);
  bool has_pending() const { return !m_pending.empty(); }

 private:
  // Cuts `text` from `from` on; a message that runs past its end becomes pending.
  void cut(std::string_view text, std::size_t from, AtmosphereFrame& frame);
  // Completes the pending message from the start of `text`; where the rest of the text begins,
  // or nullopt when the whole text went into the still pending message.
  std::optional<std::size_t> complete(std::string_view text, AtmosphereFrame& frame);

  std::string m_pending;
  std::size_t m_announced = 0;
};

// One text on its own: AtmosphereReader's cutting, with a message that runs past the end of the
// text traced and skipped.
[[nodiscard]] AtmosphereFrame parse_atmosphere_frame(std::string_view text);

// Decodes the envelope's body by its type. A body that does not decode gives `Unknown` with the
// envelope's type and body (and a trace).
[[nodiscard]] DxTradeMessage into_message(WsEnvelope envelope);

// "" for null, a number's shortest decimal text, a string without its quotes, compact JSON
// otherwise.
[[nodiscard]] std::string value_to_string(const JsonValue& value);

// The events one message stands for, in the order they are to be applied; possibly none. Price
// quotes and short-locate orders give one event each.
[[nodiscard]] std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);

[[nodiscard]] Account into_normalized(DxTradeAccount account);

// The status of a short-locate order's "state", and of an update's "status" (absent: Pending). The
// two tables differ: only updates know Declined.
[[nodiscard]] ShortLocateStatus locate_order_status(std::string_view state);
[[nodiscard]] ShortLocateStatus locate_update_status(const std::optional<std::string>& status);

// A short-locate order as a request. A creation time of zero or less becomes the current time.
[[nodiscard]] ShortLocateRequest short_locate_from_order(const ShortLocateOrderWire& order);

// An update as a request; nullopt when it has neither "id" nor "requestId". Without "createdTime"
// the creation time is the current time.
[[nodiscard]] std::optional<ShortLocateRequest> short_locate_from_update(
    const ShortLocateUpdateBody& update);

// "Failed to read JSON: {reason}", the IO kind: how an answer of the platform that is read as
// JSON fails, also when its body could not be read at all.
[[nodiscard]] Error json_read_error(std::string_view reason);

}  // namespace quorvex::dxtrade

#pragma once

// The DXtrade push channel's messages: the JSON envelope, the records of each message type's
// body, and the decoding of an envelope into one message. A body that cannot be decoded is never
// dropped silently: it becomes the `Unknown` message, with a trace ("[ws]", when diagnostics are
// on). Pure apart from reading the clock where a short-locate request needs a made-up creation
// time; any thread may call these.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"
#include "quorvex/records.hpp"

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

// What reading one push message may hold beside its text: half as much again as the text, and
// 32 MiB. Each reader counts what it builds against it (the document reader its document and the
// records the body's elements become, the direct reader its records) and gives the message up
// before passing it, so that no message raises the process's peak memory by more than four times
// its size and 64 MiB, whatever it holds.
inline constexpr std::size_t k_message_memory_base = std::size_t{32} << 20;
[[nodiscard]] constexpr std::size_t message_memory_bound(std::size_t text_size) {
  return text_size + text_size / 2 + k_message_memory_base;
}

// One JSON message of the push channel: {"type": ..., "accountId": ..., "body": ...}. It keeps the
// parsed "accountId" and "body", so that decoding the body parses nothing again.
class WsEnvelope {
 public:
  // Reads an envelope from the whole of `text` (white space around the JSON is allowed): an object
  // with the text "type" (required) and "accountId" and "body" (any JSON, default null), or an
  // array of the three in that order. A named member given twice fails. The error is the JSON
  // reader's message. So does an envelope whose document, with the records that decoding its body
  // by its type makes, would cost more than `memory_bound` (by default message_memory_bound of
  // the text's size): "more values than the memory limit of a message allows".
  [[nodiscard]] static std::expected<WsEnvelope, std::string> parse(std::string_view text);
  [[nodiscard]] static std::expected<WsEnvelope, std::string> parse(std::string_view text,
                                                                    std::size_t memory_bound);

  WsEnvelope(WsEnvelope&& other) noexcept;
  WsEnvelope& operator=(WsEnvelope&& other) noexcept;
  ~WsEnvelope();

  const std::string& type() const;
  // "accountId" as compact JSON: "null" when absent, a string with its quotes.
  std::string account_id_json() const;

 private:
  struct Parsed;
  explicit WsEnvelope(std::unique_ptr<Parsed> parsed);
  friend DxTradeMessage into_message(WsEnvelope envelope, Diagnostics& diagnostics);

  std::unique_ptr<Parsed> m_parsed;
};

// Decodes the envelope's body by its type. A body that does not decode gives `Unknown` with the
// envelope's type and body (and a trace to `diagnostics`).
[[nodiscard]] DxTradeMessage into_message(WsEnvelope envelope,
                                          Diagnostics& diagnostics = *silent_diagnostics());

// "" for null, a number's shortest decimal text, a string without its quotes, compact JSON
// otherwise.
[[nodiscard]] std::string value_to_string(const JsonValue& value);

// "Failed to read JSON: {reason}", the IO kind: how an answer of the platform that is read as
// JSON fails, also when its body could not be read at all.
[[nodiscard]] Error json_read_error(std::string_view reason);

}  // namespace quorvex::dxtrade

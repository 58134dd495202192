#pragma once

// TWS messages: the records of every incoming message this library reads, their decoding, and
// the encoding of every request it sends. Pure functions of the bytes and the negotiated server
// version; Client uses them, and so can a fake TWS.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tws/error.hpp"
#include "tws/types.hpp"

namespace tws {

// Incoming message ids.
namespace in {
inline constexpr int k_tick_price = 1;
inline constexpr int k_tick_size = 2;
inline constexpr int k_order_status = 3;
inline constexpr int k_error = 4;
inline constexpr int k_open_order = 5;
inline constexpr int k_next_valid_id = 9;
inline constexpr int k_contract_data = 10;
inline constexpr int k_execution_data = 11;
inline constexpr int k_managed_accounts = 15;
inline constexpr int k_tick_generic = 45;
inline constexpr int k_tick_string = 46;
inline constexpr int k_current_time = 49;
inline constexpr int k_contract_data_end = 52;
inline constexpr int k_open_order_end = 53;
inline constexpr int k_execution_data_end = 55;
inline constexpr int k_tick_snapshot_end = 57;
inline constexpr int k_market_data_type = 58;
inline constexpr int k_commission_report = 59;
inline constexpr int k_position = 61;
inline constexpr int k_position_end = 62;
inline constexpr int k_account_summary = 63;
inline constexpr int k_account_summary_end = 64;
inline constexpr int k_symbol_samples = 79;
inline constexpr int k_tick_req_params = 81;
inline constexpr int k_pnl = 94;
inline constexpr int k_order_bound = 100;
}  // namespace in

// Outgoing message ids.
namespace out {
inline constexpr int k_req_mkt_data = 1;
inline constexpr int k_cancel_mkt_data = 2;
inline constexpr int k_place_order = 3;
inline constexpr int k_cancel_order = 4;
inline constexpr int k_req_ids = 8;
inline constexpr int k_req_contract_data = 9;
inline constexpr int k_req_all_open_orders = 16;
inline constexpr int k_req_managed_accts = 17;
inline constexpr int k_req_current_time = 49;
inline constexpr int k_req_market_data_type = 59;
inline constexpr int k_req_positions = 61;
inline constexpr int k_req_account_summary = 62;
inline constexpr int k_cancel_account_summary = 63;
inline constexpr int k_cancel_positions = 64;
inline constexpr int k_start_api = 71;
inline constexpr int k_req_matching_symbols = 81;
inline constexpr int k_req_pnl = 92;
inline constexpr int k_cancel_pnl = 93;
}  // namespace out

// TWS's error message (id 4): an error or an informational notice. `id` is the request or order
// it concerns, or -1 for notices about the connection (farm status and the like).
struct Notice {
  int id = -1;
  int code = 0;
  // \uXXXX escapes already turned into UTF-8.
  std::string text;
  std::string advanced_order_reject_json;

  bool operator==(const Notice&) const = default;
};

// Library-made notices (same channel, codes from IB's client-side range).
inline constexpr int k_code_bad_message = 508;  // a message that could not be decoded, skipped

// Warnings and informational codes: they never end the request they name.
bool is_warning_code(int code);

struct NextValidId {
  int order_id = 0;
  bool operator==(const NextValidId&) const = default;
};

struct ManagedAccounts {
  // In TWS's order; empty pieces of the comma list dropped.
  std::vector<std::string> accounts;
  bool operator==(const ManagedAccounts&) const = default;
};

struct AccountSummary {
  int req_id = 0;
  std::string account;
  std::string tag;
  std::string value;  // TWS's text; not always a number (AccountType)
  std::string currency;
  bool operator==(const AccountSummary&) const = default;
};

struct AccountSummaryEnd {
  int req_id = 0;
  bool operator==(const AccountSummaryEnd&) const = default;
};

struct Position {
  std::string account;
  Contract contract;
  Decimal position;  // negative for a short position
  double avg_cost = 0;
  bool operator==(const Position&) const = default;
};

struct PositionEnd {
  bool operator==(const PositionEnd&) const = default;
};

struct OpenOrder {
  int order_id = 0;
  Contract contract;
  Order order;
  OrderState state;
  bool operator==(const OpenOrder&) const = default;
};

struct OrderStatus {
  int order_id = 0;
  std::string status;
  Decimal filled;
  Decimal remaining;
  double avg_fill_price = 0;
  std::int64_t perm_id = 0;
  int parent_id = 0;
  double last_fill_price = 0;
  int client_id = 0;
  std::string why_held;
  double mkt_cap_price = 0;
  bool operator==(const OrderStatus&) const = default;
};

struct OpenOrderEnd {
  bool operator==(const OpenOrderEnd&) const = default;
};

struct ExecutionData {
  int req_id = -1;  // -1 when not answering an executions request
  Contract contract;
  Execution execution;
  bool operator==(const ExecutionData&) const = default;
};

struct ExecutionDataEnd {
  int req_id = 0;
  bool operator==(const ExecutionDataEnd&) const = default;
};

struct CommissionReport {
  std::string exec_id;
  double commission = 0;
  std::string currency;
  std::optional<double> realized_pnl;
  std::optional<double> yield;
  int yield_redemption_date = 0;
  bool operator==(const CommissionReport&) const = default;
};

struct Pnl {
  int req_id = 0;
  // Absent when TWS sends its unset value.
  std::optional<double> daily_pnl;
  // Absent below the server versions that carry them, and when TWS sends its unset value.
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;
  bool operator==(const Pnl&) const = default;
};

struct SymbolSamples {
  int req_id = 0;
  std::vector<ContractDescription> descriptions;
  bool operator==(const SymbolSamples&) const = default;
};

struct ContractData {
  int req_id = 0;
  ContractDetails details;
  bool operator==(const ContractData&) const = default;
};

struct ContractDataEnd {
  int req_id = 0;
  bool operator==(const ContractDataEnd&) const = default;
};

struct CurrentTime {
  std::int64_t time = 0;  // seconds since the Unix epoch
  bool operator==(const CurrentTime&) const = default;
};

struct OrderBound {
  std::int64_t perm_id = 0;
  int api_client_id = 0;
  int api_order_id = 0;
  bool operator==(const OrderBound&) const = default;
};

// Tick types: what a market-data tick is about. TWS sends the delayed ones (66 and up) in place
// of the live ones when it serves delayed data.
namespace tick {
inline constexpr int k_bid_size = 0;
inline constexpr int k_bid = 1;
inline constexpr int k_ask = 2;
inline constexpr int k_ask_size = 3;
inline constexpr int k_last = 4;
inline constexpr int k_last_size = 5;
inline constexpr int k_high = 6;
inline constexpr int k_low = 7;
inline constexpr int k_volume = 8;
inline constexpr int k_close = 9;
inline constexpr int k_open = 14;
inline constexpr int k_last_timestamp = 45;  // a string tick: seconds since the Unix epoch
inline constexpr int k_halted = 49;          // a generic tick
inline constexpr int k_delayed_bid = 66;
inline constexpr int k_delayed_ask = 67;
inline constexpr int k_delayed_last = 68;
inline constexpr int k_delayed_bid_size = 69;
inline constexpr int k_delayed_ask_size = 70;
inline constexpr int k_delayed_last_size = 71;
inline constexpr int k_delayed_high = 72;
inline constexpr int k_delayed_low = 73;
inline constexpr int k_delayed_volume = 74;
inline constexpr int k_delayed_close = 75;
inline constexpr int k_delayed_open = 76;
inline constexpr int k_delayed_last_timestamp = 88;
inline constexpr int k_delayed_halted = 90;
}  // namespace tick

// What reqMarketDataType asks for and marketDataType reports.
namespace market_data_type {
inline constexpr int k_realtime = 1;
inline constexpr int k_frozen = 2;
inline constexpr int k_delayed = 3;  // delayed where the account has no live subscription
inline constexpr int k_delayed_frozen = 4;
}  // namespace market_data_type

// Notices that a market-data request gets when the account has no live subscription for it:
// 354, 10089 and 10168 end the request; 10167 is a warning, and delayed data follows.
inline constexpr int k_code_not_subscribed = 354;
inline constexpr int k_code_needs_api_subscription = 10089;
inline constexpr int k_code_showing_delayed = 10167;
inline constexpr int k_code_delayed_not_enabled = 10168;

struct TickPrice {
  int req_id = 0;
  int tick_type = 0;
  // TWS sends -1 (or 0) when the side has no price at the moment.
  double price = 0;
  // The size at that price (bid, ask and last ticks); unset when TWS sent none.
  Decimal size;
  // Bit 0 can auto-execute, bit 1 past limit, bit 2 pre-open.
  int attr_mask = 0;
  bool operator==(const TickPrice&) const = default;
};

struct TickSize {
  int req_id = 0;
  int tick_type = 0;
  Decimal size;
  bool operator==(const TickSize&) const = default;
};

struct TickGeneric {
  int req_id = 0;
  int tick_type = 0;
  double value = 0;
  bool operator==(const TickGeneric&) const = default;
};

struct TickString {
  int req_id = 0;
  int tick_type = 0;
  std::string value;
  bool operator==(const TickString&) const = default;
};

// The end of a snapshot request's ticks.
struct TickSnapshotEnd {
  int req_id = 0;
  bool operator==(const TickSnapshotEnd&) const = default;
};

// Which kind of data a market-data request delivers from now on (market_data_type::...).
struct MarketDataType {
  int req_id = 0;
  int type = 0;
  bool operator==(const MarketDataType&) const = default;
};

// Sent once at the start of a market-data request.
struct TickReqParams {
  int req_id = 0;
  double min_tick = 0;
  std::string bbo_exchange;
  int snapshot_permissions = 0;
  bool operator==(const TickReqParams&) const = default;
};

// A message id this library does not read; its frame is skipped.
struct UnknownMessage {
  int message_id = 0;
  bool operator==(const UnknownMessage&) const = default;
};

using Message =
    std::variant<UnknownMessage, Notice, NextValidId, ManagedAccounts, AccountSummary,
                 AccountSummaryEnd, Position, PositionEnd, OpenOrder, OrderStatus, OpenOrderEnd,
                 ExecutionData, ExecutionDataEnd, CommissionReport, Pnl, SymbolSamples,
                 ContractData, ContractDataEnd, CurrentTime, OrderBound, TickPrice, TickSize,
                 TickGeneric, TickString, TickSnapshotEnd, MarketDataType, TickReqParams>;

struct DecodeError {
  int message_id = 0;  // 0 when not even the id could be read
  // The request the message answers, when it was read before the failure.
  std::optional<int> req_id;
  std::string text;
};

// Decodes one payload (without its length prefix) as written by a TWS of `server_version`
// (151 to 176). A message must hold exactly the fields its layout gives: a missing field, an
// extra field or a field that does not fit its type is a DecodeError.
std::expected<Message, DecodeError> decode_message(std::string_view payload, int server_version);

// Request encoders. Each returns one complete frame (length prefix included). Those taking a
// server version gate their fields on it; a request needing a newer TWS fails with
// ErrorCode::Unsupported, a text with a byte outside printable ASCII with InvalidString.
namespace encode {

std::string start_api(int client_id, std::string_view optional_capabilities = {});
std::string req_managed_accounts();
Result<std::string> req_account_summary(int req_id, std::string_view group, std::string_view tags);
std::string cancel_account_summary(int req_id);
std::string req_positions();
std::string cancel_positions();
std::string req_all_open_orders();
std::string req_ids(int num_ids = 1);
Result<std::string> req_pnl(int req_id, std::string_view account, std::string_view model_code);
std::string cancel_pnl(int req_id);
std::string req_current_time();
Result<std::string> place_order(int server_version, int order_id, const Contract& contract,
                                const NewOrder& order);
// `manual_order_cancel_time` ("YYYYMMDD-HH:mm:ss", UTC) is for orders entered by hand; leave it
// empty otherwise.
Result<std::string> cancel_order(int server_version, int order_id,
                                 std::string_view manual_order_cancel_time);
Result<std::string> req_matching_symbols(int req_id, std::string_view pattern);
Result<std::string> req_contract_details(int server_version, int req_id, const Contract& contract);
// `generic_ticks` is TWS's comma-separated list of extra tick groups ("233,236"), empty for the
// default ticks. A combination contract is refused (Unsupported).
Result<std::string> req_mkt_data(int req_id, const Contract& contract,
                                 std::string_view generic_ticks, bool snapshot,
                                 bool regulatory_snapshot);
std::string cancel_mkt_data(int req_id);
// `type` is one of market_data_type::...; anything else is refused (InvalidArgument).
Result<std::string> req_market_data_type(int type);

}  // namespace encode

}  // namespace tws

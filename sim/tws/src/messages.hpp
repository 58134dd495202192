#pragma once

// The messages the simulated TWS sends, as field lists in the layout of a given server version,
// and the decoding of the one request whose layout depends on its values (placeOrder).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scenario.hpp"
#include "wire.hpp"

namespace quorvex::twssim {

// The server versions from which a message the simulator sends or reads changes, named as IB
// names them. Every layout older than the oldest version the simulator speaks is left out.
namespace gate {
inline constexpr int PRICE_MGMT_ALGO = 151;
inline constexpr int STOCK_TYPE = 152;
inline constexpr int ENCODE_MSG_ASCII7 = 153;
inline constexpr int DURATION = 158;
inline constexpr int POST_TO_ATS = 160;
inline constexpr int AUTO_CANCEL_PARENT = 162;
inline constexpr int FRACTIONAL_SIZE_SUPPORT = 163;
inline constexpr int SIZE_RULES = 164;
inline constexpr int ADVANCED_ORDER_REJECT = 166;
inline constexpr int MANUAL_ORDER_TIME = 169;
inline constexpr int PEGBEST_PEGMID_OFFSETS = 170;
inline constexpr int BOND_ISSUERID = 176;
}  // namespace gate

// Message ids, client to TWS.
namespace out_id {
inline constexpr int REQ_MKT_DATA = 1;
inline constexpr int CANCEL_MKT_DATA = 2;
inline constexpr int PLACE_ORDER = 3;
inline constexpr int CANCEL_ORDER = 4;
inline constexpr int REQ_OPEN_ORDERS = 5;
inline constexpr int REQ_IDS = 8;
inline constexpr int REQ_CONTRACT_DATA = 9;
inline constexpr int REQ_AUTO_OPEN_ORDERS = 15;
inline constexpr int REQ_ALL_OPEN_ORDERS = 16;
inline constexpr int REQ_MANAGED_ACCTS = 17;
inline constexpr int REQ_CURRENT_TIME = 49;
inline constexpr int REQ_MARKET_DATA_TYPE = 59;
inline constexpr int REQ_POSITIONS = 61;
inline constexpr int REQ_ACCOUNT_SUMMARY = 62;
inline constexpr int CANCEL_ACCOUNT_SUMMARY = 63;
inline constexpr int CANCEL_POSITIONS = 64;
inline constexpr int START_API = 71;
inline constexpr int REQ_MATCHING_SYMBOLS = 81;
inline constexpr int REQ_PNL = 92;
inline constexpr int CANCEL_PNL = 93;
}  // namespace out_id

// The name of a client message id for the log, "unknown" for ids the simulator does not serve.
std::string_view request_name(int message_id);

// One message as a TWS of `server_version` writes it: the frame, in 7-bit ASCII from
// ENCODE_MSG_ASCII7 on (see escape_non_ascii), else with the texts as they are.
std::string message_frame(int server_version, const Fields& fields);

// Messages whose layout depends on the server version take it first.
Fields server_version_reply(int server_version, std::string_view connection_time);
Fields managed_accounts_message(const std::vector<std::string>& accounts);
Fields next_valid_id_message(int order_id);
Fields error_message(int server_version, std::int64_t id, int code, std::string_view text,
                     std::string_view advanced_reject_json = {});
Fields account_summary_message(int req_id, const SummaryItem& item);
Fields account_summary_end_message(int req_id);
Fields position_message(const PositionRecord& position);
Fields position_end_message();
Fields open_order_message(int server_version, const OrderRecord& order);
Fields order_status_message(const OrderRecord& order);
Fields open_order_end_message();
Fields pnl_message(int req_id, const PnlValues& values);
Fields symbol_samples_message(int server_version, int req_id,
                              const std::vector<const SymbolRecord*>& symbols);
Fields contract_data_message(int server_version, int req_id, const ContractDetailsRecord& details);
Fields contract_data_end_message(int req_id);
Fields current_time_message(std::int64_t epoch_seconds);

// Market data, as TWS writes it: tickPrice carries the size of a bid, ask or last price.
Fields tick_req_params_message(int req_id, const MarketDataRecord& quote);
Fields market_data_type_message(int req_id, int type);
Fields tick_price_message(int req_id, int tick_type, std::string_view price, std::string_view size,
                          int attr_mask);
Fields tick_size_message(int req_id, int tick_type, std::string_view size);
Fields tick_string_message(int req_id, int tick_type, std::string_view value);
Fields tick_generic_message(int req_id, int tick_type, std::string_view value);
Fields tick_snapshot_end_message(int req_id);

struct Execution {
  std::string exec_id;
  std::string time;  // "20240115  09:31:02"
  std::string exchange;
  std::string shares;
  std::string price;
  std::string cum_qty;
  std::string avg_price;
};
Fields execution_data_message(const OrderRecord& order, const Execution& execution);
Fields commission_report_message(std::string_view exec_id, std::string_view commission,
                                 std::string_view currency);

// What the simulator takes from a placeOrder; the whole message is still checked.
struct PlaceOrderRequest {
  int order_id = 0;
  ContractRecord contract;
  std::string action;
  std::string total_quantity;
  std::string order_type;
  std::optional<double> lmt_price;
  std::string lmt_price_text;
  std::string aux_price_text;
  std::string tif;
  std::string oca_group;
  std::string account;
  std::string open_close;
  std::string order_ref;
  bool transmit = true;
  int parent_id = 0;
  bool outside_rth = false;
  bool hidden = false;
  bool what_if = false;
};

// What the simulator takes from a reqMktData; the whole message is still checked.
struct MarketDataRequest {
  int req_id = 0;
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string generic_ticks;
  bool snapshot = false;
  bool regulatory_snapshot = false;
};

// Decodes every field of a reqMktData (version 11), following its combo legs and delta-neutral
// contract, and fails when the message runs short or has fields left over.
std::optional<MarketDataRequest> decode_req_mkt_data(const Fields& fields, std::string* error);

// Decodes every field of a placeOrder as a client of `server_version` writes it, following the
// value-dependent groups (combo legs, delta-neutral, scale, hedge, algo, conditions, pegged
// orders), and fails when the message runs short or has fields left over.
std::optional<PlaceOrderRequest> decode_place_order(int server_version, const Fields& fields,
                                                    std::string* error);

}  // namespace quorvex::twssim

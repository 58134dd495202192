#pragma once

// What the simulated TWS knows and how it behaves, read from a JSON scenario file. Numbers that
// go on the wire are kept as the exact text to send ("100000.00", "0.0", "1.7976931348623157E308"),
// so that a scenario can reproduce what a real TWS writes; the file may give them as JSON
// numbers or strings.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::twssim {

// The server versions whose message layouts the simulator knows.
inline constexpr int k_min_server_version = 151;
inline constexpr int k_max_server_version = 176;

struct ContractRecord {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type = "STK";
  std::string last_trade_date;
  std::string strike;  // default depends on the message: "0" in orders, "0.0" in positions
  std::string right;   // orders of stocks show "?"
  std::string multiplier;
  std::string exchange = "SMART";
  std::string primary_exchange;
  std::string currency = "USD";
  std::string local_symbol;  // defaults to the symbol
  std::string trading_class;
};

struct NoticeRecord {
  int code = 0;
  std::string text;
};

struct SummaryItem {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
  // Ledger values answer "$LEDGER", "$LEDGER:<currency>" and "$LEDGER:ALL" instead of their tag;
  // "$LEDGER" alone means the items in currency BASE.
  bool ledger = false;
};

struct PositionRecord {
  std::string account;
  ContractRecord contract;
  std::string position;
  std::string avg_cost;
};

// An order as TWS keeps it: what was asked, who asked, and its current state.
struct OrderRecord {
  int order_id = 0;
  int client_id = 0;
  std::int64_t perm_id = 0;
  int parent_id = 0;
  ContractRecord contract;
  std::string action = "BUY";
  std::string total_quantity;
  std::string order_type = "MKT";
  std::string lmt_price = "0.0";
  std::string aux_price = "0.0";
  std::string tif = "DAY";
  std::string oca_group;
  std::string account;
  std::string open_close;
  std::string order_ref;
  bool outside_rth = false;
  bool hidden = false;
  // "None" is what TWS writes for "no delta-neutral order"; empty drops that branch's fields.
  std::string delta_neutral_order_type = "None";

  std::string status = "PreSubmitted";
  std::string filled = "0";
  std::string remaining;  // defaults to the total quantity
  std::string avg_fill_price = "0";
  std::string last_fill_price = "0";
  std::string why_held;
  std::string mkt_cap_price = "0";
};

// An absolute change of an order's state; fields left out keep their value.
struct OrderChange {
  int order_id = 0;
  std::string status;
  std::optional<std::string> filled;
  std::optional<std::string> remaining;
  std::optional<std::string> avg_fill_price;
  std::optional<std::string> last_fill_price;
  std::optional<std::string> why_held;
};

struct PnlValues {
  std::string daily;
  std::string unrealized;
  std::string realized;
};

struct PnlScript {
  std::chrono::milliseconds interval{500};
  bool repeat = false;  // after the last value, start again at the first
  std::map<std::string, std::vector<PnlValues>> accounts;
};

// One step of what happens to an order after it was placed, counted from the placement.
struct PlaceStep {
  std::chrono::milliseconds after{0};
  std::string status;
  // For "Filled": the whole remaining quantity fills at this price (the limit price when absent,
  // else 100), with an execution report and a commission report.
  std::optional<std::string> fill_price;
};

// Orders TWS refuses once they have passed the request checks: error 201.
struct RejectRule {
  std::vector<std::string> symbols;  // empty: every order
  std::string reason;                // after "Order rejected - reason:"
  std::chrono::milliseconds after{0};
};

struct PlaceBehaviour {
  std::int64_t perm_id_start = 1'000'000'000;
  std::vector<PlaceStep> steps;
  std::string commission = "1.0";
  std::optional<RejectRule> reject;
  // No answer at all to an order that passed the request checks; nothing is kept of it.
  bool silent = false;
};

struct CancelBehaviour {
  bool pending_cancel = false;  // an orderStatus PendingCancel before Cancelled
  std::chrono::milliseconds after{0};
  bool silent = false;  // no answer at all to cancelOrder
};

// The quote of one symbol for reqMktData. Values left out are never sent.
struct MarketDataRecord {
  std::optional<std::string> bid;
  std::optional<std::string> bid_size;
  std::optional<std::string> ask;
  std::optional<std::string> ask_size;
  std::optional<std::string> last;
  std::optional<std::string> last_size;
  std::optional<std::string> volume;
  std::optional<std::string> last_timestamp;  // epoch seconds, as TWS sends it
  std::optional<std::string> halted;
  std::string min_tick = "0.01";
  std::string bbo_exchange = "9c0001";
  std::string snapshot_permissions = "3";
  // Whether the account subscribes to live data of the symbol; without it, a request gets
  // `not_subscribed_code` (354 or 10089), or delayed data once the market-data type is 3 or 4
  // and `delayed` holds (10168 when it does not).
  bool live = true;
  bool delayed = true;
  int not_subscribed_code = 354;
  std::chrono::milliseconds after{0};  // the ticks come this long after the request
};

// Something that happens on its own, counted from each session's start (its start-API), or at
// once when the simulator receives SIGUSR1 (`after` is then 0).
struct ScheduledEvent {
  std::chrono::milliseconds after{0};
  std::optional<OrderChange> order;
  std::optional<PositionRecord> position;
  std::optional<SummaryItem> account_value;
  std::optional<NoticeRecord> notice;
};

struct SymbolRecord {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type = "STK";
  std::string primary_exchange;
  std::string currency = "USD";
  std::vector<std::string> derivative_sec_types;
  std::string description;
  std::string issuer_id;
  // More texts that a search pattern may start with, such as the ticker of a bond's issuer.
  std::vector<std::string> keywords;
};

struct ContractDetailsRecord {
  ContractRecord contract;  // strike defaults to "0"
  std::string market_name;
  std::string min_tick = "0.01";
  std::string order_types;
  std::string valid_exchanges;
  std::string price_magnifier = "1";
  std::string under_con_id = "0";
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;
  std::string liquid_hours;
  std::string ev_rule;
  std::string ev_multiplier;
  std::vector<std::pair<std::string, std::string>> sec_ids;
  std::string agg_group = "1";
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::string min_size = "0.0001";
  std::string size_increment = "0.0001";
  std::string suggested_size_increment = "100";
};

// How the simulator meets a client's hello.
enum class Handshake {
  ANSWER,             // the server version and the connection time, if the range holds the version
  CLOSE_AFTER_HELLO,  // no answer, the connection closes: a gateway that refuses API clients
};

struct Scenario {
  int server_version = k_max_server_version;  // the layout of everything sent and checked
  Handshake handshake = Handshake::ANSWER;
  std::optional<std::string> connection_time;  // else the local time now
  std::optional<std::int64_t> current_time;    // else the clock
  int next_valid_id = 1;
  std::optional<int> master_client_id;  // receives the state of every order
  std::vector<std::string> managed_accounts;
  std::vector<NoticeRecord> notices;  // sent after each session start
  std::map<std::string, std::vector<std::string>> account_groups;
  int max_account_summary_requests = 2;
  std::vector<SummaryItem> account_summary;
  std::vector<PositionRecord> positions;
  std::vector<OrderRecord> orders;
  PnlScript pnl;
  PlaceBehaviour place;
  CancelBehaviour cancel;
  std::vector<ScheduledEvent> schedule;
  std::vector<ScheduledEvent> on_signal;  // played for every started session on SIGUSR1
  // Requests, by their log name ("reqPositions"), that are logged and then left unanswered and
  // without effect, as by a TWS that a dialog holds.
  std::set<std::string> silent;
  std::vector<SymbolRecord> symbols;
  std::vector<ContractDetailsRecord> contracts;
  std::map<std::string, MarketDataRecord> market_data;  // by symbol
};

std::expected<Scenario, std::string> parse_scenario(std::string_view json_text);
std::expected<Scenario, std::string> load_scenario(const std::string& path);

}  // namespace quorvex::twssim

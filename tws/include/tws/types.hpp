#pragma once

// The records TWS messages carry, named after IB's own API types, with snake_case members.
// "Unset" numbers (an empty field or one of TWS's sentinel values) are nullopt where the protocol
// has an unset value; elsewhere an empty field reads as 0.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tws/wire.hpp"

namespace tws {

using wire::Decimal;

struct TagValue {
  std::string tag;
  std::string value;

  bool operator==(const TagValue&) const = default;
};

struct ComboLeg {
  int con_id = 0;
  int ratio = 0;
  std::string action;
  std::string exchange;
  int open_close = 0;
  int short_sale_slot = 0;
  std::string designated_location;
  int exempt_code = -1;

  bool operator==(const ComboLeg&) const = default;
};

struct DeltaNeutralContract {
  int con_id = 0;
  double delta = 0;
  double price = 0;

  bool operator==(const DeltaNeutralContract&) const = default;
};

struct Contract {
  int con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  bool include_expired = false;
  std::string sec_id_type;
  std::string sec_id;
  // Matching-symbols answers only (server version 176 and later).
  std::string description;
  std::string issuer_id;
  // Open orders of combination contracts.
  std::string combo_legs_description;
  std::vector<ComboLeg> combo_legs;
  std::optional<DeltaNeutralContract> delta_neutral_contract;

  bool operator==(const Contract&) const = default;
};

// A US stock routed by IB's SMART router: security type "STK", exchange "SMART", currency "USD".
Contract stock_contract(std::string symbol);

// One entry of an order's condition list; which members are meaningful depends on `type`
// (1 price, 3 time, 4 margin, 5 execution, 6 volume, 7 percent change).
struct OrderCondition {
  int type = 0;
  // true for "a" (and), false for "o" (or).
  bool conjunction_and = true;
  bool is_more = false;
  std::string value;
  int con_id = 0;
  std::string exchange;
  int trigger_method = 0;
  std::string sec_type;
  std::string symbol;

  bool operator==(const OrderCondition&) const = default;
};

struct SoftDollarTier {
  std::string name;
  std::string value;
  std::string display_name;

  bool operator==(const SoftDollarTier&) const = default;
};

// An order as TWS reports it in an open-order message.
struct Order {
  int order_id = 0;
  int client_id = 0;
  std::int64_t perm_id = 0;
  std::string action;
  Decimal total_quantity;
  std::string order_type;
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;
  std::string oca_group;
  std::string account;
  std::string open_close;
  int origin = 0;
  std::string order_ref;
  bool outside_rth = false;
  bool hidden = false;
  double discretionary_amt = 0;
  std::string good_after_time;
  std::string fa_group;
  std::string fa_method;
  std::string fa_percentage;
  std::string fa_profile;
  std::string model_code;
  std::string good_till_date;
  std::string rule80a;
  std::optional<double> percent_offset;
  std::string settling_firm;
  int short_sale_slot = 0;
  std::string designated_location;
  int exempt_code = -1;
  int auction_strategy = 0;
  std::optional<double> starting_price;
  std::optional<double> stock_ref_price;
  std::optional<double> delta;
  std::optional<double> stock_range_lower;
  std::optional<double> stock_range_upper;
  std::optional<int> display_size;
  bool block_order = false;
  bool sweep_to_fill = false;
  bool all_or_none = false;
  std::optional<int> min_qty;
  int oca_type = 0;
  int parent_id = 0;
  int trigger_method = 0;
  std::optional<double> volatility;
  int volatility_type = 0;
  // TWS writes "None" when there is no delta-neutral order; any non-empty text brings the
  // delta-neutral details below.
  std::string delta_neutral_order_type;
  std::optional<double> delta_neutral_aux_price;
  int delta_neutral_con_id = 0;
  std::string delta_neutral_settling_firm;
  std::string delta_neutral_clearing_account;
  std::string delta_neutral_clearing_intent;
  std::string delta_neutral_open_close;
  bool delta_neutral_short_sale = false;
  int delta_neutral_short_sale_slot = 0;
  std::string delta_neutral_designated_location;
  bool continuous_update = false;
  int reference_price_type = 0;
  std::optional<double> trail_stop_price;
  std::optional<double> trailing_percent;
  std::optional<double> basis_points;
  std::optional<int> basis_points_type;
  std::vector<std::optional<double>> order_combo_leg_prices;
  std::vector<TagValue> smart_combo_routing_params;
  std::optional<int> scale_init_level_size;
  std::optional<int> scale_subs_level_size;
  std::optional<double> scale_price_increment;
  std::optional<double> scale_price_adjust_value;
  std::optional<int> scale_price_adjust_interval;
  std::optional<double> scale_profit_offset;
  bool scale_auto_reset = false;
  std::optional<int> scale_init_position;
  std::optional<int> scale_init_fill_qty;
  bool scale_random_percent = false;
  std::string hedge_type;
  std::string hedge_param;
  bool opt_out_smart_routing = false;
  std::string clearing_account;
  std::string clearing_intent;
  bool not_held = false;
  std::string algo_strategy;
  std::vector<TagValue> algo_params;
  bool solicited = false;
  bool what_if = false;
  bool randomize_size = false;
  bool randomize_price = false;
  // "PEG BENCH" orders only.
  int reference_contract_id = 0;
  bool is_pegged_change_amount_decrease = false;
  double pegged_change_amount = 0;
  double reference_change_amount = 0;
  std::string reference_exchange_id;
  std::vector<OrderCondition> conditions;
  bool conditions_ignore_rth = false;
  bool conditions_cancel_order = false;
  std::string adjusted_order_type;
  std::optional<double> trigger_price;
  std::optional<double> lmt_price_offset;
  std::optional<double> adjusted_stop_price;
  std::optional<double> adjusted_stop_limit_price;
  std::optional<double> adjusted_trailing_amount;
  int adjustable_trailing_unit = 0;
  SoftDollarTier soft_dollar_tier;
  std::optional<double> cash_qty;
  bool dont_use_auto_price_for_hedge = false;
  bool is_oms_container = false;
  bool discretionary_up_to_limit_price = false;
  std::optional<int> use_price_mgmt_algo;
  std::optional<int> duration;
  std::optional<int> post_to_ats;
  bool auto_cancel_parent = false;
  std::optional<int> min_trade_qty;
  std::optional<int> min_compete_size;
  std::optional<double> compete_against_best_offset;
  std::optional<double> mid_offset_at_whole;
  std::optional<double> mid_offset_at_half;

  bool operator==(const Order&) const = default;
};

// The state part of an open-order message. Margin values are TWS's own texts.
struct OrderState {
  std::string status;
  std::string init_margin_before;
  std::string maint_margin_before;
  std::string equity_with_loan_before;
  std::string init_margin_change;
  std::string maint_margin_change;
  std::string equity_with_loan_change;
  std::string init_margin_after;
  std::string maint_margin_after;
  std::string equity_with_loan_after;
  std::optional<double> commission;
  std::optional<double> min_commission;
  std::optional<double> max_commission;
  std::string commission_currency;
  std::string warning_text;

  bool operator==(const OrderState&) const = default;
};

// What place_order sends. Every attribute not listed here goes out at IB's default for a new
// order (no parent, no OCA group, transmit, regular trading hours only, and so on).
struct NewOrder {
  std::string action;  // "BUY" or "SELL"
  double total_quantity = 0;
  std::string order_type;  // "MKT", "LMT", ...
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif = "DAY";
  // May stay empty when the login manages one account.
  std::string account;
  std::string order_ref;
  bool outside_rth = false;
};

NewOrder market_order(std::string action, double quantity);
NewOrder limit_order(std::string action, double quantity, double limit_price);

struct ContractDetails {
  Contract contract;
  std::string market_name;
  double min_tick = 0;
  std::string order_types;      // comma list
  std::string valid_exchanges;  // comma list
  int price_magnifier = 0;
  int under_con_id = 0;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  // ";"-separated day entries in the zone of time_zone_id; may start or end with ";".
  std::string trading_hours;
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0;
  std::vector<TagValue> sec_id_list;
  int agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  // The time part of the contract's last-trade date, when TWS sent one.
  std::string last_trade_time;
  std::string stock_type;
  Decimal min_size;
  Decimal size_increment;
  Decimal suggested_size_increment;

  bool operator==(const ContractDetails&) const = default;
};

struct ContractDescription {
  // con_id, symbol, sec_type, primary_exchange, currency, and from server version 176
  // description and issuer_id.
  Contract contract;
  std::vector<std::string> derivative_sec_types;

  bool operator==(const ContractDescription&) const = default;
};

struct Execution {
  int order_id = 0;
  int client_id = 0;
  std::int64_t perm_id = 0;
  std::string exec_id;
  // TWS's own text, for example "20240115  09:31:02" or "20240115-09:31:02".
  std::string time;
  std::string acct_number;
  std::string exchange;
  std::string side;  // "BOT" or "SLD"
  Decimal shares;
  double price = 0;
  int liquidation = 0;
  Decimal cum_qty;
  double avg_price = 0;
  std::string order_ref;
  std::string ev_rule;
  std::optional<double> ev_multiplier;
  std::string model_code;
  int last_liquidity = 0;

  bool operator==(const Execution&) const = default;
};

}  // namespace tws

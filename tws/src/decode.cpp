/*
 * Turns one framed TWS payload into a typed Message. decode_message checks the negotiated server
 * version, reads the message id and passes a Decoder, which wraps the FieldReader, to the method
 * for that id. Each Decoder method reads fields strictly in wire order, so one skipped or extra
 * read shifts every later field. Version gates decide which optional fields are present: either
 * the message's own version field or the server version. All methods share the reader's failure
 * state: once a read or a count check fails, loops stop and decode_message returns the reader's
 * error, tagged with the message name, the id and any request id already read.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tws/messages.hpp"

namespace tws {

namespace {

using wire::FieldReader;

// Gates named after the server versions that introduced the fields.
constexpr int k_sv_unrealized_pnl = 129;
constexpr int k_sv_realized_pnl = 135;
constexpr int k_sv_what_if_ext_fields = 142;
constexpr int k_sv_stock_type = 152;
constexpr int k_sv_encode_msg_ascii7 = 153;
constexpr int k_sv_duration = 158;
constexpr int k_sv_post_to_ats = 160;
constexpr int k_sv_auto_cancel_parent = 162;
constexpr int k_sv_fractional_size_support = 163;
constexpr int k_sv_size_rules = 164;
constexpr int k_sv_advanced_order_reject = 166;
constexpr int k_sv_pegbest_pegmid_offsets = 170;
constexpr int k_sv_instrument_timezone = 174;
constexpr int k_sv_bond_issuerid = 176;
constexpr int k_sv_fa_profile_desupport = 177;

// TWS's repeated groups are short (a few combo legs, tens of algo parameters, at most 16 symbol
// matches). One message holds at most this many elements in all, so that no message decodes
// into much more memory than its frame, whatever counts it announces.
constexpr std::size_t k_max_group_elements = 10'000;

// Holds the state for one message: the reader it consumes, the server version that gates optional
// fields, the request id once one has been read, and the running total of repeated-group elements.
// count() checks that total across the whole message, nested groups included, such as the
// derivative types inside each symbol match.
struct Decoder {
  FieldReader& r;
  int sv;
  // Set only by request_id() after a successful read, so a DecodeError can still name the request
  // when a later field fails; stays empty for messages that carry none.
  std::optional<int> req_id;
  // Elements of repeated groups announced so far.
  std::size_t elements = 0;

  std::string str() { return std::string(r.read_string()); }
  // Free text that TWS escapes as \uXXXX from server version 153.
  std::string text() {
    std::string_view raw = r.read_string();
    // Below server version 153 the field is kept byte for byte, with no unescaping.
    return sv >= k_sv_encode_msg_ascii7 ? wire::unescape_unicode(raw) : std::string(raw);
  }
  int request_id() {
    int id = r.read_int();
    // A failed read leaves req_id as it was, so an error never reports a request id that was not
    // actually read.
    if (r.ok()) {
      req_id = id;
    }
    return id;
  }
  // The count of a repeated group whose elements take at least `fields_each` fields. A count
  // that the fields left cannot hold, or one beyond the message's share of elements, fails the
  // message before anything is built for it. A negative count means none.
  int count(std::size_t fields_each) {
    // Integer division keeps a huge announced count from overflowing. With fields_each 8 and 30
    // fields left, 30 / 8 is 3, so an announced 5 fails here and an announced 3 passes.
    const int n = r.read_int();
    if (!r.ok() || n <= 0) {
      return 0;
    }
    const auto wanted = static_cast<std::size_t>(n);
    const std::size_t left = r.remaining();
    if (wanted > left / fields_each) {
      r.fail(fmt::format("field {}: {} elements announced, but only {} fields follow",
                         r.position() - 1, n, left));
      return 0;
    }
    // The total grows across every group of the message. Two groups of 6,000 elements therefore
    // fail on the second, even though each would fit alone.
    elements += wanted;
    if (elements > k_max_group_elements) {
      r.fail(fmt::format("field {}: more than {} elements of repeated groups", r.position() - 1,
                         k_max_group_elements));
      return 0;
    }
    return n;
  }

  // Splits "date time" or, from 174, "date-time" into the date and the last-trade time.
  void last_trade_date(Contract& contract, std::string* last_trade_time) {
    std::string_view raw = r.read_string();
    // An empty field leaves both the contract month and the last-trade time at their previous
    // values.
    if (raw.empty()) {
      return;
    }
    // Below 174 the separator is always a space. From 174 a hyphen is used only when one occurs,
    // so a space-separated value still splits on the space.
    const char sep =
        sv >= k_sv_instrument_timezone && raw.find('-') != std::string_view::npos ? '-' : ' ';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty pieces between repeated separators are skipped, so "A  B" yields A and B. The loop
    // ends once start moves past the end after the last piece, and only the first two pieces are
    // used.
    while (start <= raw.size()) {
      std::size_t end = raw.find(sep, start);
      if (end == std::string_view::npos) {
        end = raw.size();
      }
      if (end > start) {
        parts.push_back(raw.substr(start, end - start));
      }
      start = end + 1;
    }
    if (!parts.empty()) {
      contract.last_trade_date_or_contract_month = std::string(parts[0]);
    }
    // The time is written only when a second piece exists and the caller supplied somewhere to put
    // it.
    if (parts.size() > 1 && last_trade_time != nullptr) {
      *last_trade_time = std::string(parts[1]);
    }
  }

  Notice notice() {
    Notice n;
    (void)r.read_int();  // message version
    n.id = request_id();
    n.code = r.read_int();
    n.text = text();
    // The advanced-order-reject JSON is present only from server version 166; below that it stays
    // empty.
    if (sv >= k_sv_advanced_order_reject) {
      n.advanced_order_reject_json = text();
    }
    return n;
  }

  // The message version is discarded, and the single payload field becomes the next valid order
  // id.
  NextValidId next_valid_id() {
    (void)r.read_int();
    return NextValidId{r.read_int()};
  }

  ManagedAccounts managed_accounts() {
    (void)r.read_int();
    std::string_view list = r.read_string();
    ManagedAccounts m;
    std::size_t start = 0;
    // Splits on commas and drops empty entries, so "A,,B," gives A and B, and an empty field gives
    // no accounts.
    while (start <= list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string_view::npos) {
        end = list.size();
      }
      if (end > start) {
        m.accounts.emplace_back(list.substr(start, end - start));
      }
      start = end + 1;
    }
    return m;
  }

  AccountSummary account_summary() {
    AccountSummary a;
    (void)r.read_int();
    a.req_id = request_id();
    a.account = str();
    a.tag = str();
    a.value = str();
    a.currency = str();
    return a;
  }

  AccountSummaryEnd account_summary_end() {
    (void)r.read_int();
    return AccountSummaryEnd{request_id()};
  }

  // conId to localSymbol: the run that position, open-order and execution messages share.
  void contract_through_local_symbol(Contract& c) {
    c.con_id = r.read_int();
    c.symbol = str();
    c.sec_type = str();
    c.last_trade_date_or_contract_month = str();
    c.strike = r.read_double();
    c.right = str();
    c.multiplier = str();
    c.exchange = str();
    c.currency = str();
    c.local_symbol = str();
  }

  Position position() {
    Position p;
    const int version = r.read_int();
    p.account = str();
    Contract& c = p.contract;
    contract_through_local_symbol(c);
    // The message's own version adds the trading class from 2 and the average cost from 3. Below
    // those versions the fields keep their defaults.
    if (version >= 2) {
      c.trading_class = str();
    }
    p.position = r.read_decimal();
    if (version >= 3) {
      p.avg_cost = r.read_double();
    }
    return p;
  }

  PositionEnd position_end() {
    (void)r.read_int();
    return {};
  }

  OrderStatus order_status() {
    OrderStatus s;
    // This message carries no message-version field, so the order id is the first field after the
    // message id.
    s.order_id = r.read_int();
    s.status = str();
    s.filled = r.read_decimal();
    s.remaining = r.read_decimal();
    s.avg_fill_price = r.read_double();
    s.perm_id = r.read_int64();
    s.parent_id = r.read_int();
    s.last_fill_price = r.read_double();
    s.client_id = r.read_int();
    s.why_held = str();
    s.mkt_cap_price = r.read_double();
    return s;
  }

  OpenOrderEnd open_order_end() {
    (void)r.read_int();
    return {};
  }

  void tag_values(std::vector<TagValue>& out) {
    // Each pair is two fields, hence count(2). A failed reader ends the loop early, and the error
    // surfaces in decode_message.
    const int n = count(2);
    for (int i = 0; i < n && r.ok(); ++i) {
      TagValue tv;
      tv.tag = str();
      tv.value = str();
      out.push_back(std::move(tv));
    }
  }

  OrderCondition condition() {
    OrderCondition c;
    c.type = r.read_int();
    // Any conjunction text other than "a" is taken as not-and.
    c.conjunction_and = r.read_string() == "a";
    // The type decides how many fields follow. A wrong branch would misalign every later field of
    // the open order.
    switch (c.type) {
      case 1:  // price
        c.is_more = r.read_bool();
        c.value = str();
        c.con_id = r.read_int();
        c.exchange = str();
        c.trigger_method = r.read_int();
        break;
      case 3:  // time
      case 4:  // margin
        c.is_more = r.read_bool();
        c.value = str();
        break;
      case 5:  // execution
        c.sec_type = str();
        c.exchange = str();
        c.symbol = str();
        break;
      case 6:  // volume
      case 7:  // percent change
        c.is_more = r.read_bool();
        c.value = str();
        c.con_id = r.read_int();
        c.exchange = str();
        break;
      // Any other type, including 2, fails the message. position() - 2 points back past the
      // conjunction to the type field.
      default:
        r.fail(fmt::format("field {}: unknown order condition type {}", r.position() - 2, c.type));
        break;
    }
    return c;
  }

  // Laid out as TWS writes it from server version 145 on, where the order's own fields are
  // gated on the server version.
  void open_order(OpenOrder& m) {
    Order& o = m.order;
    Contract& c = m.contract;
    OrderState& st = m.state;

    m.order_id = r.read_int();
    // The order id is stored both on the message and on the order, so each can be used on its own.
    o.order_id = m.order_id;
    contract_through_local_symbol(c);
    c.trading_class = str();

    o.action = str();
    o.total_quantity = r.read_decimal();
    o.order_type = str();
    o.lmt_price = r.read_max_double();
    o.aux_price = r.read_max_double();
    o.tif = str();
    o.oca_group = str();
    o.account = str();
    o.open_close = str();
    o.origin = r.read_int();
    o.order_ref = str();
    o.client_id = r.read_int();
    o.perm_id = r.read_int64();
    o.outside_rth = r.read_bool();
    o.hidden = r.read_bool();
    o.discretionary_amt = r.read_double();
    o.good_after_time = str();
    (void)r.read_string();  // sharesAllocation, deprecated
    o.fa_group = str();
    o.fa_method = str();
    o.fa_percentage = str();
    // faProfile is present only below server version 177.
    if (sv < k_sv_fa_profile_desupport) {
      o.fa_profile = str();
    }
    o.model_code = str();
    o.good_till_date = str();
    o.rule80a = str();
    o.percent_offset = r.read_max_double();
    o.settling_firm = str();
    o.short_sale_slot = r.read_int();
    o.designated_location = str();
    o.exempt_code = r.read_int();
    o.auction_strategy = r.read_int();
    o.starting_price = r.read_max_double();
    o.stock_ref_price = r.read_max_double();
    o.delta = r.read_max_double();
    o.stock_range_lower = r.read_max_double();
    o.stock_range_upper = r.read_max_double();
    o.display_size = r.read_max_int();
    o.block_order = r.read_bool();
    o.sweep_to_fill = r.read_bool();
    o.all_or_none = r.read_bool();
    o.min_qty = r.read_max_int();
    o.oca_type = r.read_int();
    (void)r.read_bool();        // eTradeOnly, deprecated
    (void)r.read_bool();        // firmQuoteOnly, deprecated
    (void)r.read_max_double();  // nbboPriceCap, deprecated
    o.parent_id = r.read_int();
    o.trigger_method = r.read_int();

    o.volatility = r.read_max_double();
    o.volatility_type = r.read_int();
    o.delta_neutral_order_type = str();
    o.delta_neutral_aux_price = r.read_max_double();
    // The eight delta-neutral detail fields are sent only when a delta-neutral order type is set.
    if (!o.delta_neutral_order_type.empty()) {
      o.delta_neutral_con_id = r.read_int();
      o.delta_neutral_settling_firm = str();
      o.delta_neutral_clearing_account = str();
      o.delta_neutral_clearing_intent = str();
      o.delta_neutral_open_close = str();
      o.delta_neutral_short_sale = r.read_bool();
      o.delta_neutral_short_sale_slot = r.read_int();
      o.delta_neutral_designated_location = str();
    }
    o.continuous_update = r.read_bool();
    o.reference_price_type = r.read_int();

    o.trail_stop_price = r.read_max_double();
    o.trailing_percent = r.read_max_double();
    o.basis_points = r.read_max_double();
    o.basis_points_type = r.read_max_int();

    c.combo_legs_description = str();
    // Each combo leg is eight fields. The leg prices below are a separate count, one field each,
    // and are not tied to the number of legs.
    const int legs = count(8);
    for (int i = 0; i < legs && r.ok(); ++i) {
      ComboLeg leg;
      leg.con_id = r.read_int();
      leg.ratio = r.read_int();
      leg.action = str();
      leg.exchange = str();
      leg.open_close = r.read_int();
      leg.short_sale_slot = r.read_int();
      leg.designated_location = str();
      leg.exempt_code = r.read_int();
      c.combo_legs.push_back(std::move(leg));
    }
    const int leg_prices = count(1);
    for (int i = 0; i < leg_prices && r.ok(); ++i) {
      o.order_combo_leg_prices.push_back(r.read_max_double());
    }
    tag_values(o.smart_combo_routing_params);

    o.scale_init_level_size = r.read_max_int();
    o.scale_subs_level_size = r.read_max_int();
    o.scale_price_increment = r.read_max_double();
    // Scale details follow only for a present, positive increment. An unset or zero increment
    // means none of the seven fields are on the wire.
    if (o.scale_price_increment && *o.scale_price_increment > 0) {
      o.scale_price_adjust_value = r.read_max_double();
      o.scale_price_adjust_interval = r.read_max_int();
      o.scale_profit_offset = r.read_max_double();
      o.scale_auto_reset = r.read_bool();
      o.scale_init_position = r.read_max_int();
      o.scale_init_fill_qty = r.read_max_int();
      o.scale_random_percent = r.read_bool();
    }

    o.hedge_type = str();
    // A hedge parameter is present only when a hedge type is set.
    if (!o.hedge_type.empty()) {
      o.hedge_param = str();
    }
    o.opt_out_smart_routing = r.read_bool();
    o.clearing_account = str();
    o.clearing_intent = str();
    o.not_held = r.read_bool();
    // A boolean flag announces the delta-neutral contract. When it is false its three fields are
    // absent and the contract keeps no value.
    if (r.read_bool()) {
      DeltaNeutralContract dn;
      dn.con_id = r.read_int();
      dn.delta = r.read_double();
      dn.price = r.read_double();
      c.delta_neutral_contract = dn;
    }
    o.algo_strategy = str();
    // Algo parameters are counted and read only when an algo strategy is named.
    if (!o.algo_strategy.empty()) {
      tag_values(o.algo_params);
    }
    o.solicited = r.read_bool();

    o.what_if = r.read_bool();
    st.status = str();
    // The six before/change margin fields exist only from server version 142. The after fields are
    // always present.
    if (sv >= k_sv_what_if_ext_fields) {
      st.init_margin_before = str();
      st.maint_margin_before = str();
      st.equity_with_loan_before = str();
      st.init_margin_change = str();
      st.maint_margin_change = str();
      st.equity_with_loan_change = str();
    }
    st.init_margin_after = str();
    st.maint_margin_after = str();
    st.equity_with_loan_after = str();
    st.commission = r.read_max_double();
    st.min_commission = r.read_max_double();
    st.max_commission = r.read_max_double();
    st.commission_currency = str();
    st.warning_text = text();

    o.randomize_size = r.read_bool();
    o.randomize_price = r.read_bool();

    // Only PEG BENCH orders carry these five reference fields.
    if (o.order_type == "PEG BENCH") {
      o.reference_contract_id = r.read_int();
      o.is_pegged_change_amount_decrease = r.read_bool();
      o.pegged_change_amount = r.read_double();
      o.reference_change_amount = r.read_double();
      o.reference_exchange_id = str();
    }
    const int conditions = count(4);  // the shortest: type, conjunction and two fields
    // The two condition flags follow only when at least one condition was sent. With a count of
    // zero, the next field is the adjusted order type.
    if (conditions > 0) {
      for (int i = 0; i < conditions && r.ok(); ++i) {
        o.conditions.push_back(condition());
      }
      o.conditions_ignore_rth = r.read_bool();
      o.conditions_cancel_order = r.read_bool();
    }
    o.adjusted_order_type = str();
    o.trigger_price = r.read_max_double();
    o.trail_stop_price = r.read_max_double();
    o.lmt_price_offset = r.read_max_double();
    o.adjusted_stop_price = r.read_max_double();
    o.adjusted_stop_limit_price = r.read_max_double();
    o.adjusted_trailing_amount = r.read_max_double();
    o.adjustable_trailing_unit = r.read_int();
    o.soft_dollar_tier.name = str();
    o.soft_dollar_tier.value = str();
    o.soft_dollar_tier.display_name = str();
    o.cash_qty = r.read_max_double();
    o.dont_use_auto_price_for_hedge = r.read_bool();
    o.is_oms_container = r.read_bool();
    o.discretionary_up_to_limit_price = r.read_bool();
    o.use_price_mgmt_algo = r.read_max_int();
    // Each of these trailing fields appears only from the server version named by its gate, and is
    // otherwise left at its default.
    if (sv >= k_sv_duration) {
      o.duration = r.read_max_int();
    }
    if (sv >= k_sv_post_to_ats) {
      o.post_to_ats = r.read_max_int();
    }
    if (sv >= k_sv_auto_cancel_parent) {
      o.auto_cancel_parent = r.read_bool();
    }
    if (sv >= k_sv_pegbest_pegmid_offsets) {
      o.min_trade_qty = r.read_max_int();
      o.min_compete_size = r.read_max_int();
      o.compete_against_best_offset = r.read_max_double();
      o.mid_offset_at_whole = r.read_max_double();
      o.mid_offset_at_half = r.read_max_double();
    }
  }

  ExecutionData execution_data() {
    ExecutionData m;
    // Execution data has no message-version field; the request id comes first.
    m.req_id = request_id();
    Execution& e = m.execution;
    Contract& c = m.contract;
    e.order_id = r.read_int();
    contract_through_local_symbol(c);
    c.trading_class = str();
    e.exec_id = str();
    e.time = str();
    e.acct_number = str();
    e.exchange = str();
    e.side = str();
    e.shares = r.read_decimal();
    e.price = r.read_double();
    e.perm_id = r.read_int64();
    e.client_id = r.read_int();
    e.liquidation = r.read_int();
    e.cum_qty = r.read_decimal();
    e.avg_price = r.read_double();
    e.order_ref = str();
    e.ev_rule = str();
    e.ev_multiplier = r.read_max_double();
    e.model_code = str();
    e.last_liquidity = r.read_int();
    return m;
  }

  ExecutionDataEnd execution_data_end() {
    (void)r.read_int();
    return ExecutionDataEnd{request_id()};
  }

  CommissionReport commission_report() {
    CommissionReport m;
    (void)r.read_int();
    m.exec_id = str();
    m.commission = r.read_double();
    m.currency = str();
    m.realized_pnl = r.read_max_double();
    m.yield = r.read_max_double();
    m.yield_redemption_date = r.read_int();
    return m;
  }

  Pnl pnl() {
    Pnl p;
    p.req_id = request_id();
    p.daily_pnl = r.read_max_double();
    if (sv >= k_sv_unrealized_pnl) {
      p.unrealized_pnl = r.read_max_double();
    }
    if (sv >= k_sv_realized_pnl) {
      p.realized_pnl = r.read_max_double();
    }
    return p;
  }

  SymbolSamples symbol_samples() {
    SymbolSamples m;
    m.req_id = request_id();
    // Five fields and the count of derivative types, then from 176 two more.
    const int n = count(sv >= k_sv_bond_issuerid ? 8 : 6);
    for (int i = 0; i < n && r.ok(); ++i) {
      ContractDescription d;
      d.contract.con_id = r.read_int();
      d.contract.symbol = str();
      d.contract.sec_type = str();
      d.contract.primary_exchange = str();
      d.contract.currency = str();
      const int derivatives = count(1);
      for (int j = 0; j < derivatives && r.ok(); ++j) {
        d.derivative_sec_types.push_back(str());
      }
      if (sv >= k_sv_bond_issuerid) {
        d.contract.description = text();
        d.contract.issuer_id = str();
      }
      m.descriptions.push_back(std::move(d));
    }
    return m;
  }

  ContractData contract_data() {
    ContractData m;
    // From server version 164 TWS sends no message version, so 8 is assumed and every
    // version-gated block below is read. Below 164 the field is read and gates them.
    int version = 8;
    if (sv < k_sv_size_rules) {
      version = r.read_int();
    }
    // The request id exists only from message version 3. Older messages leave req_id empty.
    if (version >= 3) {
      m.req_id = request_id();
    }
    ContractDetails& d = m.details;
    Contract& c = d.contract;
    c.symbol = str();
    c.sec_type = str();
    last_trade_date(c, &d.last_trade_time);
    c.strike = r.read_double();
    c.right = str();
    c.exchange = str();
    c.currency = str();
    c.local_symbol = str();
    d.market_name = str();
    c.trading_class = str();
    c.con_id = r.read_int();
    d.min_tick = r.read_double();
    // mdSizeMultiplier is sent only below server version 164.
    if (sv < k_sv_size_rules) {
      (void)r.read_int();  // mdSizeMultiplier, unused
    }
    c.multiplier = str();
    d.order_types = str();
    d.valid_exchanges = str();
    d.price_magnifier = r.read_int();
    if (version >= 4) {
      d.under_con_id = r.read_int();
    }
    if (version >= 5) {
      d.long_name = text();
      c.primary_exchange = str();
    }
    if (version >= 6) {
      d.contract_month = str();
      d.industry = str();
      d.category = str();
      d.subcategory = str();
      d.time_zone_id = str();
      d.trading_hours = str();
      d.liquid_hours = str();
    }
    // The ev fields (version 8) come before the security-id list (version 7) on the wire, so these
    // gates must stay in this order.
    if (version >= 8) {
      d.ev_rule = str();
      d.ev_multiplier = r.read_double();
    }
    if (version >= 7) {
      tag_values(d.sec_id_list);
    }
    d.agg_group = r.read_int();
    d.under_symbol = str();
    d.under_sec_type = str();
    d.market_rule_ids = str();
    d.real_expiration_date = str();
    if (sv >= k_sv_stock_type) {
      d.stock_type = str();
    }
    // Only at exactly server version 163 does a sizeMinTick field appear. From 164 the three size
    // fields are sent instead.
    if (sv == k_sv_fractional_size_support) {
      (void)r.read_decimal();  // sizeMinTick, unused
    }
    if (sv >= k_sv_size_rules) {
      d.min_size = r.read_decimal();
      d.size_increment = r.read_decimal();
      d.suggested_size_increment = r.read_decimal();
    }
    return m;
  }

  ContractDataEnd contract_data_end() {
    (void)r.read_int();
    return ContractDataEnd{request_id()};
  }

  CurrentTime current_time() {
    (void)r.read_int();
    // The time is read as 64-bit, after the discarded message version.
    return CurrentTime{r.read_int64()};
  }

  // The message version gates the size (2) and the attribute mask (3), as IB's own readers do.
  TickPrice tick_price() {
    TickPrice t;
    // tick_price is used for the version check below, unlike most tick messages that discard it.
    const int version = r.read_int();
    t.req_id = request_id();
    t.tick_type = r.read_int();
    t.price = r.read_double();
    if (version >= 2) {
      t.size = r.read_decimal();
    }
    if (version >= 3) {
      t.attr_mask = r.read_int();
    }
    return t;
  }

  TickSize tick_size() {
    TickSize t;
    (void)r.read_int();
    t.req_id = request_id();
    t.tick_type = r.read_int();
    t.size = r.read_decimal();
    return t;
  }

  TickGeneric tick_generic() {
    TickGeneric t;
    (void)r.read_int();
    t.req_id = request_id();
    t.tick_type = r.read_int();
    t.value = r.read_double();
    return t;
  }

  TickString tick_string() {
    TickString t;
    (void)r.read_int();
    t.req_id = request_id();
    t.tick_type = r.read_int();
    t.value = str();
    return t;
  }

  TickSnapshotEnd tick_snapshot_end() {
    (void)r.read_int();
    return TickSnapshotEnd{request_id()};
  }

  MarketDataType market_data_type() {
    MarketDataType m;
    (void)r.read_int();
    m.req_id = request_id();
    m.type = r.read_int();
    return m;
  }

  TickReqParams tick_req_params() {
    TickReqParams t;
    // Tick request parameters carry no message-version field.
    t.req_id = request_id();
    t.min_tick = r.read_double();
    t.bbo_exchange = str();
    t.snapshot_permissions = r.read_int();
    return t;
  }

  OrderBound order_bound() {
    OrderBound m;
    // The permanent id is 64-bit, while the client and order ids are plain ints.
    m.perm_id = r.read_int64();
    m.api_client_id = r.read_int();
    m.api_order_id = r.read_int();
    return m;
  }
};

// Names messages for error text only. Ids without a decoder get "unknown".
const char* message_name(int id) {
  switch (id) {
    case in::k_tick_price:
      return "tickPrice";
    case in::k_tick_size:
      return "tickSize";
    case in::k_order_status:
      return "orderStatus";
    case in::k_error:
      return "error";
    case in::k_open_order:
      return "openOrder";
    case in::k_next_valid_id:
      return "nextValidId";
    case in::k_contract_data:
      return "contractData";
    case in::k_execution_data:
      return "executionData";
    case in::k_managed_accounts:
      return "managedAccounts";
    case in::k_tick_generic:
      return "tickGeneric";
    case in::k_tick_string:
      return "tickString";
    case in::k_current_time:
      return "currentTime";
    case in::k_contract_data_end:
      return "contractDataEnd";
    case in::k_open_order_end:
      return "openOrderEnd";
    case in::k_execution_data_end:
      return "executionDataEnd";
    case in::k_tick_snapshot_end:
      return "tickSnapshotEnd";
    case in::k_market_data_type:
      return "marketDataType";
    case in::k_commission_report:
      return "commissionReport";
    case in::k_position:
      return "position";
    case in::k_position_end:
      return "positionEnd";
    case in::k_account_summary:
      return "accountSummary";
    case in::k_account_summary_end:
      return "accountSummaryEnd";
    case in::k_symbol_samples:
      return "symbolSamples";
    case in::k_tick_req_params:
      return "tickReqParams";
    case in::k_pnl:
      return "pnl";
    case in::k_order_bound:
      return "orderBound";
    default:
      return "unknown";
  }
}

}  // namespace

// True for codes 2100 through 2199 and for 399 and 10167; false for every other code.
bool is_warning_code(int code) {
  return (code >= 2100 && code < 2200) || code == 399 || code == 10167;
}

std::expected<Message, DecodeError> decode_message(std::string_view payload, int server_version) {
  FieldReader r(payload);
  // Checked before any field is read, so an unsupported version fails with id 0 and no request id,
  // whatever the payload holds.
  if (server_version < wire::k_min_supported_version ||
      server_version > wire::k_max_client_version) {
    return std::unexpected(DecodeError{
        0, std::nullopt, fmt::format("server version {} is not supported", server_version)});
  }
  const int id = r.read_int();
  if (!r.ok()) {
    // A bad id is reported with id 0, since no message type is known yet.
    return std::unexpected(DecodeError{0, std::nullopt, "bad message id: " + r.error()});
  }
  Decoder d{r, server_version, std::nullopt};
  // Built in place: an open order is large enough for every move of it to show.
  std::expected<Message, DecodeError> result;
  Message& m = *result;
  switch (id) {
    case in::k_tick_price:
      m.emplace<TickPrice>(d.tick_price());
      break;
    case in::k_tick_size:
      m.emplace<TickSize>(d.tick_size());
      break;
    case in::k_order_status:
      m.emplace<OrderStatus>(d.order_status());
      break;
    case in::k_error:
      m.emplace<Notice>(d.notice());
      break;
    case in::k_open_order:
      d.open_order(m.emplace<OpenOrder>());
      break;
    case in::k_next_valid_id:
      m.emplace<NextValidId>(d.next_valid_id());
      break;
    case in::k_contract_data:
      m.emplace<ContractData>(d.contract_data());
      break;
    case in::k_execution_data:
      m.emplace<ExecutionData>(d.execution_data());
      break;
    case in::k_managed_accounts:
      m.emplace<ManagedAccounts>(d.managed_accounts());
      break;
    case in::k_tick_generic:
      m.emplace<TickGeneric>(d.tick_generic());
      break;
    case in::k_tick_string:
      m.emplace<TickString>(d.tick_string());
      break;
    case in::k_current_time:
      m.emplace<CurrentTime>(d.current_time());
      break;
    case in::k_contract_data_end:
      m.emplace<ContractDataEnd>(d.contract_data_end());
      break;
    case in::k_open_order_end:
      m.emplace<OpenOrderEnd>(d.open_order_end());
      break;
    case in::k_execution_data_end:
      m.emplace<ExecutionDataEnd>(d.execution_data_end());
      break;
    case in::k_tick_snapshot_end:
      m.emplace<TickSnapshotEnd>(d.tick_snapshot_end());
      break;
    case in::k_market_data_type:
      m.emplace<MarketDataType>(d.market_data_type());
      break;
    case in::k_commission_report:
      m.emplace<CommissionReport>(d.commission_report());
      break;
    case in::k_position:
      m.emplace<Position>(d.position());
      break;
    case in::k_position_end:
      m.emplace<PositionEnd>(d.position_end());
      break;
    case in::k_account_summary:
      m.emplace<AccountSummary>(d.account_summary());
      break;
    case in::k_account_summary_end:
      m.emplace<AccountSummaryEnd>(d.account_summary_end());
      break;
    case in::k_symbol_samples:
      m.emplace<SymbolSamples>(d.symbol_samples());
      break;
    case in::k_tick_req_params:
      m.emplace<TickReqParams>(d.tick_req_params());
      break;
    case in::k_pnl:
      m.emplace<Pnl>(d.pnl());
      break;
    case in::k_order_bound:
      m.emplace<OrderBound>(d.order_bound());
      break;
    default:
      // An id with no decoder returns UnknownMessage as a success value, and the leftover-field
      // check is skipped.
      return UnknownMessage{id};
  }
  // Leftover fields after an otherwise successful decode fail the message, so a layout that reads
  // too few fields cannot pass silently. For example, 3 fields left at position 40 gives "3
  // unexpected fields from field 40 on".
  if (r.ok() && r.remaining() > 0) {
    r.fail(fmt::format("{} unexpected fields from field {} on", r.remaining(), r.position()));
  }
  if (!r.ok()) {
    // The error carries the message id and, if one was read, the request id, with the text
    // prefixed by the name and id.
    return std::unexpected(
        DecodeError{id, d.req_id, fmt::format("{} ({}): {}", message_name(id), id, r.error())});
  }
  return result;
}

}  // namespace tws

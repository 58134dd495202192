/*
 * Builds outgoing TWS requests as framed strings, plus helpers that fill in a stock contract and
 * market or limit orders. Each request writes its message id, usually a message version, then its
 * fields in wire order through a FieldWriter. Requests that carry caller text pass through finish,
 * which refuses the frame when the writer reports a byte outside printable ASCII; requests made
 * only of numbers are framed directly. Where a field depends on the server version, the function
 * either omits it for older servers or, if the caller asked for it, returns an Unsupported error
 * built by too_old.
 */
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "tws/messages.hpp"

namespace tws {

// Fills the fields for a stock routed through SMART in US dollars; every other field keeps
// Contract's default.
Contract stock_contract(std::string symbol) {
  Contract c;
  c.symbol = std::move(symbol);
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// A market order leaves lmt_price unset.
NewOrder market_order(std::string action, double quantity) {
  NewOrder o;
  o.action = std::move(action);
  o.total_quantity = quantity;
  o.order_type = "MKT";
  return o;
}

// Same as market_order, but with order type LMT and the given limit price.
NewOrder limit_order(std::string action, double quantity, double limit_price) {
  NewOrder o;
  o.action = std::move(action);
  o.total_quantity = quantity;
  o.order_type = "LMT";
  o.lmt_price = limit_price;
  return o;
}

namespace encode {

namespace {

// Server versions from which the gated fields below are sent; for an older server each such field
// is left out of the frame.
constexpr int k_sv_price_mgmt_algo = 151;
constexpr int k_sv_duration = 158;
constexpr int k_sv_post_to_ats = 160;
constexpr int k_sv_auto_cancel_parent = 162;
constexpr int k_sv_advanced_order_reject = 166;
constexpr int k_sv_manual_order_time = 169;
constexpr int k_sv_pegbest_pegmid_offsets = 170;
constexpr int k_sv_bond_issuerid = 176;
constexpr int k_sv_fa_profile_desupport = 177;

// What IB's own client sends for the adjusted-order prices and trailing unit of an order that
// does not use them.
constexpr std::string_view k_cpp_unset_double = "1.797693135e+308";
constexpr std::string_view k_cpp_unset_int = "2147483647";

// The error's numeric field is always 0. The request name only labels the message.
Result<std::string> finish(const wire::FieldWriter& w, std::string_view request) {
  if (!w.strings_printable()) {
    return std::unexpected(
        Error{ErrorCode::InvalidString, 0,
              fmt::format("Invalid symbol in string: the {} request holds a byte outside printable "
                          "ASCII",
                          request)});
  }
  return w.frame();
}

// Used when a caller asks for a field that the connected server version cannot accept.
Error too_old(int server_version, std::string_view what) {
  return Error{ErrorCode::Unsupported, 0,
               fmt::format("The TWS is out of date and must be upgraded: {} needs a newer server "
                           "version than {}",
                           what, server_version)};
}

// Frames a request made of just its id and message version, so there are no strings to check.
std::string simple(int id, int version) {
  wire::FieldWriter w;
  w.add_int(id).add_int(version);
  return w.frame();
}

// conId to tradingClass, as placing an order, asking for contract details and asking for
// market data send them.
void add_contract_through_trading_class(wire::FieldWriter& w, const Contract& contract) {
  // primary_exchange sits between exchange and currency here, a field that the decoder's shared
  // contract run does not read.
  w.add_int(contract.con_id)
      .add_string(contract.symbol)
      .add_string(contract.sec_type)
      .add_string(contract.last_trade_date_or_contract_month)
      .add_double(contract.strike)
      .add_string(contract.right)
      .add_string(contract.multiplier)
      .add_string(contract.exchange)
      .add_string(contract.primary_exchange)
      .add_string(contract.currency)
      .add_string(contract.local_symbol)
      .add_string(contract.trading_class);
}

}  // namespace

std::string start_api(int client_id, std::string_view optional_capabilities) {
  wire::FieldWriter w;
  // Message version 2. The capabilities are added raw and framed directly, without passing through
  // finish.
  w.add_int(out::k_start_api).add_int(2).add_int(client_id).add_raw(optional_capabilities);
  return w.frame();
}

std::string req_managed_accounts() { return simple(out::k_req_managed_accts, 1); }

Result<std::string> req_account_summary(int req_id, std::string_view group, std::string_view tags) {
  wire::FieldWriter w;
  w.add_int(out::k_req_account_summary)
      .add_int(1)
      .add_int(req_id)
      .add_string(group)
      .add_string(tags);
  return finish(w, "account summary");
}

std::string cancel_account_summary(int req_id) {
  wire::FieldWriter w;
  // Message version 1, followed by the request id alone.
  w.add_int(out::k_cancel_account_summary).add_int(1).add_int(req_id);
  return w.frame();
}

std::string req_positions() { return simple(out::k_req_positions, 1); }

std::string cancel_positions() { return simple(out::k_cancel_positions, 1); }

std::string req_all_open_orders() { return simple(out::k_req_all_open_orders, 1); }

std::string req_ids(int num_ids) {
  wire::FieldWriter w;
  w.add_int(out::k_req_ids).add_int(1).add_int(num_ids);
  return w.frame();
}

Result<std::string> req_pnl(int req_id, std::string_view account, std::string_view model_code) {
  wire::FieldWriter w;
  // This request carries no message-version field after its id.
  w.add_int(out::k_req_pnl).add_int(req_id).add_string(account).add_string(model_code);
  return finish(w, "P&L");
}

std::string cancel_pnl(int req_id) {
  wire::FieldWriter w;
  w.add_int(out::k_cancel_pnl).add_int(req_id);
  return w.frame();
}

std::string req_current_time() { return simple(out::k_req_current_time, 1); }

Result<std::string> place_order(int server_version, int order_id, const Contract& contract,
                                const NewOrder& order) {
  const int sv = server_version;
  // Combination orders are refused before anything is written, since no combo-leg fields are
  // encoded.
  if (contract.sec_type == "BAG" || !contract.combo_legs.empty()) {
    return std::unexpected(
        Error{ErrorCode::Unsupported, 0, "combination orders are not supported"});
  }
  // NaN or infinite values are refused. Prices are checked only when present, because an unset
  // price is written as unset.
  if (!std::isfinite(order.total_quantity)) {
    return std::unexpected(
        Error{ErrorCode::InvalidArgument, 0, "the order quantity is not a finite number"});
  }
  if ((order.lmt_price && !std::isfinite(*order.lmt_price)) ||
      (order.aux_price && !std::isfinite(*order.aux_price))) {
    return std::unexpected(
        Error{ErrorCode::InvalidArgument, 0, "the order price is not a finite number"});
  }

  wire::FieldWriter w;
  // Placing an order carries no message-version field; the order id follows the message id
  // directly.
  w.add_int(out::k_place_order).add_int(order_id);
  add_contract_through_trading_class(w, contract);
  w.add_string(contract.sec_id_type).add_string(contract.sec_id);

  w.add_string(order.action)
      .add_double(order.total_quantity)
      .add_string(order.order_type)
      .add_max_double(order.lmt_price)
      .add_max_double(order.aux_price)
      .add_string(order.tif)
      .add_raw("")  // ocaGroup
      .add_string(order.account)
      .add_raw("")  // openClose
      .add_int(0)   // origin: customer
      .add_string(order.order_ref)
      .add_bool(true)   // transmit
      .add_int(0)       // parentId
      .add_bool(false)  // blockOrder
      .add_bool(false)  // sweepToFill
      .add_int(0)       // displaySize
      .add_int(0)       // triggerMethod
      .add_bool(order.outside_rth)
      .add_bool(false);  // hidden

  w.add_raw("")       // sharesAllocation, deprecated
      .add_double(0)  // discretionaryAmt
      .add_raw("")    // goodAfterTime
      .add_raw("")    // goodTillDate
      .add_raw("")    // faGroup
      .add_raw("")    // faMethod
      .add_raw("");   // faPercentage
  // faProfile is sent only below server version 177, matching what the decoder expects back.
  if (sv < k_sv_fa_profile_desupport) {
    w.add_raw("");  // faProfile
  }
  w.add_raw("")            // modelCode
      .add_int(0)          // shortSaleSlot
      .add_raw("")         // designatedLocation
      .add_int(-1)         // exemptCode
      .add_int(0)          // ocaType
      .add_raw("")         // rule80A
      .add_raw("")         // settlingFirm
      .add_bool(false)     // allOrNone
      .add_max_int({})     // minQty
      .add_max_double({})  // percentOffset
      .add_bool(false)     // eTradeOnly
      .add_bool(false)     // firmQuoteOnly
      .add_max_double({})  // nbboPriceCap
      .add_int(0)          // auctionStrategy
      .add_max_double({})  // startingPrice
      .add_max_double({})  // stockRefPrice
      .add_max_double({})  // delta
      .add_max_double({})  // stockRangeLower
      .add_max_double({})  // stockRangeUpper
      .add_bool(false)     // overridePercentageConstraints
      .add_max_double({})  // volatility
      .add_max_int({})     // volatilityType
      .add_raw("")         // deltaNeutralOrderType: none, so no delta-neutral details follow
      .add_max_double({})  // deltaNeutralAuxPrice
      .add_bool(false)     // continuousUpdate
      .add_max_int({})     // referencePriceType
      .add_max_double({})  // trailStopPrice
      .add_max_double({})  // trailingPercent
      .add_max_int({})     // scaleInitLevelSize
      .add_max_int({})     // scaleSubsLevelSize
      .add_max_double({})  // scalePriceIncrement: unset, so no scale details follow
      .add_raw("")         // scaleTable
      .add_raw("")         // activeStartTime
      .add_raw("")         // activeStopTime
      .add_raw("")         // hedgeType: none, so no hedge parameter follows
      .add_bool(false)     // optOutSmartRouting
      .add_raw("")         // clearingAccount
      .add_raw("")         // clearingIntent
      .add_bool(false)     // notHeld
      .add_bool(false)     // deltaNeutralContract present
      .add_raw("")         // algoStrategy: none, so no parameters follow
      .add_raw("")         // algoId
      .add_bool(false)     // whatIf
      .add_raw("")         // orderMiscOptions
      .add_bool(false)     // solicited
      .add_bool(false)     // randomizeSize
      .add_bool(false);    // randomizePrice
  // Only PEG BENCH orders carry these five reference fields, all sent as zero or empty.
  if (order.order_type == "PEG BENCH") {
    w.add_int(0)          // referenceContractId
        .add_bool(false)  // isPeggedChangeAmountDecrease
        .add_double(0)    // peggedChangeAmount
        .add_double(0)    // referenceChangeAmount
        .add_raw("");     // referenceExchangeId
  }
  // A condition count of zero means neither the conditions nor their two flags follow.
  w.add_int(0)       // conditions
      .add_raw("");  // adjustedOrderType
  // Each of the five prices is sent as the same unset literal text instead of through
  // add_max_double.
  for (int i = 0; i < 5; ++i) {
    // triggerPrice, lmtPriceOffset, adjustedStopPrice, adjustedStopLimitPrice,
    // adjustedTrailingAmount
    w.add_raw(k_cpp_unset_double);
  }
  w.add_raw(k_cpp_unset_int)  // adjustableTrailingUnit
      .add_raw("")            // extOperator
      .add_raw("")            // softDollarTier name
      .add_raw("")            // softDollarTier value
      .add_max_double({})     // cashQty
      .add_raw("")            // mifid2DecisionMaker
      .add_raw("")            // mifid2DecisionAlgo
      .add_raw("")            // mifid2ExecutionTrader
      .add_raw("")            // mifid2ExecutionAlgo
      .add_bool(false)        // dontUseAutoPriceForHedge
      .add_bool(false)        // isOmsContainer
      .add_bool(false);       // discretionaryUpToLimitPrice
  if (sv >= k_sv_price_mgmt_algo) {
    w.add_max_int({});  // usePriceMgmtAlgo
  }
  // Duration, unset.
  if (sv >= k_sv_duration) {
    w.add_max_int({});
  }
  // postToAts, unset.
  if (sv >= k_sv_post_to_ats) {
    w.add_max_int({});
  }
  // autoCancelParent, false.
  if (sv >= k_sv_auto_cancel_parent) {
    w.add_bool(false);
  }
  if (sv >= k_sv_advanced_order_reject) {
    w.add_raw("");  // advancedErrorOverride
  }
  if (sv >= k_sv_manual_order_time) {
    w.add_raw("");  // manualOrderTime
  }
  if (sv >= k_sv_pegbest_pegmid_offsets) {
    // minTradeQty is sent only for contracts on the IBKRATS exchange.
    if (contract.exchange == "IBKRATS") {
      w.add_max_int({});  // minTradeQty
    }
    // At server version 170 or later, a PEG MID order sends two unset mid offsets, a PEG BEST
    // order sends an unset int and double and no mid offsets, and any other type sends none of
    // these.
    bool mid_offsets = order.order_type == "PEG MID";
    if (order.order_type == "PEG BEST") {
      // minCompeteSize and competeAgainstBestOffset, both unset; an unset offset is not
      // "up to mid", so the mid offsets stay out.
      w.add_max_int({}).add_max_double({});
      mid_offsets = false;
    }
    if (mid_offsets) {
      w.add_max_double({}).add_max_double({});
    }
  }
  return finish(w, "place-order");
}

Result<std::string> cancel_order(int server_version, int order_id,
                                 std::string_view manual_order_cancel_time) {
  wire::FieldWriter w;
  w.add_int(out::k_cancel_order).add_int(1).add_int(order_id);
  // From server version 169 the cancel time is always sent, even when empty. Below that an empty
  // time is simply left out, while a non-empty one is refused.
  if (server_version >= k_sv_manual_order_time) {
    w.add_string(manual_order_cancel_time);
  } else if (!manual_order_cancel_time.empty()) {
    return std::unexpected(too_old(server_version, "a manual order cancel time"));
  }
  return finish(w, "cancel-order");
}

Result<std::string> req_matching_symbols(int req_id, std::string_view pattern) {
  wire::FieldWriter w;
  w.add_int(out::k_req_matching_symbols).add_int(req_id).add_string(pattern);
  return finish(w, "matching-symbols");
}

Result<std::string> req_contract_details(int server_version, int req_id, const Contract& contract) {
  wire::FieldWriter w;
  // Message version 8, followed by the request id and the contract.
  w.add_int(out::k_req_contract_data).add_int(8).add_int(req_id);
  add_contract_through_trading_class(w, contract);
  w.add_bool(contract.include_expired).add_string(contract.sec_id_type).add_string(contract.sec_id);
  // The issuer id is sent only from server version 176. An older server gets an error only when an
  // issuer id was actually given.
  if (server_version >= k_sv_bond_issuerid) {
    w.add_string(contract.issuer_id);
  } else if (!contract.issuer_id.empty()) {
    return std::unexpected(too_old(server_version, "an issuer id"));
  }
  return finish(w, "contract-details");
}

Result<std::string> req_mkt_data(int req_id, const Contract& contract,
                                 std::string_view generic_ticks, bool snapshot,
                                 bool regulatory_snapshot) {
  if (contract.sec_type == "BAG" || !contract.combo_legs.empty()) {
    return std::unexpected(
        Error{ErrorCode::Unsupported, 0, "market data of combination contracts is not supported"});
  }
  wire::FieldWriter w;
  // Message version 11. After the contract, a boolean flag says whether the delta-neutral
  // contract's three fields follow.
  w.add_int(out::k_req_mkt_data).add_int(11).add_int(req_id);
  add_contract_through_trading_class(w, contract);
  if (const auto& dn = contract.delta_neutral_contract) {
    w.add_bool(true).add_int(dn->con_id).add_double(dn->delta).add_double(dn->price);
  } else {
    w.add_bool(false);
  }
  w.add_string(generic_ticks)
      .add_bool(snapshot)
      .add_bool(regulatory_snapshot)
      .add_raw("");  // mktDataOptions
  return finish(w, "market-data");
}

std::string cancel_mkt_data(int req_id) {
  wire::FieldWriter w;
  w.add_int(out::k_cancel_mkt_data).add_int(1).add_int(req_id);
  return w.frame();
}

Result<std::string> req_market_data_type(int type) {
  // The range is inclusive at both ends. No strings are written, so the frame is returned without
  // passing through finish.
  if (type < market_data_type::k_realtime || type > market_data_type::k_delayed_frozen) {
    return std::unexpected(
        Error{ErrorCode::InvalidArgument, 0, fmt::format("unknown market data type {}", type)});
  }
  wire::FieldWriter w;
  w.add_int(out::k_req_market_data_type).add_int(1).add_int(type);
  return w.frame();
}

}  // namespace encode

}  // namespace tws

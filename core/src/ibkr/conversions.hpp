#pragma once

// From what TWS reports to the broker-neutral records. Pure functions: no I/O, no state.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvex/records.hpp"
#include "tws/client.hpp"
#include "tws/messages.hpp"
#include "tws/types.hpp"

namespace quorvex::ibkr {

// The account-summary tags the adapter asks for, in TWS's comma-separated form. "$LEDGER:ALL"
// brings the per-currency ledger values, among them UnrealizedPnL and RealizedPnL.
inline constexpr std::string_view k_summary_tags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

// A number written as TWS writes numbers in text: an optional sign, then digits with an optional
// fraction (digits may be missing on one side of the point, not on both) and an optional
// exponent, or one of inf, infinity, nan in any letter case. Nothing else, no spaces. A value
// beyond the double range reads as infinity. nullopt for any other text.
std::optional<double> parse_decimal(std::string_view text);

// An account of the login: paper exactly when its id begins with "DU"; always in USD.
Account account_from_ibkr(std::string_view id);

// TWS's order status in the shared vocabulary (PENDING, WORKING, FILLED, CANCELLED, REJECTED);
// any other status in capitals.
std::string normalize_order_status(std::string_view status);

// What tells one order of the login from the others in every message about it: TWS's permanent
// id, or while that is 0, the client id and the order id. Orders entered in TWS itself all have
// order id 0, and order ids repeat across client ids.
struct OrderKey {
  std::int64_t perm_id = 0;
  int client_id = 0;
  int order_id = 0;
  auto operator<=>(const OrderKey&) const = default;
};
OrderKey order_key(const tws::OpenOrder& data);
OrderKey order_key(const tws::OrderStatus& status);

// Whether TWS's order status is one after which the order never works again.
bool is_final_order_status(std::string_view status);

// An open order as one shared Order with one leg, its broker_key made from its OrderKey.
// `status`, when given, is the latest status TWS reported for the order and supplies the status
// and the fill quantities. Order types without a limit price (market, stop, trailing and the
// like) have none, whatever TWS wrote in that field; the leg's price is the limit price, else the
// stop or trigger price.
Order order_from_ibkr(const tws::OpenOrder& data, const tws::OrderStatus* status);

// A position item of the login, as the shared Position.
Position position_from_ibkr(const tws::Position& item);

// The metrics that the summary values (tag to number, of one account) give.
AccountMetrics metrics_from_summary(const std::map<std::string, double>& values);

// Whether a summary item is the account's value of its tag. Ledger values ("$LEDGER:ALL") come
// once per currency and once in BASE, the account's base currency: only the BASE one is.
bool is_account_value(const tws::AccountSummary& item);

// The metrics of a profit-and-loss update: the day's P&L from the update, the balances from
// the account summary fetched with it (absent when there was none).
AccountMetrics metrics_from_pnl(const tws::Pnl& update,
                                const std::optional<AccountMetrics>& summary);

// The name of a TWS security type code ("STK" is "Stock"); Other("CODE") for codes not known.
std::string security_type_name(std::string_view code);

// The quote that a market-data item of `symbol` brings: a bid, ask or last price above 0, or the
// last trade's time (epoch seconds from TWS, milliseconds in the quote), live or delayed; nullopt
// for every other item. The quote is delayed when its tick type is a delayed one or when
// `delayed_data` says the request serves delayed data.
std::optional<PriceQuote> quote_from_tick(std::string_view symbol,
                                          const tws::MarketDataUpdate& update, bool delayed_data);

SymbolSuggest suggestion_from_ibkr(const tws::ContractDescription& description);
Instrument instrument_from_ibkr(const tws::ContractDetails& details);

}  // namespace quorvex::ibkr

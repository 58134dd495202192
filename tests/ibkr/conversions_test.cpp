// The Interactive Brokers conversions: pure functions from TWS items to the shared records.

#include "ibkr/conversions.hpp"
#include "support/orders.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quorvex::ibkr {
namespace {

// Used for both signs in the expected results of the overflow and infinity cases.
constexpr double k_inf = std::numeric_limits<double>::infinity();

TEST(ParseDecimal, ReadsWhatTwsWritesAndNothingElse) {
  struct Case {
    std::string_view text;
    // An absent value means `parse_decimal` must reject the text. A present one is the exact
    // double it must return.
    std::optional<double> value;  // NaN for "a number that is not a number"
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Accepted forms include an optional sign, a dot with digits on either side, exponents, and
  // case-insensitive nan, inf and infinity. "1e999" overflows to infinity and "1e-999" underflows
  // to 0.0. Surrounding spaces, hex, digit grouping, a nan payload and any partial form are
  // rejected.
  const Case cases[] = {
      {"100000.00", 100000.0},
      {"-20", -20.0},
      {"1.5E3", 1500.0},
      {"+.5", 0.5},
      {"3.", 3.0},
      {"2e-3", 0.002},
      {"7E+2", 700.0},
      {"nan", nan},
      {"NaN", nan},
      {"-nAn", nan},
      {"inf", k_inf},
      {"Infinity", k_inf},
      {"-INFINITY", -k_inf},
      {"1e999", k_inf},
      {"-1e999", -k_inf},
      {"1e-999", 0.0},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
      {"1,000.00", std::nullopt},
      {"nan(1)", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"-.", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"++1", std::nullopt},
      {"infinit", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> got = parse_decimal(c.text);
    // Presence is asserted first, so the branches below can dereference `got` only when a value
    // was expected.
    ASSERT_EQ(got.has_value(), c.value.has_value());
    // NaN never compares equal to itself, so a NaN case is checked with `isnan` instead of
    // `EXPECT_EQ`.
    if (c.value && std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(*got));
    } else if (c.value) {
      EXPECT_EQ(*got, *c.value);
    }
  }
}

TEST(NormalizeOrderStatus, MapsTwsStatusesAndCapitalizesTheRest) {
  // Known TWS statuses collapse to the shared names, and anything else is uppercased.
  // "PendingCancel" becomes "PENDINGCANCEL" and lowercase "filled" also becomes "FILLED". "straße"
  // shows full Unicode uppercasing, where ß turns into two letters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ApiPending", "PENDING"},
      {"PendingSubmit", "PENDING"},
      {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},
      {"Filled", "FILLED"},
      {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"},
      {"Inactive", "REJECTED"},
      {"PendingCancel", "PENDINGCANCEL"},
      {"filled", "FILLED"},
      {"", ""},
      {"straße", "STRASSE"},
  };
  for (const auto& [status, normalized] : cases) {
    SCOPED_TRACE(status);
    EXPECT_EQ(normalize_order_status(status), normalized);
  }
}

TEST(AccountFromIbkr, IsPaperExactlyForDuAccounts) {
  const Account paper = account_from_ibkr("DU1234567");
  EXPECT_EQ(paper.id, "DU1234567");
  EXPECT_EQ(paper.account_code, "DU1234567");
  EXPECT_EQ(paper.currency, "USD");
  EXPECT_EQ(paper.cash_type, std::nullopt);
  EXPECT_EQ(paper.trade_asset_types, std::nullopt);
  EXPECT_EQ(paper.paper_money, true);
  // Only the exact uppercase prefix "DU" marks paper money. "du1234567", "D" and the empty id all
  // count as live.
  for (std::string_view live : {"U1234567", "du1234567", "D", ""}) {
    SCOPED_TRACE(live);
    EXPECT_EQ(account_from_ibkr(live).paper_money, false);
  }
}

// Builds an AAPL order for account DU1 with quantity 10 and status PreSubmitted. Permanent id and
// client id are left at their defaults, which is why the expected key below is "order:0/42".
tws::OpenOrder open_order(int id, std::string action, std::string type, std::string tif,
                          std::optional<double> limit_price = std::nullopt) {
  tws::OpenOrder data;
  data.order_id = id;
  data.contract = tws::stock_contract("AAPL");
  data.order.account = "DU1";
  data.order.action = std::move(action);
  data.order.total_quantity = tws::Decimal{"10"};
  data.order.order_type = std::move(type);
  data.order.tif = std::move(tif);
  data.order.lmt_price = limit_price;
  data.state.status = "PreSubmitted";
  return data;
}

TEST(OrderFromIbkr, MapsTypeSideAndTimeInForce) {
  struct Case {
    std::string action, type, tif;
    std::string_view side, shared_type, shared_tif;
  };
  // "SSHORT", "SLONG" and even lowercase "buy" all map to SELL, so only exact "BUY" is a buy.
  // "OPG" and "FOK" fall back to DAY, and "REL" passes through unchanged. Both `tif` and
  // `time_in_force` carry the same value.
  const Case cases[] = {
      {"BUY", "MKT", "DAY", "BUY", "MARKET", "DAY"},
      {"SELL", "LMT", "GTC", "SELL", "LIMIT", "GTC"},
      {"SSHORT", "STP LMT", "OPG", "SELL", "STOP_LIMIT", "DAY"},
      {"SLONG", "STP", "IOC", "SELL", "STOP", "IOC"},
      {"BUY", "TRAIL", "GTD", "BUY", "TRAIL", "GTD"},
      {"buy", "REL", "FOK", "SELL", "REL", "DAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Order order = order_from_ibkr(open_order(5, c.action, c.type, c.tif), nullptr);
    EXPECT_EQ(order.side, c.side);
    EXPECT_EQ(order.type, c.shared_type);
    EXPECT_EQ(order.tif, c.shared_tif);
    EXPECT_EQ(order.time_in_force, c.shared_tif);
  }
}

TEST(OrderFromIbkr, WithoutStatusTakesTheOrderStateAndNoFills) {
  const Order order = order_from_ibkr(open_order(42, "BUY", "LMT", "DAY", 187.25), nullptr);
  const Order expected =
      test::make_order({.account = "DU1",
                        .id = "42",
                        .chain = "42",
                        .key = "order:0/42",  // no permanent id yet
                        .instrument = "AAPL",
                        .side = "BUY",
                        .type = "LIMIT",
                        .status = "PENDING",
                        .tif = "DAY",
                        .quantity = 10.0,
                        .limit_price = 187.25,
                        .legs = std::vector<OrderLeg>{
                            OrderLeg{.instrument = "AAPL", .price = 187.25, .quantity = 10.0}}});
  EXPECT_EQ(order, expected);
}

TEST(OrderFromIbkr, KeepsALimitPriceOnlyForTypesThatHaveOne) {
  struct Case {
    std::string type;
    std::optional<double> aux_price;
    std::optional<double> trail_stop_price;
    std::optional<double> limit_price;  // shown
    std::optional<double> leg_price;
  };
  // TWS writes 0.0 (or an older limit) in the limit field of every order.
  const Case cases[] = {
      {"LMT", std::nullopt, std::nullopt, 0.0, 0.0},
      {"STP LMT", 430.0, std::nullopt, 0.0, 0.0},
      {"MKT", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"MOC", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"STP", 430.0, std::nullopt, std::nullopt, 430.0},
      {"MIT", 420.5, std::nullopt, std::nullopt, 420.5},
      {"TRAIL", 2.0, 428.0, std::nullopt, 428.0},
      {"REL", std::nullopt, std::nullopt, 0.0, 0.0},  // TWS's number, whatever it means
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Every case sets a TWS limit of 0.0, so the table shows that zero is kept as a price for
    // limit-bearing types rather than read as unset.
    tws::OpenOrder data = open_order(5, "SELL", c.type, "DAY", 0.0);
    data.order.aux_price = c.aux_price;
    data.order.trail_stop_price = c.trail_stop_price;
    const Order order = order_from_ibkr(data, nullptr);
    EXPECT_EQ(order.limit_price, c.limit_price);
    ASSERT_TRUE(order.legs);
    // The leg price is the limit for LMT, STP LMT and REL, and the aux price for STP and MIT. For
    // TRAIL it is the trail stop (428.0), not the aux 2.0. MKT and MOC get none.
    EXPECT_EQ(order.legs->at(0).price, c.leg_price);
  }
}

TEST(OrderKey, IsThePermanentIdElseClientAndOrderId) {
  tws::OpenOrder in_tws = open_order(0, "BUY", "LMT", "DAY", 1.0);
  tws::OpenOrder other_in_tws = in_tws;
  other_in_tws.order.perm_id = 2;
  tws::OpenOrder api = open_order(7, "BUY", "LMT", "DAY", 1.0);
  api.order.client_id = 3;
  tws::OrderStatus status;
  status.order_id = 7;
  status.client_id = 3;
  // The key is the triple {permanent id, client id, order id}. With no permanent id all three come
  // from the order, and here they are all zero.
  EXPECT_EQ(order_key(in_tws), (OrderKey{0, 0, 0}));
  // A nonzero permanent id zeroes the other two parts, so this order's key is {2, 0, 0}.
  EXPECT_EQ(order_key(other_in_tws), (OrderKey{2, 0, 0}));
  EXPECT_EQ(order_key(api), (OrderKey{0, 3, 7}));
  EXPECT_EQ(order_key(status), order_key(api));
  status.perm_id = 2;
  // Once the status carries permanent id 2, its client id 3 and order id 7 no longer count, so it
  // matches the order known only by that permanent id.
  EXPECT_EQ(order_key(status), order_key(other_in_tws));
  EXPECT_EQ(order_from_ibkr(other_in_tws, nullptr).broker_key, "perm:2");
  // `broker_key` renders the same rule as text: "perm:<id>" when there is a permanent id, else
  // "order:<client>/<order>".
  EXPECT_EQ(order_from_ibkr(api, nullptr).broker_key, "order:3/7");
}

TEST(OrderFromIbkr, TakesStatusAndFillsFromTheStatus) {
  tws::OrderStatus status;
  status.order_id = 42;
  status.status = "Filled";
  status.filled = tws::Decimal{"10"};
  status.remaining = tws::Decimal{"0"};
  status.avg_fill_price = 186.5;
  // With a status, the status and fill numbers come from the status instead of the order state. A
  // market order still shows no limit and no leg price.
  const Order filled = order_from_ibkr(open_order(42, "BUY", "MKT", "DAY"), &status);
  EXPECT_EQ(filled.status, "FILLED");
  EXPECT_EQ(filled.limit_price, std::nullopt);
  EXPECT_EQ(filled.filled_quantity, 10.0);
  EXPECT_EQ(filled.remaining_quantity, 0.0);
  EXPECT_EQ(filled.average_price, 186.5);
  ASSERT_TRUE(filled.legs);
  EXPECT_EQ(filled.legs->at(0), (OrderLeg{.instrument = "AAPL",
                                          .price = std::nullopt,
                                          .quantity = 10.0,
                                          .filled_quantity = 10.0,
                                          .remaining_quantity = 0.0,
                                          .average_price = 186.5}));

  status.status = "Submitted";
  status.filled = tws::Decimal{"0"};
  status.remaining = tws::Decimal{"10"};
  // An average fill price of 0 reads as no fill price, so both the order and its leg report it
  // absent.
  status.avg_fill_price = 0;
  const Order working = order_from_ibkr(open_order(42, "BUY", "MKT", "DAY"), &status);
  EXPECT_EQ(working.status, "WORKING");
  EXPECT_EQ(working.average_price, std::nullopt);  // no fill price yet
  EXPECT_EQ(working.filled_quantity, 0.0);
  EXPECT_EQ(working.remaining_quantity, 10.0);
  EXPECT_EQ(working.legs->at(0).average_price, std::nullopt);
}

TEST(PositionFromIbkr, KeepsTheSignAndCostsTheMagnitude) {
  tws::Position item;
  item.account = "DU1";
  item.contract = tws::stock_contract("XYZ");
  item.contract.con_id = 4815;
  // The sign of the quantity is kept, while cost uses its magnitude: |-100| × 12.5 = 1250.0. The
  // uid joins account and contract id as "DU1-4815".
  item.position = tws::Decimal{"-100"};
  item.avg_cost = 12.5;
  Position expected;
  expected.uid = "DU1-4815";
  expected.account_id = "DU1";
  expected.position_key = PositionKey{"4815", "XYZ"};
  expected.quantity = -100.0;
  expected.cost = 1250.0;
  expected.cost_basis = 12.5;
  expected.symbol = "XYZ";
  EXPECT_EQ(position_from_ibkr(item), expected);
}

TEST(MetricsFromSummary, FillsTheFieldsWhoseTagsArrived) {
  // Each known tag fills one field, for example RealizedPnL into `day_closed_pl` and BuyingPower
  // into `stock_buying_power`. SettledCash has no field here and is dropped.
  const AccountMetrics metrics = metrics_from_summary({
      {"AvailableFunds", 1.0},
      {"UnrealizedPnL", 2.0},
      {"EquityWithLoanValue", 3.0},
      {"InitMarginReq", 4.0},
      {"MaintMarginReq", 5.0},
      {"NetLiquidation", 6.0},
      {"TotalCashValue", 7.0},
      {"BuyingPower", 8.0},
      {"RealizedPnL", 9.0},
      {"SettledCash", 10.0},
  });
  const AccountMetrics expected{.available_funds = 1.0,
                                .open_pl = 2.0,
                                .equity = 3.0,
                                .initial_margin = 4.0,
                                .maintenance_margin = 5.0,
                                .net_liquidation = 6.0,
                                .cash_without_loan = 7.0,
                                .stock_buying_power = 8.0,
                                .day_closed_pl = 9.0};
  EXPECT_EQ(metrics, expected);
  // A tag with no matching field leaves every metric at its default.
  EXPECT_EQ(metrics_from_summary({{"Leverage", 0.4}}), AccountMetrics{});
}

TEST(MetricsFromPnl, TakesTheDayFromTheUpdateAndBalancesFromTheSummary) {
  const AccountMetrics summary{.available_funds = 1.0,
                               .open_pl = 99.0,
                               .equity = 3.0,
                               .net_liquidation = 6.0,
                               .day_closed_pl = 98.0};
  // The update's 12.5, -3.0 and 4.0 become `day_net_pl`, `open_pl` and `day_closed_pl`, replacing
  // the summary's 99.0 and 98.0. The balance fields stay as the summary gave them.
  const AccountMetrics full = metrics_from_pnl(tws::Pnl{1, 12.5, -3.0, 4.0}, summary);
  EXPECT_EQ(full, (AccountMetrics{.available_funds = 1.0,
                                  .open_pl = -3.0,
                                  .equity = 3.0,
                                  .net_liquidation = 6.0,
                                  .day_closed_pl = 4.0,
                                  .day_net_pl = 12.5}));
  // An older gateway sends only the daily value.
  const AccountMetrics bare = metrics_from_pnl(tws::Pnl{1, -7.0, {}, {}}, std::nullopt);
  // Without a summary and without a realized value, `day_closed_pl` is 0.0 rather than absent.
  EXPECT_EQ(bare, (AccountMetrics{.day_closed_pl = 0.0, .day_net_pl = -7.0}));
  // TWS's unset daily value reaches the adapter as absent, and stays so.
  const AccountMetrics unset = metrics_from_pnl(tws::Pnl{1, {}, {}, {}}, std::nullopt);
  EXPECT_EQ(unset, (AccountMetrics{.day_closed_pl = 0.0, .day_net_pl = std::nullopt}));
}

TEST(IsAccountValue, TakesLedgerValuesOnlyInTheBaseCurrency) {
  struct Case {
    std::string tag, currency;
    bool counts;
  };
  const Case cases[] = {
      {"UnrealizedPnL", "BASE", true}, {"UnrealizedPnL", "EUR", false},
      {"RealizedPnL", "USD", false},   {"RealizedPnL", "BASE", true},
      {"NetLiquidation", "USD", true}, {"AccountType", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + " " + c.currency);
    tws::AccountSummary item;
    item.tag = c.tag;
    item.currency = c.currency;
    EXPECT_EQ(is_account_value(item), c.counts);
  }
}

TEST(SecurityTypeName, NamesKnownCodesAndQuotesOthers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"STK", "Stock"},
      {"OPT", "Option"},
      {"FUT", "Future"},
      {"IND", "Index"},
      {"FOP", "FuturesOption"},
      {"CASH", "ForexPair"},
      {"BAG", "Spread"},
      {"WAR", "Warrant"},
      {"BOND", "Bond"},
      {"CMDTY", "Commodity"},
      {"NEWS", "News"},
      {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},
      {"CFD", "CFD"},
      {"IOPT", "Other(\"IOPT\")"},
      {"", "Other(\"\")"},
      {"a\"b\n", "Other(\"a\\\"b\\n\")"},
  };
  for (const auto& [code, name] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(security_type_name(code), name);
  }
}

TEST(SuggestionFromIbkr, LeavesAnEmptyDescriptionAbsent) {
  tws::ContractDescription bond;
  // The contract id is shown as its decimal text, negative ones included. The symbol was never
  // set, so it stays empty.
  bond.contract.con_id = -1;
  bond.contract.sec_type = "BOND";
  const SymbolSuggest suggestion = suggestion_from_ibkr(bond);
  // An empty description becomes `std::nullopt`, not an empty string.
  EXPECT_EQ(suggestion, (SymbolSuggest{"-1", "", std::nullopt, "Bond"}));
  bond.contract.description = "Apple Inc";
  EXPECT_EQ(suggestion_from_ibkr(bond).description, "Apple Inc");
}

TEST(QuoteFromTick, TakesPricesAndTheLastTradeTimeLiveOrDelayed) {
  namespace tick = tws::tick;
  const auto price = [](int type, double value) {
    // Every tick uses request id 7, and the quote's symbol comes from the first argument of
    // `quote_from_tick`.
    return tws::MarketDataUpdate{tws::TickPrice{7, type, value, {"100"}, 1}};
  };
  const auto text = [](int type, std::string value) {
    return tws::MarketDataUpdate{tws::TickString{7, type, std::move(value)}};
  };
  struct Case {
    std::string_view name;
    tws::MarketDataUpdate update;
    bool delayed_data;
    std::optional<PriceQuote> quote;
  };
  // Only bid, ask and last prices (live or delayed) and the last-trade time yield a quote. A
  // delayed tick type, or `delayed_data` set for the request, marks the quote delayed. A price of
  // -1, 0 or NaN, close and high ticks, other string ticks, sizes, generic ticks and
  // market-data-type messages yield none.
  const Case cases[] = {
      {"bid", price(tick::k_bid, 189.5), false, PriceQuote{.symbol = "AAPL", .bid = 189.5}},
      {"ask", price(tick::k_ask, 189.7), false, PriceQuote{.symbol = "AAPL", .ask = 189.7}},
      {"last", price(tick::k_last, 189.6), false, PriceQuote{.symbol = "AAPL", .last = 189.6}},
      {"delayed bid", price(tick::k_delayed_bid, 250.1), false,
       PriceQuote{.symbol = "AAPL", .bid = 250.1, .delayed = true}},
      {"delayed last", price(tick::k_delayed_last, 250.2), false,
       PriceQuote{.symbol = "AAPL", .last = 250.2, .delayed = true}},
      {"live tick of a delayed request", price(tick::k_ask, 1.5), true,
       PriceQuote{.symbol = "AAPL", .ask = 1.5, .delayed = true}},
      {"no bid at the moment", price(tick::k_bid, -1), false, std::nullopt},
      {"zero", price(tick::k_ask, 0), false, std::nullopt},
      {"not a number", price(tick::k_last, std::nan("")), false, std::nullopt},
      {"close", price(tick::k_close, 188), false, std::nullopt},
      {"high", price(tick::k_high, 190), false, std::nullopt},
      {"last trade time", text(tick::k_last_timestamp, "1705329000"), false,
       PriceQuote{.symbol = "AAPL", .timestamp = 1'705'329'000'000}},
      {"delayed last trade time", text(tick::k_delayed_last_timestamp, "1705329000"), false,
       PriceQuote{.symbol = "AAPL", .timestamp = 1'705'329'000'000, .delayed = true}},
      {"time that is not a number", text(tick::k_last_timestamp, "17053x"), false, std::nullopt},
      {"time out of range", text(tick::k_last_timestamp, "9223372036854776"), false, std::nullopt},
      {"empty time", text(tick::k_last_timestamp, ""), false, std::nullopt},
      {"another string tick", text(32, "Q"), false, std::nullopt},
      {"size", tws::TickSize{7, tick::k_bid_size, {"100"}}, false, std::nullopt},
      {"generic", tws::TickGeneric{7, tick::k_halted, 0}, false, std::nullopt},
      {"market data type", tws::MarketDataType{7, 3}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_from_tick("AAPL", c.update, c.delayed_data), c.quote);
  }
}

TEST(InstrumentFromIbkr, BuildsTheInstrumentFromContractDetails) {
  tws::ContractDetails details;
  details.contract = tws::stock_contract("AAPL");
  details.contract.con_id = 265598;
  details.long_name = "APPLE INC";
  details.min_tick = 0.01;
  // The trailing ";" is dropped and each remaining separator is followed by a space, as the
  // expected value shows.
  details.trading_hours = "20240113:CLOSED;20240116:0400-20240116:2000;";
  Instrument expected;
  expected.id = "265598";
  expected.symbol = "AAPL";
  expected.description = "APPLE INC";
  expected.type = "Stock";
  expected.currency = "USD";
  expected.trading_hours = "20240113:CLOSED; 20240116:0400-20240116:2000";
  expected.price_increment = 0.01;
  EXPECT_EQ(instrument_from_ibkr(details), expected);

  // A contract description takes precedence over the long name.
  details.contract.description = "Apple common stock";
  details.contract.multiplier = "100";
  // A zero minimum tick gives no price increment, and hours of just ";" give no trading hours.
  details.min_tick = 0;
  details.trading_hours = ";";
  const Instrument other = instrument_from_ibkr(details);
  EXPECT_EQ(other.description, "Apple common stock");
  EXPECT_EQ(other.multiplier, 100.0);
  EXPECT_EQ(other.price_increment, std::nullopt);
  EXPECT_EQ(other.trading_hours, std::nullopt);
  // A multiplier is parsed as a number ("100" becomes 100.0), and text that is not a number leaves
  // it absent.
  details.contract.multiplier = "x";
  EXPECT_EQ(instrument_from_ibkr(details).multiplier, std::nullopt);
}

}  // namespace
}  // namespace quorvex::ibkr

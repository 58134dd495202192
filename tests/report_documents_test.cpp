// The reports and the instrument as JSON documents: every member written, absent values as null,
// texts escaped.

#include "quorvex/report_documents.hpp"
#include "quorvex/trading_documents.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Builds an account with only id and paperMoney set, leaving every other member absent.
Account account(std::string id, bool paper) {
  Account a;
  a.id = std::move(id);
  a.paper_money = paper;
  return a;
}

// status_document writes the schema and broker name, then null for a missing current account or
// metrics. After those come counts of positions and orders, which are 0 for an empty state.
TEST(StatusDocument, WritesNullsForWhatTheStateLacks) {
  AppState empty;
  EXPECT_EQ(status_document(empty, "dxtrade"),
            R"({"schema":"quorvex.status/1","broker":"dxtrade","account":null,"metrics":null,)"
            R"("positionCount":0,"orderCount":0})");

  AppState state;
  Account current = account("DU1", true);
  current.currency = "USD";
  // The event sets both the account list and the current account; the status account comes from
  // the current one and carries only id, accountCode, paperMoney and currency.
  state.apply(AccountsEvent{{current}, current});
  AccountMetrics metrics;
  metrics.equity = 101312.5;
  // NaN and 1e21 in the metrics follow the same number rules as order_to_json: NaN becomes null
  // and 1e21 becomes 1e+21.
  metrics.open_pl = std::numeric_limits<double>::quiet_NaN();
  metrics.day_net_pl = 1e21;
  state.apply(AccountMetricsEvent{"DU1", metrics});
  // Two default positions make positionCount 2 without any of their members mattering.
  state.apply(PositionsEvent{"DU1", std::vector<Position>(2)});
  EXPECT_EQ(status_document(state, "ibkr"),
            R"({"schema":"quorvex.status/1","broker":"ibkr",)"
            R"("account":{"id":"DU1","accountCode":null,"paperMoney":true,"currency":"USD"},)"
            R"("metrics":{"availableFunds":null,"openPl":null,"equity":101312.5,)"
            R"("initialMargin":null,"maintenanceMargin":null,"netLiquidation":null,)"
            R"("cashWithoutLoan":null,"stockBuyingPower":null,"settledFunds":null,)"
            R"("dayClosedPl":null,"dayNetPl":1e+21,"dayOpenPl":null},)"
            R"("positionCount":2,"orderCount":0})");
}

TEST(PositionsDocument, KeepsJsonValuesAndEscapesTexts) {
  AppState state;
  Position position;
  position.symbol = "A\"B\x01\xff";
  position.position_key = PositionKey{"3468", std::nullopt};
  position.take_profit = JsonValue{R"({"price":560.0})"};
  position.quantity = -40;
  state.positions.push_back(position);
  EXPECT_EQ(positions_document(state, "dxtrade"),
            R"({"schema":"quorvex.positions/1","broker":"dxtrade","positions":[)"
            R"({"uid":null,"accountId":null,)"
            R"("positionKey":{"instrumentId":"3468","positionCode":null},)"
            R"("quantity":-40.0,"cost":null,"costBasis":null,"openCost":null,"marginRate":null,)"
            R"("time":null,"modifiedTime":null,"userLogin":null,"takeProfit":{"price":560.0},)"
            R"("stopLoss":null,"symbol":"A\"B\u0001)"
            "\xef\xbf\xbd"
            R"("}]})");
}

// Each order is embedded exactly as order_to_json writes it, and an empty list gives [].
TEST(OrdersDocument, ListsOrdersInTheirJsonForm) {
  AppState state;
  Order order;
  order.order_id = "7";
  state.orders.push_back(order);
  EXPECT_EQ(orders_document(state, "dxtrade"),
            R"({"schema":"quorvex.orders/1","broker":"dxtrade","orders":[)" + order_to_json(order) +
                "]}");
  EXPECT_EQ(orders_document(AppState{}, "ibkr"),
            R"({"schema":"quorvex.orders/1","broker":"ibkr","orders":[]})");
}

// Orders are joined by commas in list order, duplicates included. The infinite quantity and the
// invalid status byte are handled by order_to_json inside each element.
TEST(OrdersDocument, SeparatesOrdersAndKeepsTheirOrder) {
  AppState state;
  Order first;
  first.order_id = "1";
  first.legs.emplace(1);
  first.quantity = std::numeric_limits<double>::infinity();
  Order second;
  second.order_id = "2";
  second.status = "caf\xc3\xa9 \xff";
  state.orders = {first, second, first};
  EXPECT_EQ(orders_document(state, "dxtrade"),
            R"({"schema":"quorvex.orders/1","broker":"dxtrade","orders":[)" + order_to_json(first) +
                "," + order_to_json(second) + "," + order_to_json(first) + "]}");
}

// current is true only for the account matching the state's current account. When no current
// account was set, as in the second state, every account gets false. tradeAssetTypes is written as
// an array, or null when absent.
TEST(AccountsDocument, MarksOnlyTheCurrentAccount) {
  AppState state;
  Account live = account("U2", false);
  live.trade_asset_types = std::vector<std::string>{"STOCK", "ETF"};
  state.apply(AccountsEvent{{account("DU1", true), live}, account("DU1", true)});
  EXPECT_EQ(accounts_document(state, "ibkr"),
            R"({"schema":"quorvex.accounts/1","broker":"ibkr","accounts":[)"
            R"({"id":"DU1","accountCode":null,"cashType":null,"tradeAssetTypes":null,)"
            R"("currency":null,"paperMoney":true,"current":true},)"
            R"({"id":"U2","accountCode":null,"cashType":null,"tradeAssetTypes":["STOCK","ETF"],)"
            R"("currency":null,"paperMoney":false,"current":false}]})");
  AppState none;
  none.accounts.push_back(account("DU1", true));
  EXPECT_NE(accounts_document(none, "ibkr").find(R"("current":false)"), std::string::npos);
}

// additionalFields is written as an object with keys in name order, b before x, as the std::map
// holds them. currencyPrecision stays an integer, while pipsSize and lotSize are written as
// doubles, so 1.0 keeps its decimal point.
TEST(InstrumentDocument, WritesEveryMemberInOrderWithItsFieldsAsAnObject) {
  Instrument instrument;
  instrument.id = "3489";
  instrument.symbol = "MSFT";
  instrument.currency_precision = 2;
  instrument.pips_size = 0.01;
  instrument.lot_size = 1.0;
  instrument.open = false;
  instrument.additional_fields = std::map<std::string, std::string>{{"x", "2"}, {"b", "1"}};
  EXPECT_EQ(instrument_document(instrument, "dxtrade"),
            R"({"schema":"quorvex.instrument/1","broker":"dxtrade","instrument":{"id":"3489",)"
            R"("symbol":"MSFT","description":null,"type":null,"subtype":null,"currency":null,)"
            R"("currencyPrecision":2,"precision":null,"pipsSize":0.01,"quantityIncrement":null,)"
            R"("quantityPrecision":null,"priceIncrement":null,"lotSize":1.0,"multiplier":null,)"
            R"("open":false,"tradingHours":null,"additionalFields":{"b":"1","x":"2"}}})");
}

}  // namespace
}  // namespace quorvex

"use strict";
// The snapshot `quorvex-cli status` takes at an Interactive Brokers login, fetched with
// @stoqey/ib for comparison: connect, the managed accounts, every position, every open order and
// the account summary with the same 30 tags; then disconnect. Driven by events, no polling.
//
// Usage: node ibkr_snapshot.js PORT CLIENT_ID

const { IBApi, EventName } = require("@stoqey/ib");

const port = Number(process.argv[2]);
const clientId = Number(process.argv[3] || 2001);
const tags =
  "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower," +
  "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin," +
  "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq," +
  "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange," +
  "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds," +
  "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";
const summaryId = 9001;

const ib = new IBApi({ host: "127.0.0.1", port });
const got = { accounts: 0, positions: 0, orders: 0, summary: 0 };

ib.once(EventName.nextValidId, () => ib.reqManagedAccts());
ib.once(EventName.managedAccounts, (list) => {
  got.accounts = list.split(",").filter(Boolean).length;
  ib.reqPositions();
});
ib.on(EventName.position, () => (got.positions += 1));
ib.once(EventName.positionEnd, () => {
  ib.cancelPositions();
  ib.reqAllOpenOrders();
});
ib.on(EventName.openOrder, () => (got.orders += 1));
ib.once(EventName.openOrderEnd, () => ib.reqAccountSummary(summaryId, "All", tags));
ib.on(EventName.accountSummary, () => (got.summary += 1));
ib.once(EventName.accountSummaryEnd, () => {
  ib.cancelAccountSummary(summaryId);
  ib.disconnect();
  console.log(JSON.stringify(got));
  process.exit(0);
});
ib.on(EventName.error, (error, code) => {
  if (code !== 2104 && code !== 2106 && code !== 2158) {
    console.error(`error ${code}: ${error.message}`);
  }
});
ib.connect(clientId);

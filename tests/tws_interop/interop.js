"use strict";
// Connects @stoqey/ib, an established TWS API client, to quorvex-tws-sim running the scenario
// sim/tws/scenarios/interop.json, and checks what it decodes. Then checks, in the simulator's
// log, that the requests it sent are byte for byte the known-good ones.
//
// Usage: node interop.js PORT LOG_FILE

const fs = require("fs");
const assert = require("assert");
const { IBApi, EventName } = require("@stoqey/ib");
const { vectors } = require("./vectors.js");

const port = Number(process.argv[2]);
const logPath = process.argv[3];
if (!port || !logPath) {
  console.error("usage: node interop.js PORT LOG_FILE");
  process.exit(2);
}

let passed = 0;
let failed = 0;

function check(what, fn) {
  try {
    fn();
    passed += 1;
  } catch (error) {
    failed += 1;
    console.error(`FAIL ${what}: ${error.message}`);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One @stoqey/ib connection that records every event it emits.
class Recorder {
  constructor(clientId) {
    this.clientId = clientId;
    this.events = [];
    this.ib = new IBApi({ host: "127.0.0.1", port });
    this.ib.on(EventName.all, (name, args) => this.events.push({ name, args }));
    // The library reports its own decoding faults as errors; none may occur.
    this.ib.on(EventName.error, (error, code) => {
      if (/Decoding error|Underrun error|No parser/.test(error.message)) {
        failed += 1;
        console.error(`FAIL client ${clientId} could not decode a message: ${error.message}`);
      }
      this.lastError = { message: error.message, code };
    });
    this.ib.on(EventName.disconnected, () => {
      this.disconnected = true;
    });
  }

  connect() {
    this.ib.connect(this.clientId);
  }

  of(name, filter = () => true) {
    return this.events.filter((e) => e.name === name && filter(...e.args)).map((e) => e.args);
  }

  async until(what, predicate, ms = 5000) {
    const deadline = Date.now() + ms;
    while (!predicate()) {
      if (Date.now() > deadline) {
        throw new Error(`timed out waiting for ${what}`);
      }
      await sleep(10);
    }
  }

  async next(name, what, filter = () => true, ms = 5000) {
    await this.until(what, () => this.of(name, filter).length > 0, ms);
    return this.of(name, filter)[0];
  }
}

const errorsOf = (client, code) => client.of(EventName.error, (_e, c) => c === code);
const infosOf = (client, code) => client.of(EventName.info, (_m, c) => c === code);

async function sessionStart(main) {
  main.connect();
  await main.next(EventName.nextValidId, "nextValidId");
  await main.until("the two open orders sent at connect", () => main.of(EventName.orderStatus).length >= 2);
  await main.until("farm notices", () => infosOf(main, 2158).length > 0);

  check("server version and connection time", () => {
    assert.deepStrictEqual(main.of(EventName.server)[0], [176, "20240115 09:30:00 EST"]);
  });
  check("managed accounts", () => {
    assert.deepStrictEqual(main.of(EventName.managedAccounts)[0], ["DU1234567,DU7654321"]);
  });
  check("next valid id follows the client's open orders", () => {
    assert.deepStrictEqual(main.of(EventName.nextValidId)[0], [44]);
  });
  check("farm notices arrive as information", () => {
    assert.strictEqual(infosOf(main, 2104)[0][0], "Market data farm connection is OK:usfarm");
    assert.strictEqual(infosOf(main, 2106)[0][0], "HMDS data farm connection is OK:ushmds");
    assert.strictEqual(infosOf(main, 2158)[0][0], "Sec-def data farm connection is OK:secdefnj");
  });
  check("the client's open orders arrive unasked", () => {
    const ids = main.of(EventName.openOrder).map((args) => args[0]);
    assert.deepStrictEqual(ids, [42, 43]);
  });
}

async function accountSummary(main) {
  main.ib.reqAccountSummary(9001, "All", "NetLiquidation,TotalCashValue,BuyingPower");
  await main.next(EventName.accountSummaryEnd, "summary end 9001", (id) => id === 9001);
  main.ib.cancelAccountSummary(9001);
  const items = main.of(EventName.accountSummary, (id) => id === 9001);
  check("account summary numbers of both accounts, in order", () => {
    assert.deepStrictEqual(items, [
      [9001, "DU1234567", "NetLiquidation", "100000.00", "USD"],
      [9001, "DU1234567", "TotalCashValue", "25000.00", "USD"],
      [9001, "DU1234567", "BuyingPower", "400000.00", "USD"],
      [9001, "DU7654321", "NetLiquidation", "50000.00", "USD"],
      [9001, "DU7654321", "TotalCashValue", "50000.00", "USD"],
      [9001, "DU7654321", "BuyingPower", "200000.00", "USD"],
    ]);
  });

  main.ib.reqAccountSummary(9002, "All", "$LEDGER:ALL");
  await main.next(EventName.accountSummaryEnd, "summary end 9002", (id) => id === 9002);
  main.ib.cancelAccountSummary(9002);
  const ledger = main.of(EventName.accountSummary, (id) => id === 9002);
  check("ledger values in several currencies, BASE included", () => {
    const rows = ledger.map(([, account, tag, value, currency]) => `${account} ${tag} ${currency} ${value}`);
    assert.deepStrictEqual(rows, [
      "DU1234567 CashBalance EUR 2500.50",
      "DU1234567 CashBalance USD 22000.00",
      "DU1234567 TotalCashBalance BASE 24730.55",
      "DU1234567 ExchangeRate USD 1.00",
      "DU1234567 ExchangeRate EUR 1.0921",
      "DU1234567 UnrealizedPnL BASE 312.75",
      "DU1234567 RealizedPnL BASE 0.00",
      "DU7654321 CashBalance GBP 1000.00",
      "DU7654321 TotalCashBalance BASE 50000.00",
    ]);
  });

  main.ib.reqAccountSummary(9007, "All", "AccountType,Cushion,$LEDGER:EUR");
  await main.next(EventName.accountSummaryEnd, "summary end 9007", (id) => id === 9007);
  main.ib.cancelAccountSummary(9007);
  check("text values, values without currency, one ledger currency", () => {
    assert.deepStrictEqual(main.of(EventName.accountSummary, (id) => id === 9007), [
      [9007, "DU1234567", "AccountType", "INDIVIDUAL", ""],
      [9007, "DU1234567", "Cushion", "0.75", ""],
      [9007, "DU1234567", "CashBalance", "2500.50", "EUR"],
      [9007, "DU1234567", "ExchangeRate", "1.0921", "EUR"],
      [9007, "DU7654321", "AccountType", "INDIVIDUAL", ""],
    ]);
  });
}

async function positions(main) {
  main.ib.reqPositions();
  await main.next(EventName.positionEnd, "positionEnd");
  main.ib.cancelPositions();
  const rows = main.of(EventName.position);
  check("positions of several accounts", () => {
    assert.deepStrictEqual(
      rows.map(([account, c, pos, avg]) => [account, c.conId, c.symbol, c.exchange, c.tradingClass, pos, avg]),
      [
        ["DU1234567", 265598, "AAPL", "NASDAQ", "NMS", 10, 150.25],
        ["DU1234567", 272093, "MSFT", "NASDAQ", "NMS", -5, 410.5],
        ["DU7654321", 265598, "AAPL", "NASDAQ", "NMS", 0.5, 180],
      ],
    );
  });
}

async function openOrders(main) {
  const before = main.events.length;
  main.ib.reqAllOpenOrders();
  await main.next(EventName.openOrderEnd, "openOrderEnd");
  const answer = main.events.slice(before);
  const orders = answer.filter((e) => e.name === EventName.openOrder).map((e) => e.args);
  const statuses = answer.filter((e) => e.name === EventName.orderStatus).map((e) => e.args);
  check("open orders with their contract, order and state", () => {
    assert.strictEqual(orders.length, 2);
    const [id, contract, order, state] = orders[0];
    assert.strictEqual(id, 42);
    assert.strictEqual(contract.conId, 265598);
    assert.strictEqual(contract.symbol, "AAPL");
    assert.strictEqual(contract.secType, "STK");
    assert.strictEqual(contract.exchange, "SMART");
    assert.strictEqual(contract.tradingClass, "NMS");
    assert.strictEqual(order.action, "BUY");
    assert.strictEqual(order.totalQuantity, 10);
    assert.strictEqual(order.orderType, "MKT");
    assert.strictEqual(order.tif, "DAY");
    assert.strictEqual(order.account, "DU1234567");
    assert.strictEqual(order.clientId, 1);
    assert.strictEqual(order.permId, 1376327563);
    assert.strictEqual(order.deltaNeutralOrderType, "None");
    assert.strictEqual(order.clearingIntent, "IB");
    assert.strictEqual(order.dontUseAutoPriceForHedge, true);
    assert.strictEqual(state.status, "PreSubmitted");
    const [id2, , order2, state2] = orders[1];
    assert.strictEqual(id2, 43);
    assert.strictEqual(order2.action, "SELL");
    assert.strictEqual(order2.orderType, "LMT");
    assert.strictEqual(order2.lmtPrice, 187.25);
    assert.strictEqual(order2.tif, "GTC");
    assert.strictEqual(order2.account, "DU7654321");
    assert.strictEqual(state2.status, "PreSubmitted");
  });
  check("order statuses of the open orders", () => {
    assert.deepStrictEqual(statuses, [
      [42, "PreSubmitted", 0, 10, 0, 1376327563, 0, 0, 1, "", 0],
      [43, "PreSubmitted", 0, 5, 0, 1376327564, 0, 0, 1, "", 0],
    ]);
  });
}

async function pnl(main) {
  main.ib.reqPnL(9003, "DU1234567", "");
  await main.until("three P&L updates", () => main.of(EventName.pnl).length >= 3, 3000);
  main.ib.cancelPnL(9003);
  check("P&L updates on the schedule, unset values as undefined", () => {
    assert.deepStrictEqual(main.of(EventName.pnl).slice(0, 3), [
      [9003, -125.5, 312.75, 0],
      [9003, -100.25, 340, 12.5],
      [9003, -90, undefined, undefined],
    ]);
  });
}

async function placeOrders(main) {
  const contract = { symbol: "AAPL", secType: "STK", exchange: "SMART", currency: "USD" };
  main.ib.placeOrder(44, contract, {
    action: "BUY",
    totalQuantity: 10,
    orderType: "MKT",
    tif: "DAY",
    account: "DU1234567",
    transmit: true,
  });
  await main.next(EventName.commissionReport, "the fill of order 44");
  const statuses = main.of(EventName.orderStatus, (id) => id === 44);
  check("placed order: status pushes up to the fill", () => {
    assert.deepStrictEqual(
      statuses.map(([, status, filled, remaining, avg]) => [status, filled, remaining, avg]),
      [
        ["PreSubmitted", 0, 10, 0],
        ["Submitted", 0, 10, 0],
        ["Filled", 10, 0, 185.12],
      ],
    );
    const permId = statuses[0][5];
    assert.strictEqual(permId, 2000000001);
  });
  check("placed order: open order messages carry the order", () => {
    const opened = main.of(EventName.openOrder, (id) => id === 44);
    assert.strictEqual(opened.length, 3);
    const [, c, order, state] = opened[0];
    assert.strictEqual(c.conId, 265598);
    assert.strictEqual(c.symbol, "AAPL");
    assert.strictEqual(order.totalQuantity, 10);
    assert.strictEqual(order.account, "DU1234567");
    assert.strictEqual(state.status, "PreSubmitted");
    assert.strictEqual(opened[2][3].status, "Filled");
  });
  check("placed order: execution and commission reports", () => {
    const [[reqId, c, execution]] = main.of(EventName.execDetails);
    assert.strictEqual(reqId, -1);
    assert.strictEqual(c.symbol, "AAPL");
    assert.strictEqual(execution.orderId, 44);
    assert.strictEqual(execution.side, "BOT");
    assert.strictEqual(execution.shares, 10);
    assert.strictEqual(execution.price, 185.12);
    assert.strictEqual(execution.acctNumber, "DU1234567");
    const [[report]] = main.of(EventName.commissionReport);
    assert.strictEqual(report.execId, execution.execId);
    assert.strictEqual(report.commission, 1);
    assert.strictEqual(report.currency, "USD");
  });

  main.ib.placeOrder(45, { symbol: "ZZZZ", secType: "STK", exchange: "SMART", currency: "USD" }, {
    action: "BUY",
    totalQuantity: 1,
    orderType: "MKT",
    account: "DU1234567",
    transmit: true,
  });
  const [error] = await main.next(EventName.error, "error 200 for order 45", (_e, code, id) => id === 45);
  check("unknown contract: error 200 about the order", () => {
    assert.strictEqual(errorsOf(main, 200).length, 1);
    assert.strictEqual(error.message, "No security definition has been found for the request");
  });
}

async function cancels(main) {
  main.ib.cancelOrder(42);
  await main.next(EventName.error, "error 202 for order 42", (_e, code, id) => code === 202 && id === 42);
  check("cancel: status Cancelled and error 202", () => {
    const last = main.of(EventName.orderStatus, (id) => id === 42).pop();
    assert.strictEqual(last[1], "Cancelled");
    const [[error]] = errorsOf(main, 202);
    assert.strictEqual(error.message, "Order Canceled - reason:");
  });

  main.ib.cancelOrder(42, "20240115-15:30:00");
  const [again] = await main.next(EventName.error, "error 10148", (_e, code) => code === 10148);
  check("cancel of a cancelled order: 10148 with its state", () => {
    assert.strictEqual(again.message, "OrderId 42 that needs to be cancelled cannot be cancelled, state: Cancelled.");
  });

  main.ib.cancelOrder(999);
  const [missing] = await main.next(EventName.error, "error 10147", (_e, code) => code === 10147);
  check("cancel of an unknown order: 10147", () => {
    assert.strictEqual(missing.message, "OrderId 999 that needs to be cancelled is not found.");
    assert.deepStrictEqual(errorsOf(main, 10147).map((args) => args[2]), [999]);
  });
}

async function lookups(main) {
  main.ib.reqMatchingSymbols(9004, "AAPL");
  const [reqId, descriptions] = await main.next(EventName.symbolSamples, "symbolSamples");
  check("matching symbols", () => {
    assert.strictEqual(reqId, 9004);
    assert.strictEqual(descriptions.length, 1);
    assert.deepStrictEqual(descriptions[0].contract, {
      conId: 265598,
      symbol: "AAPL",
      secType: "STK",
      primaryExch: "NASDAQ",
      currency: "USD",
      description: "APPLE INC",
      issuerId: "",
    });
    assert.deepStrictEqual(descriptions[0].derivativeSecTypes, ["CFD", "OPT", "IOPT", "WAR"]);
  });
  main.ib.reqMatchingSymbols(9008, "apple");
  const [, byName] = await main.next(EventName.symbolSamples, "symbolSamples by name", (id) => id === 9008);
  check("matching symbols by company name, bond issuer included", () => {
    assert.deepStrictEqual(
      byName.map((d) => [d.contract.conId, d.contract.secType, d.contract.description, d.contract.issuerId]),
      [
        [265598, "STK", "APPLE INC", ""],
        [-1, "BOND", "Apple Inc", "e1234567"],
      ],
    );
  });

  main.ib.reqContractDetails(9005, {
    conId: 0,
    symbol: "AAPL",
    secType: "STK",
    strike: 0,
    exchange: "SMART",
    currency: "USD",
    includeExpired: false,
  });
  await main.next(EventName.contractDetailsEnd, "contractDetailsEnd 9005", (id) => id === 9005);
  const details = main.of(EventName.contractDetails, (id) => id === 9005);
  check("contract details", () => {
    assert.strictEqual(details.length, 1);
    const d = details[0][1];
    assert.strictEqual(d.contract.conId, 265598);
    assert.strictEqual(d.contract.symbol, "AAPL");
    assert.strictEqual(d.contract.primaryExch, "NASDAQ");
    assert.strictEqual(d.marketName, "NMS");
    assert.strictEqual(d.minTick, 0.01);
    assert.strictEqual(d.longName, "APPLE INC");
    assert.strictEqual(d.timeZoneId, "US/Eastern");
    assert.strictEqual(d.tradingHours, "20240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0400-20240116:2000");
    assert.strictEqual(d.liquidHours, "20240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0930-20240116:1600");
    assert.deepStrictEqual(d.secIdList, [{ tag: "ISIN", value: "US0378331005" }]);
    assert.strictEqual(d.marketRuleIds, "26,26,26,26,26,26,26");
    assert.strictEqual(d.stockType, "COMMON");
    assert.strictEqual(d.minSize, 0.0001);
    assert.strictEqual(d.suggestedSizeIncrement, 100);
  });

  main.ib.reqContractDetails(9006, { conId: 265598, exchange: "SMART", strike: 0, includeExpired: false });
  await main.next(EventName.contractDetailsEnd, "contractDetailsEnd 9006", (id) => id === 9006);
  check("contract details by contract id", () => {
    const byId = main.of(EventName.contractDetails, (id) => id === 9006);
    assert.deepStrictEqual(byId.map((args) => args[1].contract.symbol), ["AAPL"]);
  });

  main.ib.reqContractDetails(9009, { symbol: "ZZZZ", secType: "STK", exchange: "SMART", currency: "USD" });
  const [unknown] = await main.next(EventName.error, "error 200 for 9009", (_e, code, id) => id === 9009);
  check("contract details of an unknown symbol: error 200", () => {
    assert.strictEqual(unknown.message, "No security definition has been found for the request");
  });

  main.ib.reqIds(1);
  await main.until("a second nextValidId", () => main.of(EventName.nextValidId).length >= 2);
  check("reqIds skips the ids used", () => {
    assert.deepStrictEqual(main.of(EventName.nextValidId)[1], [46]);
  });
  main.ib.reqCurrentTime();
  const [time] = await main.next(EventName.currentTime, "currentTime");
  check("current time", () => assert.strictEqual(time, 1705329000));
  main.ib.reqManagedAccts();
  await main.until("a second managedAccounts", () => main.of(EventName.managedAccounts).length >= 2);
}

async function marketData(main) {
  const stock = (symbol) => ({ conId: 0, symbol, secType: "STK", strike: 0, exchange: "SMART", currency: "USD" });
  const ofTicker = (name, id) => main.of(name, (reqId) => reqId === id);
  main.ib.reqMktData(9010, stock("AAPL"), "", false, false);
  await main.next(EventName.tickGeneric, "the last tick of 9010", (id) => id === 9010);
  main.ib.cancelMktData(9010);
  check("market data: request parameters and data type", () => {
    const [params] = ofTicker(EventName.tickReqParams, 9010);
    assert.strictEqual(params[2], "9c0001");
    assert.strictEqual(params[3], 3);
    assert.deepStrictEqual(ofTicker(EventName.marketDataType, 9010), [[9010, 1]]);
  });
  check("market data: prices, sizes, the last trade's time and a generic tick", () => {
    assert.deepStrictEqual(ofTicker(EventName.tickPrice, 9010), [
      [9010, 1, 189.5, true],
      [9010, 2, 189.7, true],
      [9010, 4, 189.6, false],
    ]);
    // The library derives the ask and last sizes from the prices (not the bid's: its tick type
    // is 0), then reads the volume.
    assert.deepStrictEqual(ofTicker(EventName.tickSize, 9010), [
      [9010, 3, 200],
      [9010, 5, 50],
      [9010, 8, 12345],
    ]);
    assert.deepStrictEqual(ofTicker(EventName.tickString, 9010), [[9010, 45, "1705329000"]]);
    assert.deepStrictEqual(ofTicker(EventName.tickGeneric, 9010), [[9010, 49, 0]]);
  });

  main.ib.reqMktData(9011, stock("AAPL"), "", true, false);
  await main.next(EventName.tickSnapshotEnd, "the end of snapshot 9011", (id) => id === 9011);
  check("market data: a snapshot ends", () => {
    assert.strictEqual(ofTicker(EventName.tickPrice, 9011).length, 3);
  });

  main.ib.reqMktData(9012, stock("TSLA"), "", false, false);
  const [refused] = await main.next(EventName.error, "error 354 for 9012", (_e, _c, id) => id === 9012);
  check("market data without a live subscription: 354", () => {
    assert.strictEqual(main.of(EventName.error, (_e, _c, id) => id === 9012)[0][1], 354);
    assert.match(refused.message, /^Requested market data is not subscribed\./);
  });
  main.ib.reqMarketDataType(3);
  main.ib.reqMktData(9013, stock("TSLA"), "", false, false);
  await main.until("two delayed prices of 9013", () => ofTicker(EventName.tickPrice, 9013).length >= 2);
  check("market data after asking for delayed data: 10167, then delayed ticks", () => {
    assert.strictEqual(main.of(EventName.error, (_e, _c, id) => id === 9013)[0][1], 10167);
    assert.deepStrictEqual(ofTicker(EventName.marketDataType, 9013), [[9013, 3]]);
    assert.deepStrictEqual(ofTicker(EventName.tickPrice, 9013), [
      [9013, 66, 250.1, true],
      [9013, 68, 250.2, false],
    ]);
  });
  main.ib.cancelMktData(9013);
}

async function scheduledUpdates(main) {
  await main.until(
    "the scheduled fill of order 43",
    () => main.of(EventName.orderStatus, (id, status, filled) => id === 43 && filled === 2).length > 0,
  );
  await main.until("the scheduled notice", () => infosOf(main, 2103).length > 0);
  check("scheduled order updates", () => {
    const updates = main.of(EventName.orderStatus, (id) => id === 43).slice(1);
    assert.deepStrictEqual(
      updates.map(([, status, filled, remaining, avg]) => [status, filled, remaining, avg]).slice(-2),
      [
        ["Submitted", 0, 5, 0],
        ["Submitted", 2, 3, 187.25],
      ],
    );
  });
  main.ib.cancelOrder(43);
  await main.next(EventName.error, "error 202 for order 43", (_e, code, id) => code === 202 && id === 43);
}

async function duplicateClientId() {
  const second = new Recorder(1);
  second.connect();
  await second.until("the second connection to close", () => second.disconnected, 5000);
  check("duplicate client id: 326, then the socket closes", () => {
    const [[message]] = infosOf(second, 326);
    assert.strictEqual(message, "Unable to connect as the client id is already in use. Retry with a unique client id.");
    assert.strictEqual(second.of(EventName.nextValidId).length, 0);
  });
  const third = new Recorder(2);
  third.connect();
  await third.next(EventName.nextValidId, "nextValidId of client 2");
  check("another client id connects alongside", () => {
    assert.deepStrictEqual(third.of(EventName.nextValidId)[0], [1]);
    assert.strictEqual(third.of(EventName.openOrder).length, 0);
  });
  return third;
}

// Sends the two orders of the known-good placeOrder messages, with every attribute at the
// defaults of IB's C++ client, from a client id of its own (order ids are per client id).
async function knownGoodOrders() {
  const client = new Recorder(3);
  client.connect();
  await client.next(EventName.nextValidId, "nextValidId of client 3");
  const contract = {
    conId: 0,
    symbol: "AAPL",
    secType: "STK",
    strike: 0,
    exchange: "SMART",
    currency: "USD",
  };
  const defaults = {
    origin: 0,
    transmit: true,
    parentId: 0,
    blockOrder: false,
    sweepToFill: false,
    displaySize: 0,
    triggerMethod: 0,
    outsideRth: false,
    hidden: false,
    discretionaryAmt: 0,
    shortSaleSlot: 0,
    exemptCode: -1,
    ocaType: 0,
    allOrNone: false,
    eTradeOnly: false,
    firmQuoteOnly: false,
    auctionStrategy: 0,
    overridePercentageConstraints: false,
    continuousUpdate: false,
    optOutSmartRouting: false,
    notHeld: false,
    whatIf: false,
    solicited: false,
    randomizeSize: false,
    randomizePrice: false,
    // IB's C++ client writes its unset double with "%.10g"; as a JS number it would be Infinity.
    triggerPrice: "1.797693135e+308",
    lmtPriceOffset: "1.797693135e+308",
    adjustedStopPrice: "1.797693135e+308",
    adjustedStopLimitPrice: "1.797693135e+308",
    adjustedTrailingAmount: "1.797693135e+308",
    adjustableTrailingUnit: 2147483647,
    dontUseAutoPriceForHedge: false,
    isOmsContainer: false,
    discretionaryUpToLimitPrice: false,
    autoCancelParent: false,
  };
  client.ib.placeOrder(42, contract, {
    ...defaults,
    action: "BUY",
    totalQuantity: 10,
    orderType: "MKT",
    tif: "DAY",
    account: "DU1234567",
  });
  client.ib.placeOrder(43, contract, {
    ...defaults,
    action: "SELL",
    totalQuantity: 5,
    orderType: "LMT",
    lmtPrice: 187.25,
    tif: "GTC",
    account: "DU1234567",
  });
  await client.until("both orders acknowledged", () => client.of(EventName.orderStatus).length >= 2);
  check("known-good placeOrder messages are accepted", () => {
    assert.deepStrictEqual(
      client.of(EventName.orderStatus).slice(0, 2).map((args) => [args[0], args[1], args[3]]),
      [
        [42, "PreSubmitted", 10],
        [43, "PreSubmitted", 5],
      ],
    );
  });
  client.ib.disconnect();
}

function checkRequestBytes() {
  const lines = fs.readFileSync(logPath, "utf8").split("\n").filter((line) => line.length > 0);
  const entries = lines.map((line) => JSON.parse(line));
  check("the simulator logged every request as a message it could read", () => {
    const bad = entries.filter((e) => e.kind === "bad" || e.error);
    assert.deepStrictEqual(bad, []);
  });
  const received = (clientId) =>
    entries.filter((e) => e.kind === "message" && (e.clientId === clientId || e.name === "startApi"));
  const main = received(1).filter((e) => e.conn === entries.find((x) => x.kind === "hello").conn);
  const expectSent = (vectorName, entryList, predicate) => {
    check(`request bytes: ${vectorName}`, () => {
      const found = entryList.filter(predicate);
      assert.ok(found.length > 0, "no such request in the log");
      assert.strictEqual(found[0].hex, vectors[vectorName].toString("hex"));
    });
  };
  const byName = (name, ...fields) => (e) =>
    e.name === name && fields.every((value, i) => value === undefined || e.fields[i + 2] === value);
  expectSent("start_api", main, byName("startApi"));
  expectSent("req_managed_accts", main, byName("reqManagedAccts"));
  expectSent("req_account_summary", main, (e) => e.name === "reqAccountSummary" && e.fields[2] === "9001");
  expectSent("req_account_summary_ledger", main, (e) => e.name === "reqAccountSummary" && e.fields[2] === "9002");
  expectSent("cancel_account_summary", main, (e) => e.name === "cancelAccountSummary" && e.fields[2] === "9001");
  expectSent("req_positions", main, byName("reqPositions"));
  expectSent("cancel_positions", main, byName("cancelPositions"));
  expectSent("req_all_open_orders", main, byName("reqAllOpenOrders"));
  expectSent("req_ids", main, byName("reqIds"));
  expectSent("req_pnl", main, byName("reqPnL"));
  expectSent("cancel_pnl", main, byName("cancelPnL"));
  expectSent("req_current_time", main, byName("reqCurrentTime"));
  expectSent("cancel_order", main, (e) => e.name === "cancelOrder" && e.fields[3] === "");
  expectSent("cancel_order_manual_time", main, (e) => e.name === "cancelOrder" && e.fields[3] !== "");
  expectSent("req_matching_symbols", main, (e) => e.name === "reqMatchingSymbols" && e.fields[1] === "9004");
  expectSent("req_contract_details", main, (e) => e.name === "reqContractDetails" && e.fields[2] === "9005");
  expectSent("req_contract_details_conid", main, (e) => e.name === "reqContractDetails" && e.fields[2] === "9006");
  expectSent("req_mkt_data", main, (e) => e.name === "reqMktData" && e.fields[2] === "9010");
  expectSent("req_mkt_data_snapshot", main, (e) => e.name === "reqMktData" && e.fields[2] === "9011");
  expectSent("cancel_mkt_data", main, (e) => e.name === "cancelMktData" && e.fields[2] === "9010");
  expectSent("req_market_data_type", main, byName("reqMarketDataType"));
  const orders = received(3).filter((e) => e.name === "placeOrder");
  expectSent("place_order_mkt", orders, (e) => e.fields[1] === "42");
  expectSent("place_order_lmt", orders, (e) => e.fields[1] === "43");
  check("hello announces a range that holds 176", () => {
    const hello = entries.find((e) => e.kind === "hello");
    assert.match(hello.text, /^v100\.\.\d+$/);
  });
}

async function main() {
  const client = new Recorder(1);
  try {
    await sessionStart(client);
    // Before the scenario's scheduled changes of order 43, which start 3 s into the session.
    await openOrders(client);
    await accountSummary(client);
    await positions(client);
    await pnl(client);
    await placeOrders(client);
    await cancels(client);
    await lookups(client);
    await marketData(client);
    await scheduledUpdates(client);
    const third = await duplicateClientId();
    third.ib.disconnect();
    await knownGoodOrders();
  } catch (error) {
    failed += 1;
    console.error(`FAIL ${error.message}`);
  }
  client.ib.disconnect();
  await sleep(100);
  try {
    checkRequestBytes();
  } catch (error) {
    failed += 1;
    console.error(`FAIL reading the simulator's log: ${error.message}`);
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();

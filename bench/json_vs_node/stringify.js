'use strict';
// JSON.stringify on the orders that core_bench's BM_OrderToJsonCompact/Indented write: 10,000
// two-leg orders with the values of bench/sample_orders.hpp, as plain objects whose members come
// in the order order_to_json writes them.
//
//   node bench/json_vs_node/stringify.js [SECONDS] [ORDER_JSON_SAMPLE]
//
// SECONDS: how long each layout is timed (default 5). ORDER_JSON_SAMPLE: the built
// order_json_sample program (bench/); when given, every order's text from both writers is
// compared first, and a difference fails the run. The C++ figures of the same orders:
//
//   core_bench --benchmark_filter=OrderToJson

const { execFileSync } = require('node:child_process');

const ORDER_COUNT = 10000;

const samplePrice = (i) => 100.0 + i * 0.01;

function sampleStockLeg(i, positionEffect) {
  return {
    instrument: 'AAPL',
    positionEffect,
    price: samplePrice(i),
    legRatio: 1.0,
    quantity: 100.0,
    filledQuantity: 25.0,
    remainingQuantity: 75.0,
    averagePrice: samplePrice(i) - 0.035,
  };
}

function optionLeg() {
  return {
    instrument: 'AAPL 240621C00190000',
    positionEffect: 'CLOSE',
    price: 2.45,
    legRatio: 1.0,
    quantity: 1.0,
    filledQuantity: 0.0,
    remainingQuantity: 1.0,
    averagePrice: null,
  };
}

function sampleOrder(i, legs) {
  const price = samplePrice(i);
  return {
    account: 'default:dealtest-1042',
    orderId: String(812000000 + i),
    orderCode: `Q${4100000 + i}`,
    version: 3,
    clientOrderId: `web-${(0x5f3a0000 + i).toString(16).padStart(8, '0')}`,
    actionCode: 'NEW',
    legCount: legs.length,
    type: 'LIMIT',
    instrument: 'AAPL',
    status: i % 3 === 0 ? 'COMPLETED' : 'WORKING',
    finalStatus: i % 3 === 0,
    side: i % 2 === 0 ? 'BUY' : 'SELL',
    tif: 'GTC',
    legs,
    issueTime: '2024-06-03T13:30:01Z',
    transactionTime: '2024-06-03T13:31:17Z',
    orderChainId: String(900000 + i),
    quantity: 100.0,
    limitPrice: price,
    averagePrice: price - 0.035,
    filledQuantity: 25.0,
    remainingQuantity: 75.0,
    timeInForce: 'GTC',
  };
}

function makeOrders() {
  const orders = [];
  for (let i = 0; i < ORDER_COUNT; ++i) {
    orders.push(sampleOrder(i, [sampleStockLeg(i, 'OPEN'), optionLeg()]));
  }
  return orders;
}

// The one difference between the two writers on these orders: a whole double is "100.0" in ours
// and "100" in JavaScript, which has no integer type of its own.
const withoutPointZero = (text) => text.replace(/(-?\d+)\.0(?=[,\n\]}])/g, '$1');

// Every order's text from both writers, in both layouts.
function compareWithOurs(program, orders) {
  let same = true;
  for (const [layout, indent] of [['compact', -1], ['indented', 2]]) {
    const out = execFileSync(program, [String(orders.length), String(indent)],
                             { encoding: 'utf8', maxBuffer: 1 << 30 });
    // One order a line, or indented ones each ending in a line "}".
    const ours = out.slice(0, -1).split(indent < 0 ? '\n' : /(?<=\n})\n/);
    let differing = 0;
    for (let i = 0; i < orders.length; ++i) {
      const theirs = indent < 0 ? JSON.stringify(orders[i]) : JSON.stringify(orders[i], null, 2);
      if (withoutPointZero(ours[i] ?? '') !== theirs) {
        if (differing++ === 0) {
          console.log(`order ${i} ${layout}:\n  ours:       ${ours[i]}\n  JavaScript: ${theirs}`);
        }
      }
    }
    const first = indent < 0 ? JSON.stringify(orders[0]) : JSON.stringify(orders[0], null, 2);
    console.log(`check ${layout}: ${ours.length} orders of ours, ${differing} differ from ` +
                `JavaScript's once whole numbers lose ".0" (order 0: ${ours[0].length} bytes ` +
                `of ours, ${first.length} of JavaScript's)`);
    same = same && differing === 0 && ours.length === orders.length;
  }
  return same;
}

function time(name, orders, write, seconds) {
  let sink = 0;
  const pass = () => {
    for (const order of orders) {
      sink += write(order).length;
    }
  };
  for (let i = 0; i < 20; ++i) {
    pass();  // warm-up: let the optimizing compiler settle
  }
  sink = 0;
  let passes = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(Math.round(seconds * 1e9));
  let now = start;
  while (now < end) {
    pass();
    ++passes;
    now = process.hrtime.bigint();
  }
  const ns = Number(now - start);
  const count = passes * orders.length;
  const us = ns / 1000 / count;
  const perSecond = count / (ns / 1e9);
  const bytes = sink / count;
  console.log(`${name.padEnd(28)} ${us.toFixed(3)} us/order  ` +
              `${(perSecond / 1000).toFixed(1)}k orders/s  ` +
              `(${passes} passes, ${bytes.toFixed(0)} bytes/order)`);
}

const seconds = process.argv[2] ? Number(process.argv[2]) : 5;
const orders = makeOrders();
if (process.argv[3] && !compareWithOurs(process.argv[3], orders)) {
  process.exitCode = 1;
}
console.log(`node ${process.version}, ${orders.length} two-leg orders, ${seconds} s a layout`);
time('JSON.stringify(o)', orders, (o) => JSON.stringify(o), seconds);
time('JSON.stringify(o, null, 2)', orders, (o) => JSON.stringify(o, null, 2), seconds);

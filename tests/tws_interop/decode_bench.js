"use strict";
// Decoding speed of @stoqey/ib for open-order messages: the known-good openOrder message of
// server version 176 (633 bytes), repeated 100,000 times, fed to the library's socket reader in
// 64 KiB pieces as a TCP connection would deliver them. Each message goes the library's whole
// way: frame cutting, UTF-8 text, field splitting, decoding and the openOrder event.
//
// Usage: node decode_bench.js [MESSAGES] [RUNS]   (run `npm ci` in this folder first)
//
// Rates are given by CPU time (user + system, all threads of the process, garbage collection
// included) and by wall time; on a busy machine only the first is worth comparing.

const { IBApi, EventName } = require("@stoqey/ib");
const { vectors } = require("./vectors.js");

const messages = Number(process.argv[2] || 100000);
const runs = Number(process.argv[3] || 5);
const chunkSize = 64 * 1024;

const stream = Buffer.concat(Array(messages).fill(vectors.open_order));

// A client whose socket has finished the handshake at server version 176, without a network.
function decodingClient() {
  const ib = new IBApi({ host: "127.0.0.1", port: 1 });
  const socket = ib.controller.socket;
  socket._serverVersion = 176;
  socket._status = 3; // connected
  socket.neverReceived = false;
  let decoded = 0;
  let errors = 0;
  ib.on(EventName.openOrder, () => {
    decoded += 1;
  });
  ib.on(EventName.error, (error) => {
    errors += 1;
    if (errors === 1) {
      console.error(`decoding error: ${error.message}`);
    }
  });
  return {
    feed: (bytes) => socket.onData(bytes),
    counts: () => ({ decoded, errors }),
  };
}

function runOnce(count) {
  const client = decodingClient();
  const bytes = stream.subarray(0, count * vectors.open_order.length);
  const cpuBefore = process.cpuUsage();
  const started = process.hrtime.bigint();
  for (let at = 0; at < bytes.length; at += chunkSize) {
    client.feed(bytes.subarray(at, at + chunkSize));
  }
  const wall = Number(process.hrtime.bigint() - started) / 1e9;
  const cpuUsed = process.cpuUsage(cpuBefore);
  const cpu = (cpuUsed.user + cpuUsed.system) / 1e6;
  const { decoded, errors } = client.counts();
  if (decoded !== count || errors !== 0) {
    throw new Error(`decoded ${decoded} of ${count} messages with ${errors} errors`);
  }
  return { cpu, wall };
}

runOnce(Math.min(messages, 10000)); // warm-up: let the JIT compile the decoder
const results = [];
for (let i = 0; i < runs; i += 1) {
  results.push(runOnce(messages));
}
const sorted = (key) => results.map((r) => r[key]).sort((a, b) => a - b);
const rate = (seconds) => Math.round(messages / seconds).toLocaleString("en-US");
console.log(`@stoqey/ib ${require("@stoqey/ib/package.json").version}, node ${process.version}`);
console.log(`${messages} openOrder messages of ${vectors.open_order.length} bytes, ${runs} runs`);
for (const key of ["cpu", "wall"]) {
  const times = sorted(key);
  const best = times[0];
  const median = times[Math.floor(times.length / 2)];
  console.log(
    `${key === "cpu" ? "CPU time " : "wall time"}: best ${best.toFixed(3)} s = ${rate(best)} messages/s, ` +
      `median ${median.toFixed(3)} s = ${rate(median)} messages/s`,
  );
}

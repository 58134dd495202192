// JSON.parse on the envelope of one push frame (the text after its length prefix), again and
// again for about SECONDS of processor time; prints one line of JSON like push_decode does.
//
//   node parse.js FILE SECONDS
'use strict';
const fs = require('fs');

const [file, secondsText] = process.argv.slice(2);
const before = process.resourceUsage().maxRSS * 1024;
const frame = fs.readFileSync(file, 'utf8');
const text = frame.slice(frame.indexOf('|') + 1);
const bytes = Buffer.byteLength(frame);
const seconds = Number(secondsText || '3');

const cpuSeconds = (start) => {
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1e6;
};

let runs = 0;
let count = 0;
const start = process.cpuUsage();
while (runs === 0 || cpuSeconds(start) < seconds) {
  const parsed = JSON.parse(text);
  count = parsed.body.length;
  runs += 1;
}
const elapsed = cpuSeconds(start);
const peak = process.resourceUsage().maxRSS * 1024;
console.log(JSON.stringify({
  bytes,
  runs,
  mb_per_s: Number((bytes * runs / 1e6 / elapsed).toFixed(1)),
  us_per_frame: Number((elapsed * 1e6 / runs).toFixed(2)),
  orders: count,
  peak_rss_mb: Number((peak / 1e6).toFixed(1)),
  peak_over_size: Number((peak / bytes).toFixed(2)),
  added_over_size: Number(((peak - before) / bytes).toFixed(2)),
}));

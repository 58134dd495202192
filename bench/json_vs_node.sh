#!/usr/bin/env bash
# Reading and writing JSON side by side with Node, on the same bytes and the same orders, in one
# run: push frames to events (push_decode) against JSON.parse of the frame's envelope, at 1 KB,
# 10 KB, 12 MB and 60 MB and for a 30 MB message of empty arrays (a peer's attempt on memory),
# with processor time and peak memory (the process's whole peak, and how far it rose from before
# the frame was read, the frame itself included); then writing orders (core_bench) against
# JSON.stringify. Run it on an idle machine.
#
#   bench/json_vs_node.sh [BUILD_DIR]     (default build/bench, configured Release if missing)
#   QUORVEX_BENCH_SECONDS (3) a run's processor time, QUORVEX_BENCH_ROUNDS (3) runs of each side
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
seconds=${QUORVEX_BENCH_SECONDS:-3}
rounds=${QUORVEX_BENCH_ROUNDS:-3}

if ! command -v node >/dev/null 2>&1; then
  echo "json_vs_node: node is needed" >&2
  exit 1
fi
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" --target push_decode core_bench order_json_sample >&2

samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT
"$build/bench/push_decode" sample "$samples"

field() { node -e "process.stdout.write(String(JSON.parse(process.argv[1])['$2']))" "$1"; }

echo "node $(node --version); $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| frame | this project MB/s | Node JSON.parse MB/s | ratio | peak memory / frame size: ours | Node | peak's rise / frame size: ours | Node |"
echo "|---|---|---|---|---|---|---|---|"
# The throughput of each side is the median of `rounds` runs, ours and Node's alternating, so
# that a change in the machine's speed touches both.
median() { tr ' ' '\n' | sort -g | awk 'NF { v[++n] = $1 } END { print v[int((n + 1) / 2)] }'; }
for size in 1k 10k 12m 60m hostile-30m; do
  file="$samples/orders-$size.txt"
  ours_all=""
  theirs_all=""
  for _ in $(seq "$rounds"); do
    ours=$("$build/bench/push_decode" decode "$file" "$seconds")
    theirs=$(node "$root/bench/json_vs_node/parse.js" "$file" "$seconds")
    ours_all+=" $(field "$ours" mb_per_s)"
    theirs_all+=" $(field "$theirs" mb_per_s)"
  done
  ours_mbs=$(median <<<"$ours_all")
  theirs_mbs=$(median <<<"$theirs_all")
  ratio=$(node -e "console.log((process.argv[1] / process.argv[2]).toFixed(2))" "$ours_mbs" "$theirs_mbs")
  echo "| $size ($(field "$ours" bytes) B) | $ours_mbs | $theirs_mbs | ${ratio}x | $(field "$ours" peak_over_size) | $(field "$theirs" peak_over_size) | $(field "$ours" added_over_size) | $(field "$theirs" added_over_size) |"
  echo "  $size runs, MB/s: ours$ours_all; Node$theirs_all" >&2
done
echo
echo "Writing 10,000 two-leg orders (this project: core_bench; Node: JSON.stringify):"
"$build/bench/core_bench" --benchmark_filter=OrderToJson --benchmark_min_time=$seconds 2>/dev/null |
  grep -E 'OrderToJson'
node "$root/bench/json_vs_node/stringify.js" "$seconds" "$build/bench/order_json_sample"

#!/usr/bin/env bash
# The peak memory one push message raises, against the goal: four times its size and 64 MiB. Each
# sample is decoded once by push_decode in a process of its own, traces off (the direct reader of
# orders) and on (the document reader), and its rise of the peak resident memory (getrusage) is set
# beside the goal: ORDERS messages of a peer that cost far more as records or as a document than
# as text (4 MiB of {}, 66 MB of [1,1,...], 30 MB of [], a 60 MB string that never ends), and a
# busy account's orders (12 MB, 60 MB) for comparison. tests/dxtrade/message_memory_test.cpp
# checks the other message types. Ends with status 1 when a rise passes the goal.
#
#   bench/push_memory.sh [BUILD_DIR]     (default build/bench, configured Release if missing)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" --target push_decode >&2

samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT
"$build/bench/push_decode" sample "$samples"

field() { sed -E "s/.*\"$2\":([^,}]*).*/\1/" <<<"$1"; }

echo "| message | traces | bytes | events | peak rise MB | goal MB |"
echo "|---|---|---|---|---|---|"
over=0
for name in orders-empty-objects-4m orders-numbers-66m orders-hostile-30m orders-unterminated-60m \
  orders-12m orders-60m; do
  for traces in off on; do
    if [[ $traces == on ]]; then
      line=$(QUORVEX_DEBUG=1 "$build/bench/push_decode" decode "$samples/$name.txt" 0 2>/dev/null)
    else
      line=$("$build/bench/push_decode" decode "$samples/$name.txt" 0)
    fi
    added=$(field "$line" added_mb)
    goal=$(field "$line" goal_mb)
    echo "| $name | $traces | $(field "$line" bytes) | $(field "$line" events) | $added | $goal |"
    if awk -v a="$added" -v g="$goal" 'BEGIN { exit !(a > g) }'; then
      over=1
    fi
  done
done
exit "$over"

#!/usr/bin/env bash
# `quorvex-cli status` with broker_type = "ibkr" against the local TWS simulator, side by side
# with a Node script on @stoqey/ib (bench/ibkr_snapshot.js) that connects and fetches the same
# snapshot (managed accounts, positions, open orders, the 30-tag account summary) from the same
# simulator. Each run is a whole process, as a user would start it; the two alternate, so that a
# change in the machine's load touches both. Prints each run's wall time and peak memory (maximum
# resident set size), then the medians and their ratio.
#
# Usage: bench/ibkr_status.sh [BUILD_DIR] [RUNS]   (default build/release, 15 runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-15}

if [[ ! -x /usr/bin/time ]]; then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  echo "ibkr_status: installing GNU time" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends time >/dev/null
fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target quorvex-cli quorvex-tws-sim >/dev/null

# @stoqey/ib from the interop test's lock file, installed once into the build folder.
node_dir="$build/bench/ibkr_node"
mkdir -p "$node_dir"
if [[ ! -d "$node_dir/node_modules/@stoqey/ib" ]] ||
  ! cmp -s "$root/tests/tws_interop/package-lock.json" "$node_dir/package-lock.json"; then
  cp "$root/tests/tws_interop/package.json" "$root/tests/tws_interop/package-lock.json" "$node_dir/"
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >&2)
fi
cp "$root/bench/ibkr_snapshot.js" "$node_dir/"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-bench-XXXXXX")
sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/sim/tws/quorvex-tws-sim" --scenario "$root/sim/tws/scenarios/demo.json" --port 0 \
  --port-file "$work/sim.port" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/sim.port" ]] && break
  sleep 0.1
done
port=$(cat "$work/sim.port")

config="$work/config.toml"
printf '[broker]\nbroker_type = "ibkr"\nbase_url = "tws://127.0.0.1:%s"\ngateway_address = "127.0.0.1:%s"\n' \
  "$port" "$port" >"$config"
export HOME="$work/home"
mkdir -p "$HOME"

# measure NAME COMMAND...: one run; appends "wall_ms rss_kib" to $work/NAME.
measure() {
  local name=$1
  shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >"$work/out" 2>"$work/err" || {
    cat "$work/err" >&2
    echo "ibkr_status: $name failed" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(tail -n 1 "$work/rss")" >>"$work/$name"
}

# One of each first, not counted: the page cache and the simulator warm up.
measure warmup "$build/cli/quorvex-cli" -c "$config" status
measure warmup node "$node_dir/ibkr_snapshot.js" "$port" 2001
node "$node_dir/ibkr_snapshot.js" "$port" 2001 >"$work/node_counts"
echo "node fetched: $(cat "$work/node_counts")"

for _ in $(seq "$runs"); do
  measure cli "$build/cli/quorvex-cli" -c "$config" status
  measure node node "$node_dir/ibkr_snapshot.js" "$port" 2001
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "run  cli_ms  cli_rss_kib  node_ms  node_rss_kib"
paste -d' ' "$work/cli" "$work/node" |
  awk '{ printf "%3d  %6.1f  %11d  %7.1f  %12d\n", NR, $1 / 1000, $2, $3 / 1000, $4 }'
cli_us=$(cut -d' ' -f1 "$work/cli" | median)
node_us=$(cut -d' ' -f1 "$work/node" | median)
cli_rss=$(cut -d' ' -f2 "$work/cli" | median)
node_rss=$(cut -d' ' -f2 "$work/node" | median)
awk -v c="$cli_us" -v n="$node_us" -v cr="$cli_rss" -v nr="$node_rss" 'BEGIN {
  printf "median wall: quorvex-cli %.1f ms, node %.1f ms: %.1fx faster\n", c / 1000, n / 1000, n / c
  printf "median peak RSS: quorvex-cli %.1f MiB, node %.1f MiB\n", cr / 1024, nr / 1024
}'

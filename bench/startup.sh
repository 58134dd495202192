#!/usr/bin/env bash
# What starting quorvex-cli costs, measured side by side in one run by bench/side_by_side (whole
# processes in turn, medians; see there):
# - `quorvex-cli --version` against a C++ hello world built here (bench/hello_world.cpp), the
#   least that starting a program costs;
# - `quorvex-cli status` with broker_type = "ibkr" against the local TWS simulator, against a Node
#   script on @stoqey/ib (bench/ibkr_snapshot.js) that connects and fetches the same snapshot
#   (managed accounts, positions, open orders, the 30-tag account summary) from the same
#   simulator.
# With QUORVEX_CLI_BEFORE naming another build's quorvex-cli, that program runs beside this one
# in both, for a before and after in one run. A DXtrade login's cost beyond its fixed waits:
# bench/status_wall.sh.
#
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (default build/release, 15 runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-15}
before=${QUORVEX_CLI_BEFORE:-}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target quorvex-cli quorvex-tws-sim side_by_side hello_world >/dev/null
cli="$build/cli/quorvex-cli"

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

echo "$(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); node $(node --version)"
echo "node fetched: $(node "$node_dir/ibkr_snapshot.js" "$port" 2001)"
echo

echo "--- quorvex-cli --version against a C++ hello world"
version=(-- "quorvex-cli --version" "$cli" --version)
[[ -z "$before" ]] || version+=(-- "before: quorvex-cli --version" "$before" --version)
"$build/bench/side_by_side" "$runs" "hello world" "$build/bench/hello_world" "${version[@]}"
echo

echo "--- Interactive Brokers status against @stoqey/ib fetching the same snapshot"
status=(-- "@stoqey/ib snapshot" node "$node_dir/ibkr_snapshot.js" "$port" 2001)
[[ -z "$before" ]] || status+=(-- "before: quorvex-cli status" "$before" -c "$config" status)
"$build/bench/side_by_side" "$runs" "quorvex-cli status" "$cli" -c "$config" status "${status[@]}"

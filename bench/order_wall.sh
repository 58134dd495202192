#!/usr/bin/env bash
# What `quorvex-cli order --yes` costs, whole process, against each local simulator: the time
# until the accepted status is printed ("Order ... WORKING"), median of RUNS runs.
#
# - Interactive Brokers (quorvex-tws-sim, demo scenario): from the start of the process; the login
#   itself takes milliseconds.
# - DXtrade (quorvex-sim, trading scenario, whose account has its stock route: the login writes
#   none and so ends with its last "[connect]" line): from that line, since the login's fixed
#   windows (about 7 s) are the platform's prescribed waits; what is measured is starting the
#   stream, the pre-check, the order and its first status.
#
# Every line the program writes is stamped as it arrives (bash's EPOCHREALTIME, no process per
# line). The goal is under 50 ms beyond the login on the development machine.
#
# Usage: bench/order_wall.sh [BUILD_DIR] [RUNS]   (default build/bench, 15 runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-15}

# A build directory given is used as it is configured.
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target quorvex-cli quorvex-sim quorvex-tws-sim >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-bench-XXXXXX")
scope="bench-$$-${work##*-}"
# shellcheck source=scripts/lib/local_brokers.sh
source "$root/scripts/lib/local_brokers.sh"
cleanup() {
  stop_simulators
  forget_scoped_credentials "$scope"
  rm -rf "$work"
}
trap cleanup EXIT

start_simulator dxtrade "$build/sim/quorvex-sim" "$root/sim/scenarios/trading.json" "$work"
start_simulator tws "$build/sim/tws/quorvex-tws-sim" "$root/sim/tws/scenarios/demo.json" "$work"

export HOME="$work/home" QUORVEX_KEYRING_SCOPE="$scope"
mkdir -p "$HOME"
printf '[broker]\nbase_url = "http://127.0.0.1:%s"\nusername = "demo"\npassword = "demo"\n' \
  "$(cat "$work/dxtrade.port")" >"$work/dxtrade.toml"
printf '[broker]\nbroker_type = "ibkr"\nbase_url = "tws://bench"\ngateway_address = "127.0.0.1:%s"\n' \
  "$(cat "$work/tws.port")" >"$work/ibkr.toml"
# The first DXtrade run moves the credentials into the keyring; it is not counted.
"$build/cli/quorvex-cli" -c "$work/dxtrade.toml" accounts >/dev/null 2>&1

# stamped CONFIG SYMBOL: runs one order, each line of its output after the time it arrived (µs).
stamped() {
  local start=${EPOCHREALTIME/./} line
  echo "$start START"
  "$build/cli/quorvex-cli" -c "$1" order buy "$2" 1 --yes 2>&1 | while IFS= read -r line; do
    echo "${EPOCHREALTIME/./} $line"
  done
}

# measure NAME CONFIG SYMBOL FROM: FROM is the pattern of the line the time counts from.
measure() {
  local name=$1 config=$2 symbol=$3 from=$4 run times=() t0 t1
  for run in $(seq "$runs"); do
    stamped "$config" "$symbol" >"$work/run"
    t0=$(grep -E "^[0-9]+ $from" "$work/run" | tail -n 1 | cut -d' ' -f1)
    t1=$(grep -E '^[0-9]+ Order [0-9]+ (WORKING|PENDING|FILLED)' "$work/run" | head -n 1 | cut -d' ' -f1)
    if [[ -z $t0 || -z $t1 ]]; then
      cat "$work/run" >&2
      echo "order_wall: $name run $run was not accepted" >&2
      exit 1
    fi
    times+=($(((t1 - t0) / 1000)))
  done
  local sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  printf '%-8s runs: %s ms; median %s ms\n' "$name" "${times[*]}" "${sorted[$((runs / 2))]}"
}

measure ibkr "$work/ibkr.toml" AAPL START
measure dxtrade "$work/dxtrade.toml" MSFT '\[connect\]'

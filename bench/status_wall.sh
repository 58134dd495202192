#!/usr/bin/env bash
# What `quorvex-cli status` costs beyond the waits its login must make: runs it against the local
# simulator and reports, per run, the wall time minus those fixed waits and the process's peak
# memory (maximum resident set size).
#
# The demo scenario's login reads the push channel until the accounts arrive (at once), then for
# the 3 s tail; the account selection pauses 2 s and drains 2 s; the missing stock route is
# written and followed by 500 ms. The heartbeat is made frequent, so that a window's last read
# ends close to its deadline. With QUORVEX_CLI_BEFORE naming another build's quorvex-cli, that
# program runs in turn with this one, for a before and after in one run.
#
# Usage: bench/status_wall.sh [BUILD_DIR] [RUNS]   (default build/bench, configured
# RelWithDebInfo when missing; 5 runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-5}
fixed_ms=7500

if [[ ! -x /usr/bin/time ]]; then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  echo "status_wall: installing GNU time" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends time >/dev/null
fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target quorvex-cli quorvex-sim >/dev/null
programs=("$build/cli/quorvex-cli")
[[ -z "${QUORVEX_CLI_BEFORE:-}" ]] || programs+=("$QUORVEX_CLI_BEFORE")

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

sed 's/"heartbeatMs": *[0-9]*/"heartbeatMs": 10/' "$root/sim/scenarios/demo.json" >"$work/scenario.json"
start_simulator sim "$build/sim/quorvex-sim" "$work/scenario.json" "$work"
port=$(cat "$work/sim.port")

config="$work/config.toml"
printf '[broker]\nbase_url = "http://127.0.0.1:%s"\nusername = "demo"\npassword = "demo"\n' \
  "$port" >"$config"
export HOME="$work/home" QUORVEX_KEYRING_SCOPE="$scope"
mkdir -p "$HOME"

# The first run moves the credentials into the keyring; it is not counted.
"$build/cli/quorvex-cli" -c "$config" status >/dev/null 2>&1

echo "program  run  wall_ms  beyond_fixed_ms  peak_rss_kib"
declare -A overheads
for run in $(seq "$runs"); do
  for program in "${programs[@]}"; do
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/rss" "$program" -c "$config" status >/dev/null 2>"$work/err"
    end=$EPOCHREALTIME
    wall_ms=$(((${end/./} - ${start/./}) / 1000))
    overheads[$program]+=" $((wall_ms - fixed_ms))"
    printf '%s  %3d  %7d  %15d  %12s\n' "$program" "$run" "$wall_ms" "$((wall_ms - fixed_ms))" \
      "$(tail -n 1 "$work/rss")"
  done
done
for program in "${programs[@]}"; do
  sorted=($(printf '%s\n' ${overheads[$program]} | sort -n))
  echo "$program: median beyond the fixed ${fixed_ms} ms: ${sorted[$((runs / 2))]} ms"
done

#!/usr/bin/env bash
# What `quorvex-cli status` costs beyond the waits its login must make: runs it against the local
# simulator and reports, per run, the wall time minus those fixed waits and the process's peak
# memory (maximum resident set size).
#
# The demo scenario's login reads the push channel until the accounts arrive (at once), then for
# the 3 s tail; the account selection pauses 2 s and drains 2 s; the missing stock route is
# written and followed by 500 ms. The heartbeat is made frequent, so that a window's last read
# ends close to its deadline.
#
# Usage: bench/status_wall.sh [BUILD_DIR] [RUNS]   (default build/bench, 5 runs)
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

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quorvex-cli quorvex-sim >/dev/null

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

echo "run  wall_ms  beyond_fixed_ms  peak_rss_kib"
overheads=()
for run in $(seq "$runs"); do
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$build/cli/quorvex-cli" -c "$config" status \
    >/dev/null 2>"$work/err"
  end=$(date +%s%N)
  wall_ms=$(((end - start) / 1000000))
  rss=$(tail -n 1 "$work/rss")
  overheads+=($((wall_ms - fixed_ms)))
  printf '%3d  %7d  %15d  %12s\n' "$run" "$wall_ms" "$((wall_ms - fixed_ms))" "$rss"
done
sorted=($(printf '%s\n' "${overheads[@]}" | sort -n))
echo "median beyond the fixed ${fixed_ms} ms: ${sorted[$((runs / 2))]} ms"

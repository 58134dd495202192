#!/usr/bin/env bash
# Runs interop.js against a fresh quorvex-tws-sim. The npm packages are installed from the lock
# file into WORK_DIR (a build directory), once, and again whenever the lock file changes.
#
# Usage: run_interop.sh SIM_BINARY SCENARIO WORK_DIR
# Exit status 77 (skipped) when node or npm is not installed.
set -euo pipefail

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "tws_interop: node and npm are needed; skipping" >&2
  exit 77
fi

sim=$1
scenario=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work"
if [[ ! -d "$work/node_modules/@stoqey/ib" ]] || ! cmp -s "$here/package-lock.json" "$work/package-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/interop.js" "$here/vectors.js" "$work/"

port_file="$work/sim.port"
log_file="$work/sim.log"
rm -f "$port_file"
"$sim" --scenario "$scenario" --port 0 --port-file "$port_file" --log "$log_file" >"$work/sim.out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  [[ -s "$port_file" ]] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "tws_interop: quorvex-tws-sim exited early:" >&2
    cat "$work/sim.out" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ ! -s "$port_file" ]]; then
  echo "tws_interop: quorvex-tws-sim did not start listening" >&2
  exit 1
fi

cd "$work"
timeout 120 node interop.js "$(cat "$port_file")" "$log_file"

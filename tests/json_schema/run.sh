#!/usr/bin/env bash
# Runs the four reports and the trading and look-up commands of quorvex-cli with --json against
# both simulators (their demo scenarios) and validates every document against docs/schemas with
# ajv, installed from the lock file into WORK_DIR (a build directory) once, and again whenever the
# lock file changes.
#
# Usage: run.sh CLI SIM TWS_SIM SCHEMA_DIR SCENARIO TWS_SCENARIO WORK_DIR
# Exit status 77 (skipped) when node or npm is not installed.
set -euo pipefail

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "json_schemas: node and npm are needed; skipping" >&2
  exit 77
fi

cli=$1 sim=$2 tws_sim=$3 schemas=$4 scenario=$5 tws_scenario=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work"
if [[ ! -d "$work/node_modules/ajv" ]] || ! cmp -s "$here/package-lock.json" "$work/package-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/validate.js" "$work/"

run=$(mktemp -d "$work/run-XXXXXX")
scope="json-schemas-$$-${run##*-}"
# shellcheck source=scripts/lib/local_brokers.sh
source "$here/../../scripts/lib/local_brokers.sh"
cleanup() {
  stop_simulators
  forget_scoped_credentials "$scope"
  rm -rf "$run"
}
trap cleanup EXIT

start_simulator dxtrade "$sim" "$scenario" "$run"
start_simulator tws "$tws_sim" "$tws_scenario" "$run"

export HOME="$run/home" QUORVEX_KEYRING_SCOPE="$scope"
mkdir -p "$HOME"
printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "http://127.0.0.1:%s"\nusername = "demo"\npassword = "demo"\n' \
  "$(cat "$run/dxtrade.port")" >"$run/dxtrade.toml"
printf '[broker]\nbroker_type = "ibkr"\nbase_url = "tws://demo"\ngateway_address = "127.0.0.1:%s"\n' \
  "$(cat "$run/tws.port")" >"$run/ibkr.toml"
# The first DXtrade run moves the credentials into the keyring scope; the others then run side by
# side.
"$cli" -c "$run/dxtrade.toml" --json accounts >"$run/accounts-dxtrade.json" 2>"$run/accounts-dxtrade.err"
# The trading commands: what each writes, also when the broker says no (exit status 1) or nothing
# in time (3). A run that wrote no document fails the validation.
commands=(
  "quote:quote AAPL MSFT ZZZZ --wait 3"
  "search:search AA"
  "instrument:instrument AAPL"
  "order:order buy AAPL 1 --yes"
  "limit:order sell MSFT 2 --limit 999.5 --tif gtc --dry-run"
  "cancel:cancel 500101 --yes"
  "close:close AAPL --half --yes"
  "dry-close:close AAPL --dry-run"
  "locate:locate GME 100 --yes"
)
runs=()
for report in status positions orders; do
  "$cli" -c "$run/dxtrade.toml" --json "$report" >"$run/$report-dxtrade.json" \
    2>"$run/$report-dxtrade.err" &
  runs+=($!)
done
for entry in "${commands[@]}"; do
  name=${entry%%:*}
  # shellcheck disable=SC2086
  "$cli" -c "$run/dxtrade.toml" --json ${entry#*:} >"$run/$name-dxtrade.json" \
    2>"$run/$name-dxtrade.err" &
  runs+=($!)
done
for report in status positions orders accounts; do
  "$cli" -c "$run/ibkr.toml" --json "$report" >"$run/$report-ibkr.json" 2>"$run/$report-ibkr.err"
done
for entry in "${commands[@]}"; do
  name=${entry%%:*}
  [[ $name == locate ]] && continue  # Interactive Brokers has no short locates: no document
  command=${entry#*:}
  [[ $name == cancel ]] && command="cancel 17 --yes"
  # shellcheck disable=SC2086
  "$cli" -c "$run/ibkr.toml" --json $command >"$run/$name-ibkr.json" 2>"$run/$name-ibkr.err" || true
done
for pid in "${runs[@]}"; do
  wait "$pid" || true
done

cd "$work"
node validate.js "$schemas" "$run"/*.json

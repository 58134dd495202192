#!/usr/bin/env bash
# What an install into a prefix of the user's choice holds, and what a build without tests makes.
#   install_test.sh SOURCE_DIR BUILD_DIR
# - `cmake --install --prefix P`: the manual names P's documentation folder, and the installed
#   program names the example configuration installed beside it when the configuration is missing.
# - `-DBUILD_TESTING=OFF`: the build has the program, the simulators and the manual, and no test
#   or benchmark (only configured here, not built).
set -euo pipefail

source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix="$work/opt/quorvex"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
manual=$(zcat "$prefix/share/man/man1/quorvex-cli.1.gz")
docdir_roff=${prefix//-/\\-}/share/doc/quorvex\\-cli
grep -qF "$docdir_roff/json\\-output.md" <<<"$manual" || fail "the manual does not name $prefix/share/doc"
grep -qF "/usr/share/doc" <<<"$manual" && fail "the manual still names /usr/share/doc"

mkdir -p "$work/home"
said=$(HOME="$work/home" "$prefix/bin/quorvex-cli" status 2>&1) && fail "status ran without a configuration"
expected="(the example is installed as $prefix/share/doc/quorvex-cli/config.example.toml)"
[[ "$said" == *"$expected" ]] || fail "missing configuration: \"$said\" does not end in \"$expected\""

cmake -S "$source_dir" -B "$work/build" -G Ninja -DBUILD_TESTING=OFF >/dev/null
targets=$(ninja -C "$work/build" -t targets all | sed -n 's/^\([A-Za-z0-9_.+-]*\): phony$/\1/p')
for wanted in quorvex-cli quorvex-sim quorvex-tws-sim quorvex_cli_docs; do
  grep -qx "$wanted" <<<"$targets" || fail "no $wanted without tests"
done
for unwanted in cli_tests e2e_tests core_bench; do
  grep -qx "$unwanted" <<<"$targets" && fail "$unwanted is built without tests"
done

if ((failures > 0)); then
  exit 1
fi
echo "install: the manual and the program name the prefix; a build without tests has none"

#!/usr/bin/env bash
# Installs the headless terminal (@xterm/headless, from the lock file) and emulator.js into
# WORK_DIR (a build directory): the packages once, and again whenever the lock file changes; the
# script every time, so that the tests run the one in the source tree.
#
# Usage: install.sh WORK_DIR
# Exit status 77 (skipped) when node or npm is not installed.
set -euo pipefail

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "terminal_emulator: node and npm are needed; skipping" >&2
  exit 77
fi

work=$1
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work"
if [[ ! -d "$work/node_modules/@xterm/headless" ]] ||
  ! cmp -s "$here/package-lock.json" "$work/package-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  # A failed install leaves no lock file behind, so that the next run tries again.
  if ! (cd "$work" && npm ci --no-audit --no-fund --loglevel=error); then
    rm -f "$work/package-lock.json"
    exit 1
  fi
fi
cp "$here/emulator.js" "$work/"
# A line through the installed terminal, so that a broken install fails here and not in every
# test that needs it.
answer=$(printf '{"op":"screen"}\n' | (cd "$work" && node emulator.js --rows 2 --cols 10))
if [[ "$answer" != *'"lines":["",""]'* ]]; then
  echo "terminal_emulator: the installed terminal answered: $answer" >&2
  exit 1
fi

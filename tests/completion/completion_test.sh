#!/usr/bin/env bash
# The shell completions as a user meets them: bash without the bash-completion package, and zsh
# (when installed) through its own completion system. Each case is a command line up to the word
# being completed and what the completion offers there.
#   completion_test.sh COMPLETIONS_DIR
set -uo pipefail

completions=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/configs/paper" "$work/notes"
touch "$work/configs/live.toml" "$work/configs/paper.toml" "$work/configs/readme.txt"
cd "$work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# bash_offers EXPECTED WORD...: WORDs as bash splits the line, the last one being completed;
# EXPECTED is what is offered, sorted, separated by spaces.
bash_offers() {
  local expected=$1 got
  shift
  got=$(bash --norc --noprofile -c '
    source "$1" || exit 3
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _quorvex_cli 2>&1 || exit 4
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "
  ' completion "$completions/quorvex-cli.bash" quorvex-cli "$@")
  [[ "$got" == "$expected" ]] || fail "bash: quorvex-cli $* -> \"$got\", expected \"$expected\""
}

# zsh_offers EXPECTED LINE: LINE is typed and Tab pressed.
zsh_offers() {
  local got
  got=$(timeout 60 "$here/zsh_matches.zsh" "$completions" "$2" | paste -sd " ")
  [[ "$got" == "$1" ]] || fail "zsh: \"$2\" -> \"$got\", expected \"$1\""
}

all_commands="accounts cancel close help instrument locate login logout order orders positions probe-history quote search status watch"
bash_offers "$all_commands" ""
bash_offers "positions probe-history" "p"
bash_offers "accounts orders positions" "status" "" # more reports, each once
bash_offers "accounts positions" "-c" "x.toml" "status" "orders" ""
bash_offers "" "watch" "" # watch runs alone
bash_offers "locate login logout" "help" "lo"
# --json only where it is accepted; login's own options only with login
bash_offers "--json" "--j"
bash_offers "--json" "status" "--j"
bash_offers "" "watch" "--j"
bash_offers "" "probe-history" "--j"
bash_offers "--password-stdin" "login" "--pa"
bash_offers "" "status" "--u"
# configuration files (*.toml) and folders after -c, --config and --config=
bash_offers "configs/live.toml configs/paper.toml configs/paper/" "-c" "configs/"
bash_offers "configs/live.toml configs/paper.toml configs/paper/" "--config" "configs/"
bash_offers "configs/live.toml configs/paper.toml configs/paper/" "--config" "=" "configs/"
bash_offers "configs/" "status" "--config" "=" "con"
bash_offers "--config=configs/live.toml --config=configs/paper.toml --config=configs/paper/" \
  "--config=configs/"
bash_offers "" "--client-id" ""
# the trading commands: their own options, buy or sell first, time in force values; they run alone
bash_offers "--dry-run" "order" "buy" "AAPL" "1" "--d"
bash_offers "--decline" "locate" "GME" "100" "--de"
bash_offers "--json" "quote" "AAPL" "--j"
bash_offers "buy" "order" "b"
bash_offers "" "order" "buy" ""
bash_offers "day gtc ioc" "order" "sell" "MSFT" "1" "--tif" ""
bash_offers "" "order" "buy" "--limit" "1" "AAPL" ""
bash_offers "" "cancel" "--d"
bash_offers "" "quote" "AAPL" ""
bash_offers "" "login" "--username" ""

if command -v zsh >/dev/null 2>&1 && zsh -c 'zmodload zsh/zpty' 2>/dev/null; then
  zsh_offers "$all_commands" "quorvex-cli "
  zsh_offers "accounts orders positions" "quorvex-cli status "
  zsh_offers "" "quorvex-cli watch "
  zsh_offers "--json" "quorvex-cli --j"
  zsh_offers "--json" "quorvex-cli orders --j"
  zsh_offers "" "quorvex-cli watch --j"
  zsh_offers "--password-stdin" "quorvex-cli login --pa"
  zsh_offers "buy sell" "quorvex-cli order "
  zsh_offers "--dry-run" "quorvex-cli close TSLA --d"
  zsh_offers "day gtc ioc" "quorvex-cli order buy AAPL 1 --tif="
  # The folder itself comes with the files of the path being completed.
  zsh_offers "configs live.toml paper paper.toml" "quorvex-cli -c configs/"
  zsh_offers "configs live.toml paper paper.toml" "quorvex-cli --config=configs/"
  zsh_offers "configs live.toml paper paper.toml" "quorvex-cli status --config configs/"
else
  echo "zsh with zpty is not installed: the zsh completion is not checked" >&2
fi

if ((failures > 0)); then
  echo "$failures completion cases failed" >&2
  exit 1
fi
echo "completions: all cases pass"

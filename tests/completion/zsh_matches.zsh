#!/usr/bin/env zsh
# Prints, one a line and sorted, what zsh's completion offers after BUFFER in an interactive zsh
# (in a pseudo-terminal of zpty) that loads the completion functions of DIR.
#   zsh_matches.zsh DIR BUFFER
# Every match is caught on its way to compadd, so the offer is read without parsing the screen.
# A key of its own completes and then marks the end, so nothing is typed ahead of the completion.
zmodload zsh/zpty || exit 77
local dir=$1 buffer=$2 line
local -a matches
zpty shell zsh -f -i
zpty -w shell "PROMPT=''; RPROMPT=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D -d /dev/null"
zpty -w shell 'compadd () { local -a hits; builtin compadd -O hits "$@"; (( $#hits )) && print -rl -- "<match>"${^hits}; builtin compadd "$@" }'
zpty -w shell 'complete-and-mark () { zle complete-word; print -r -- "<""done>" }; zle -N complete-and-mark; bindkey "^X" complete-and-mark'
zpty -w shell "zstyle ':completion:*' menu no; setopt nolistbeep; print -r -- '<''ready>'"
while zpty -r shell line; do [[ $line == *'<ready>'* ]] && break; done
zpty -w -n shell "$buffer"$'\C-x'
while zpty -r shell line; do
  line=${line//[$'\r\n']}
  [[ $line == *'<done>'* ]] && break
  [[ $line == *'<match>'* ]] && matches+=("${line#*<match>}")
done
zpty -d shell
print -rl -- ${(ou)matches}

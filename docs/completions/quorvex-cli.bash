# bash completion for quorvex-cli

_quorvex_cli() {
  local cur prev words cword
  _init_completion || return

  case "$prev" in
    -c | --config)
      _filedir toml
      return
      ;;
    help)
      COMPREPLY=($(compgen -W 'status positions orders accounts probe-history watch' -- "$cur"))
      return
      ;;
  esac

  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W '-c --config --json -h --help -V --version' -- "$cur"))
    return
  fi

  local word
  for word in "${words[@]:1:cword-1}"; do
    case "$word" in
      status | positions | orders | accounts | probe-history | watch | help) return ;;
    esac
  done
  COMPREPLY=($(compgen -W 'status positions orders accounts probe-history watch help' -- "$cur"))
} &&
  complete -F _quorvex_cli quorvex-cli

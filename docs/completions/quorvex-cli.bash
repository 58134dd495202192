# bash completion for quorvex-cli. It needs nothing but bash: not the bash-completion package.

# Sets COMPREPLY to the configuration files (*.toml) and folders that begin with $1, each with
# $2 in front (for a word such as --config=FILE).
_quorvex_cli_config_files() {
  local -a folders files
  local name
  mapfile -t folders < <(compgen -d -- "$1")
  mapfile -t files < <(compgen -f -X '!*.toml' -- "$1")
  COMPREPLY=()
  for name in "${folders[@]}"; do
    COMPREPLY+=("$2$name/")
  done
  for name in "${files[@]}"; do
    [[ -d $name ]] || COMPREPLY+=("$2$name")
  done
  # A folder is completed further, not closed with a space.
  compopt -o nospace 2>/dev/null
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} != */ ]]; then
    compopt +o nospace 2>/dev/null
  fi
  return 0
}

_quorvex_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev='' before=''
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  ((COMP_CWORD > 1)) && before=${COMP_WORDS[COMP_CWORD - 2]}
  local commands='status positions orders accounts quote search instrument order cancel close locate probe-history watch login logout help'
  local reports='status positions orders accounts'
  # The commands that write a JSON document with --json, and the options that take a value.
  local json_commands='status positions orders accounts quote search instrument order cancel close locate'
  local valued='-c --config --client-id --username --limit --tif --wait --quantity'

  # The configuration file: -c FILE, --config FILE, --config=FILE. Bash makes "=" a word of its
  # own unless COMP_WORDBREAKS lacks it.
  if [[ $prev == -c || $prev == --config ]]; then
    [[ $cur == = ]] && cur=''
    _quorvex_cli_config_files "$cur" ''
    return
  fi
  if [[ $prev == = && $before == --config ]]; then
    _quorvex_cli_config_files "$cur" ''
    return
  fi
  if [[ $cur == --config=* ]]; then
    _quorvex_cli_config_files "${cur#--config=}" --config=
    return
  fi
  case $prev in
    --client-id | --username | --limit | --wait | --quantity) return ;;
    --tif)
      COMPREPLY=($(compgen -W 'day gtc ioc' -- "$cur"))
      return
      ;;
  esac

  # The commands given so far, and the words after a command that takes some (its symbols, its
  # side); options' values are skipped.
  local given=() operands=0 word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ " $valued " == *" $word "* ]]; then
      ((i++))
      continue
    fi
    [[ $word == -* ]] && continue
    if ((${#given[@]} > 0)) && [[ " $reports help " != *" ${given[0]} "* ]]; then
      ((operands++))
    elif [[ " $commands " == *" $word "* ]]; then
      given+=("$word")
    fi
  done
  local only_reports=1 json=1
  for word in "${given[@]}"; do
    [[ " $reports " == *" $word "* ]] || only_reports=0
    [[ " $json_commands " == *" $word "* ]] || json=0
  done

  if [[ $cur == -* ]]; then
    local options='-c --config -q --quiet --client-id -h --help -V --version'
    # --json goes with the commands that write a document only.
    ((json)) && options+=' --json'
    case ${given[0]:-} in
      login) options+=' --username --password-stdin' ;;
      order) options+=' --limit --tif -y --yes --dry-run --wait' ;;
      cancel) options+=' -y --yes --wait' ;;
      close) options+=' --quantity --half -y --yes --dry-run --wait' ;;
      quote) options+=' --wait' ;;
      locate) options+=' -y --yes --decline --wait' ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  if ((${#given[@]} == 0)); then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  elif [[ ${given[0]} == help ]]; then
    ((${#given[@]} == 1)) && COMPREPLY=($(compgen -W "${commands% help}" -- "$cur"))
  elif [[ ${given[0]} == order ]]; then
    ((operands == 0)) && COMPREPLY=($(compgen -W 'buy sell' -- "$cur"))
  elif ((only_reports)); then
    # More reports, each once.
    local left=''
    for word in $reports; do
      [[ " ${given[*]} " == *" $word "* ]] || left+=" $word"
    done
    COMPREPLY=($(compgen -W "$left" -- "$cur"))
  fi
  return 0
}

complete -F _quorvex_cli quorvex-cli

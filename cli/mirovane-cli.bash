# Bash completion for mirovane-cli: commands, their options, and tag names read from the tag
# table of the data folder in use (through "mirovane-cli tree").
# Use: source build/mirovane-cli.bash

_mirovane_cli_tags() {
  # The tags of the tree, one a line, without their indentation.
  local cli=$1; shift
  "$cli" "$@" tree 2>/dev/null | sed 's/^ *//'
}

_mirovane_cli_add_matching() {
  # Adds every line of $2 that starts with $1 to COMPREPLY, spaces and all.
  local prefix=$1 line
  while IFS= read -r line; do
    [[ -n $line && $line == "$prefix"* ]] && COMPREPLY+=("$line")
  done <<< "$2"
}

_mirovane_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local cli=${COMP_WORDS[0]}
  local commands="tree tags tag untag files missing repair untagged status export import help"
  local data=() command="" i
  COMPREPLY=()

  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --data) data=(--data "${COMP_WORDS[i+1]}"); ((i++)) ;;
      -*) ;;
      *) [[ -z $command ]] && command=${COMP_WORDS[i]} ;;
    esac
  done

  if [[ $prev == --data ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    return
  fi
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --data --json --help" -- "$cur")
    return
  fi

  local options=""
  case $command in
    tree|missing|status) options="--json" ;;
    tags) options="--json" ;;
    tag) options="-t --add" ;;
    files) options="-0 --count --json" ;;
    repair) options="-n" ;;
    untagged) options="-0 --json" ;;
    import) options="--yes" ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --help --data" -- "$cur")
    return
  fi

  case $command in
    help)
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur") ;;
    export|import)
      mapfile -t COMPREPLY < <(compgen -W "tags files" -- "$cur") ;;
    files)
      _mirovane_cli_add_matching "$cur" "$(_mirovane_cli_tags "$cli" "${data[@]}")"
      _mirovane_cli_add_matching "$cur" $'and\nor\nnot\n(\n)' ;;
    tag)
      if [[ $prev == -t ]]; then
        _mirovane_cli_add_matching "$cur" "$(_mirovane_cli_tags "$cli" "${data[@]}")"
      else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi ;;
    repair|untagged)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    tags|untag)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
  esac
}

complete -F _mirovane_cli mirovane-cli

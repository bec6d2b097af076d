# Bash completion for mirovane-cli: commands, their options, and tag names read from the tag
# table of the data folder in use (through "mirovane-cli tree -0", the texts exactly).
# Use: source build/mirovane-cli.bash

_mirovane_cli_tag_texts() {
  # The tags of the tree, one an element of the array named by $1.
  local -n _out=$1; shift
  mapfile -d '' -t _out < <("$@" tree -0 2>/dev/null)
}

_mirovane_cli_reply() {
  # Adds each of the words "$@" that starts with the word being completed, written so that
  # the shell passes it back intact: after an opening quote (in $_mirovane_quote) inside
  # that quote, otherwise quoted with printf %q.
  local word reply
  local -A seen=()
  for word in "$@"; do
    [[ $word == "$_mirovane_prefix"* && -z ${seen[x$word]} ]] || continue
    seen[x$word]=1
    case $_mirovane_quote in
      \') reply=${word//\'/\'\\\'\'} ;;
      \") reply=$word; reply=${reply//\\/\\\\}; reply=${reply//\"/\\\"}
          reply=${reply//\$/\\\$}; reply=${reply//\`/\\\`} ;;
      *) printf -v reply '%q' "$word" ;;
    esac
    COMPREPLY+=("$reply")
  done
}

_mirovane_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local cli=${COMP_WORDS[0]}
  local commands="tree tags tag untag files missing repair untagged dupes status info export import help"
  local data=() command="" sub="" i
  COMPREPLY=()

  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --data) data=(--data "${COMP_WORDS[i+1]}"); ((i++)) ;;
      --data=*) data=("${COMP_WORDS[i]}") ;;
      -t|--from|--path) ((i++)) ;;
      -*) ;;
      *) if [[ -z $command ]]; then command=${COMP_WORDS[i]}
         elif [[ -z $sub ]]; then sub=${COMP_WORDS[i]}; fi ;;
    esac
  done

  # The word typed so far without its opening quote (or, unquoted, without its backslashes).
  local _mirovane_quote="" _mirovane_prefix=$cur
  case $cur in
    \'*) _mirovane_quote="'"; _mirovane_prefix=${cur:1} ;;
    \"*) _mirovane_quote='"'; _mirovane_prefix=${cur:1} ;;
    *) _mirovane_prefix=$(printf '%s' "$cur" | sed 's/\\\(.\)/\1/g') ;;
  esac

  if [[ $prev == --data || $prev == --path ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    return
  fi
  if [[ $prev == --from ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --data --json --help --version" -- "$cur")
    return
  fi

  local options=""
  case $command in
    tree) options="--json -n" ;;
    missing) options="--json -0" ;;
    status|info|dupes) options="--json" ;;
    tags) options="--json -0 --from" ;;
    tag) options="-t --add --from -0" ;;
    untag) options="-t --from -0" ;;
    files) options="-0 --count --json --exact --path" ;;
    repair) options="-n --manual --forget-missing" ;;
    untagged) options="-0 --json" ;;
    import) options="--yes" ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --help --data" -- "$cur")
    return
  fi

  local tags=()
  case $command in
    help)
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur") ;;
    export|import)
      mapfile -t COMPREPLY < <(compgen -W "tags files" -- "$cur") ;;
    tree)
      if [[ -z $sub ]]; then
        mapfile -t COMPREPLY < <(compgen -W "add rename move delete merge" -- "$cur")
      elif [[ $sub != add ]]; then
        _mirovane_cli_tag_texts tags "$cli" "${data[@]}"
        _mirovane_cli_reply "${tags[@]}"
      fi ;;
    files)
      # A tag that reads as a query word (or starts with a backslash) is offered with the
      # backslash that makes it a tag; each query word once.
      _mirovane_cli_tag_texts tags "$cli" "${data[@]}"
      local offered=() tag
      for tag in "${tags[@]}"; do
        case $tag in
          and|or|not|"("|")"|\\*) offered+=("\\$tag") ;;
          *) offered+=("$tag") ;;
        esac
      done
      _mirovane_cli_reply "${offered[@]}" and or not "(" ")" ;;
    tag|untag)
      if [[ $prev == -t ]]; then
        _mirovane_cli_tag_texts tags "$cli" "${data[@]}"
        _mirovane_cli_reply "${tags[@]}"
      else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi ;;
    repair|untagged|dupes)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    tags)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
  esac
}

complete -F _mirovane_cli mirovane-cli

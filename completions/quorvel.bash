# bash completion for quorvel                               -*- shell-script -*-
#
# Installed as share/bash-completion/completions/quorvel; or source this file
# from ~/.bashrc. Works with or without the bash-completion package.

# The flags of one command (key sub-commands as "key-create", "key-set").
# Flags may be typed with one dash or two; completion offers the two-dash form.
_quorvel_flags() {
  case "$1" in
    publish) echo "--allow-secrets --api-key --base-url --code --description --git-name --json --kind --message --name --private --remote --skip-update-rule --tags --yes" ;;
    update) echo "--allow-secrets --api-key --base-url --kind --message --remote --skip-fragments" ;;
    pull) echo "--api-key --base-url --branch --merge --remote" ;;
    list) echo "--api-key --base-url --json --kind" ;;
    clone) echo "--api-key --base-url --json --kind --name" ;;
    rename) echo "--api-key --base-url --description --name" ;;
    login) echo "--base-url --code --email --expires-in-days --name --otp --password --scopes" ;;
    whoami) echo "--api-key --base-url --json" ;;
    doctor) echo "--api-key --base-url --json" ;;
    capture) echo "--api-key --base-url --log-dir --no-install" ;;
    capture-sync) echo "--api-key --base-url --log-dir" ;;
    key-create) echo "--api-key --base-url --email --expires-in-days --json --jwt --name --password --save --scopes" ;;
    key-set) echo "--base-url --skip-verify --token" ;;
  esac
}

# Flags that take the next word as their value (without "=").
_quorvel_value_flag() {
  case "$1" in
    api-key | base-url | branch | code | description | email | expires-in-days | git-name | jwt | kind | \
      log-dir | message | name | password | remote | scopes | tags | token) return 0 ;;
  esac
  return 1
}

# Completes the value of flag $1 (bare name) for the word $2.
_quorvel_flag_value() {
  case "$1" in
    kind) mapfile -t COMPREPLY < <(compgen -W "sop repo" -- "$2") ;;
    log-dir) mapfile -t COMPREPLY < <(compgen -d -- "$2") ;;
    remote) mapfile -t COMPREPLY < <(compgen -W "$({ git remote; printf '%s\n' origin quorvel; } 2>/dev/null | sort -u)" -- "$2") ;;
    *) COMPREPLY=() ;;
  esac
}

_quorvel_dirs() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$1")
}

_quorvel_commands="capture clone doctor help key list login logout publish pull rename update version whoami"

_quorvel() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  COMPREPLY=()

  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$_quorvel_commands" -- "$cur")
    return 0
  fi
  # help takes a command word (and key's sub-command).
  if [[ "${COMP_WORDS[1]}" == help ]]; then
    if ((COMP_CWORD == 2)); then
      mapfile -t COMPREPLY < <(compgen -W "$_quorvel_commands" -- "$cur")
    elif ((COMP_CWORD == 3)) && [[ "${COMP_WORDS[2]}" == key ]]; then
      mapfile -t COMPREPLY < <(compgen -W "create set show clear" -- "$cur")
    fi
    return 0
  fi

  local cmd="${COMP_WORDS[1]}" first=2
  if [[ "$cmd" == key ]]; then
    if ((COMP_CWORD == 2)); then
      mapfile -t COMPREPLY < <(compgen -W "create set show clear unset remove" -- "$cur")
      return 0
    fi
    cmd="key-${COMP_WORDS[2]}"
    first=3
  fi
  if [[ "$cmd" == capture && "${COMP_WORDS[2]}" == sync ]] && ((COMP_CWORD > 2)); then
    cmd="capture-sync"
    first=3
  fi
  local flags
  flags="$(_quorvel_flags "$cmd")"
  [[ -n "$flags" ]] || return 0

  # "--kind=re": with "=" in COMP_WORDBREAKS (the default) bash splits it
  # into "--kind" "=" "re"; without, the whole word arrives and the
  # completions must repeat the "--kind=" part.
  local prev="${COMP_WORDS[COMP_CWORD - 1]}" flag
  if [[ "$cur" == -*=* ]]; then
    flag="${cur%%=*}" && flag="${flag#-}" && flag="${flag#-}"
    _quorvel_flag_value "$flag" "${cur#*=}"
    local i
    for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="${cur%%=*}=${COMPREPLY[i]}"; done
    return 0
  fi
  if [[ "$cur" == = || "$prev" == = ]]; then
    if [[ "$cur" == = ]]; then
      flag="$prev" cur=""
    else
      flag="${COMP_WORDS[COMP_CWORD - 2]}"
    fi
    flag="${flag#-}" && flag="${flag#-}"
    _quorvel_flag_value "$flag" "$cur"
    return 0
  fi

  # Walk the words typed so far: where do the flags end, and how many
  # positional arguments are there already?
  # Every command reads its flags anywhere but capture, whose words after
  # its target are Codex's.
  local interspersed=1
  [[ "$cmd" == capture ]] && interspersed=0
  local i word bare positional=0 flags_done=0 pending=""
  for ((i = first; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [[ -n "$pending" ]]; then
      pending=""
      continue
    fi
    if ((flags_done)); then
      ((positional++))
      continue
    fi
    if [[ "$word" == -- ]]; then
      flags_done=1
      continue
    fi
    if [[ "$word" == = ]]; then
      ((i++)) # the value of a boolean flag that bash split at "="
      continue
    fi
    if [[ "$word" == -?* ]]; then
      bare="${word#-}" && bare="${bare#-}"
      if [[ "$bare" != *=* ]] && _quorvel_value_flag "$bare"; then
        # A following "=" word means bash split "--flag=value".
        [[ "${COMP_WORDS[i + 1]}" == = ]] && ((i += 2)) || pending=1
      fi
      continue
    fi
    ((positional++))
    ((interspersed)) || flags_done=1
  done
  if [[ -n "$pending" ]]; then
    bare="${prev#-}" && bare="${bare#-}"
    _quorvel_flag_value "$bare" "$cur"
    return 0
  fi

  if [[ "$cur" == -* ]] && ! ((flags_done)); then
    mapfile -t COMPREPLY < <(compgen -W "$flags --help" -- "$cur")
    return 0
  fi

  case "$cmd" in
    publish | update | pull) ((positional == 0)) && _quorvel_dirs "$cur" ;;
    clone) ((positional == 1)) && _quorvel_dirs "$cur" ;;
    capture)
      if ((positional == 0)); then
        mapfile -t COMPREPLY < <(compgen -W "codex sync" -- "$cur")
      else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      ;;
  esac
  return 0
}

complete -F _quorvel quorvel

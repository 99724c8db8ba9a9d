#!/usr/bin/env bash
# usage: completion_test.sh bash|zsh|fish|powershell-table <quorvel binary> <source folder>
#
# Completes command lines with the shell's own completion machinery and
# compares the offered words with what the program accepts. The flag lists are
# checked against the program's own flag listing (`quorvel <command> -h`), so
# a flag added to a command without its completion fails here.
# Exit status 77 (skipped) when the shell is not installed.
set -uo pipefail

shell="$1" quorvel="$(realpath "$2")" src="$(realpath "$3")"
completions="$src/completions"
failures=0

case "$shell" in
  bash) source "$completions/quorvel.bash" ;;
  zsh | fish) command -v "$shell" >/dev/null || { echo "$shell not installed: skipped"; exit 77; } ;;
  powershell-table) ;;
  *) echo "unknown shell $shell" >&2; exit 2 ;;
esac

# Folders and a file to complete paths against.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs" "$work/drafts"
: >"$work/notes.md"
cd "$work" || exit 1

# Completes a line with the cursor at its end; prints the offered words, one
# a line, sorted, without a repeated "--flag=" prefix or a trailing slash.
complete_line() {
  local line="$1"
  case "$shell" in
    bash)
      local -a words=() split=()
      read -ra words <<<"$line"
      [[ "$line" == *" " ]] && words+=("")
      # As bash splits with "=" in COMP_WORDBREAKS: "--kind=s" -> "--kind" "=" "s".
      local w
      for w in "${words[@]}"; do
        if [[ "$w" == -*=* ]]; then
          split+=("${w%%=*}" "=")
          [[ -n "${w#*=}" ]] && split+=("${w#*=}")
        else
          split+=("$w")
        fi
      done
      COMP_WORDS=("${split[@]}") COMP_CWORD=$((${#split[@]} - 1)) COMP_LINE="$line" COMP_POINT=${#line}
      COMPREPLY=()
      _quorvel
      ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
      ;;
    zsh) zsh "$src/tests/docs/zsh_complete.zsh" "$completions" "$line" ;;
    fish) fish --no-config -c "source ${completions@Q}/quorvel.fish; complete -C ${line@Q}" | cut -f1 ;;
  esac | sed -E 's/^--?[a-z-]+=//; s:/$::' | grep -v -e '^$' -e '^--help$' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

check() {
  local line="$1" want="$2" got
  got="$(complete_line "$line")"
  if [[ "$got" != "$want" ]]; then
    printf 'FAIL %s: "%s"\n  want: %s\n  got:  %s\n' "$shell" "$line" "$want" "$got"
    ((failures++))
  fi
}

# The flags a command's listing shows, as "--name" words, sorted.
listed_flags() {
  "$quorvel" "$@" -h 2>&1 </dev/null | sed -nE 's/^  -([a-z-]+).*/--\1/p' | sort | tr '\n' ' ' | sed 's/ $//'
}

flag_commands=(publish update pull list clone rename login whoami capture "capture sync" doctor "key create" "key set")

if [[ "$shell" == powershell-table ]]; then
  # No PowerShell here to run the completer; check its flag table instead.
  for cmd in "${flag_commands[@]}"; do
    key="${cmd/ /-}"
    want="$(listed_flags $cmd)"
    got="$(sed -nE "s/^ *'$key' *= *'(-[^']*)'.*/\1/p" "$completions/quorvel.ps1" | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')"
    [[ "$got" == "$want" ]] || { printf 'FAIL quorvel.ps1 flags of %s\n  want: %s\n  got:  %s\n' "$cmd" "$want" "$got"; ((failures++)); }
  done
  grep -q "Register-ArgumentCompleter -Native -CommandName quorvel" "$completions/quorvel.ps1" ||
    { echo "FAIL quorvel.ps1 registers no completer"; ((failures++)); }
  echo "$failures failed"
  ((failures == 0))
  exit
fi

if [[ "$shell" == bash ]]; then
  [[ "$(complete -p quorvel)" == "complete -F _quorvel quorvel" ]] || { echo "FAIL: completion not registered"; ((failures++)); }
fi

# Command words (capture-hook is for Codex, not offered) and key sub-commands.
check "quorvel " "capture clone doctor help key list login logout publish pull rename update version whoami"
# help takes a command word, and key's sub-command.
check "quorvel help pu" "publish pull"
check "quorvel help key " "clear create set show"
check "quorvel pu" "publish pull"
check "quorvel key " "clear create remove set show unset"
check "quorvel key show " ""

# Every command offers exactly the flags its listing shows, for "-" and "--".
for cmd in "${flag_commands[@]}"; do
  want="$(listed_flags $cmd)"
  [[ -n "$want" ]] || { echo "FAIL: no flag listing from $quorvel $cmd -h"; ((failures++)); }
  check "quorvel $cmd --" "$want"
  check "quorvel $cmd -" "$want"
done

# --kind values, as a separate word and after "=".
check "quorvel list --kind " "repo sop"
check "quorvel publish --kind r" "repo"
check "quorvel update --kind=" "repo sop"
check "quorvel clone --kind=s" "sop"

# Paths: folders only for the commands that take a folder.
check "quorvel publish " "docs drafts"
check "quorvel update do" "docs"
check "quorvel pull dr" "drafts"
check "quorvel clone OPS1 " "docs drafts"
check "quorvel capture --log-dir d" "docs drafts"

# A value flag takes the next word; a boolean flag does not.
check "quorvel publish --name Handbook " "docs drafts"
check "quorvel publish --private d" "docs drafts"

# Flags are read anywhere, also after a positional argument; only capture's
# words after its target are Codex's.
check "quorvel publish docs --ye" "--yes"
check "quorvel pull docs --me" "--merge"
check "quorvel update docs --skip" "--skip-fragments"
check "quorvel rename OPS1 --n" "--name"
check "quorvel key set qvk_0123456789 --skip" "--skip-verify"

# capture: the only target is codex; after it, Codex's own arguments.
check "quorvel capture " "codex sync"
check "quorvel capture --no-install -- co" "codex"
check "quorvel capture codex no" "notes.md"
# capture sync: its own flags.
check "quorvel capture sync --log-dir d" "docs drafts"

if [[ "$shell" == bash ]]; then
  # Without "=" in COMP_WORDBREAKS bash hands over "--kind=s" whole, and the
  # completion must repeat the flag.
  COMP_WORDS=(quorvel list --kind=s) COMP_CWORD=2
  COMPREPLY=()
  _quorvel
  [[ "${COMPREPLY[*]}" == "--kind=sop" ]] || { echo "FAIL bash: whole --kind=s gave '${COMPREPLY[*]}'"; ((failures++)); }
fi

echo "$failures failed"
((failures == 0))

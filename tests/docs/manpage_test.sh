#!/usr/bin/env bash
# usage: manpage_test.sh <quorvel binary> <source folder>
#
# The manual page must format without warnings and keep up with the program:
# every command has a section naming every flag its listing shows, and every
# environment variable the sources read is described. The README shows every
# command of the usage text.
set -uo pipefail

quorvel="$1" src="$2"
page="$src/docs/quorvel.1"
text="$(sed 's/\\-/-/g' "$page")" # "\-" read as "-"
failures=0
fail() { echo "FAIL $*"; ((failures++)); }

if command -v groff >/dev/null; then
  warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
  [[ -z "$warnings" ]] || fail "groff warnings:"$'\n'"$warnings"
else
  echo "groff not installed: formatting not checked"
fi

# A section's source: from its .SS line to the next heading.
section() {
  awk -v head="$1" '
    /^\.S[SH] / { inside = (index($0, ".SS \"" head " ") == 1 || index($0, ".SS \"" head "\"") == 1); next }
    inside' <<<"$text"
}

for cmd in publish update pull list clone rename login whoami capture capture-hook doctor "key create" "key set"; do
  body="$(section "$cmd")"
  [[ -n "$body" ]] || { fail "no section for $cmd"; continue; }
  for flag in $("$quorvel" $cmd -h 2>&1 </dev/null | sed -nE 's/^  -([a-z-]+).*/\1/p'); do
    grep -q -- "--$flag\b" <<<"$body" || fail "$cmd: flag --$flag not described"
  done
done

# Every command word of the usage text has a section, and a README example.
for cmd in $("$quorvel" help | sed -nE 's/^  quorvel ([a-z-]+).*/\1/p' | sort -u); do
  grep -q "^\.SS \"\(.*, \)\?$cmd\b" <<<"$text" || fail "no section for $cmd"
  grep -q "quorvel $cmd\b" "$src/README.md" || fail "README has no example of quorvel $cmd"
done

environment="$(awk '/^\.SH ENVIRONMENT/ { on = 1; next } /^\.SH / { on = 0 } on' "$page")"
for var in $(grep -rhoE '"(QUORVEL_[A-Z_]+|CODEX_HOME)"' "$src/src" | tr -d '"' | sort -u); do
  grep -q "\b$var\b" <<<"$environment" || fail "environment variable $var not described"
done

echo "$failures failed"
((failures == 0))

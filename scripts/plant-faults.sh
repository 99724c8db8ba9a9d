#!/usr/bin/env bash
# usage: scripts/plant-faults.sh [--whole] TABLE [BUILD_DIR]
#
# Plants single-line faults one at a time and runs the tests that should
# catch each: a habit for the code an issue touches, not a CI gate. TABLE
# (scripts/faults/*.tsv) has one fault per line, tab-separated:
#   file   text to replace (must occur exactly once)   replacement   ctest regex
# (a replacement is never empty: tabs run together when read; write "{}" to
# take a statement out). Lines starting with '#' are comments. Every file is put back after each
# fault, also when the script is interrupted. Prints one row per fault:
# caught, SURVIVED, or "does not build" (a fault the compiler catches tells
# nothing), then the score. With --whole, a fault the named tests miss is
# run against the rest of the suite too (stopping at its first failure), so
# SURVIVED means the whole suite passed with the fault in.
set -uo pipefail
whole=""
if [[ "${1:-}" == "--whole" ]]; then
  whole=1
  shift
fi
table="$1" build="${2:-build}"
cd "$(dirname "$0")/.."
[[ -f "$table" ]] || { echo "no table $table" >&2; exit 2; }
[[ -d "$build" ]] || { echo "no build folder $build (make build first)" >&2; exit 2; }

backup="$(mktemp)"
current=""
restore() { [[ -n "$current" ]] && cp "$backup" "$current"; current=""; }
trap 'restore; rm -f "$backup"' EXIT
trap 'exit 130' INT TERM

caught=0 survived=0 broken=0
while IFS=$'\t' read -r file from to tests; do
  [[ -z "$file" || "$file" == \#* ]] && continue
  if [[ "$(grep -cF -- "$from" "$file")" != 1 ]]; then
    printf '%-40s %s\n' "$file" "SKIPPED: the text is not there exactly once: $from"
    continue
  fi
  cp "$file" "$backup"
  current="$file"
  FROM="$from" TO="$to" perl -0pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/' "$file"
  if ! flock /tmp/quorvel-build.lock cmake --build "$build" -j 2 >/dev/null 2>&1; then
    verdict="does not build"
    ((broken++))
  elif (cd "$build" && flock /tmp/quorvel-build.lock ctest -R "$tests" -j 2 --stop-on-failure >/dev/null 2>&1) &&
    { [[ -z "$whole" ]] || (cd "$build" && flock /tmp/quorvel-build.lock ctest -E "$tests" -j 2 --stop-on-failure >/dev/null 2>&1); }; then
    verdict="SURVIVED"
    ((survived++))
  else
    verdict="caught"
    ((caught++))
  fi
  restore
  printf '%-40s %-15s %s -> %s\n' "$file" "$verdict" "$from" "$to"
done <"$table"
# Leave the build matching the sources again.
flock /tmp/quorvel-build.lock cmake --build "$build" -j 2 >/dev/null 2>&1
echo "caught $caught, survived $survived, did not build $broken"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# FUZZ_SECONDS (default 30) per target; FUZZ_TARGETS to pick some.
# The checked-in seeds stay read-only: new inputs go to a scratch corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
cxx="$(command -v clang++-16 || command -v clang++ || true)"
[[ -n "$cxx" ]] || { echo "clang++ not found (scripts/install-deps.sh fuzz)" >&2; exit 1; }
cc="${cxx/clang++/clang}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQUORVEL_FUZZ=ON >/dev/null
cmake --build "$build"

targets="${FUZZ_TARGETS:-config envelope hook_input redact flags tabwriter json codex_hooks}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
failed_count=0
for t in $targets; do
  seeds="$root/fuzz/corpus/$t"
  mkdir -p "$scratch/$t" "$build/crashes/$t"
  echo "== $t (${seconds}s)"
  # Regression inputs first: every kept crash must stay fixed.
  if [[ -d "$root/fuzz/regressions/$t" ]] && ls "$root/fuzz/regressions/$t"/* >/dev/null 2>&1; then
    "$build/fuzz/${t}_fuzz" "$root/fuzz/regressions/$t"/* >"$scratch/$t.regress.log" 2>&1 || {
      echo "regression input crashes $t:"; tail -n 30 "$scratch/$t.regress.log"; failed=1; failed_count=$((failed_count + 1)); continue; }
  fi
  if ! "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/crashes/$t/" "$scratch/$t" "$seeds" >"$scratch/$t.log" 2>&1; then
    echo "crash in $t; input kept under $build/crashes/$t/"
    tail -n 40 "$scratch/$t.log"
    failed=1
    failed_count=$((failed_count + 1))
  else
    grep -E "^Done|#[0-9]+.*DONE" "$scratch/$t.log" | tail -n 1
  fi
done
count=$(wc -w <<<"$targets")
echo "fuzz: $((count - failed_count)) passed, $failed_count failed"
exit "$failed"

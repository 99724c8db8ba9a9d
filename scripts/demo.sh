#!/usr/bin/env bash
# The main job end to end, against a private sandbox service: two people, one
# document library. Nothing outside temporary folders is touched.
set -euo pipefail

build_dir="$(cd "${1:-build}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
quorvel_bin="$build_dir/quorvel"
sandbox_bin="$build_dir/sandbox/quorvel-sandbox"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-demo.XXXXXX")"
sandbox_pid=""
cleanup() {
  local status=$?
  if [[ -n "$sandbox_pid" ]] && kill -0 "$sandbox_pid" 2>/dev/null; then
    kill "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bold() { if [[ -t 1 ]]; then printf '\033[1m%s\033[0m\n' "$*"; else printf '%s\n' "$*"; fi; }
step() { printf '\n'; bold "== $*"; }

# Every command line is shown before it runs, as the person would type it.
as() {
  local who="$1" dir="$2"; shift 2
  printf '%s$ %s\n' "[$who ${dir#"$work"/}]" "$(printf '%q ' quorvel "$@" | sed 's/ $//')"
  (cd "$dir" && HOME="$work/home-$who" USERPROFILE="$work/home-$who" PATH="$build_dir:$PATH" \
    QUORVEL_GIT_BASE_URL="$base_url" "$quorvel_bin" "$@")
}

mkdir -p "$work/home-alice" "$work/home-bob" "$work/alice" "$work/bob"
step "Starting the sandbox service"
"$sandbox_bin" --port 0 --data "$work/service" \
  --user alice@example.com:alice-pass:Alice --user bob@example.com:bob-pass:Bob \
  >"$work/sandbox.log" 2>&1 &
sandbox_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/sandbox.log" 2>/dev/null && break
  kill -0 "$sandbox_pid" 2>/dev/null || { cat "$work/sandbox.log"; exit 1; }
  sleep 0.05
done
base_url="$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/sandbox.log" | head -n1)"
[[ -n "$base_url" ]] || { cat "$work/sandbox.log"; echo "sandbox did not start" >&2; exit 1; }
echo "sandbox at $base_url"

step "The client"
as alice "$work/alice" help | head -n 3

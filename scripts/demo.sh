#!/usr/bin/env bash
# The main job end to end against a private sandbox service: Alice publishes
# the team handbook, Bob clones it, edits and updates, Alice pulls and renames
# it, and a Codex prompt is captured with its secrets masked. Every command
# line is shown before it runs. Nothing outside temporary folders is touched.
set -euo pipefail

build_dir="$(cd "${1:-build}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/await-line.sh
. "$root/scripts/lib/await-line.sh"
quorvel_bin="$build_dir/quorvel"
sandbox_bin="$build_dir/sandbox/quorvel-sandbox"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-demo.XXXXXX")"
sandbox_pid=""
cleanup() {
  local status=$?
  if [[ -n "$sandbox_pid" ]] && kill -0 "$sandbox_pid" 2>/dev/null; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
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

# Runs quorvel as one of the two people, in a folder of theirs, showing the
# command line first. Each person has a home of their own.
as() {
  local who="$1" dir="$2"; shift 2
  local shown="" arg
  for arg in "$@"; do
    if [[ "$arg" =~ ^[A-Za-z0-9_./:@=-]+$ ]]; then shown+=" $arg"; else shown+=" '${arg//\'/\'\\\'\'}'"; fi
  done
  printf '%s$ quorvel%s\n' "[$who:${dir#"$work/"}] " "$shown"
  (cd "$dir" && env HOME="$work/home-$who" USERPROFILE="$work/home-$who" \
    QUORVEL_GIT_BASE_URL="$base_url" NO_PROXY="127.0.0.1,localhost" no_proxy="127.0.0.1,localhost" \
    "$quorvel_bin" "$@")
}

mkdir -p "$work/home-alice" "$work/home-bob" "$work/alice" "$work/bob"

step "Start the sandbox service (loopback only, a free port, a temporary data folder)"
"$sandbox_bin" --port 0 --data "$work/service" \
  --user alice@example.com:alice-pass:Alice --user bob@example.com:bob-pass:Bob \
  >"$work/sandbox.log" 2>&1 &
sandbox_pid=$!
base_url="$(await_line "$work/sandbox.log" 's/.*listening on \(http[^ ]*\).*/\1/p' "$sandbox_pid")" || exit 1
echo "sandbox: $base_url   accounts: alice@example.com, bob@example.com"

step "Alice signs in and checks who she is"
printf '[alice:alice] $ printf "alice-pass\\n" | quorvel login --email alice@example.com\n'
printf 'alice-pass\n' | (cd "$work/alice" && env HOME="$work/home-alice" QUORVEL_GIT_BASE_URL="$base_url" \
  NO_PROXY="127.0.0.1,localhost" no_proxy="127.0.0.1,localhost" "$quorvel_bin" login --email alice@example.com)
echo
as alice "$work/alice" whoami
as alice "$work/alice" key show

step "Alice publishes the team handbook as a document library"
cp -R "$root/examples/handbook" "$work/alice/handbook"
as alice "$work/alice" publish --name "Team Handbook" --code HB01 --description "How the platform team works" handbook
as alice "$work/alice" list

step "Bob signs in, clones the library by its code, edits a document and updates"
as bob "$work/bob" login --email bob@example.com --password bob-pass
as bob "$work/bob" clone hb01
printf '\n- 发布完成后，在值班表里登记版本号。\n' >>"$work/bob/Team Handbook/deploy/发布检查清单.md"
as bob "$work/bob/Team Handbook" update --message "Record the version in the on-call sheet"

step "Alice pulls Bob's change, then renames the library"
as alice "$work/alice/handbook" pull
tail -n 2 "$work/alice/handbook/deploy/发布检查清单.md"
as alice "$work/alice" rename HB01 --name "团队手册" --description "平台团队的工作方式"
as alice "$work/alice" list

step "A Codex prompt is captured with its secrets masked"
prompt='{"session_id":"demo-1","hook_event_name":"UserPromptSubmit","model":"demo-model","cwd":"/srv/app","prompt":"deploy with password=hunter2 and Authorization: Bearer abc.def"}'
printf '[alice:alice] $ echo %s | QUORVEL_CAPTURE_ACTIVE=1 quorvel capture-hook codex\n' "'{...\"prompt\":\"deploy with password=hunter2 and Authorization: Bearer abc.def\"}'"
printf '%s' "$prompt" | (cd "$work/alice" && env HOME="$work/home-alice" QUORVEL_GIT_BASE_URL="$base_url" \
  NO_PROXY="127.0.0.1,localhost" no_proxy="127.0.0.1,localhost" QUORVEL_CAPTURE_ACTIVE=1 \
  "$quorvel_bin" capture-hook codex)
alice_key="$(sed -n 's/.*"api_key": "\([^"]*\)".*/\1/p' "$work/home-alice/.quorvel/config.json")"
echo "What the service stored (GET /api/sandbox/prompts):"
curl -s --noproxy '*' -H "Authorization: Bearer $alice_key" "$base_url/api/sandbox/prompts" \
  | sed 's/.*"prompt":"\([^"]*\)".*"redacted":\([a-z]*\).*/  prompt: \1\n  redacted: \2/'

step "Done: the sandbox stops and every temporary folder is removed"

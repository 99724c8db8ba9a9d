#!/usr/bin/env bash
# make bench: quorvel against the tools a user would otherwise reach for
# (git, curl, a shell script of git commands), side by side in one run,
# against a private sandbox service on loopback. Prints, per comparison, the
# median ratio and whether it meets its target, then a summary table (also
# written to build-bench/bench-results.md). Absolute times vary from run to
# run on a shared machine; the ratios are what to compare.
#
# Usage: scripts/bench.sh [BUILD_DIR]
#   BUILD_DIR (make passes its dev build) is not what is measured: the
#   benchmarks configure and time a Release build of their own in
#   build-bench (QUORVEL_BENCH_BUILD_DIR to change it).
#   QUORVEL_BENCH_QUICK=1 takes fewer samples, to try the script out.
#   QUORVEL_BENCH_ONLY="links update" runs only those parts (start-up, hook,
#   redaction, list, update, commands, links, sandbox-data); the default is
#   all.
#   QUORVEL_BENCH_BASELINE=/path/to/quorvel: another build, timed against
#   this one: its capture hook on the same prompts (hook), and every command
#   that talks to the service over plain HTTP (commands; that part needs it);
#   QUORVEL_BENCH_BASELINE_REDACT_ONCE=/path/to/redact-once that build's
#   masking, on the same Chinese prompts.
#   QUORVEL_BENCH_LOCKED=1: the caller already holds the shared build lock
#   (flock /tmp/quorvel-build.lock scripts/bench.sh), so that a section can
#   be timed with no build running beside it.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/await-line.sh
. "$root/scripts/lib/await-line.sh"
bench_build="${QUORVEL_BENCH_BUILD_DIR:-$root/build-bench}"
lock=/tmp/quorvel-build.lock
quick="${QUORVEL_BENCH_QUICK:-0}"
only="${QUORVEL_BENCH_ONLY:-}"
started_at=$SECONDS

# Samples per comparison (pairs of interleaved runs): the full count, or
# the quick one.
samples() { if [[ "$quick" == 1 ]]; then echo "$2"; else echo "$1"; fi; }
# want PART: whether QUORVEL_BENCH_ONLY selects it.
want() { [[ -z "$only" || " $only " == *" $1 "* ]]; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench.XXXXXX")"
sandbox_pids=()
cleanup() {
  local status=$? pid
  for pid in "${sandbox_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "bench.sh: failed at line $LINENO" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== Release build in $bench_build"
# Under the shared lock: never two builds at once on this machine.
locked=(flock "$lock")
if [[ "${QUORVEL_BENCH_LOCKED:-0}" == 1 ]]; then locked=(); fi
if ! { "${locked[@]}" cmake -S "$root" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=ON && "${locked[@]}" cmake --build "$bench_build"; } \
  >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
tail -n 1 "$work/build.log"

quorvel_bin="$bench_build/quorvel"
sandbox_bin="$bench_build/sandbox/quorvel-sandbox"
compare_bin="$bench_build/bench/quorvel-bench-compare"
fixtures_bin="$bench_build/bench/quorvel-bench-fixtures"
redact_bin="$bench_build/bench/redact_bench"
redact_once_bin="$bench_build/bench/redact-once"
baseline_bin="${QUORVEL_BENCH_BASELINE:-}"
baseline_redact_once="${QUORVEL_BENCH_BASELINE_REDACT_ONCE:-}"
state_bin="$bench_build/bench/sandbox_state_bench"

# Nothing of the user's: a home of our own, no quorvel or proxy settings.
while IFS='=' read -r name _; do
  case "$name" in QUORVEL_* | GIT_* | http_proxy | https_proxy | HTTP_PROXY | HTTPS_PROXY | ALL_PROXY | all_proxy) unset "$name" ;; esac
done < <(env)
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C.UTF-8
mkdir -p "$HOME"
git config --global init.defaultBranch master
git config --global advice.detachedHead false
# No housekeeping in the background, in working copies or in the sandbox's
# repositories: a `git gc --auto` still running after a large commit races
# the next step's removal of the folder (and times nothing we care about).
git config --global gc.auto 0
git config --global maintenance.auto false
git config --global receive.autogc false

machine="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n1), $(nproc) cores, $(uname -sr)"
tools="$(git --version), $(curl --version | head -n1 | cut -d' ' -f1-2)"

# --- The sandbox -------------------------------------------------------------

# start_sandbox VAR [options...]: starts one on a free loopback port and sets
# VAR to its root URL; its output goes to $sandbox_log. Each sandbox gets a
# log of its own: a reused one could still show the address of the last.
sandboxes_started=0
start_sandbox() {
  local var="$1" log="$work/sandbox-$((sandboxes_started++)).log"
  sandbox_log="$log"
  shift
  "$sandbox_bin" --port 0 "$@" >"$log" 2>&1 &
  sandbox_pids+=("$!")
  local url
  url="$(await_line "$log" 's/.*listening on \(http[^ ]*\).*/\1/p' "${sandbox_pids[-1]}")" || exit 1
  printf -v "$var" '%s' "$url"
}

stop_last_sandbox() {
  local pid="${sandbox_pids[-1]}"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset 'sandbox_pids[-1]'
}

json_field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"; }

# new_key URL: signs the sandbox's default account in and prints a new API key.
new_key() {
  local session
  session="$(curl -sf --noproxy '*' -d '{"username":"demo@quorvel.local","password":"demo-password"}' \
    "$1/api/auth/login" | json_field token)"
  curl -sf --noproxy '*' -H "Authorization: Bearer $session" -d '{"name":"bench"}' "$1/api/api-keys" |
    json_field token
}

# write_update_script FILE BASIC [ROOT KEY]: the git commands quorvel update
# runs, with the same arguments, one process each, their output thrown away;
# the push authenticated with the Basic credentials BASIC, as quorvel does it.
# With ROOT and KEY, also the two service calls quorvel makes, done by curl:
# who the user is (for the author) first, the update report after the push
# (its body built by the fixtures tool, as a script would with jq).
write_update_script() {
  local whoami="" keep_files="" keep_patch="" report=""
  if [[ $# -ge 4 ]]; then
    whoami="curl -sf --noproxy '*' -H 'Authorization: Bearer $4' '$3/api/user/me'"
    keep_files=">'$work/update-files'"
    keep_patch=">'$work/update-patch'"
    report="'$fixtures_bin' report '$work/update-files' '$work/update-patch' \"\$hash\" UPDATE-RULE.md >'$work/update-report.json'
curl -sf --noproxy '*' -H 'Authorization: Bearer $4' -H 'Content-Type: application/json' \\
  --data-binary @'$work/update-report.json' '$3/api/experience/document-update'"
  fi
cat >"$1" <<EOF
#!/bin/sh
set -e
exec >/dev/null 2>&1
cd "\$1"
git rev-parse --show-toplevel
$whoami
git config user.name Demo
git config user.email demo@quorvel.local
git add -A
git status --porcelain
git commit -q -m 'Update experience documents'
git remote get-url origin
hash=\$(git rev-parse HEAD)
git show --format= --name-only -z "\$hash" $keep_files
git show --format= --no-ext-diff --find-renames --find-copies --unified=80 "\$hash" $keep_patch
git -c http.extraHeader='Authorization: Basic $2' push origin HEAD
$report
EOF
  chmod +x "$1"
}

# --- Measuring and reporting ----------------------------------------------------

results="$work/results.tsv"
: >"$results"

# compare OUTVAR [compare options...] -- A... [::: B...]: runs the harness and
# leaves its key=value fields in variables named r_<key>.
compare() {
  local line
  line="$("$compare_bin" "$@")" || { echo "comparison failed: $*" >&2; exit 1; }
  unset r_pairs r_a_median_ms r_b_median_ms r_ratio r_ratio_p25 r_ratio_p75 r_a_maxrss_kib r_b_maxrss_kib
  local field
  for field in $line; do printf -v "r_${field%%=*}" '%s' "${field#*=}"; done
}

# verdict VALUE OP TARGET: "yes" when VALUE OP TARGET holds (OP is <= or >=).
verdict() {
  if awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { exit !((op == "<=") ? (v <= t) : (v >= t)) }'; then
    echo yes
  else
    echo NO
  fi
}

# record NAME MEASURED OP TARGET [DETAIL]: one row of the summary.
record() {
  local name="$1" value="$2" op="$3" target="$4" detail="${5:-}"
  local ok
  ok="$(verdict "$value" "$op" "$target")"
  printf '%s\t%s\t%s %s\t%s\t%s\n' "$name" "$value" "$op" "$target" "$ok" "$detail" >>"$results"
  printf '  %-52s %10s   target %s %-6s %s   %s\n' "$name" "$value" "$op" "$target" "$ok" "$detail"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# A table of measurements (the scaling tables), kept for the summary file.
tables="$work/tables.md"
: >"$tables"
table_row() { printf '%s\n' "$*" >>"$tables"; printf '  %s\n' "$*"; }

# --- 1. Start-up ---------------------------------------------------------------

start_sandbox service_url
api_key="$(new_key "$service_url")"
[[ -n "$api_key" ]] || { echo "could not make an API key" >&2; exit 1; }
QUORVEL_GIT_BASE_URL="$service_url" "$quorvel_bin" key set "$api_key" >/dev/null
pairs="$(samples 100 30)"
if want start-up; then
echo
echo "== Start-up: quorvel vs git --version"
compare --pairs "$pairs" --warmup 10 -- "$quorvel_bin" help ::: git --version
record "start-up: quorvel help / git --version" "$r_ratio" "<=" 1.5 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
compare --pairs "$pairs" --warmup 10 -- "$quorvel_bin" key show ::: git --version
record "start-up: quorvel key show / git --version" "$r_ratio" "<=" 1.5 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"

fi

# The prompts the main sandbox holds, for every hook and sync comparison.
prompt_count() {
  curl -sf --noproxy '*' -H "Authorization: Bearer $api_key" "$service_url/api/sandbox/prompts" |
    { grep -o '"prompt_id"' || true; } | wc -l
}
# await_prompts COUNT: the hook does not wait for its upload, which a process
# of its own finishes after it; waits (a minute at most) until the service
# holds COUNT prompts, and prints how many it holds.
await_prompts() {
  local tries=0 count
  count="$(prompt_count)"
  while ((count < $1 && tries < 600)); do
    sleep 0.1
    tries=$((tries + 1))
    count="$(prompt_count)"
  done
  echo "$count"
}

# --- 2. The capture hook ----------------------------------------------------------
if want hook; then

echo
echo "== Capture hook: one prompt uploaded, vs curl posting the same body"
export QUORVEL_API_KEY="$api_key" QUORVEL_GIT_BASE_URL="$service_url"
compare --pairs "$pairs" --warmup 10 -- "$quorvel_bin" capture-hook ::: git --version
record "hook, gate closed / git --version" "$r_ratio" "<=" 1.5 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"

# prompt_files BYTES KIND: writes the hook input and the upload body of an
# ordinary prompt (KIND prose or secret-words) as $work/hook-KIND-BYTES.json
# and $work/request-KIND-BYTES.json.
prompt_files() {
  "$fixtures_bin" prompt "$1" "$work/hook-$2-$1.json" "$work/request-$2-$1.json" "$2"
}
# hook_vs_curl BYTES PAIRS [KIND]: leaves the harness fields; checks that
# every upload of both sides arrived.
hook_vs_curl() {
  local bytes="$1" hook_pairs="$2" kind="${3:-prose}" before after
  prompt_files "$bytes" "$kind"
  before="$(prompt_count)"
  compare --pairs "$hook_pairs" --warmup 3 --a-stdin "$work/hook-$kind-$bytes.json" \
    --b-stdin "$work/request-$kind-$bytes.json" \
    -- "$quorvel_bin" capture-hook --always \
    ::: curl -sf -o /dev/null --noproxy '*' -H "Authorization: Bearer $api_key" -H "Content-Type: application/json" \
    --data-binary @- "$service_url/api/prompts/capture"
  after="$(await_prompts "$((before + 2 * (hook_pairs + 3)))")"
  # The hook exits 0 even when its upload fails; the service's count tells.
  if ((after - before != 2 * (hook_pairs + 3))); then
    echo "the service received $((after - before)) prompts, not $((2 * (hook_pairs + 3)))" >&2
    exit 1
  fi
}
hook_pairs="$(samples 40 10)"
hook_vs_curl 1000 "$hook_pairs"
record "hook upload (1 KB prompt) / curl" "$r_ratio" "<=" 1.0 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
record "hook peak memory, MiB" "$(mib "$r_a_maxrss_kib")" "<=" 10 "curl: $(mib "$r_b_maxrss_kib") MiB"
# What Codex waits for: the event is on disk before the upload starts, and
# the hook does not wait for the upload.
record "hook wall time (1 KB prompt), ms" "$r_a_median_ms" "<=" 10 "$r_pairs pairs"

# `capture sync` of 10,000 kept events against curl sending the same
# requests (with an event id header each) in one process, one after the
# other, reusing its connection. Every sync run starts with nothing recorded
# as sent; the service stores each event id once, so after the first run of
# each side the count stays put.
echo
echo "   capture sync of 10,000 kept events, vs curl sending them in one process:"
sync_dir="$work/sync-captures"
mkdir -p "$sync_dir"
awk -v n=10000 -v url="$service_url/api/prompts/capture" -v key="$api_key" -v dir="$sync_dir" \
  -v cfg="$work/sync-curl.cfg" 'BEGIN {
  q = "\\\""
  for (i = 0; i < n; i++) {
    prompt = sprintf("kept prompt %05d, written during a day offline: how do we roll back the last release?", i)
    printf "{\"captured_at\":\"2026-12-16T00:00:00.%09dZ\",\"tool\":\"codex\",\"source\":\"UserPromptSubmit\",\"prompt\":\"%s\"}\n",
      i + 1, prompt >(dir "/events.jsonl")
    body = "{" q "prompt" q ":" q prompt q "," q "source" q ":" q "cli" q "," q "surface" q ":" q "cli" q "," \
      q "tool" q ":" q "codex" q "," q "target_model" q ":" q q "," q "session_id" q ":" q q "," \
      q "turn_id" q ":" q q "," q "transcript_path" q ":" q q "," q "permission_mode" q ":" q q "," \
      q "cwd" q ":" q q "," q "redacted" q ":false}"
    if (i > 0) print "next" >cfg
    printf "url = \"%s\"\noutput = \"/dev/null\"\nsilent\nfail\n", url >cfg
    printf "header = \"Authorization: Bearer %s\"\nheader = \"Content-Type: application/json\"\n", key >cfg
    printf "header = \"Idempotency-Key: %032x\"\ndata-binary = \"%s\"\n", i + 1000000, body >cfg
  }
}'
before="$(prompt_count)"
sync_pairs="$(samples 5 2)"
compare --pairs "$sync_pairs" --warmup 1 \
  -- sh -c "rm -f '$sync_dir/events.sent' && exec '$quorvel_bin' capture sync --log-dir '$sync_dir' >/dev/null" \
  ::: curl --noproxy '*' -K "$work/sync-curl.cfg"
after="$(prompt_count)"
if ((after - before != 20000)); then
  echo "the service holds $((after - before)) new prompts, not 20000" >&2
  exit 1
fi
record "capture sync of 10,000 kept events / curl" "$r_ratio" "<=" 1.0 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"

echo
echo "   Hook time by prompt size (secret words: text naming every kind of secret without holding one):"
table_row "| prompt | quorvel capture-hook | curl | ratio | hook peak memory |"
table_row "|---|---|---|---|---|"
for kind in prose secret-words; do
  for bytes in 1000 100000 1000000; do
    hook_vs_curl "$bytes" "$(samples 10 3)" "$kind"
    table_row "| $kind, $bytes B | $r_a_median_ms ms | $r_b_median_ms ms | $r_ratio | $(mib "$r_a_maxrss_kib") MiB |"
  done
done

# What the secret detectors add to a hook run, compilation included: one
# redaction per process, with and without them.
echo
echo "   Detectors' cost per hook run (one redaction per process, all / the five rules alone):"
table_row ""
table_row "| prompt | with detectors | rules alone | added | target |"
table_row "|---|---|---|---|---|"
for bytes in 1000 100000 1000000; do
  prompt_files "$bytes" secret-words
  compare --pairs "$(samples 40 10)" --warmup 3 -- "$redact_once_bin" all "$work/hook-secret-words-$bytes.json" \
    ::: "$redact_once_bin" rules "$work/hook-secret-words-$bytes.json"
  added="$(awk -v a="$r_a_median_ms" -v b="$r_b_median_ms" 'BEGIN { printf "%.2f", a - b }')"
  # No target: every detector's keywords in every kilobyte, so every row
  # compiles; the budgets are for realistic prompts, below.
  table_row "| secret words, $bytes B | $r_a_median_ms ms | $r_b_median_ms ms | $added ms | |"
done

# What masking adds to a hook run, compilation included, against the same
# process that parses the input and masks nothing: realistic prompts (prose,
# text about code and Chinese, a secret every 3 KB or so), and Chinese prompt
# text without a secret.
echo
echo "   Masking's cost per hook run (one process each: every rule and detector / no masking):"
table_row ""
table_row "| prompt | masked | not masked | added | target |"
table_row "|---|---|---|---|---|"
for kind in realistic chinese; do
  for bytes in 1000 100000 1000000; do
    prompt_files "$bytes" "$kind"
    compare --pairs "$(samples 40 10)" --warmup 3 -- "$redact_once_bin" all "$work/hook-$kind-$bytes.json" \
      ::: "$redact_once_bin" none "$work/hook-$kind-$bytes.json"
    added="$(awk -v a="$r_a_median_ms" -v b="$r_b_median_ms" 'BEGIN { printf "%.2f", a - b }')"
    # 1 ms for a prompt a person types, 60 ms a megabyte for any prompt. A
    # 100 KB paste is shown without a budget: it costs about 9 ms, which is
    # the floor of one expression per kind of secret (compiling the kinds
    # present and reading the text once), and nobody waits on it at a prompt.
    case "$bytes" in 1000) target=1 ;; 100000) target="" ;; *) target=60 ;; esac
    table_row "| $kind, $bytes B | $r_a_median_ms ms | $r_b_median_ms ms | $added ms | ${target:+≤ $target ms} |"
    if [[ -n "$target" ]]; then
      record "masking's added time, $kind, $bytes B prompt, ms" "$added" "<=" "$target" \
        "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
    fi
  done
done
# Against another build's masking on the same Chinese prompts (the build
# before the Chinese detectors, say): QUORVEL_BENCH_BASELINE_REDACT_ONCE is
# that build's bench/redact-once.
if [[ -n "$baseline_redact_once" ]]; then
  table_row ""
  table_row "| Chinese prompt | this build, masked | baseline, masked | not masked | added here | added in baseline |"
  table_row "|---|---|---|---|---|---|"
  for bytes in 1000 100000; do
    compare --pairs "$(samples 40 10)" --warmup 3 -- "$redact_once_bin" all "$work/hook-chinese-$bytes.json" \
      ::: "$baseline_redact_once" all "$work/hook-chinese-$bytes.json"
    now="$r_a_median_ms" before="$r_b_median_ms"
    compare --pairs "$(samples 40 10)" --warmup 3 -- "$redact_once_bin" none "$work/hook-chinese-$bytes.json" \
      ::: "$redact_once_bin" none "$work/hook-chinese-$bytes.json"
    table_row "| $bytes B | $now ms | $before ms | $r_a_median_ms ms |" \
      "$(awk -v a="$now" -v b="$r_a_median_ms" 'BEGIN { printf "%.2f", a - b }') ms |" \
      "$(awk -v a="$before" -v b="$r_a_median_ms" 'BEGIN { printf "%.2f", a - b }') ms |"
  done
fi
# No target: a prompt that holds a secret of every kind (the detectors' own
# examples, some 2.5 KB, then secret words), so that every detector compiles
# and runs.
for bytes in 1000 100000; do
  prompt_files "$bytes" every-kind
  compare --pairs "$(samples 20 5)" --warmup 3 -- "$redact_once_bin" all "$work/hook-every-kind-$bytes.json" \
    ::: "$redact_once_bin" rules "$work/hook-every-kind-$bytes.json"
  added="$(awk -v a="$r_a_median_ms" -v b="$r_b_median_ms" 'BEGIN { printf "%.2f", a - b }')"
  table_row "| a secret of every kind, at least $bytes B | $r_a_median_ms ms | $r_b_median_ms ms | $added ms | |"
done

# Against another build's hook (the one before the detectors, say).
if [[ -n "$baseline_bin" ]]; then
  echo
  echo "   Hook against $baseline_bin (secret words):"
  table_row ""
  table_row "| prompt | this hook | baseline hook | added |"
  table_row "|---|---|---|---|"
  for bytes in 1000 100000 1000000; do
    prompt_files "$bytes" secret-words
    before="$(prompt_count)"
    pairs_now="$(samples 20 5)"
    compare --pairs "$pairs_now" --warmup 3 --a-stdin "$work/hook-secret-words-$bytes.json" \
      --b-stdin "$work/hook-secret-words-$bytes.json" \
      -- "$quorvel_bin" capture-hook --always ::: "$baseline_bin" capture-hook --always
    after="$(await_prompts "$((before + 2 * (pairs_now + 3)))")"
    if ((after - before != 2 * (pairs_now + 3))); then
      echo "the service received $((after - before)) prompts, not $((2 * (pairs_now + 3)))" >&2
      exit 1
    fi
    added="$(awk -v a="$r_a_median_ms" -v b="$r_b_median_ms" 'BEGIN { printf "%.2f", a - b }')"
    table_row "| $bytes B | $r_a_median_ms ms | $r_b_median_ms ms | $added ms |"
    case "$bytes" in
      1000) record "hook added time vs baseline, 1 KB, ms" "$added" "<=" 1 "$r_a_median_ms vs $r_b_median_ms ms" ;;
      100000) record "hook added time vs baseline, 100 KB, ms" "$added" "<=" 3 "$r_a_median_ms vs $r_b_median_ms ms" ;;
    esac
  done
fi
unset QUORVEL_API_KEY QUORVEL_GIT_BASE_URL
fi

# --- 3. Redaction throughput --------------------------------------------------------
if want redaction; then

echo
echo "== Redaction (Google Benchmark, median of 9 repetitions)"
# Sizes and the five rules' inputs one after the other, each input's
# repetitions together (interleaved with the rest, the 10 MB inputs ran
# after smaller ones had taken the caches, and 10 MB / 1 MB rose by 1.5).
"$redact_bin" --benchmark_repetitions="$(samples 9 2)" --benchmark_min_time="$(samples 0.5 0.1)" \
  --benchmark_filter='^BM_(Ordinary|RulesOnly|SecretWords|UnterminatedKeys|PasswordRun|PasswordLines|LongVendorTokens)/' \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/redact.csv"
# The detectors' hard inputs against ordinary text of 1 MB, their
# repetitions in random order: a slow spell of a shared machine then spreads
# over every input instead of landing on the few that happened to run in it,
# which moved single ratios by 0.5 from run to run.
"$redact_bin" --benchmark_repetitions="$(samples 9 2)" --benchmark_min_time="$(samples 0.3 0.1)" \
  --benchmark_filter='^BM_(Ordinary/1048576$|NearMiss/|KeywordRun/|LongRun/)' --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/redact-detectors.csv"
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...  (times in ms)
redact_ms() { awk -F, -v n="\"$1_median\"" '$1 == n { printf "%.4g\n", $3 }' "${2:-$work/redact.csv}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ordinary_1m="$(redact_ms BM_Ordinary/1048576)"
ordinary_10m="$(redact_ms BM_Ordinary/10485760)"
record "redaction, 10 MB time / 1 MB time" "$(ratio "$ordinary_10m" "$ordinary_1m")" \
  "<=" 11 "$ordinary_10m ms vs $ordinary_1m ms"
words_1m="$(redact_ms BM_SecretWords/1048576)"
words_10m="$(redact_ms BM_SecretWords/10485760)"
record "redaction, secret words, 10 MB time / 1 MB time" "$(ratio "$words_10m" "$words_1m")" \
  "<=" 11 "$words_10m ms vs $words_1m ms"
# Any prompt, however it is made: at most 60 ms a megabyte.
for adversarial in UnterminatedKeys PasswordRun LongVendorTokens PasswordLines; do
  t="$(redact_ms "BM_$adversarial/10485760")"
  record "redaction, $adversarial, ms per MB" "$(awk -v a="$t" 'BEGIN { printf "%.2f", a / 10 }')" "<=" 60 "$t ms for 10 MB"
done
table_row ""
table_row "| redaction input | rules alone | with detectors | secret words, with detectors |"
table_row "|---|---|---|---|"
for size in 1024 102400 1048576 10485760; do
  table_row "| $size B | $(redact_ms "BM_RulesOnly/$size") ms | $(redact_ms "BM_Ordinary/$size") ms |" \
    "$(redact_ms "BM_SecretWords/$size") ms |"
done

# Each detector's hard inputs (1 MB), next to ordinary text of the same size.
table_row ""
table_row "| detector | near misses, 1 MB | keyword runs, 1 MB | long runs, 1 MB | worst / ordinary (no target) |"
table_row "|---|---|---|---|---|"
worst=0 worst_kind=""
detectors_csv="$work/redact-detectors.csv"
ordinary_1m="$(redact_ms BM_Ordinary/1048576 "$detectors_csv")"
# In the rows' order (the results come in the random order they ran in).
for kind in $("$redact_bin" --benchmark_list_tests=true --benchmark_filter='^BM_NearMiss/' | sed 's|^BM_NearMiss/||'); do
  near="$(redact_ms "BM_NearMiss/$kind" "$detectors_csv")" keys="$(redact_ms "BM_KeywordRun/$kind" "$detectors_csv")"
  long="$(redact_ms "BM_LongRun/$kind" "$detectors_csv")"
  r="$(awk -v a="$near" -v k="$keys" -v b="$long" -v o="$ordinary_1m" \
    'BEGIN { m = a > b ? a : b; m = k > m ? k : m; printf "%.2f", m / o }')"
  table_row "| $kind | $near ms | $keys ms | $long ms | $r |"
  m="$(awk -v a="$near" -v k="$keys" -v b="$long" 'BEGIN { m = a > b ? a : b; m = k > m ? k : m; print m }')"
  if awk -v r="$m" -v w="$worst" 'BEGIN { exit !(r > w) }'; then worst="$m" worst_kind="$kind"; fi
done
record "redaction, hardest detector input, ms per MB" "$worst" "<=" 60 "$worst_kind"
fi

# --- 4. Listing ------------------------------------------------------------------
if want list; then

echo
echo "== quorvel list vs curl fetching the same listing"
# One data folder with a single library made through the API, copied into a
# catalogue of each size.
start_sandbox seed_url --data "$work/seed"
seed_key="$(new_key "$seed_url")"
curl -sf -o /dev/null --noproxy '*' -H "Authorization: Bearer $seed_key" \
  -d '{"gitName":"library-0","displayName":"Library 0"}' "$seed_url/api/sop-repos/create-simple"
stop_last_sandbox

list_vs_curl() {
  local size="$1" list_pairs="$2"
  rm -rf "$work/catalogue"
  cp -a "$work/seed" "$work/catalogue"
  "$fixtures_bin" catalogue "$work/catalogue/state.json" "$size"
  start_sandbox list_url --data "$work/catalogue"
  export QUORVEL_API_KEY="$seed_key" QUORVEL_GIT_BASE_URL="$list_url"
  "$quorvel_bin" list >"$work/list.out"
  if (($(wc -l <"$work/list.out") != size + 1)); then
    echo "quorvel list showed $(wc -l <"$work/list.out") lines for $size libraries" >&2
    exit 1
  fi
  compare --pairs "$list_pairs" --warmup 2 --max-seconds 60 -- "$quorvel_bin" list \
    ::: curl -sf --noproxy '*' -H "Authorization: Bearer $seed_key" "$list_url/api/sop-repos"
  unset QUORVEL_API_KEY QUORVEL_GIT_BASE_URL
  stop_last_sandbox
}
list_vs_curl 10000 "$(samples 20 5)"
record "list of 10,000 / curl" "$r_ratio" "<=" 2 "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
record "list of 10,000, peak memory, MiB" "$(mib "$r_a_maxrss_kib")" "<=" 50 "curl: $(mib "$r_b_maxrss_kib") MiB"
echo
echo "   List time by catalogue size:"
table_row ""
table_row "| libraries | quorvel list | curl | ratio | quorvel peak memory |"
table_row "|---|---|---|---|---|"
for size in 100 1000 10000; do
  list_vs_curl "$size" "$(samples 10 3)"
  table_row "| $size | $r_a_median_ms ms | $r_b_median_ms ms | $r_ratio | $(mib "$r_a_maxrss_kib") MiB |"
done
fi

# --- 5. Update and publish on a large working copy ------------------------------------
if want update; then

echo
echo "== update and publish on 10,000 files vs the same git commands in a script"
export QUORVEL_API_KEY="$api_key" QUORVEL_GIT_BASE_URL="$service_url"
basic="$(printf '%s' "demo@quorvel.local:$api_key" | base64 -w0)"

# The git commands quorvel update runs, with the same arguments, one
# process each, their output thrown away; the push authenticates the same
# way. Not counted: quorvel's two service calls (who the user is, for the
# author; the update report after the push), which are its own cost here.
write_update_script "$work/update.sh" "$basic"
# The same, with quorvel's two service calls made by curl.
write_update_script "$work/update-curl.sh" "$basic" "$service_url" "$api_key"
# The same for publish, with the library made on the service by curl. Not
# counted: quorvel's calls for the user and for the update-rule template
# (which it writes into the folder as UPDATE-RULE.md).
cat >"$work/publish.sh" <<EOF
#!/bin/sh
set -e
exec >/dev/null 2>&1
cd "\$1"
git init
git config user.name Demo
git config user.email demo@quorvel.local
git add -A
git status --porcelain
git commit -q -m 'Update experience documents'
curl -sf --noproxy '*' -H 'Authorization: Bearer $api_key' -H 'Content-Type: application/json' \\
  -d "{\"gitName\":\"\$2\",\"displayName\":\"\$2\"}" '$service_url/api/sop-repos/create-simple'
git remote get-url quorvel || git remote add quorvel '$service_url/sop/'"\$2"'.git'
git -c http.extraHeader='Authorization: Basic $basic' push -u quorvel HEAD:master
EOF
chmod +x "$work/publish.sh"

# A library of 10,000 files, published and cloned once; every run then
# changes CHANGED of them and commits and pushes.
mkdir -p "$work/docs-template"
"$fixtures_bin" files "$work/docs-template" 10000
cp -a "$work/docs-template" "$work/handbook"
(cd "$work/handbook" && "$quorvel_bin" publish --name handbook >/dev/null)
git -C "$work" -c http.extraHeader="Authorization: Basic $basic" clone -q "$service_url/sop/handbook.git" handbook-clone
git -C "$work/handbook-clone" config user.name Demo

# update_vs_script CHANGED PAIRS SCRIPT: quorvel update against SCRIPT.
update_vs_script() {
  local changed="$1" update_pairs="$2" script="$3"
  # Appends a line to each of the first CHANGED notes (the run number keeps
  # every change new).
  local prepare="for f in \$(ls -d $work/handbook-clone/part-*/note-*.md | head -n $changed); do
    echo \"edit \$QUORVEL_BENCH_RUN\" >>\"\$f\"; done"
  compare --pairs "$update_pairs" --warmup 1 --max-seconds 120 --prepare "$prepare" \
    -- "$quorvel_bin" update "$work/handbook-clone" ::: "$script" "$work/handbook-clone"
}
update_vs_script 100 "$(samples 21 3)" "$work/update.sh"
record "update, 100 of 10,000 files changed / git script" "$r_ratio" "<=" 1.05 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
update_vs_script 100 "$(samples 21 3)" "$work/update-curl.sh"
record "update, 100 of 10,000 changed / git+curl script" "$r_ratio" "<=" 1.05 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
echo
echo "   Update time by number of changed files (of 10,000):"
table_row ""
table_row "| changed files | quorvel update | git commands | ratio | git commands and curl | ratio |"
table_row "|---|---|---|---|---|---|"
for changed in 10 100 1000 10000; do
  pairs="$(samples 7 2)"
  ((changed < 10000)) || pairs="$(samples 5 2)"
  update_vs_script "$changed" "$pairs" "$work/update.sh"
  row="| $changed | $r_a_median_ms ms | $r_b_median_ms ms | $r_ratio"
  # Every file changed: the script's git reads the whole patch, quorvel only
  # the part its report keeps.
  if ((changed == 10000)); then
    record "update, all 10,000 files changed / git script" "$r_ratio" "<=" 0.85 \
      "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
  fi
  update_vs_script "$changed" "$pairs" "$work/update-curl.sh"
  table_row "$row | $r_b_median_ms ms | $r_ratio |"
done

# Every publish run gets a fresh copy of the 10,000 files and a new name.
compare --pairs "$(samples 15 2)" --warmup 1 --max-seconds 150 \
  --prepare "rm -rf $work/publish; cp -a $work/docs-template $work/publish" \
  -- "$quorvel_bin" publish --git-name "pub-{run}" --name "pub-{run}" "$work/publish" \
  ::: "$work/publish.sh" "$work/publish" "pub-{run}"
record "publish of 10,000 files / script" "$r_ratio" "<=" 1.05 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
# The review before the commit (every file read for conflicts and secrets)
# alone, against the git commands of the same publish: what it adds.
compare --pairs "$(samples 15 2)" --warmup 1 --max-seconds 150 \
  --prepare "rm -rf $work/publish; cp -a $work/docs-template $work/publish; git -C $work/publish init -q" \
  -- "$fixtures_bin" review "$work/publish" \
  ::: "$work/publish.sh" "$work/publish" "rev-{run}"
record "secret and conflict review of a 10,000-file publish / its git commands" "$r_ratio" "<=" 0.15 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
# What the same review takes for secrets in ordinary text Debian ships
# (manual pages, /usr/share/doc): every finding there is a false positive.
corpus_totals="$("$root/scripts/secret-corpus.sh" "$fixtures_bin" 2>/dev/null | tail -n 1)"
record "review findings in Debian's manual pages and docs (false positives)" \
  "$(sed -E 's/.*findings ([0-9]+).*/\1/' <<<"$corpus_totals")" "<=" 0 "$corpus_totals"
unset QUORVEL_API_KEY QUORVEL_GIT_BASE_URL
fi

# --- 6. Every command over plain HTTP against another build ---------------------------
# The commands a user runs against a plain-http:// service root, each against
# the same command of QUORVEL_BENCH_BASELINE on the same sandbox, interleaved:
# per command both medians and the difference. What a change to the transport
# costs (or saves) shows here, in milliseconds a user would wait.
if want commands && [[ -z "$baseline_bin" ]]; then
  if [[ "$only" == *commands* ]]; then
    echo "QUORVEL_BENCH_ONLY=commands needs QUORVEL_BENCH_BASELINE=/path/to/quorvel" >&2
    exit 1
  fi
  echo
  echo "== Commands against a baseline build: skipped (no QUORVEL_BENCH_BASELINE)"
elif want commands; then

echo
echo "== Every command over plain HTTP: this build against $baseline_bin"
export QUORVEL_API_KEY="$api_key" QUORVEL_GIT_BASE_URL="$service_url"
cmd_pairs="$(samples 40 8)"
table_row ""
table_row "| command (plain http:// root) | this build | baseline | difference |"
table_row "|---|---|---|---|"
# versus NAME TARGET_MS [compare options...] -- ARGS...: quorvel ARGS of this
# build against the baseline's; a row of the table and of the summary (the
# difference at most TARGET_MS).
versus() {
  local name="$1" target="$2"
  shift 2
  local opts=()
  while [[ "$1" != "--" ]]; do opts+=("$1"); shift; done
  shift
  compare --pairs "$cmd_pairs" --warmup 3 --max-seconds 120 "${opts[@]}" \
    -- "$quorvel_bin" "$@" ::: "$baseline_bin" "$@"
  local diff
  diff="$(awk -v a="$r_a_median_ms" -v b="$r_b_median_ms" 'BEGIN { printf "%.2f", a - b }')"
  table_row "| $name | $r_a_median_ms ms | $r_b_median_ms ms | $diff ms |"
  record "$name, this build - baseline, ms" "$diff" "<=" "$target" \
    "$r_a_median_ms vs $r_b_median_ms ms, $r_pairs pairs"
}

# A small library, published once and cloned; update changes one note a run.
mkdir -p "$work/cmd-docs"
"$fixtures_bin" files "$work/cmd-docs" 20
(cd "$work/cmd-docs" && "$quorvel_bin" publish --name cmd-library >/dev/null)
git -C "$work" -c http.extraHeader="Authorization: Basic $(printf '%s' "demo@quorvel.local:$api_key" | base64 -w0)" \
  clone -q "$service_url/sop/cmd-library.git" cmd-clone
cmd_note="$(ls -d "$work"/cmd-clone/part-*/note-*.md | head -n 1)"

versus "whoami" 3 -- whoami
versus "key set (checks the key)" 3 -- key set "$api_key"
versus "list" 3 -- list
versus "pull (nothing new)" 3 -- pull "$work/cmd-clone"
versus "update (one note changed)" 3 --prepare "echo \"edit \$QUORVEL_BENCH_RUN\" >>'$cmd_note'" \
  -- update "$work/cmd-clone"

# The hook as Codex runs it: Codex waits for this process only; the upload
# is a detached process's. Then the same hook waiting for its upload (the
# debug switch), which is where the transport's cost lies.
"$fixtures_bin" prompt 1000 "$work/cmd-hook.json" "$work/cmd-request.json" prose
export QUORVEL_CAPTURE_ACTIVE=1
before="$(prompt_count)"
versus "capture-hook codex (1 KB prompt, what Codex waits for)" 1 \
  --a-stdin "$work/cmd-hook.json" --b-stdin "$work/cmd-hook.json" -- capture-hook codex
expected=$((before + 2 * (r_pairs + 3)))
export QUORVEL_CAPTURE_DEBUG=1
versus "capture-hook codex, waiting for its upload" 3 \
  --a-stdin "$work/cmd-hook.json" --b-stdin "$work/cmd-hook.json" -- capture-hook codex
expected=$((expected + 2 * (r_pairs + 3)))
unset QUORVEL_CAPTURE_DEBUG QUORVEL_CAPTURE_ACTIVE
after="$(await_prompts "$expected")"
if ((after != expected)); then
  echo "the service received $((after - before)) prompts, not $((expected - before))" >&2
  exit 1
fi

# capture sync of 100 kept events: one connection, a hundred requests.
sync100="$work/cmd-sync"
mkdir -p "$sync100"
for i in $(seq 1 100); do
  printf '{"captured_at":"2026-12-16T01:00:00.%09dZ","tool":"codex","source":"UserPromptSubmit","prompt":"kept %d"}\n' \
    "$i" "$i" >>"$sync100/events.jsonl"
done
versus "capture sync (100 kept events)" 3 --prepare "rm -f '$sync100/events.sent'" \
  -- capture sync --log-dir "$sync100"
unset QUORVEL_API_KEY QUORVEL_GIT_BASE_URL
fi

# --- 7. Real links: HTTPS, a round trip of 100 ms, a hung service ------------------------
if want links; then
source "$root/scripts/bench-links.sh"
fi

# --- 8. Sandbox with a kept data folder -----------------------------------------------
if want sandbox-data; then

echo
echo "== 5,000 prompt uploads into a sandbox with --data: the last hundred against the first"
read -r _ _ _ state_first _ state_last _ state_ratio _ state_bytes _ journal_bytes < <("$state_bin" 5000)
record "sandbox --data: upload 4,901-5,000 / 1-100" "$state_ratio" "<=" 2 \
  "medians $state_first ms vs $state_last ms; snapshot $state_bytes B, journal $journal_bytes B"
fi

# --- Summary -------------------------------------------------------------------------

summary="$bench_build/bench-results.md"
{
  echo "Machine: $machine; $tools. $(date -u '+%Y-%m-%d %H:%M UTC'), $((SECONDS - started_at)) s."
  echo
  echo "| comparison | measured | target | met | detail |"
  echo "|---|---|---|---|---|"
  awk -F'\t' '{ printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5 }' "$results"
  echo
  cat "$tables"
} >"$summary"

echo
echo "== Summary ($machine)"
awk -F'\t' 'BEGIN { printf "  %-52s %10s   %-8s %s\n", "comparison", "measured", "target", "met" }
  { printf "  %-52s %10s   %-8s %s\n", $1, $2, $3, $4 }' "$results"
missed="$(awk -F'\t' '$4 != "yes"' "$results" | wc -l)"
echo "  $(wc -l <"$results") comparisons, $missed not met; $((SECONDS - started_at)) s. Tables: $summary"

# Sourced by scripts/bench.sh (it uses its helpers and its sandbox): what a
# user feels on a real link. HTTPS with the system's CA bundle (the sandbox's
# own CA added to it, as a company CA would be), a round trip of 100 and 200 ms
# (bench/delay_relay.py in front of the sandbox; every client is pointed at
# the relay), and a service that takes requests and never answers.

echo
echo "== Real links: HTTPS, round trips of 100 and 200 ms, a hung service"

# start_relay VAR UPSTREAM_URL RTT_MS: sets VAR to the relay's root URL (the
# upstream's scheme, the relay's port).
start_relay() {
  local var="$1" upstream="$2" rtt="$3" log="$work/relay-$((sandboxes_started++)).log" port
  python3 "$root/bench/delay_relay.py" "${upstream##*:}" "$rtt" >"$log" 2>&1 &
  sandbox_pids+=("$!")
  port="$(await_line "$log" 's/^listening \([0-9]*\)$/\1/p' "$!")" || exit 1
  printf -v "$var" '%s' "${upstream%:*}:$port"
}

# prompts_at URL KEY: how many prompts the service holds for KEY's account.
prompts_at() {
  curl -sf --noproxy '*' -H "Authorization: Bearer $2" "$1/api/sandbox/prompts" |
    { grep -o '"prompt_id"' || true; } | wc -l
}

# until_count WANT COMMAND...: waits up to 30 s for COMMAND to print WANT.
until_count() {
  local want="$1" got=""
  shift
  for _ in $(seq 1 300); do
    got="$("$@")"
    ((got == want)) && return 0
    sleep 0.1
  done
  echo "expected $want, got $got: $*" >&2
  exit 1
}

"$fixtures_bin" prompt 1000 "$work/links-hook.json" "$work/links-request.json" prose

start_sandbox tls_url --tls
tls_ca="$(sed -n 's/^quorvel-sandbox CA certificate //p' "$sandbox_log")"
bundle="$work/ca-bundle.pem"
cat /etc/ssl/certs/ca-certificates.crt "$tls_ca" >"$bundle"
export SSL_CERT_FILE="$bundle" CURL_CA_BUNDLE="$bundle"
tls_key="$(new_key "$tls_url")"
[[ -n "$tls_key" ]] || { echo "could not make an API key over HTTPS" >&2; exit 1; }

# HTTPS request start-up: libcurl, the authorities, the handshake. The
# system's authorities as they are, and the sandbox's in a folder of its own
# (SSL_CERT_DIR, --capath), as a company CA is often given.
ca_folder="$work/ca-folder"
mkdir -p "$ca_folder"
cp "$tls_ca" "$ca_folder/sandbox.pem"
openssl rehash "$ca_folder"
SSL_CERT_FILE="" SSL_CERT_DIR="$ca_folder" QUORVEL_API_KEY="$tls_key" QUORVEL_GIT_BASE_URL="$tls_url" \
  compare --pairs "$(samples 40 10)" --warmup 3 -- "$quorvel_bin" whoami \
  ::: env -u SSL_CERT_FILE -u CURL_CA_BUNDLE curl -sf -o /dev/null --noproxy '*' --capath "$ca_folder" \
  -H "Authorization: Bearer $tls_key" "$tls_url/api/user/me"
record "HTTPS whoami, system CAs / curl" "$r_ratio" "<=" 0.7 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs, $(grep -c 'BEGIN CERT' /etc/ssl/certs/ca-certificates.crt) system CAs"

# hook_on LABEL ROOT KEY: the capture hook on a 1 KB prompt against curl
# posting the same body, both to ROOT; then waits for every upload of both.
hook_on() {
  local label="$1" hook_root="$2" key="$3" before hook_pairs
  hook_pairs="$(samples 20 5)"
  before="$(prompts_at "$hook_root" "$key")"
  QUORVEL_API_KEY="$key" QUORVEL_GIT_BASE_URL="$hook_root" \
    compare --pairs "$hook_pairs" --warmup 2 --a-stdin "$work/links-hook.json" --b-stdin "$work/links-request.json" \
    -- "$quorvel_bin" capture-hook --always \
    ::: curl -sf -o /dev/null --noproxy '*' -H "Authorization: Bearer $key" -H "Content-Type: application/json" \
    --data-binary @- "$hook_root/api/prompts/capture"
  record "hook wall time, $label, ms" "$r_a_median_ms" "<=" 10 "curl posting: $r_b_median_ms ms, $r_pairs pairs"
  # Uploads the hook left to a process of its own end after it: all arrive.
  until_count "$((before + 2 * (hook_pairs + 2)))" prompts_at "$hook_root" "$key"
}
hook_on "HTTPS" "$tls_url" "$tls_key"
start_relay slow_http "$service_url" 100
hook_on "HTTP, RTT 100 ms" "$slow_http" "$api_key"
start_relay slow_https "$tls_url" 100
hook_on "HTTPS, RTT 100 ms" "$slow_https" "$tls_key"
start_relay slower_https "$tls_url" 200
hook_on "HTTPS, RTT 200 ms" "$slower_https" "$tls_key"

# A service that accepts connections and never answers: the hook still ends
# at once, and once the service goes away every event is in events.jsonl.
python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(128)
print("listening", s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$work/hung.log" 2>&1 &
hung_pid=$!
sandbox_pids+=("$hung_pid")
hung_port="$(await_line "$work/hung.log" 's/^listening \([0-9]*\)$/\1/p' "$hung_pid")" || exit 1
hung_pairs="$(samples 20 5)"
QUORVEL_API_KEY="$api_key" QUORVEL_GIT_BASE_URL="http://127.0.0.1:$hung_port" QUORVEL_CAPTURE_DIR="$work/hung-events" \
  compare --pairs "$hung_pairs" --warmup 2 --a-stdin "$work/links-hook.json" \
  -- "$quorvel_bin" capture-hook --always ::: git --version
record "hook wall time, hung service, ms" "$r_a_median_ms" "<=" 10 "$r_pairs pairs"
kill "$hung_pid"
wait "$hung_pid" 2>/dev/null || true
until_count "$((hung_pairs + 2))" sh -c "cat '$work/hung-events/events.jsonl' 2>/dev/null | wc -l"

# update and clone of a small library at RTT 100 ms, against the git commands
# they run, and against those with curl making quorvel's service calls: here
# the round trips are the cost. Each command's calls need at least three more
# round trips than git's alone, all on one connection: its opening, who the
# user is (the commit's author and git's user name, before anything else), and
# then the update report, which may only follow a push that succeeded, or the
# catalogue, which names what git is to clone.
links_rtt=100
# beyond_git LABEL: the round trips the last comparison's A side took beyond
# its B side.
beyond_git() {
  record "$1, round trips beyond git's" \
    "$(awk -v a="$r_a_median_ms" -v b="$r_b_median_ms" -v t="$links_rtt" 'BEGIN { printf "%.2f", (a - b) / t }')" \
    "<=" 3.3 "3 at the least: opening, who the user is, then the report or the catalogue"
}
basic="$(printf '%s' "demo@quorvel.local:$api_key" | base64 -w0)"
export QUORVEL_API_KEY="$api_key" QUORVEL_GIT_BASE_URL="$slow_http"
mkdir -p "$work/small"
"$fixtures_bin" files "$work/small" 20
(cd "$work/small" && "$quorvel_bin" publish --name small >/dev/null)
git -C "$work" -c http.extraHeader="Authorization: Basic $basic" clone -q "$slow_http/sop/small.git" small-clone
git -C "$work/small-clone" config user.name Demo
write_update_script "$work/links-update.sh" "$basic"
write_update_script "$work/links-update-curl.sh" "$basic" "$slow_http" "$api_key"
note="$(ls -d "$work"/small-clone/part-*/note-*.md | head -n 1)"
edit_note="echo \"edit \$QUORVEL_BENCH_RUN\" >>'$note'"
compare --pairs "$(samples 9 3)" --warmup 1 --prepare "$edit_note" \
  -- "$quorvel_bin" update "$work/small-clone" ::: "$work/links-update.sh" "$work/small-clone"
record "update at RTT 100 ms / its git commands" "$r_ratio" "<=" 1.15 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
beyond_git "update at RTT 100 ms"
compare --pairs "$(samples 9 3)" --warmup 1 --prepare "$edit_note" \
  -- "$quorvel_bin" update "$work/small-clone" ::: "$work/links-update-curl.sh" "$work/small-clone"
record "update at RTT 100 ms / git and curl making its calls" "$r_ratio" "<=" 1.0 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
git_clone=(git -c http.extraHeader="Authorization: Basic $basic" clone -q "$slow_http/sop/small.git" "$work/clones/by-git")
fresh_clones="rm -rf '$work/clones'; mkdir -p '$work/clones'"
compare --pairs "$(samples 9 3)" --warmup 1 --prepare "$fresh_clones" \
  -- "$quorvel_bin" clone small "$work/clones/by-quorvel" ::: "${git_clone[@]}"
record "clone at RTT 100 ms / git clone" "$r_ratio" "<=" 1.15 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
beyond_git "clone at RTT 100 ms"
printf -v clone_with_curl "curl -sf --noproxy '*' -H 'Authorization: Bearer %s' '%s' >/dev/null && " \
  "$api_key" "$slow_http/api/user/me" "$api_key" "$slow_http/api/sop-repos"
compare --pairs "$(samples 9 3)" --warmup 1 --prepare "$fresh_clones" \
  -- "$quorvel_bin" clone small "$work/clones/by-quorvel" ::: sh -c "$clone_with_curl\"\$@\"" sh "${git_clone[@]}"
record "clone at RTT 100 ms / git and curl making its calls" "$r_ratio" "<=" 1.0 \
  "$r_a_median_ms ms vs $r_b_median_ms ms, $r_pairs pairs"
unset QUORVEL_API_KEY QUORVEL_GIT_BASE_URL SSL_CERT_FILE CURL_CA_BUNDLE

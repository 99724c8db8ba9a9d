#!/usr/bin/env bash
# quorvel.exe end to end under wine, against the (Linux) sandbox service on
# the loopback interface, as a Windows user would run it: accounts and keys,
# libraries with Chinese names and folders on C:\ and Z:\, git through a
# Windows build of git (scripts/mingw-git.sh), prompt capture with a .cmd
# stand-in for Codex, and HTTPS through a test certificate authority.
#
# Usage: e2e.sh QUORVEL SANDBOX_PROGRAM GIT_BIN_DIR (the folder of git.exe) [NEWER_MSI]
# QUORVEL is quorvel.exe, or the MSI: then the suite installs it as a user
# would, runs the quorvel the installer put on the user's PATH, and at the
# end upgrades it with NEWER_MSI and uninstalls it (tests/windows/installer.sh).
# Ends with "N passed, M failed"; exit status 1 when anything failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../scripts/lib/await-line.sh
. "$here/../../scripts/lib/await-line.sh"
exe="$(realpath "$1")"
sandbox_program="$(realpath "$2")"
git_dir="$(realpath "$3")"
msi=""
if [[ "$exe" == *.msi ]]; then
  msi="$exe"
  newer_msi="$(realpath "${4:?the MSI mode needs a newer MSI to upgrade to}")"
  exe=""
fi

wine="$(command -v wine64 || command -v wine || true)"
[[ -n "$wine" || ! -x /usr/lib/wine/wine64 ]] || wine=/usr/lib/wine/wine64
[[ -n "$wine" ]] || { echo "wine is not installed" >&2; exit 1; }
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver || true)"

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [[ -n "$wineserver" ]] && WINEPREFIX="$tmp/prefix" "$wineserver" -k 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 143" TERM INT

# Wine hands the session's variables to Windows programs: nothing of the
# caller's may steer quorvel, curl's certificate checks or git.
for name in $(env | sed -n 's/^\(QUORVEL_[A-Za-z0-9_]*\|GIT_[A-Za-z0-9_]*\|SSL_CERT_[A-Z]*\|CURL_CA_BUNDLE\|CODEX_HOME\|https\?_proxy\|HTTPS\?_PROXY\|ALL_PROXY\|all_proxy\)=.*/\1/p'); do
  unset "$name"
done
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8 NO_PROXY='*'
winpath() { printf 'Z:%s' "${1//\//\\}"; }
standins="$tmp/standins"
mkdir -p "$standins"
export WINEPATH="$(winpath "$git_dir");$(winpath "$standins")"

passed=0
failed=0
# check NAME COMMAND...: one behaviour; on failure, what the last run printed.
check() {
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name"
    printf '      exit %s\n      stdout: %q\n      stderr: %q\n' "$rc" "$out" "$err"
  fi
}
eq() { [[ "$1" == "$2" ]] || { printf '      expected %q\n      got      %q\n' "$2" "$1"; return 1; }; }
has() { [[ "$1" == *"$2"* ]] || { printf '      %q does not contain %q\n' "$1" "$2"; return 1; }; }

# qv ARGS...: quorvel.exe in folder $cwd (default: the suite's own), standard
# input from file $input (default /dev/null); sets rc, out and err.
input=/dev/null
cwd=""
qv() {
  (cd "${cwd:-$tmp}" && exec "$wine" "$exe" "$@") <"$input" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  out="$(cat "$tmp/out"; echo x)" out="${out%x}"
  err="$(cat "$tmp/err"; echo x)" err="${err%x}"
  input=/dev/null
  cwd=""
}
feed() { printf "$@" >"$tmp/in"; input="$tmp/in"; }
file_has() { has "$(cat "$1" 2>/dev/null)" "$2"; }
# pending_events DIR: the events waiting in DIR's pending folder, by name.
pending_events() { ls "$1/pending" 2>/dev/null | grep '\.event$'; }
no_pending() { [[ -z "$(pending_events "$1")" ]] || { echo "      still pending in $1"; return 1; }; }
# eventually COMMAND...: true once COMMAND succeeds, trying for up to 30 s.
# A hook hands a slow upload to a process of its own, and a new process
# starts slowly under wine: the upload often ends after the hook.
eventually() {
  local i
  for i in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@"
}
api() { curl -sS -H "Authorization: Bearer $1" "$base$2"; }

# The first start of a wine prefix sets it up (tens of seconds).
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
home_unix="$WINEPREFIX/drive_c/users/$(id -un)"
home_win="C:\\users\\$(id -un)"
config_win="$home_win\\.quorvel\\config.json"

if [[ -n "$msi" ]]; then
  # shellcheck source=installer.sh
  . "$here/installer.sh"
  install_checks
  [[ -n "$exe" ]] || { echo "$passed passed, $((failed + 1)) failed: the installer put no quorvel on PATH"; exit 1; }
fi

: >"$tmp/sandbox.log"
"$sandbox_program" --port 0 --data "$tmp/service" --otp-code 246810 \
  --user alice@example.com:alice-pass:Alice --user bob@example.com:bob-pass:Bob >"$tmp/sandbox.log" 2>&1 &
pids+=($!)
base="$(await_line "$tmp/sandbox.log" 's/^quorvel-sandbox listening on \(http[^ ]*\) .*/\1/p' "$!")" || exit 1
export QUORVEL_GIT_BASE_URL="$base"

t_help() { qv help && has "$out" "Usage:" && has "$out" "quorvel clone [code] [destination]"; }
check "help" t_help

t_login_piped() {
  feed 'alice@example.com\nalice-pass\n'
  qv login || return 1
  has "$out" "Quorvel 邮箱: Quorvel 密码: 已登录：Alice <alice@example.com>" &&
    has "$out" "已创建并保存本机访问令牌：$config_win" &&
    has "$(cat "$home_unix/.quorvel/config.json")" '"api_key": "qvk_'
}
check "login, e-mail and password piped" t_login_piped

t_whoami() { qv whoami && eq "$out" $'Alice <alice@example.com> (u1)\n'; }
check "whoami" t_whoami

key="$(sed -n 's/.*"api_key": "\([^"]*\)".*/\1/p' "$home_unix/.quorvel/config.json")"
t_key_show() {
  qv key show &&
    eq "$out" "配置文件: $config_win"$'\n'"Base URL: $base"$'\n'"API Key: ${key:0:8}...${key: -4}"$'\n'$'Account: alice@example.com\n'
}
check "key show" t_key_show

t_key_clear() {
  qv key clear && eq "$out" "已删除本机配置：$config_win"$'\n' && [[ ! -e "$home_unix/.quorvel/config.json" ]] &&
    { qv whoami; [[ $rc == 1 ]]; } && has "$err" "missing API key"
}
check "key clear, then no key" t_key_clear

t_key_set() {
  qv key set "$key" && eq "$out" "已验证：Alice <alice@example.com>"$'\n'"API Key 已保存：$config_win"$'\n' &&
    qv whoami && eq "$out" $'Alice <alice@example.com> (u1)\n'
}
check "key set verifies and saves" t_key_set

t_key_create() {
  qv key create --name "笔记本" || return 1
  has "$out" "API Key 已创建：笔记本" && has "$out" "已保存到本机配置：$config_win" &&
    ! grep -q "\"$key\"" "$home_unix/.quorvel/config.json" && qv whoami && eq "$out" $'Alice <alice@example.com> (u1)\n'
}
check "key create saves a new key" t_key_create

t_logout() {
  qv logout && eq "$out" "已删除本机配置：$config_win"$'\n' && [[ ! -e "$home_unix/.quorvel/config.json" ]]
}
check "logout" t_logout

# The hidden prompt at a console: what is typed is not shown.
t_login_hidden() {
  # The console draws the prompt's trailing space as a cursor move.
  out="$(cd "$tmp" && python3 "$here/pty_run.py" "密码:" "alice-pass" -- "$wine" "$exe" login --email alice@example.com)"
  rc=$?
  err=""
  [[ $rc == 0 ]] && has "$out" "Quorvel 密码:" && has "$out" "已登录：Alice <alice@example.com>" &&
    [[ "$out" != *alice-pass* ]]
}
check "login, password at a hidden console prompt" t_login_hidden
# What follows needs a saved key, however that went.
[[ -e "$home_unix/.quorvel/config.json" ]] || { feed 'alice@example.com\nalice-pass\n'; qv login; }
key="$(sed -n 's/.*"api_key": "\([^"]*\)".*/\1/p' "$home_unix/.quorvel/config.json" 2>/dev/null)"

# Publish from C:\ (a folder inside the prefix), clone to Z:\ (the Unix
# root), both with Chinese folder names; update from the clone, pull back.
docs_unix="$home_unix/运维 文档"
mkdir -p "$docs_unix/notes"
printf '# Guide\n\nHow we work.\n' >"$docs_unix/guide.md"
printf '# 部署\n\n先备份，再发布。\n' >"$docs_unix/notes/部署.md"
clone_unix="$tmp/克隆 副本"
t_publish() {
  cwd="$docs_unix"
  qv publish --code OPS1 --name "运维手册" || return 1
  has "$out" "已创建提交并推送到 $base/sop/" && has "$out" "quorvel clone OPS1" &&
    [[ -e "$docs_unix/UPDATE-RULE.md" ]] && eq "$(git -C "$docs_unix" log -1 --format=%ae)" "alice@example.com" &&
    eq "$(git -C "$docs_unix" status --porcelain)" ""
}
check "publish from a Chinese-named folder on C:" t_publish

# What git's Windows port alone writes into a new repository's config (the
# host's git says filemode=true and leaves ignorecase out): the git commands
# above ran Git for Windows, not a stand-in for it.
t_windows_git() {
  local config="$docs_unix/.git/config"
  eq "$(git config --file "$config" core.filemode)" false && eq "$(git config --file "$config" core.ignorecase)" true
}
check "git is the Windows build" t_windows_git

t_list() { qv list && has "$out" "OPS1" && has "$out" "运维手册"; }
check "list" t_list

t_clone() {
  qv clone OPS1 "$(winpath "$clone_unix")" || return 1
  has "$out" "已克隆 运维手册 到 " && eq "$(cat "$clone_unix/notes/部署.md")" $'# 部署\n\n先备份，再发布。'
}
check "clone to a Chinese-named folder on Z:" t_clone

t_update_pull() {
  printf '# 部署\n\n先备份，再发布。\n发布后检查监控。\n' >"$clone_unix/notes/部署.md"
  cwd="$clone_unix/notes"
  qv update --message "部署：加一步检查" && has "$out" "已提交并推送到远端 origin" &&
    eq "$(git -C "$clone_unix" log -1 --format=%s)" "部署：加一步检查" || return 1
  qv pull "$home_win\\运维 文档" &&
    has "$out" "已拉取远端最新文档：quorvel/master" && has "$(cat "$docs_unix/notes/部署.md")" "发布后检查监控。"
}
check "update from a subfolder, pull into the first copy" t_update_pull

t_rename() {
  qv rename OPS1 --name "运维手册 v2" || return 1
  has "$(api "$key" /api/sop-repos)" '"运维手册 v2"' && qv list && has "$out" "运维手册 v2"
}
check "rename with a Chinese name, read back from the service" t_rename

prompt='{"session_id":"s1","turn_id":"t1","cwd":"C:\\\\work","hook_event_name":"UserPromptSubmit","model":"gpt-5","prompt":"deploy with password=hunter2 now"}'
printf '%s' "$prompt" >"$tmp/prompt.json"
t_hook_upload() {
  input="$tmp/prompt.json"
  QUORVEL_CAPTURE_ACTIVE=1 qv capture-hook codex && eq "$out$err" "" &&
    eventually prompts_hold 1
}
# prompts_hold N: the service holds N copies of the masked test prompt.
prompts_hold() {
  eq "$(api "$key" /api/sandbox/prompts | grep -o 'deploy with password=\[REDACTED\] now' | wc -l)" "$1"
}
check "capture-hook uploads the masked prompt" t_hook_upload

t_hook_fallback() {
  input="$tmp/prompt.json"
  QUORVEL_CAPTURE_ACTIVE=1 QUORVEL_GIT_BASE_URL=http://127.0.0.1:1 QUORVEL_CAPTURE_DIR="$(winpath "$tmp/回退")" \
    qv capture-hook codex && eq "$out$err" "" &&
    eventually file_has "$tmp/回退/events.jsonl" '"prompt":"deploy with password=[REDACTED] now","redacted":true}'
}
check "capture-hook falls back to the events file" t_hook_fallback

# A service that takes the upload and holds it until told: the hook must not
# wait for it. A process of its own carries the upload on, and keeps the
# event when the service hangs up without an answer.
python3 - "$tmp" >"$tmp/held.log" 2>&1 <<'EOF_PY' &
import os, socket, sys, time
tmp = sys.argv[1]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print("listening", server.getsockname()[1], flush=True)
while True:
    conn, _ = server.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        more = conn.recv(65536)
        if not more:
            break
        data += more
    with open(os.path.join(tmp, "held-requests"), "ab") as f:
        f.write(data)
    while not os.path.exists(os.path.join(tmp, "release")):
        time.sleep(0.05)
    conn.close()
EOF_PY
pids+=($!)
held_port="$(await_line "$tmp/held.log" 's/^listening \([0-9]*\)$/\1/p' "$!")" || exit 1
t_hook_detached() {
  input="$tmp/prompt.json"
  QUORVEL_CAPTURE_ACTIVE=1 QUORVEL_GIT_BASE_URL="http://127.0.0.1:$held_port" \
    QUORVEL_CAPTURE_DIR="$(winpath "$tmp/later")" qv capture-hook codex
  [[ $rc == 0 ]] && eq "$out$err" "" || return 1
  # The upload reaches the service, which holds it: nothing has given up
  # on it yet, so nothing is kept yet, although the hook has ended.
  eventually file_has "$tmp/held-requests" "POST /api/prompts/capture " || return 1
  [[ ! -e "$tmp/later/events.jsonl" ]] || { echo "      kept before the service hung up"; return 1; }
  # The masked event was on disk before the upload, named by its id, and
  # the process the hook started sent that event (its id in the request),
  # not the hook's raw input.
  local spooled
  spooled="$(pending_events "$tmp/later")"
  [[ "$spooled" =~ ^[0-9a-f]{32}\.event$ ]] || { printf '      pending: %q\n' "$spooled"; return 1; }
  file_has "$tmp/later/pending/$spooled" '"prompt":"deploy with password=[REDACTED] now","redacted":true}' &&
    ! grep -q hunter2 "$tmp/later/pending/$spooled" &&
    file_has "$tmp/held-requests" "Idempotency-Key: ${spooled%.event}" || return 1
  touch "$tmp/release"
  eventually file_has "$tmp/later/events.jsonl" '"prompt":"deploy with password=[REDACTED] now","redacted":true}' &&
    eq "$(wc -l <"$tmp/later/events.jsonl")" 1 && eventually no_pending "$tmp/later"
}
check "capture-hook hands a slow upload to a process of its own" t_hook_detached

# Codex stand-in: a batch file that records how it was started, then runs
# the hook the way Codex would, with the environment capture gave it.
cat >"$standins/codex.cmd" <<EOF
@echo off
echo %* > "$(winpath "$tmp")\\codex-args.txt"
echo %QUORVEL_CAPTURE_ACTIVE% %QUORVEL_CAPTURE_TOOL% > "$(winpath "$tmp")\\codex-env.txt"
"$(winpath "$exe")" capture-hook codex < "$(winpath "$tmp")\\prompt.json"
exit /b 0
EOF
t_capture() {
  qv capture -- codex --model o3 "two words" || return 1
  has "$err" "Quorvel prompt 捕获已启用" && has "$(cat "$tmp/codex-args.txt")" '"--model" "o3" "two words"' &&
    has "$(cat "$tmp/codex-env.txt")" "1 codex" && [[ -e "$home_unix/.codex/hooks.json" ]] &&
    eventually prompts_hold 2
}
check "capture starts a .cmd Codex whose hook uploads" t_capture

# What the hooks above kept (the events file of a dead service, and of one
# that hung up), and an event an uploader that died left pending: capture
# sync sends each once.
t_sync() {
  local line='{"captured_at":"2026-12-16T00:00:00Z","tool":"codex","source":"UserPromptSubmit","prompt":"left pending"}'
  local id
  id="$(printf '%s' "$line" | sha256sum | cut -c1-32)"
  mkdir -p "$tmp/回退/pending" && printf '%s\n' "$line" >"$tmp/回退/pending/$id.event"
  qv capture sync --log-dir "$(winpath "$tmp/回退")"
  [[ $rc == 0 ]] && eq "$out" $'已上传 2 条 prompt 捕获事件，剩余 0 条\n' && eq "$err" "" || return 1
  no_pending "$tmp/回退" && prompts_hold 3 &&
    has "$(api "$key" /api/sandbox/prompts)" '"left pending"' || return 1
  qv capture sync --log-dir "$(winpath "$tmp/later")"
  [[ $rc == 0 ]] && eq "$out" $'已上传 1 条 prompt 捕获事件，剩余 0 条\n' && prompts_hold 4 || return 1
  # Nothing twice.
  qv capture sync --log-dir "$(winpath "$tmp/回退")"
  [[ $rc == 0 ]] && eq "$out" $'已上传 0 条 prompt 捕获事件，剩余 0 条\n' && prompts_hold 4
}
check "capture sync sends the kept and the pending events once" t_sync

# HTTPS: a test authority signs the certificate of a TLS relay to the sandbox.
pki="$tmp/pki"
mkdir -p "$pki"
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/$1.key" -out "$pki/$1.pem" -days 2 -subj "/CN=quorvel test $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
make_ca ca && make_ca other
# Named by host name: Schannel matches no IP address entries.
openssl req -newkey rsa:2048 -nodes -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$pki/ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/ext" -out "$pki/server.pem" 2>/dev/null
port="$(sed -n 's|.*127\.0\.0\.1:\([0-9]*\).*|\1|p' <<<"$base")"
: >"$tmp/tls.log"
python3 "$here/tls_proxy.py" "$pki/server.pem" "$pki/server.key" "$port" >"$tmp/tls.log" 2>&1 &
pids+=($!)
tls_port="$(await_line "$tmp/tls.log" 's/^listening \([0-9]*\)$/\1/p' "$!")" || exit 1
t_https_trusted() {
  SSL_CERT_FILE="$(winpath "$pki/ca.pem")" QUORVEL_GIT_BASE_URL="https://localhost:$tls_port" qv whoami &&
    eq "$out" $'Alice <alice@example.com> (u1)\n'
}
check "HTTPS through a trusted test authority" t_https_trusted
t_https_untrusted() {
  SSL_CERT_FILE="$(winpath "$pki/other.pem")" QUORVEL_GIT_BASE_URL="https://localhost:$tls_port" qv whoami
  [[ $rc == 1 ]] && eq "$out" "" && has "$err" "quorvel: " && [[ "$err" == *[Cc]ertificate* || "$err" == *SSL* ]]
}
check "HTTPS refuses a certificate from another authority" t_https_untrusted

[[ -z "$msi" ]] || upgrade_uninstall_checks

echo "$passed passed, $failed failed"
((failed == 0))

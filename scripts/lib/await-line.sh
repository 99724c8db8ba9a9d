# Sourced by the scripts that start a server in the background and then read
# the address it prints.

# await_line LOG SED_SCRIPT [PID]: waits up to 10 s for `sed -n SED_SCRIPT`
# to print something from LOG and prints its first line; fails, showing LOG,
# when nothing comes in time or PID ends first.
await_line() {
  local log="$1" script="$2" pid="${3:-}" got=""
  for _ in $(seq 1 200); do
    got="$(sed -n "$script" "$log" 2>/dev/null | head -n1)"
    [[ -n "$got" ]] && break
    [[ -z "$pid" ]] || kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [[ -n "$got" ]] || { cat "$log" >&2; echo "nothing came from $log" >&2; return 1; }
  echo "$got"
}

# Sourced by scripts/mingw-deps.sh and scripts/mingw-git.sh: a folder built once from Debian's source packages
# and kept in a cache under a key.
#
# The folder is named by a hash of what shapes the result, so a second run
# only prints its path. A build goes to a temporary folder that is renamed
# into place when complete: an interrupted or concurrent run never leaves a
# half-filled folder behind.
#
# The sourcing script sets `cache` and a `log` function, and may set `suite`
# (the default suite) and `deb_src_extra` (more "URI SUITE" archives to take
# sources from, after the suite's own); this sets what the builds share: the
# build's parallelism (JOBS, default 2) and where the sources come from
# (DEBIAN_SUITE, default bookworm; DEBIAN_MIRROR, default the Debian archive
# this machine's own apt configuration names).

jobs="${JOBS:-2}"
suite="${DEBIAN_SUITE:-${suite:-bookworm}}"
# The first archive in the machine's apt sources (one-line and deb822 forms)
# that is not the security archive, which holds only updates.
apt_mirror() {
  {
    grep -hsE '^[[:space:]]*deb(-src)?[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      sed -E 's/^[[:space:]]*deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/'
    grep -hsE '^URIs:' /etc/apt/sources.list.d/*.sources | sed -E 's/^URIs:[[:space:]]*//' | tr ' ' '\n'
  } | grep -E '^https?://' | grep -v -- '-security' | head -n1
}
mirror="${DEBIAN_MIRROR:-$(apt_mirror)}"
if [[ -z "$mirror" ]]; then
  log "no Debian archive in this machine's apt sources: set DEBIAN_MIRROR"
  exit 1
fi

# cached_build_begin KEY WHAT: prints the cached folder and exits when it is
# complete; otherwise sets `prefix` (the final folder), `work` (removed on
# exit) and `stage` (what becomes the prefix) and says it builds WHAT.
cached_build_begin() {
  prefix="$cache/$1"
  if [[ -f "$prefix/.complete" ]]; then
    echo "$prefix"
    exit 0
  fi
  mkdir -p "$cache"
  work="$(mktemp -d "$cache/.build-$1.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  stage="$work/prefix"
  mkdir -p "$stage" "$work/src"
  log "building into $prefix ($2)"
}

# fetch_debian_sources PACKAGE...: downloads and unpacks Debian's source
# packages into $work/src, through lists of our own (the system's apt
# configuration is neither needed nor changed), and sets `versions`, one
# package version a line. Returns non-zero when any of it fails.
fetch_debian_sources() {
  mkdir -p "$work/apt/lists/partial"
  local archive
  for archive in "$mirror $suite" "${deb_src_extra[@]}"; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive main"
  done >"$work/apt/sources.list"
  local apt_opts=(-o "Dir::Etc::sourcelist=$work/apt/sources.list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$work/apt/lists" -o "APT::Sandbox::User=$(id -un)" -qq)
  apt-get "${apt_opts[@]}" update || return 1
  (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "$@" >/dev/null) || return 1
  local dsc
  for dsc in "$work"/src/*.dsc; do
    (cd "$work/src" && dpkg-source --no-check -x "$dsc" >/dev/null) || return 1
  done
  versions="$(cd "$work/src" && ls -- *.dsc | sed 's/\.dsc$//')"
}

# srcdir NAME: the unpacked source folder of package NAME.
srcdir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

# cached_build_finish [NOTE]: records the source versions, moves the stage
# into place as a whole (CMake's package files use relative paths) and prints
# its path.
cached_build_finish() {
  printf '%s\n' "$versions" >"$stage/debian-sources.txt"
  touch "$stage/.complete"
  if ! mv -T "$stage" "$prefix" 2>/dev/null; then
    [[ -f "$prefix/.complete" ]] || { log "could not move the build into $prefix"; exit 1; }
  fi
  log "done: $(tr '\n' ' ' <"$prefix/debian-sources.txt")${1:-}"
  echo "$prefix"
}

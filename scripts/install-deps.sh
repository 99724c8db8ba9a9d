#!/usr/bin/env bash
# Installs what building and testing quorvel needs, and only what is missing.
# Safe to run any number of times. Debian/Ubuntu (apt-get) and macOS (brew).
set -euo pipefail

want_extra="${1:-}"  # "bench", "fuzz", "format", "windows" or "wine" adds what those targets need

# The pinned Codex CLI, in a cache folder of its own per version (about 400 MB
# unpacked), installed with npm from its configured registry only when that
# version is not there yet. The end-to-end tests look for it at the same place.
install_codex() {
  local version dir
  version="$(tr -d ' \n' < "$(dirname "$0")/codex-version")"
  dir="${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/codex-$version"
  [[ -x "$dir/node_modules/.bin/codex" ]] && return 0
  echo "installing the Codex CLI $version for the capture tests into $dir"
  # Into a fresh folder first: an install cut short never passes for one.
  rm -rf "$dir.partial"
  mkdir -p "$dir.partial"
  npm install --prefix "$dir.partial" --no-save --no-audit --no-fund --loglevel=error "@openai/codex@$version" >/dev/null
  rm -rf "$dir"
  mv "$dir.partial" "$dir"
}

if [[ "$(uname -s)" == "Darwin" ]]; then
  if [[ "$want_extra" == "windows" || "$want_extra" == "wine" ]]; then
    echo "the Windows build uses Debian's mingw-w64 and wine: run it on Debian or Ubuntu" >&2
    exit 1
  fi
  command -v brew >/dev/null || { echo "Homebrew is required: https://brew.sh" >&2; exit 1; }
  formulas=(cmake ninja pkg-config curl re2 utf8proc fmt nlohmann-json uriparser libzip googletest cpp-httplib git node)
  [[ "$want_extra" == "bench" ]] && formulas+=(google-benchmark)
  [[ "$want_extra" == "format" ]] && formulas+=(clang-format)
  missing=()
  for f in "${formulas[@]}"; do brew list --versions "$f" >/dev/null 2>&1 || missing+=("$f"); done
  if ((${#missing[@]})); then brew install "${missing[@]}"; fi
  install_codex
  exit 0
fi

packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  libcurl4-openssl-dev libre2-dev libutf8proc-dev libfmt-dev nlohmann-json3-dev liburiparser-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev zlib1g-dev
  # Office documents and gzip files in the review before a commit.
  libzip-dev
  zsh fish bash-completion groff-base man-db openssl
  # Chinese text for the masking corpus test: manual pages translated by people.
  manpages-zh
  # The credential store's tests: a real Secret Service on a private session bus.
  libsecret-1-0 libsecret-tools gnome-keyring dbus
  # Its header, for the types; the library is opened at run time.
  libsecret-1-dev
)
case "$want_extra" in
  bench) packages+=(libbenchmark-dev python3) ;;
  fuzz) packages+=(clang-16 libclang-rt-16-dev openssl) ;;
  # scripts/check-format.sh: the formatter the tree is kept formatted with.
  format) packages+=(clang-format) ;;
  # The posix threads flavour of mingw-w64, and what scripts/mingw-deps.sh
  # and scripts/mingw-git.sh need to unpack Debian's sources and regenerate
  # RE2's Unicode tables (git's own build needs only make, sed and a shell);
  # wixl and msitools build the installer, python3-yaml reads the winget
  # manifests back in their check.
  windows) packages+=(g++-mingw-w64-x86-64-posix dpkg-dev debian-archive-keyring xz-utils python3 python3-six unicode-data zip bsdextrautils
    wixl msitools python3-yaml) ;;
  # Runs the Windows test programs and quorvel.exe (make check-windows).
  wine) packages+=(wine64) ;;
esac
optional=()
# The capture tests drive the real Codex CLI, pinned to the version named in
# scripts/codex-version. It needs npm; Debian's own package brings node too.
# tmux gives its interactive mode a screen to be typed into.
command -v npm >/dev/null || packages+=(npm)
packages+=(tmux)

is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do is_installed "$p" || missing+=("$p"); done
missing_optional=()
for p in "${optional[@]}"; do is_installed "$p" || missing_optional+=("$p"); done

if ! ((${#missing[@]} + ${#missing_optional[@]})); then
  install_codex
  exit 0
fi

sudo=""
if [[ "$(id -u)" != 0 ]]; then
  if ! command -v sudo >/dev/null; then
    ((${#missing[@]})) || { echo "without root or sudo, going on without: ${missing_optional[*]}"; exit 0; }
    echo "need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
for p in "${missing_optional[@]}"; do
  echo "installing (optional): $p"
  $sudo apt-get install -y -qq --no-install-recommends "$p" >/dev/null || echo "could not install $p: going on without it"
done
install_codex

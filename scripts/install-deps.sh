#!/usr/bin/env bash
# Installs what building and testing quorvel needs, and only what is missing.
# Safe to run any number of times. Debian/Ubuntu (apt-get) and macOS (brew).
set -euo pipefail

want_extra="${1:-}"  # "bench" or "fuzz" adds what those targets need

if [[ "$(uname -s)" == "Darwin" ]]; then
  command -v brew >/dev/null || { echo "Homebrew is required: https://brew.sh" >&2; exit 1; }
  formulas=(cmake ninja pkg-config curl re2 utf8proc fmt nlohmann-json googletest cpp-httplib git)
  [[ "$want_extra" == "bench" ]] && formulas+=(google-benchmark hyperfine)
  missing=()
  for f in "${formulas[@]}"; do brew list --versions "$f" >/dev/null 2>&1 || missing+=("$f"); done
  if ((${#missing[@]})); then brew install "${missing[@]}"; fi
  exit 0
fi

packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  libcurl4-openssl-dev libre2-dev libutf8proc-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  zsh fish bash-completion groff-base man-db openssl
)
case "$want_extra" in
  bench) packages+=(libbenchmark-dev hyperfine valgrind) ;;
  fuzz) packages+=(clang-16 libclang-rt-16-dev openssl) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=""
if [[ "$(id -u)" != 0 ]]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# build-mingw/quorvel-<version>-windows-x64.zip: quorvel.exe (stand-alone),
# the PowerShell completion, the manual as plain text, the licence, and the
# licence of every library linked into the executable.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-mingw}"

WINDOWS_BUILD_DIR="$build" "$root/scripts/build-windows.sh"
deps="$(JOBS="${JOBS:-2}" "$root/scripts/mingw-deps.sh")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ -n "$version" ]] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
name="quorvel-$version-windows-x64"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
dir="$stage/$name"
mkdir -p "$dir/licenses"

cp "$build/quorvel.exe" "$dir/"
cp "$root/completions/quorvel.ps1" "$dir/"
# Windows has no man: the page rendered as text with Windows line ends.
MANWIDTH=80 man -l -E UTF-8 "$root/docs/quorvel.1" 2>/dev/null | col -bx | sed 's/$/\r/' >"$dir/quorvel.txt"
[[ -s "$dir/quorvel.txt" ]] || { echo "could not render docs/quorvel.1" >&2; exit 1; }
sed 's/$/\r/' "$root/LICENSE" >"$dir/LICENSE.txt"
for lib in "$deps"/share/licenses/*/; do
  for file in "$lib"*; do
    sed 's/$/\r/' "$file" >"$dir/licenses/$(basename "$lib").txt"
  done
done
cat >"$dir/README.txt" <<TEXT
quorvel $version for 64-bit Windows

quorvel.exe needs no installation and no DLLs of its own. Put this folder on
your PATH (or copy quorvel.exe to a folder that is), and install Git for
Windows: quorvel runs git for publish, clone, update and pull.

  quorvel help            the commands
  quorvel.txt             the manual
  quorvel.ps1             PowerShell completion: add ". <this folder>\quorvel.ps1"
                          to your \$PROFILE
  LICENSE.txt             quorvel's licence
  licenses\\               the licences of the libraries inside quorvel.exe
TEXT
sed -i 's/$/\r/' "$dir/README.txt"

rm -f "$build/$name.zip"
(cd "$stage" && zip -qr -X "$build/$name.zip" "$name")
echo "packaged $build/$name.zip"

#!/usr/bin/env bash
# Windows check: builds the stand-alone quorvel.exe and the Windows test
# programs with mingw-w64 and packages it (scripts/package-windows.sh: zip,
# MSI, winget and Scoop manifests), checks the packages against what they
# describe (tests/windows/packages_test.py), runs the platform tests
# (tests/windows/platform_win32_test.cpp) under wine, then installs the MSI
# under wine and runs the quorvel it put on PATH end to end against the
# sandbox service (tests/windows/e2e.sh), which is built natively in the
# normal build folder, with git.exe the core of Git for Windows cross-built
# by scripts/mingw-git.sh; last, upgrades it with the same build packaged as
# the next version, and uninstalls it.
# WINDOWS_BUILD_DIR (default build-mingw); BUILD_DIR (default build);
# WINE_TIMEOUT seconds for each of the two runs (default 600).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-mingw}"
native="${BUILD_DIR:-$root/build}"
[[ "$native" = /* ]] || native="$root/$native"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

"$root/scripts/install-deps.sh" wine
WINDOWS_BUILD_DIR="$build" "$root/scripts/package-windows.sh" --tests
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
python3 "$root/tests/windows/packages_test.py" "$build" "$version" "$build/quorvel.exe"
newer_dir="$(mktemp -d)"
trap 'rm -rf "$newer_dir"' EXIT
IFS=. read -r major minor patch <<<"$version"
PACKAGE_DIR="$newer_dir" PACKAGE_VERSION="$major.$minor.$((patch + 1))" WINDOWS_BUILD_DIR="$build" \
  "$root/scripts/package-windows.sh" --tests >/dev/null
git_prefix="$(JOBS="$jobs" "$root/scripts/mingw-git.sh")"

[[ -f "$native/build.ninja" ]] || cmake --preset dev -B "$native" >/dev/null
cmake --build "$native" -j "$jobs" --target quorvel-sandbox

wine="$(command -v wine64 || command -v wine || true)"
[[ -n "$wine" || ! -x /usr/lib/wine/wine64 ]] || wine=/usr/lib/wine/wine64
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver || true)"

# A prefix of our own, so the user's wine set-up is neither used nor changed.
prefix="$(mktemp -d)"
cleanup() {
  [[ -n "$wineserver" ]] && WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix" "$newer_dir"
}
trap cleanup EXIT
status=0
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  timeout "${WINE_TIMEOUT:-600}" "$wine" "$build/tests/windows/platform_win32_test.exe" </dev/null || status=$?
if ((status == 124)); then echo "the Windows platform tests did not finish within ${WINE_TIMEOUT:-600}s" >&2; fi
((status == 0)) || exit "$status"

timeout "${WINE_TIMEOUT:-600}" "$root/tests/windows/e2e.sh" "$build/quorvel-$version-windows-x64.msi" \
  "$native/sandbox/quorvel-sandbox" "$git_prefix/bin" "$newer_dir"/*.msi </dev/null || status=$?
if ((status == 124)); then echo "the Windows end-to-end suite did not finish within ${WINE_TIMEOUT:-600}s" >&2; fi
exit "$status"

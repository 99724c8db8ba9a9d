#!/usr/bin/env bash
# Windows check: builds the stand-alone quorvel.exe and the Windows test
# programs with mingw-w64 (scripts/build-windows.sh) and runs the platform
# tests (tests/windows/platform_win32_test.cpp) under wine.
# WINDOWS_BUILD_DIR (default build-mingw); WINE_TIMEOUT seconds (default 600).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-mingw}"

"$root/scripts/install-deps.sh" wine
WINDOWS_BUILD_DIR="$build" "$root/scripts/build-windows.sh" --tests

wine="$(command -v wine64 || command -v wine || true)"
[[ -n "$wine" || ! -x /usr/lib/wine/wine64 ]] || wine=/usr/lib/wine/wine64
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver || true)"

# A prefix of our own, so the user's wine set-up is neither used nor changed.
prefix="$(mktemp -d)"
cleanup() {
  [[ -n "$wineserver" ]] && WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
status=0
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  timeout "${WINE_TIMEOUT:-600}" "$wine" "$build/tests/windows/platform_win32_test.exe" </dev/null || status=$?
if ((status == 124)); then echo "the Windows platform tests did not finish within ${WINE_TIMEOUT:-600}s" >&2; fi
exit "$status"

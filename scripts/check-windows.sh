#!/usr/bin/env bash
# Windows compile check: cross-compiles every library (portable code and the
# Windows platform layer) and main.cpp with mingw-w64, then runs the platform
# tests (tests/windows/) under wine when it is installed.
#
# Not linked: quorvel.exe itself, since RE2 has no mingw build here; utf8proc
# reaches the test programs as tables taken from the host's library.
# WINDOWS_BUILD_DIR (default build-mingw); WINE_TIMEOUT seconds (default 300).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-mingw}"
jobs="$(nproc 2>/dev/null || echo 2)"

"$root/scripts/install-deps.sh" windows

# Warnings are errors here: this build is the only one that sees this code.
cmake -S "$root" -B "$build" -G Ninja \
  --toolchain "$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Werror \
  -DQUORVEL_WINDOWS_CHECK=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_SANDBOX=OFF >/dev/null
cmake --build "$build" -j "$jobs"
echo "compiled for Windows: every library under src/, src/main.cpp, and the tests in tests/windows/"

wine="$(command -v wine64 || command -v wine || true)"
[[ -n "$wine" || ! -x /usr/lib/wine/wine64 ]] || wine=/usr/lib/wine/wine64
if [[ -z "$wine" ]]; then
  echo "wine is not installed: the Windows tests were compiled but not run"
  exit 0
fi
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver || true)"

# A prefix of our own, so the user's wine set-up is neither used nor changed.
prefix="$(mktemp -d)"
cleanup() {
  [[ -n "$wineserver" ]] && WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
timeout "${WINE_TIMEOUT:-300}" "$wine" "$build/tests/windows/platform_win32_test.exe" </dev/null || status=$?
if ((status == 124)); then echo "the Windows tests did not finish within ${WINE_TIMEOUT:-300}s under wine" >&2; fi
exit "$status"

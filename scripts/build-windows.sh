#!/usr/bin/env bash
# Builds the stand-alone quorvel.exe (and, with --tests, the Windows test
# programs) with mingw-w64 against the libraries scripts/mingw-deps.sh
# cross-builds: everything linked statically, libcurl included, so the
# executable needs only DLLs that ship with Windows.
# WINDOWS_BUILD_DIR (default build-mingw); JOBS (default: all cores).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-mingw}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
tests=OFF
[[ "${1:-}" == "--tests" ]] && tests=ON

"$root/scripts/install-deps.sh" windows
deps="$(JOBS="$jobs" "$root/scripts/mingw-deps.sh")"

# Warnings are errors here: this build is the only one that sees the
# Windows code. Stripped: the symbols would triple the download.
cmake -S "$root" -B "$build" -G Ninja \
  --toolchain "$root/cmake/toolchain-mingw64.cmake" \
  -DQUORVEL_MINGW_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_EXE_LINKER_FLAGS="-static -s" \
  -DQUORVEL_CURL_RUNTIME_LOAD=OFF -DQUORVEL_WINDOWS_CHECK="$tests" \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_SANDBOX=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# Only DLLs every Windows has may be imported: anything else would have to
# ship beside the executable.
dlls="$(x86_64-w64-mingw32-objdump -p "$build/quorvel.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
foreign="$(grep -v -x -E 'kernel32\.dll|user32\.dll|advapi32\.dll|shell32\.dll|ws2_32\.dll|crypt32\.dll|bcrypt\.dll|secur32\.dll|msvcrt\.dll|ole32\.dll|iphlpapi\.dll|normaliz\.dll|wldap32\.dll|api-ms-win-.*\.dll' <<<"$dlls" || true)"
if [[ -n "$foreign" ]]; then
  echo "quorvel.exe imports DLLs that Windows does not ship: $foreign" >&2
  exit 1
fi
echo "built $build/quorvel.exe ($(($(stat -c %s "$build/quorvel.exe") / 1024)) KiB; imports $(tr '\n' ' ' <<<"$dlls"))"

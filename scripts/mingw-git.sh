#!/usr/bin/env bash
# Cross-builds the core of Git for Windows (git.exe and the HTTP(S) remote
# helpers) for x86_64-w64-mingw32 from Debian's git source package, for the
# Windows end-to-end suite under wine, and prints the install folder on its
# last line. Its bin/ goes on wine's PATH; git finds the rest beside it.
#
# It is git's own MinGW port (the one Git for Windows ships), statically
# linked against zlib from Debian's source and the Schannel libcurl of
# scripts/mingw-deps.sh, so it imports only DLLs that ship with Windows. Left
# out: what needs Perl, Python, Tcl/Tk, gettext, iconv or expat, and the
# dashed built-ins.
#
# Cached as scripts/lib/debian-build.sh describes, under a hash of what
# shapes the result (the scripts, the dependencies' prefix, the compiler's
# version).
#
# Environment: QUORVEL_MINGW_GIT_CACHE (default
# ${XDG_CACHE_HOME:-~/.cache}/quorvel/mingw-git), JOBS (default 2),
# DEBIAN_SUITE (default bookworm), DEBIAN_MIRROR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
triple=x86_64-w64-mingw32
packages=(git zlib)
cache="${QUORVEL_MINGW_GIT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/mingw-git}"

log() { echo "mingw-git: $*" >&2; }
# shellcheck source=lib/debian-build.sh
. "$root/scripts/lib/debian-build.sh"

for tool in "$triple-gcc-posix" "$triple-ar" "$triple-windres" "$triple-objdump" make dpkg-source; do
  command -v "$tool" >/dev/null || { log "$tool is missing: run scripts/install-deps.sh windows"; exit 1; }
done

# libcurl comes from the dependencies' prefix, whose name is its own hash.
deps="$(JOBS="$jobs" "$root/scripts/mingw-deps.sh")"
key="$({
  cat "$0" "$root/scripts/lib/debian-build.sh"
  echo "$suite ${packages[*]} $(basename "$deps")"
  "$triple-gcc-posix" --version | head -n1
} | sha256sum | cut -c1-16)"
cached_build_begin "$key" "cold cache: several minutes"
fetch_debian_sources "${packages[@]}"
run() {  # name command...: quietly, with the log's tail when it fails
  local name="$1"
  shift
  log "$name"
  nice -n 10 "$@" >>"$work/$name.log" 2>&1 || { tail -n 40 "$work/$name.log" >&2; log "$name failed"; exit 1; }
}

zlib="$(srcdir zlib)"
(cd "$zlib" && CHOST="$triple" CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" CFLAGS=-O2 \
  run zlib ./configure --static --prefix="$work/zlib")
run zlib make -C "$zlib" -j "$jobs" install

# git's Makefile knows the MinGW port by uname_S; MSYSTEM=MINGW64 picks the
# 64-bit settings. A prefix other than /usr or /mingw64 keeps every path it
# compiles in relative to where git.exe runs from (RUNTIME_PREFIX), the
# system configuration included: nothing of the build machine is consulted.
git="$(srcdir git)"
# Windows headers are found whatever the case of their names; mingw-w64's
# are all lower case on a file system that minds.
mkdir -p "$work/include"
for header in NTSecAPI Psapi tlHelp32; do
  echo "#include <${header,,}.h>" >"$work/include/$header.h"
done
# Two settings of the MinGW port that fail under wine are left out:
# nedmalloc, whose free() then meets memory that the separately built libcurl
# allocated with the C runtime's malloc (a crash in git-remote-http), and the
# MSYS2 terminal check, which writes through the name of a pipe and wine's
# anonymous pipes have none (a crash whenever git's output is a pipe).
echo 'COMPAT_CFLAGS := $(filter-out -DDETECT_MSYS_TTY,$(COMPAT_CFLAGS))' >"$git/config.mak"
git_make=(make -C "$git" -j "$jobs"
  uname_S=MINGW uname_M=x86_64 uname_O=Windows uname_R=3.4 uname_P=x86_64 uname_V=unknown MSYSTEM=MINGW64
  prefix=/git CC="$triple-gcc-posix" AR="$triple-ar" RC="$triple-windres -O coff"
  CFLAGS="-O2 -Wall -I$work/include" LDFLAGS="-static -s"
  NO_GETTEXT=YesPlease NO_TCLTK=YesPlease NO_PERL=YesPlease NO_PYTHON=YesPlease NO_EXPAT=YesPlease
  NO_ICONV=YesPlease HAVE_LIBCHARSET_H= USE_LIBPCRE= USE_LIBPCRE2= NO_OPENSSL=YesPlease USE_NED_ALLOCATOR=
  CURL_CONFIG=false CURL_CFLAGS="-I$deps/include -DCURL_STATICLIB"
  CURL_LDFLAGS="-L$deps/lib -lcurl -lbcrypt -lcrypt32 -lsecur32 -lws2_32 -ladvapi32"
  ZLIB_PATH="$work/zlib" SKIP_DASHED_BUILT_INS=YesPlease)
run git "${git_make[@]}" git.exe git-remote-http.exe
run git make -C "$git/templates"

# The layout of an installed Git for Windows, reduced to what the suite's git
# commands use: git.exe in bin/ and again in the exec path (which git puts
# first on PATH for the commands it starts), the HTTP(S) helpers, and the
# templates `git init` copies.
exec_path="$stage/libexec/git-core"
mkdir -p "$stage/bin" "$exec_path" "$stage/share/git-core/templates" "$stage/share/licenses/git" "$stage/share/licenses/zlib"
cp "$git/git.exe" "$stage/bin/"
cp "$git/git.exe" "$git/git-remote-http.exe" "$exec_path/"
cp "$git/git-remote-http.exe" "$exec_path/git-remote-https.exe"
cp -R "$git/templates/blt/." "$stage/share/git-core/templates/"
cp "$git/COPYING" "$stage/share/licenses/git/"
cp "$zlib/debian/copyright" "$stage/share/licenses/zlib/"

dlls="$("$triple-objdump" -p "$stage/bin/git.exe" "$exec_path/git-remote-http.exe" |
  sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')"
cached_build_finish "(imports $dlls)"

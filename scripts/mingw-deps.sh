#!/usr/bin/env bash
# Cross-builds the libraries quorvel.exe links (RE2, utf8proc, {fmt},
# nlohmann/json, uriparser, libcurl with Schannel, zlib, libzip) for x86_64-w64-mingw32, static, from
# Debian's source packages, and prints the install prefix on its last line.
#
# Debian packages none of them for mingw. The prefix is cached as
# scripts/lib/debian-build.sh describes, under a hash of what shapes the
# result (the scripts, the toolchain file, the compilers' versions).
#
# Environment: QUORVEL_MINGW_DEPS_CACHE (default
# ${XDG_CACHE_HOME:-~/.cache}/quorvel/mingw-deps), JOBS (default 2),
# DEBIAN_SUITE (default bookworm), DEBIAN_MIRROR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
triple=x86_64-w64-mingw32
toolchain="$root/cmake/toolchain-mingw64.cmake"
packages=(re2 utf8proc fmtlib nlohmann-json3 curl zlib libzip)
cache="${QUORVEL_MINGW_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/mingw-deps}"

log() { echo "mingw-deps: $*" >&2; }
# shellcheck source=lib/debian-build.sh
. "$root/scripts/lib/debian-build.sh"

for tool in "$triple-gcc-posix" "$triple-g++-posix" cmake ninja dpkg-source python3 perl; do
  command -v "$tool" >/dev/null || { log "$tool is missing: run scripts/install-deps.sh windows"; exit 1; }
done
[[ -f /usr/share/unicode/UnicodeData.txt ]] || { log "unicode-data is missing: run scripts/install-deps.sh windows"; exit 1; }

key="$({
  cat "$0" "$root/scripts/lib/debian-build.sh" "$toolchain"
  echo "$suite ${packages[*]}"
  "$triple-gcc-posix" --version | head -n1
  "$triple-g++-posix" --version | head -n1
  cmake --version | head -n1
} | sha256sum | cut -c1-16)"
cached_build_begin "$key" "cold cache: a few minutes"
fetch_debian_sources "${packages[@]}"

common=(-G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
  -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
build() {  # name source-dir cmake-args...
  local name="$1" src="$2"
  shift 2
  log "$name"
  nice -n 10 cmake -S "$src" -B "$work/build-$name" "${common[@]}" "$@" >"$work/$name.log" 2>&1 &&
    nice -n 10 cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
    cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log" >&2; log "$name failed"; exit 1; }
}
licence() {  # name file
  mkdir -p "$stage/share/licenses/$1"
  cp "$2" "$stage/share/licenses/$1/"
}

# Debian's RE2 source leaves out the generated Unicode and Perl class
# tables; RE2's own generators remake them from Debian's unicode-data.
re2="$(srcdir re2)"
(cd "$re2" &&
  perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
  python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
  python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
build re2 "$re2" -DRE2_BUILD_TESTING=OFF
licence re2 "$re2/LICENSE"

utf8proc="$(srcdir utf8proc)"
build utf8proc "$utf8proc" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
licence utf8proc "$utf8proc/LICENSE.md"

fmt="$(srcdir fmtlib)"
build fmt "$fmt" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
licence fmt "$fmt/LICENSE.rst"

json="$(srcdir nlohmann-json3)"
build json "$json" -DJSON_BuildTests=OFF -DJSON_Install=ON
licence nlohmann-json "$json/LICENSE.MIT"

# uriparser: Debian's upstream tarball of 0.9.8 (trixie), pinned by its
# hash; the mirrors this is built from lack bookworm's source package.
uriparser_tarball="uriparser_0.9.8+dfsg.orig.tar.xz"
curl -fsSL -o "$work/src/$uriparser_tarball" "$mirror/pool/main/u/uriparser/$uriparser_tarball"
echo "cccb1fc1184b0f79fe164131dc73634997ecaf225186691bda3af84dee7809be  $work/src/$uriparser_tarball" |
  sha256sum -c --quiet
tar -C "$work/src" -xf "$work/src/$uriparser_tarball"
uriparser="$(srcdir uriparser)"
build uriparser "$uriparser" -DURIPARSER_BUILD_DOCS=OFF -DURIPARSER_BUILD_TESTS=OFF -DURIPARSER_BUILD_TOOLS=OFF \
  -DURIPARSER_BUILD_WCHAR_T=OFF
licence uriparser "$uriparser/COPYING"

# HTTP and HTTPS only, TLS through Windows' Schannel and its certificate
# store; no CA file or folder of the build machine is compiled in.
curl="$(srcdir curl)"
build curl "$curl" -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DENABLE_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
licence curl "$curl/COPYING"

# zlib for gzip files and libzip's deflate. Its build makes a DLL beside the
# archive; only the archive stays, under the name FindZLIB looks for first.
zlib="$(srcdir zlib)"
# Debian's source leaves out win32/, whose resource script only that DLL
# uses: a bare version resource stands in.
mkdir -p "$zlib/win32"
[[ -f "$zlib/win32/zlib1.rc" ]] || printf '1 VERSIONINFO\nFILEVERSION 1,2,13,0\nBEGIN\nEND\n' >"$zlib/win32/zlib1.rc"
build zlib "$zlib" -DZLIB_BUILD_EXAMPLES=OFF
rm -f "$stage/lib/libzlib.dll.a" "$stage/bin/libzlib.dll" "$stage/bin/zlib1.dll"
mv "$stage/lib/libzlibstatic.a" "$stage/lib/libz.a"
licence zlib "$zlib/README"

# libzip reads Office documents (zips of XML) in the review before a commit:
# deflate through the zlib above (found in the stage: the toolchain file
# searches the folders QUORVEL_MINGW_DEPS names), no other compression, no encryption (an
# encrypted member is named as unread, never opened).
libzip="$(srcdir libzip)"
build libzip "$libzip" -DQUORVEL_MINGW_DEPS="$stage" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
licence libzip "$libzip/LICENSE"

# What the C++ runtime and winpthread bring into a -static executable.
licence gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright
licence mingw-w64-winpthread /usr/share/doc/mingw-w64-x86-64-dev/copyright

cached_build_finish

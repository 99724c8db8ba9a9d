#!/usr/bin/env bash
# Builds the libcurl quorvel loads on Linux: a shared libcurl.so.4 that speaks
# HTTP and HTTPS only, through OpenSSL, with zlib for compressed replies and
# the threaded resolver, and links nothing else. Prints its prefix (lib/,
# include/, share/licenses/curl/) on its last line.
#
# Why: the system's libcurl brings in about 30 libraries (HTTP/2, IDN, SSH,
# LDAP, Kerberos, RTMP and GnuTLS, ...) whose loading and initialisers cost
# every command that makes a request several milliseconds; this one loads
# in about a third of that time.
#
# A private copy of a TLS-facing library must not go stale: it is built from
# Debian's source package of exactly the version the system has installed,
# with Debian's patches and hardening flags, and that version is part of the
# cache key, so a security update of the system's libcurl makes the next
# build rebuild it. It trusts the same certificate store as Debian's own
# build (its bundle and folder under /etc/ssl/certs).
#
# Cached as scripts/lib/debian-build.sh describes. Exits non-zero, with the
# reason on the last line of standard error, where it cannot build (not
# Debian, offline, the installed version gone from the archives).
#
# Environment: QUORVEL_PRIVATE_CURL_CACHE (default
# ${XDG_CACHE_HOME:-~/.cache}/quorvel/private-curl), JOBS (default 2),
# DEBIAN_SUITE (default: the system's), DEBIAN_MIRROR, DEBIAN_SECURITY_MIRROR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${QUORVEL_PRIVATE_CURL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/private-curl}"

log() { echo "private-curl: $*" >&2; }

[[ "$(uname -s)" == Linux ]] || { log "Linux only"; exit 1; }
# The suite the system runs: its point and security updates come from
# different archives, so all three are asked for the installed version.
suite="$(. /etc/os-release 2>/dev/null && [[ "${ID:-}" == debian ]] && echo "${VERSION_CODENAME:-}")" || true
[[ -n "$suite" || -n "${DEBIAN_SUITE:-}" ]] || { log "not a Debian system"; exit 1; }
# shellcheck source=lib/debian-build.sh
. "$root/scripts/lib/debian-build.sh"
deb_src_extra=("$mirror $suite-updates" "${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security} $suite-security")

for tool in cc cmake ninja dpkg-source dpkg-buildflags pkg-config; do
  command -v "$tool" >/dev/null || { log "$tool is missing: run scripts/install-deps.sh"; exit 1; }
done
for module in openssl zlib; do
  pkg-config --exists "$module" || { log "$module's headers are missing: run scripts/install-deps.sh"; exit 1; }
done

# The version of the libcurl the program would otherwise load.
version=""
for package in libcurl4 libcurl4t64 libcurl4-openssl-dev; do
  version="$(dpkg-query -W -f='${db:Status-Abbrev}${source:Version}' "$package" 2>/dev/null | sed -n 's/^ii *//p')"
  [[ -n "$version" ]] && break
done
[[ -n "$version" ]] || { log "the system has no libcurl4 to match"; exit 1; }

# Debian's own build of curl asks for every hardening option.
cflags="$(cd / && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) \
$(cd / && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)"
ldflags="$(cd / && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
key="$({
  cat "$0" "$root/scripts/lib/debian-build.sh"
  echo "$suite curl=$version $(dpkg --print-architecture)"
  echo "$cflags $ldflags"
  cc --version | head -n1
  cmake --version | head -n1
} | sha256sum | cut -c1-16)"
cached_build_begin "$key" "curl $version, cold cache: about a minute"
fetch_debian_sources "curl=$version" 2>"$work/fetch.log" || {
  tail -n 3 "$work/fetch.log" >&2
  log "could not fetch curl $version from Debian's archives (offline, or that version is gone from them)"
  exit 1
}

src="$(srcdir curl)"
log "curl"
# Debian's own build names this bundle and folder; nothing else of the build
# machine is compiled in, and the program names its store explicitly anyway.
nice -n 10 cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_C_FLAGS="$cflags -ffile-prefix-map=$work/=" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_C_COMPILER_LAUNCHER= -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DHTTP_ONLY=ON -DENABLE_MANUAL=OFF -DENABLE_THREADED_RESOLVER=ON -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBPSL=OFF \
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs -DCURL_CA_FALLBACK=OFF \
  >"$work/curl.log" 2>&1 &&
  nice -n 10 cmake --build "$work/build" -j "$jobs" >>"$work/curl.log" 2>&1 &&
  cmake --install "$work/build" --strip >>"$work/curl.log" 2>&1 ||
  { tail -n 40 "$work/curl.log" >&2; log "the build of curl $version failed"; exit 1; }
# What a stand-alone copy needs beside it: no curl-config, CMake or
# pkg-config files (they name the stage).
rm -rf "${stage:?}/bin" "$stage/lib/cmake" "$stage/lib/pkgconfig"
mkdir -p "$stage/share/licenses/curl"
cp "$src/COPYING" "$stage/share/licenses/curl/"
cp "$src/debian/copyright" "$stage/share/licenses/curl/copyright"

cached_build_finish

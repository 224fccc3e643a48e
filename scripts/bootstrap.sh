#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test both presets and to make the release
# (scripts/release.sh), and prepares the third-party pieces that Debian ships only as source: the
# single-header cpp-httplib (with Debian's patches), and OpenSSL and SQLite built for mingw-w64.
# Idempotent: a second run only checks.
#
# The sources and the mingw libraries go to a cache outside the repository ($DEPS_CACHE, default
# ~/.cache/locomil-acquirer-deps) so that fresh clones on the same machine reuse them.
set -euo pipefail

DEPS_CACHE=${DEPS_CACHE:-$HOME/.cache/locomil-acquirer-deps}
PACKAGES=(
  cmake ninja-build g++ pkg-config
  libssl-dev libsqlite3-dev nlohmann-json3-dev googletest libgtest-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine64 xvfb x11-apps xdotool imagemagick fonts-ipafont-gothic
  dpkg-dev ca-certificates openssl tcl
  nsis osslsigncode zip unzip
)

log() { printf 'bootstrap: %s\n' "$*" >&2; }
source "$(dirname "$0")/install-packages.sh"

# Fetches a Debian source package into $DEPS_CACHE/src/NAME without touching the system's apt
# configuration: a private deb-src list that reuses the system's mirror and signing key.
fetch_source() {
  local name=$1 dir=$DEPS_CACHE/apt
  [ -d "$DEPS_CACHE/src/$name" ] && return 0
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$DEPS_CACHE/src"
  if [ ! -f "$dir/sources.list" ] || [ -n "$(find "$dir/lists" -maxdepth 0 -mmin +1440)" ]; then
    local uris signed
    uris=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    signed=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
      "$uris" "$signed" >"$dir/debian-src.sources"
    log "updating private source lists"
    apt-get update -qq -o Dir::Etc::SourceList="$dir/debian-src.sources" -o Dir::Etc::SourceParts=- \
      -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" >/dev/null
    touch "$dir/sources.list"
  fi
  local work
  work=$(mktemp -d "$DEPS_CACHE/src/.fetch-XXXXXX")
  log "fetching source package $name"
  (cd "$work" && apt-get source --download-only -qq \
      -o Dir::Etc::SourceList="$dir/debian-src.sources" -o Dir::Etc::SourceParts=- \
      -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" "$name" >/dev/null &&
    dpkg-source -x --no-check ./*.dsc unpacked >/dev/null)
  mv "$work/unpacked" "$DEPS_CACHE/src/$name"
  rm -rf "$work"
}

# The single header of cpp-httplib, with Debian's patches applied by dpkg-source.
prepare_httplib() {
  local out=$DEPS_CACHE/httplib/httplib.h
  [ -f "$out" ] && return 0
  fetch_source cpp-httplib
  mkdir -p "$(dirname "$out")"
  cp "$DEPS_CACHE/src/cpp-httplib/httplib.h" "$out"
}

# OpenSSL for x86_64-w64-mingw32, static, from Debian's own source package (about 2-3 minutes).
prepare_mingw_openssl() {
  local prefix=$DEPS_CACHE/openssl-mingw64
  [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ] && return 0
  fetch_source openssl
  local build
  build=$(mktemp -d "$DEPS_CACHE/.openssl-build-XXXXXX")
  cp -a "$DEPS_CACHE/src/openssl/." "$build/"
  log "building OpenSSL for mingw-w64 (a few minutes)"
  (cd "$build" &&
    ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests \
      --prefix="$prefix.tmp" --libdir=lib >/dev/null &&
    make -j"$(nproc)" build_libs >/dev/null 2>&1 &&
    make install_dev >/dev/null 2>&1)
  rm -rf "$prefix"
  mv "$prefix.tmp" "$prefix"
  rm -rf "$build"
}

# SQLite for x86_64-w64-mingw32, static, from Debian's own source package (under a minute). The
# source package is SQLite's full tree with Debian's patches; its build generates the single-file
# amalgamation sqlite3.c with tclsh, which is then compiled once with the mingw compiler.
prepare_mingw_sqlite() {
  local prefix=$DEPS_CACHE/sqlite-mingw64
  [ -f "$prefix/lib/libsqlite3.a" ] && [ -f "$prefix/include/sqlite3.h" ] && return 0
  fetch_source sqlite3
  local build
  build=$(mktemp -d "$DEPS_CACHE/.sqlite-build-XXXXXX")
  log "building SQLite for mingw-w64"
  rm -rf "$prefix.tmp"
  mkdir -p "$prefix.tmp/lib" "$prefix.tmp/include"
  # Threads: serialized (the default), so a connection may be used from any thread. Extensions are
  # never loaded from files.
  (cd "$build" &&
    "$DEPS_CACHE/src/sqlite3/configure" --disable-tcl --disable-readline >/dev/null &&
    make sqlite3.c sqlite3.h >/dev/null 2>&1 &&
    x86_64-w64-mingw32-gcc -O2 -fno-strict-aliasing -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
      -DSQLITE_DQS=0 -c sqlite3.c -o sqlite3.o &&
    x86_64-w64-mingw32-ar rcs "$prefix.tmp/lib/libsqlite3.a" sqlite3.o &&
    cp sqlite3.h "$prefix.tmp/include/")
  rm -rf "$prefix"
  mv "$prefix.tmp" "$prefix"
  rm -rf "$build"
}

install_packages "${PACKAGES[@]}"
prepare_httplib
prepare_mingw_openssl
prepare_mingw_sqlite
log "ready (cache: $DEPS_CACHE)"

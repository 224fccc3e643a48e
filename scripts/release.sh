#!/usr/bin/env bash
# Builds the release a player installs, from a clean build folder, and writes into dist/:
#   locomil_acquirer-VERSION-win64.zip    the program, THIRD_PARTY_NOTICES.txt, USER_GUIDE.ja.txt
#   locomil_acquirer-VERSION-setup.exe    the installer (NSIS, installer/locomil_acquirer.nsi)
#   SHA256SUMS                            the checksums of both
#
#   bash scripts/release.sh --service-base-url https://api.example.jp --site-url https://example.jp
#
# Options:
#   --service-base-url URL  HTTPS origin the program posts to (compiled in as SERVICE_BASE_URL)
#   --site-url URL          the service's web site (compiled in as SERVICE_SITE_URL)
#   --allow-placeholder     accept addresses no player can use (*.invalid, *.test, *.example,
#                           localhost, loopback addresses): for tests against the local service
#   --sign-cert FILE        code-signing certificate (PEM, with its intermediates); or SIGN_CERT
#   --sign-key FILE         its private key (PEM); or SIGN_KEY; SIGN_KEY_PASSWORD_FILE if it has one
#   --timestamp-url URL     RFC 3161 time-stamping service for the signatures; or SIGN_TIMESTAMP_URL
#   --out DIR               where the three files go (default dist)
#   --build-dir DIR         the build folder, emptied first (default build/release)
#   --reuse-build           keep what the build folder holds and build only what changed: to pack
#                           the program of the release just made again (signed and unsigned, say)
#
# The version is the project's VERSION in CMakeLists.txt. Time stamps (the program's and the
# installer's PE headers, the files in the zip and in the installer, the signing time) are
# SOURCE_DATE_EPOCH, by default the time of the last commit, so that the same sources give the same
# bytes. Without a certificate the release is unsigned, and this script says so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() { printf 'release: %s\n' "$*" >&2; exit 2; }
log() { printf 'release: %s\n' "$*" >&2; }

base_url= site_url= allow_placeholder=false out=dist build=build/release reuse_build=false
sign_cert=${SIGN_CERT:-} sign_key=${SIGN_KEY:-} timestamp_url=${SIGN_TIMESTAMP_URL:-}
while [ $# -gt 0 ]; do
  case $1 in
    --service-base-url) base_url=${2:-}; shift 2 || fail "$1 needs a value" ;;
    --site-url) site_url=${2:-}; shift 2 || fail "$1 needs a value" ;;
    --allow-placeholder) allow_placeholder=true; shift ;;
    --sign-cert) sign_cert=${2:-}; shift 2 || fail "$1 needs a value" ;;
    --sign-key) sign_key=${2:-}; shift 2 || fail "$1 needs a value" ;;
    --timestamp-url) timestamp_url=${2:-}; shift 2 || fail "$1 needs a value" ;;
    --out) out=${2:-}; shift 2 || fail "$1 needs a value" ;;
    --build-dir) build=${2:-}; shift 2 || fail "$1 needs a value" ;;
    --reuse-build) reuse_build=true; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) fail "unknown option $1 (see --help)" ;;
  esac
done

# An origin: https, a host name, an optional port, no path, query or user part.
check_origin() {
  local name=$1 url=$2 host
  [ -n "$url" ] || fail "$name is required"
  [[ $url =~ ^https://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:]+\])(:[0-9]{1,5})?/?$ ]] ||
    fail "$name must be an https origin like https://example.jp (got '$url')"
  host=${BASH_REMATCH[1],,}
  host=${host%.}
  # Names reserved for documentation and testing, and this machine: a player's program could
  # never reach the service there.
  if [[ $host == *.invalid || $host == invalid || $host == *.test || $host == *.example ||
        $host == localhost || $host == *.localhost || $host =~ ^127\. || $host == "[::1]" ]]; then
    $allow_placeholder || fail "$name '$url' is a placeholder or this machine, not the service; pass --allow-placeholder to build such a release for tests"
    log "WARNING: $name is '$url': this release is for tests, not for players"
  fi
}
check_origin --service-base-url "$base_url"
check_origin --site-url "$site_url"
# The windows show the site's host (with its port) in lines of a fixed width, measured with a host of
# this length by the windows' text-fit test (tests/ui/text_fit_win_test.cpp).
site_host=${site_url#https://}
site_host=${site_host%/}
[ ${#site_host} -le 20 ] ||
  fail "--site-url's host '$site_host' is longer than the 20 characters the program's windows show in full"
base_url=${base_url%/}
site_url=${site_url%/}

signing=false
if [ -n "$sign_cert$sign_key" ]; then
  [ -f "$sign_cert" ] || fail "the signing certificate '$sign_cert' is not a file (--sign-cert or SIGN_CERT)"
  [ -f "$sign_key" ] || fail "the signing key '$sign_key' is not a file (--sign-key or SIGN_KEY)"
  signing=true
fi

bash scripts/bootstrap.sh

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH (seconds since 1970) for the release's time stamps"
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git -C "$root" status --porcelain 2>/dev/null)" ]; then
  log "WARNING: the work tree has uncommitted changes: this release is not the last commit's"
fi

# A clean build of the program alone. The source folder is mapped to "." in everything the compiler
# records, so that where the tree lies does not change the bytes.
mkdir -p "$(dirname "$build")"
build=$(realpath -m "$build")
out=$(realpath -m "$out")
if $reuse_build && [ -f "$build/CMakeCache.txt" ]; then
  rm -rf "$build/package"
else
  rm -rf "$build"
fi
log "configuring $build"
cmake --preset windows -B "$build" -DSERVICE_BASE_URL="$base_url" -DSERVICE_SITE_URL="$site_url" \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$root=." -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root=." \
  >"$build.configure.log" 2>&1 || { tail -n 30 "$build.configure.log" >&2; fail "configure failed"; }
mv "$build.configure.log" "$build/configure.log"
log "building the program (a few minutes)"
cmake --build "$build" --target locomil_acquirer -j 2 >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; fail "the build failed (see $build/build.log)"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

name=locomil_acquirer-$version
package=$build/package/$name-win64
mkdir -p "$package"

# Text files for Windows: UTF-8 with a byte order mark (older Notepads guess otherwise), CR LF.
windows_text() { printf '\xef\xbb\xbf'; sed 's/\r$//; s/$/\r/' "$1"; }
# The user guide as plain text: no pictures, no Markdown marks around words and links.
guide_text() {
  sed -e '/^!\[.*\](.*)$/d' \
      -e 's/^# \(.*\)/\1\n==============================/' \
      -e 's/^## \(.*\)/■ \1/' \
      -e 's/^### \(.*\)/◆ \1/' \
      -e '/^|---/d' \
      -e 's/\*\*\([^*]*\)\*\*/\1/g' \
      -e 's/`\([^`]*\)`/\1/g' \
      -e 's/\[\([^]]*\)\](\([^)]*\))/\1 (\2)/g' \
      docs/user-guide.ja.md | cat -s
}

x86_64-w64-mingw32-strip -o "$package/locomil_acquirer.exe" "$build/locomil_acquirer.exe"
windows_text resources/THIRD_PARTY_NOTICES.txt >"$package/THIRD_PARTY_NOTICES.txt"
guide_text >"$build/USER_GUIDE.ja.md.txt"
windows_text "$build/USER_GUIDE.ja.md.txt" >"$package/USER_GUIDE.ja.txt"

export SIGN_CERT=$sign_cert SIGN_KEY=$sign_key SIGN_TIMESTAMP_URL=$timestamp_url
if $signing; then
  log "signing the program"
  bash scripts/sign.sh "$package/locomil_acquirer.exe"
fi

# Fixed modes and times for everything that goes into the packages.
chmod 0755 "$package" "$package/locomil_acquirer.exe"
chmod 0644 "$package/THIRD_PARTY_NOTICES.txt" "$package/USER_GUIDE.ja.txt"
touch -h -d "@$SOURCE_DATE_EPOCH" "$package" "$package"/*

mkdir -p "$out"
zip_file=$out/$name-win64.zip
setup_file=$out/$name-setup.exe
rm -f "$zip_file" "$setup_file" "$out/SHA256SUMS"

log "writing $zip_file"
# Entries in a fixed order, DOS times in UTC, no extra fields (-X): the same bytes every time.
(cd "$build/package" && TZ=UTC zip -X -9 -q "$zip_file" "$name-win64/" \
  "$name-win64/locomil_acquirer.exe" "$name-win64/THIRD_PARTY_NOTICES.txt" "$name-win64/USER_GUIDE.ja.txt")

log "writing $setup_file"
# The copyright's year is the release's, like every other time stamp in it.
copyright_year=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)
nsis_args=(-V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DCOPYRIGHT_YEAR="$copyright_year"
  -DSTAGE="$package" -DOUTFILE="$setup_file")
$signing && nsis_args+=("-DSIGN_COMMAND=bash \"$root/scripts/sign.sh\" \"%1\"")
makensis "${nsis_args[@]}" installer/locomil_acquirer.nsi >"$build/makensis.log" 2>&1 ||
  { cat "$build/makensis.log" >&2; fail "makensis failed"; }
if $signing; then
  log "signing the installer"
  bash scripts/sign.sh "$setup_file"
fi

(cd "$out" && sha256sum "$(basename "$zip_file")" "$(basename "$setup_file")" >SHA256SUMS)

echo "release $version for $base_url (site $site_url), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
if $signing; then
  echo "signed with $(openssl x509 -in "$sign_cert" -noout -subject 2>/dev/null || echo "$sign_cert")"
else
  echo "UNSIGNED: no code-signing certificate given (--sign-cert/--sign-key or SIGN_CERT/SIGN_KEY)"
fi
(cd "$out" && ls -l "$(basename "$zip_file")" "$(basename "$setup_file")" SHA256SUMS | awk '{print "  " $5 "\t" $9}')

#!/usr/bin/env bash
# Signs one Windows executable in place with osslsigncode (Authenticode, SHA-256):
#   SIGN_CERT=cert.pem SIGN_KEY=key.pem bash scripts/sign.sh FILE.exe
# SIGN_CERT: the code-signing certificate in PEM, followed by its intermediate certificates if any;
# SIGN_KEY: its private key in PEM; SIGN_KEY_PASSWORD_FILE (optional): a file holding the key's
# password. The signing time is SOURCE_DATE_EPOCH when set, so that signing the same file twice
# gives the same bytes. SIGN_TIMESTAMP_URL (optional): an RFC 3161 time-stamping service, which keeps
# the signature valid after the certificate expires (the result then differs from run to run).
# scripts/release.sh calls it for the program, the uninstaller and the installer.
set -euo pipefail
file=${1:?usage: sign.sh FILE}
: "${SIGN_CERT:?SIGN_CERT must name the certificate (PEM)}"
: "${SIGN_KEY:?SIGN_KEY must name the private key (PEM)}"

args=(sign -certs "$SIGN_CERT" -key "$SIGN_KEY" -h sha256 -n "ロコミル取得ソフト")
[ -n "${SIGN_KEY_PASSWORD_FILE:-}" ] && args+=(-readpass "$SIGN_KEY_PASSWORD_FILE")
[ -n "${SOURCE_DATE_EPOCH:-}" ] && args+=(-time "$SOURCE_DATE_EPOCH")
[ -n "${SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$SIGN_TIMESTAMP_URL")

signed=$(mktemp "$file.signed.XXXXXX")
trap 'rm -f "$signed"' EXIT
# osslsigncode writes a new file; it refuses to overwrite one.
rm -f "$signed"
osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
chmod --reference="$file" "$signed"
mv "$signed" "$file"

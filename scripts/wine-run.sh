#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix given as $1 (created on first use), for CTest and
# by hand: scripts/wine-run.sh build/windows/wineprefix build/windows/tests/core_tests.exe
# Without a display it runs on a private Xvfb server.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
"$(dirname "$0")/wine-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" /usr/lib/wine/wine64 "$@"
fi
exec /usr/lib/wine/wine64 "$@"

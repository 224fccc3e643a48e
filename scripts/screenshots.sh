#!/usr/bin/env bash
# Takes a screenshot of each of the program's windows under Wine on a private Xvfb display, to check
# by eye that the Japanese texts render and that the layout is right:
#   bash scripts/screenshots.sh [output folder, default build/screenshots] [DPI, default 96]
# Builds the Windows preset's window_gallery (tests/fixtures/window_gallery), which shows one window
# with sample state; each shot is taken once the window is up and has had time to paint. At another
# DPI (144 for 150 %, 192 for 200 %) the shots come from a prefix of their own whose LogPixels is set
# to it, as a Windows display set to that scale.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-build/screenshots}")
dpi=${2:-96}
[[ $dpi =~ ^[1-9][0-9]{1,2}$ ]] || { echo "screenshots: the DPI must be a number like 96, 144 or 192" >&2; exit 2; }
mkdir -p "$out"

[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build --preset windows --target window_gallery >/dev/null
gallery=build/windows/tests/fixtures/window_gallery/window_gallery.exe
prefix=$root/build/windows/screenshot-prefix  # its own, so a test run in the test prefix is never disturbed
screen=1024x768x24
if [ "$dpi" != 96 ]; then
  prefix+=-$dpi
  screen=2048x1536x24  # the windows grow with the DPI
fi
scripts/wine-prefix.sh "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ "$dpi" != 96 ]; then
  # Every program of the prefix sees this DPI once the prefix's server has started again.
  /usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w
fi

source scripts/xvfb.sh
start_private_xvfb "$screen" || exit 1
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
/usr/lib/wine/wineserver -p 60  # one server for all shots

# Waits (at most 40 s: the first start in a fresh prefix is slow) until something is on the screen,
# gives it a second more to paint, then takes the shot.
shoot() {
  local file=$1 size
  for _ in $(seq 1 40); do
    size=$(xwd -root -silent | convert xwd:- -trim -format '%w' info: 2>/dev/null || echo 0)
    [ "${size:-0}" -gt 100 ] && break
    sleep 1
  done
  sleep 1
  xwd -root -silent | convert xwd:- -trim +repage "$file"
}

for window in ${SCREENSHOT_WINDOWS:-main login settings about debugkey history record}; do
  /usr/lib/wine/wine64 "$gallery" "$window" 60 &
  gallery_pid=$!
  shoot "$out/$window.png"
  kill "$gallery_pid" 2>/dev/null || true
  wait "$gallery_pid" 2>/dev/null || true
  sleep 1
  echo "$out/$window.png"
done

#!/usr/bin/env bash
# Creates (once) the Wine prefix given as $1: a quiet 64-bit prefix with Japanese fonts mapped, so
# that windows under Xvfb show their texts. Safe to call again; it returns at once when ready.
set -euo pipefail
prefix=$1
[ -f "$prefix/.ready" ] && exit 0

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wine=/usr/lib/wine/wine64
mkdir -p "$prefix"
"$wine" wineboot -i >/dev/null 2>&1

reg_file=$(mktemp --suffix=.reg)
font_link='hex(7):69,00,70,00,61,00,67,00,2e,00,74,00,74,00,66,00,2c,00,49,00,50,00,41,00,47,00,6f,00,74,00,68,00,69,00,63,00,00,00,00,00'
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"Meiryo UI"="IPAGothic"\r\n"MS UI Gothic"="IPAGothic"\r\n\r\n'
  # Xvfb runs no window manager: Wine draws the frames itself, and hiding a window does not wait
  # two seconds for a window manager to withdraw it.
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
  for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Microsoft Sans Serif"; do
    printf '"%s"=%s\r\n' "$face" "$font_link"
  done
} >"$reg_file"
"$wine" regedit /S "$(printf 'Z:%s' "$reg_file" | tr / '\\')" >/dev/null 2>&1
/usr/lib/wine/wineserver -w
rm -f "$reg_file"
touch "$prefix/.ready"

#!/bin/sh
# Makes a delay-import library from one of the toolchain's import libraries: the same exports, but a
# DLL linked through it is loaded at the first call of one of its functions instead of when the
# process starts. Usage: make-delay-import-library.sh IMPORT-LIBRARY OUTPUT-LIBRARY DLLTOOL NM
set -eu
import=$1
output=$2
dlltool=$3
nm=$4
def=$output.def
{
  echo "LIBRARY $("$dlltool" --identify "$import")"
  echo "EXPORTS"
  "$nm" -g "$import" | sed -n 's/^.* I __imp_\(.*\)$/\1/p' | sort -u
} >"$def"
"$dlltool" --input-def "$def" --output-delaylib "$output"

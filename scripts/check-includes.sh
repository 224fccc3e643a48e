#!/usr/bin/env bash
# Keeps the program's dependencies pointing one way, from the roof to the ground:
#   app -> ui -> tracking -> server, gamelink -> platform -> core
# Each folder may include its own headers and those of the folders below it, never one above it or
# beside it (server and gamelink do not know each other). Prints every include that breaks the rule
# as file:line and exits 1 when there is one. Run by scripts/test.sh.
set -uo pipefail
cd "$(dirname "$0")/.."

# The folders each folder may include, its own first.
declare -A allowed=(
  [core]="core"
  [platform]="platform core"
  [gamelink]="gamelink platform core"
  [server]="server platform core"
  [tracking]="tracking server gamelink platform core"
  [ui]="ui tracking server gamelink platform core"
  [app]="app ui tracking server gamelink platform core"
)
ours="app ui tracking server gamelink platform core"

violations=0
for folder in $ours; do
  [ -d "$folder" ] || continue
  while IFS=: read -r file line text; do
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"$text")
    [ -n "$target" ] || continue
    [[ " $ours " == *" $target "* ]] || continue  # not one of our folders (a generated header)
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$file:$line: $folder/ must not include $target/: ${text#"${text%%[![:space:]]*}"}"
      violations=$((violations + 1))
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder")
done

if [ "$violations" -gt 0 ]; then
  echo "check-includes: $violations include(s) point up or sideways" >&2
  exit 1
fi
echo "check-includes: every include points down"

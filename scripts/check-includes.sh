#!/usr/bin/env bash
# Keeps the program's dependencies pointing one way, from the roof to the ground:
#   app -> ui -> tracking -> account -> transport, storage -> wire -> core
#                  tracking -> gamelink -> platform -> core
# Each folder may include its own headers and those of the folders below it, never one above it or
# beside it: the data path (wire, then storage and transport, then the account) and the game link
# do not know each other, nor do storage and transport. Prints every include that breaks the rule
# as file:line and exits 1 when there is one. Run by scripts/test.sh.
set -uo pipefail
cd "$(dirname "$0")/.."

# The folders each folder may include, its own first.
declare -A allowed=(
  [core]="core"
  [platform]="platform core"
  [gamelink]="gamelink platform core"
  [wire]="wire core"
  [storage]="storage wire platform core"
  [transport]="transport wire platform core"
  [account]="account transport storage wire platform core"
  [tracking]="tracking account transport storage wire gamelink platform core"
  [ui]="ui tracking account transport storage wire gamelink platform core"
  [app]="app ui tracking account transport storage wire gamelink platform core"
)
ours="app ui tracking account transport storage wire gamelink platform core"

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

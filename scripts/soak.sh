#!/usr/bin/env bash
# Long runs that are not part of the test command, each a whole-system test asked for more:
#   kills   the program killed at random moments of runs driven through outages and started again,
#           KILLS times (default 50); prints how many records were kept at the kills, how many the
#           service accepted and how many of them twice, and fails when one is lost
#   bash scripts/soak.sh [kills]        (output in build/soak/)
# Needs the native and Windows builds (scripts/test.sh makes both; or cmake --build --preset native
# and --preset windows). Uses the display when there is one, else a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/xvfb.sh
out=build/soak
mkdir -p "$out"
tests=build/native/tests/system/system_tests
[ -x "$tests" ] || tests=build/native-asan/tests/system/system_tests
if [ ! -x "$tests" ]; then
  echo "soak: no $tests: build the native and Windows presets first" >&2
  exit 2
fi
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; true' EXIT
if [ -z "${DISPLAY:-}" ]; then
  start_private_xvfb 1280x1024x24
fi

for soak in "${@:-kills}"; do
  case $soak in
    kills)
      LOCOMIL_KILLS=${KILLS:-50} "$tests" --gtest_filter='WholeSystem.KillingTheProgramAtRandomMomentsLosesNoRecord' \
        2>&1 | tee "$out/kills.log"
      ;;
    *)
      echo "soak: unknown run '$soak' (known: kills)" >&2
      exit 2
      ;;
  esac
done

#!/usr/bin/env bash
# Long runs that are not part of the test command, each a whole-system test asked for more:
#   faults  (the default) every fault a player's machine brings, mixed at random moments over
#           SOAK_MINUTES (default 60): the program killed and started again; outages (connections
#           refused, HTTP 500, a relay that black-holes connections); a reply cut after the service
#           took the record; a suspend (the program and the game stopped 1-5 min); a full disk (the
#           working folder is a small tmpfs, when the machine lets root mount one); a second copy
#           started; the key refused and a new one entered; the game killed mid-run. Prints what was
#           made, accepted, lost (must be 0) and accepted twice (each with its cause), the program's
#           working set and handles at the start and end of its lives, and the longest wait after
#           the service was reachable again; fails on a loss or an unexplained duplicate.
#           SOAK_SEED repeats a run's draws (it prints its seed); SOAK_FAULTS=suspend,cut (say) plays
#           only those. Runs as root for the tmpfs.
#   kills   the program killed at random moments of runs driven through outages and started again,
#           KILLS times (default 50); prints how many records were kept at the kills, how many the
#           service accepted and how many of them twice, and fails when one is lost
#   SOAK_MINUTES=60 bash scripts/soak.sh [faults] [kills]        (output in build/soak/)
# Needs the native and Windows builds (scripts/test.sh makes both; or cmake --build --preset native
# and --preset windows); builds the Windows build's resource probe when it is missing. Uses the
# display when there is one, else a private Xvfb.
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

for soak in "${@:-faults}"; do
  case $soak in
    faults)
      [ -e build/windows/benchmarks/resource_probe.exe ] || cmake --build --preset windows --target resource_probe
      SOAK_MINUTES=${SOAK_MINUTES:-60} "$tests" --gtest_filter='WholeSystem.EveryFaultAtRandomMomentsLosesNoRecord' \
        2>&1 | tee "$out/faults.log"
      ;;
    kills)
      LOCOMIL_KILLS=${KILLS:-50} "$tests" --gtest_filter='WholeSystem.KillingTheProgramAtRandomMomentsLosesNoRecord' \
        2>&1 | tee "$out/kills.log"
      ;;
    *)
      echo "soak: unknown run '$soak' (known: faults, kills)" >&2
      exit 2
      ;;
  esac
done

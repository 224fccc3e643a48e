#!/usr/bin/env bash
# Runs every test: installs what is missing, checks that includes point one way, builds the native
# presets (with AddressSanitizer + UndefinedBehaviorSanitizer, and with ThreadSanitizer) and the
# Windows preset, runs the native tests, the Windows tests under Wine (windows on a private Xvfb
# display), the whole-system tests and the release tests (scripts/release.sh and its installer), and
# ends with one line "N passed, M failed" counted over every test case of every run.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/bootstrap.sh || { echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0

# Adds the counts of one GoogleTest report; a test program that left no report (it crashed or hung)
# counts as one failure.
count_report() {
  local name=$1 report=$2 tests failures errors
  if [ ! -f "$report" ]; then
    echo "test: $name left no report (crashed?)" >&2
    failed=$((failed + 1))
    return
  fi
  read -r tests failures errors < <(sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)" disabled="[0-9]*" errors="\([0-9]*\)".*/\1 \2 \3/p' "$report" | head -n 1)
  passed=$((passed + tests - failures - errors))
  failed=$((failed + failures + errors))
}

# The counts of the reports of one build's CTest tests.
count_reports() {
  local build=$1 names name
  names=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
  for name in $names; do
    count_report "$name" "$build/test-reports/$name.xml"
  done
}

run_preset() {
  local preset=$1 jobs=$2 build=build/$1
  echo "== $preset" >&2
  if ! cmake --preset "$preset" >"build/$preset.log" 2>&1 || ! cmake --build --preset "$preset" >>"build/$preset.log" 2>&1; then
    tail -n 40 "build/$preset.log" >&2
    echo "test: the $preset build failed (see build/$preset.log)" >&2
    failed=$((failed + 1))
    return
  fi
  rm -rf "$build/test-reports"
  mkdir -p "$build/test-reports"
  ctest --preset "$preset" -j "$jobs" >&2
  count_reports "$build"
}

# Windows programs need a display; use a private Xvfb unless the caller has one.
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  source scripts/xvfb.sh
  start_private_xvfb 1280x1024x24 || true  # the Windows tests then fail and are counted
fi
cleanup() {
  WINEPREFIX=$root/build/windows/wineprefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  # The whole-system and release tests' own prefixes, in case they were stopped half-way.
  WINEPREFIX=$root/build/windows/system-prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$root/build/windows/release-prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  true
}
trap cleanup EXIT

mkdir -p build
# The dependency rule (scripts/check-includes.sh) counts as one test case.
echo "== include check" >&2
if bash scripts/check-includes.sh >&2; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
run_preset native-asan 2
run_preset native-tsan 2
# One Wine prefix per run: a test CA trusted in it cannot be removed again.
rm -rf build/windows/wineprefix
run_preset windows 1

# A native GoogleTest program of tests/NAME that drives the Windows build under Wine; bounded, in
# case a run hangs.
run_wine_suite() {
  local name=$1 seconds=$2 reports=build/native-asan/$1-reports
  echo "== $name" >&2
  rm -rf "$reports"
  mkdir -p "$reports"
  if [ -x "build/native-asan/tests/$name/${name}_tests" ]; then
    timeout --kill-after=30 "$seconds" "build/native-asan/tests/$name/${name}_tests" \
      --gtest_output="xml:$reports/${name}_tests.xml" >&2
  fi
  count_report "${name}_tests" "$reports/${name}_tests.xml"
}

# Whole-system tests (tests/system): the Windows build under Wine against the local service, in a
# Wine prefix of their own made afresh.
run_wine_suite system 2400
# Release tests (tests/release): scripts/release.sh made three times (signed, the same again,
# unsigned), and the installer installed, started and uninstalled in a Wine prefix of their own.
run_wine_suite release 3600

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

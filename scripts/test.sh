#!/usr/bin/env bash
# Runs every test: installs what is missing, checks that includes point one way, builds the native
# preset with AddressSanitizer + UndefinedBehaviorSanitizer and the Windows preset, and then runs the
# rest in lanes side by side: first the whole-system tests (in shards) beside the native tests; then
# the Windows tests under Wine, the release tests (scripts/release.sh and its installer) and the
# ThreadSanitizer build with its tests. Prints how long each stage took, and ends with one line
# "N passed, M failed" counted over every test case of every run.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Each stage's name, seconds and the load average when it began: the machine may be shared, and a
# stage's time means little without it.
stage_times=()
stage_name=
stage_began=0
stage_load=
end_stage() {
  [ -n "$stage_name" ] && stage_times+=("$(printf '%-22s %5d s   (load at start %s)' "$stage_name" "$((SECONDS - stage_began))" "$stage_load")")
  stage_name=
}
begin_stage() {
  end_stage
  stage_name=$1
  stage_began=$SECONDS
  stage_load=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "== $1" >&2
}
print_stage_times() {
  end_stage
  echo "== stage times (total $SECONDS s)" >&2
  printf '  %s\n' "${stage_times[@]}" >&2
}

begin_stage bootstrap
bash scripts/bootstrap.sh || { echo "0 passed, 1 failed"; exit 1; }

# The four builds and their test runs take about 18 GB; a disk that fills up midway fails builds
# with errors far from the cause, so say it first.
mkdir -p build
free_gb=$(df -P -BG build | awk 'NR == 2 { sub("G", "", $4); print $4 }')
[ "${free_gb:-0}" -ge 20 ] || echo "test: only ${free_gb:-?} GB free where the builds go; a whole run needs about 18 GB" >&2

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
  # A skipped case (the soak, which runs only when asked for) neither passed nor failed.
  local skipped
  skipped=$(grep -c 'result="skipped"' "$report")
  passed=$((passed + tests - failures - errors - skipped))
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

# Configures and builds a preset. Extra arguments name the programs to build, with what they need;
# without them everything is built. Fails (and counts a failure) when the build does.
build_preset() {
  local preset=$1
  shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  begin_stage "$preset build"
  if ! cmake --preset "$preset" >"build/$preset.log" 2>&1 ||
    ! cmake --build --preset "$preset" "${targets[@]}" >>"build/$preset.log" 2>&1; then
    tail -n 40 "build/$preset.log" >&2
    echo "test: the $preset build failed (see build/$preset.log)" >&2
    failed=$((failed + 1))
    return 1
  fi
}

# Runs a built preset's CTest tests, `jobs` at a time.
test_preset() {
  local preset=$1 jobs=$2 build=build/$1
  begin_stage "$preset tests"
  rm -rf "$build/test-reports"
  mkdir -p "$build/test-reports"
  ctest --preset "$preset" -j "$jobs" >&2
  count_reports "$build"
}

# Lanes: stages that run side by side, each in a subshell of its own at a niceness of its own. A
# lane's output is kept in a file and shown once it has ended; its counts and stage times come back
# through files.
lane_pids=()
lane_names=()
start_lane() {  # name niceness command...
  local name=$1 niceness=$2
  shift 2
  mkdir -p build/lanes
  rm -f "build/lanes/$name".*
  (
    renice -n "$niceness" -p "$BASHPID" >/dev/null
    passed=0 failed=0 stage_times=() stage_name=
    "$@"
    end_stage
    echo "$passed $failed" >"build/lanes/$name.counts"
    printf '%s\n' "${stage_times[@]}" >"build/lanes/$name.stages"
  ) >"build/lanes/$name.log" 2>&1 &
  lane_pids+=($!)
  lane_names+=("$name")
}
join_lanes() {
  local i name line lane_passed lane_failed began=$SECONDS
  end_stage
  stage_times+=("$(printf 'side by side from %d s:' "$began")")
  for i in "${!lane_pids[@]}"; do
    name=${lane_names[$i]}
    wait "${lane_pids[$i]}"
    echo "== lane $name (ended by $SECONDS s)" >&2
    cat "build/lanes/$name.log" >&2
    if read -r lane_passed lane_failed <"build/lanes/$name.counts" 2>/dev/null; then
      passed=$((passed + lane_passed))
      failed=$((failed + lane_failed))
    else
      echo "test: the lane $name ended without its counts" >&2
      failed=$((failed + 1))
    fi
    while IFS= read -r line; do
      [ -n "$line" ] && stage_times+=("  $name: $line")
    done <"build/lanes/$name.stages"
  done
  lane_pids=()
  lane_names=()
}

# The Windows tests and the release tests each need a display, and they run at the same time: each
# gets a private Xvfb of its own (the whole-system shards start their own).
source scripts/xvfb.sh
xvfb_pids=()
windows_display=
release_display=
start_private_xvfb 1280x1024x24 && windows_display=$DISPLAY  # else their tests fail and are counted
xvfb_pids+=("$xvfb_pid")
start_private_xvfb 1280x1024x24 && release_display=$DISPLAY
xvfb_pids+=("$xvfb_pid")
unset DISPLAY
cleanup() {
  local prefix pid
  # Lanes still running when the run is stopped, with what they started.
  for pid in "${lane_pids[@]}"; do
    pkill -P "$pid" 2>/dev/null
    kill "$pid" 2>/dev/null
  done
  # The Windows tests' prefix, and the whole-system (one per shard) and release tests' own, in case
  # they were stopped half-way.
  for prefix in "$root"/build/windows/wineprefix "$root"/build/windows/system-prefix* "$root"/build/windows/release-prefix; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1
  done
  for pid in "${xvfb_pids[@]}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  true
}
trap cleanup EXIT

mkdir -p build
# The dependency rule (scripts/check-includes.sh) counts as one test case.
begin_stage "include check"
if bash scripts/check-includes.sh >&2; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
# The native builds make only what their tests run (test_programs: every folder's test program, with
# ThreadSanitizer those of the folders that start threads), with AddressSanitizer also the
# whole-system and release tests' programs, which drive the Windows build. The benchmarks are built
# by the Windows preset, and natively by scripts/bench.sh.
build_preset native-asan test_programs system_tests release_tests
# One Wine prefix per run: a test CA trusted in it cannot be removed again.
rm -rf build/windows/wineprefix
build_preset windows

# A native GoogleTest program of tests/NAME that drives the Windows build under Wine; bounded, in
# case a run hangs.
run_wine_suite() {
  local name=$1 seconds=$2 reports=build/native-asan/$1-reports
  begin_stage "$name"
  rm -rf "$reports"
  mkdir -p "$reports"
  if [ -x "build/native-asan/tests/$name/${name}_tests" ]; then
    timeout --kill-after=30 "$seconds" "build/native-asan/tests/$name/${name}_tests" \
      --gtest_output="xml:$reports/${name}_tests.xml" >&2
  fi
  count_report "${name}_tests" "$reports/${name}_tests.xml"
}

# Whole-system tests (tests/system): the Windows build under Wine against the local service. They
# mostly wait on the fake game's clock, so they run in shards side by side, as many as the Windows
# build has local programs for (SYSTEM_TEST_SHARDS): each shard in a Wine prefix of its own made
# afresh, on a display of its own (no DISPLAY: it starts its own Xvfb) and against a local service of
# its own on its own port. The tests are dealt to the shards longest first, each to the shard with
# the least expected time so far, by their times in an earlier run (tests/system/durations.txt; a
# test not listed there counts as the average). Each shard's output is shown once it has ended.
plan_system_shards() {  # program shards: prints each shard's --gtest_filter, one a line
  "$1" --gtest_list_tests | awk -v shards="$2" -v durations=tests/system/durations.txt '
    BEGIN {
      while ((getline line < durations) > 0) {
        if (line ~ /^#/ || split(line, field, " ") != 2) continue
        known[field[1]] = field[2]; sum += field[2]; listed++
      }
      average = listed ? sum / listed : 60
    }
    /^[^ ]/ { suite = $1; next }
    /^  / { name = suite $1; test[++count] = name; cost[count] = (name in known) ? known[name] : average }
    END {
      for (i = 1; i <= count; i++) order[i] = i
      for (i = 2; i <= count; i++)
        for (j = i; j > 1 && cost[order[j - 1]] < cost[order[j]]; j--) { t = order[j]; order[j] = order[j - 1]; order[j - 1] = t }
      for (i = 1; i <= count; i++) {
        least = 0
        for (k = 1; k < shards; k++) if (load[k] < load[least]) least = k
        load[least] += cost[order[i]]
        filter[least] = filter[least] (filter[least] == "" ? "" : ":") test[order[i]]
      }
      for (k = 0; k < shards; k++) print filter[k]
    }'
}
run_system_shards() {
  local seconds=$1 reports=build/native-asan/system-reports program=build/native-asan/tests/system/system_tests
  local shards shard filters=() pids=()
  shards=$(sed -n 's/^SYSTEM_TEST_SHARDS:[A-Z]*=//p' build/windows/CMakeCache.txt 2>/dev/null)
  [[ $shards =~ ^[1-9][0-9]*$ ]] || shards=1
  begin_stage "system ($shards shards)"
  rm -rf "$reports"
  mkdir -p "$reports"
  if [ ! -x "$program" ]; then
    count_report system_tests "$reports/shard-0.xml"  # not built: counts as one failure
    return
  fi
  mapfile -t filters < <(plan_system_shards "$program" "$shards")
  if [ -z "${filters[0]:-}" ]; then  # the first shard always gets the longest test, if there is one
    echo "test: system_tests listed no tests" >&2
    count_report system_tests "$reports/shard-0.xml"
    return
  fi
  for ((shard = 0; shard < shards; shard++)); do
    [ -n "${filters[$shard]:-}" ] || continue  # fewer tests than shards
    env -u DISPLAY SYSTEM_TEST_SHARDS="$shards" SYSTEM_TEST_SHARD="$shard" \
      timeout --kill-after=30 "$seconds" "$program" --gtest_filter="${filters[$shard]}" \
      --gtest_output="xml:$reports/shard-$shard.xml" >"$reports/shard-$shard.log" 2>&1 &
    pids[$shard]=$!
  done
  for ((shard = 0; shard < shards; shard++)); do
    [ -n "${pids[$shard]:-}" ] || continue
    wait "${pids[$shard]}"
    echo "-- system_tests shard $shard of $shards: ${filters[$shard]//:/ }" >&2
    cat "$reports/shard-$shard.log" >&2
    count_report "system_tests shard $shard" "$reports/shard-$shard.xml"
  done
}
# The lanes, in two rounds. The whole-system tests run first, with nothing beside them but the native
# tests: with builds beside them, even at the lowest priority, a poll of the game now and then took
# over a second (three of their checks failed on it in two runs), while alone they never
# did. The Windows tests, the release tests' builds and the ThreadSanitizer build then share the
# machine, the builds at lower priorities.
native_asan_lane() {
  test_preset native-asan 2
}
native_tsan_lane() {
  build_preset native-tsan test_programs && test_preset native-tsan 2
}
windows_lane() {
  DISPLAY=$windows_display test_preset windows 1
}
# Release tests (tests/release): scripts/release.sh built twice (signed, and the same again from a
# clean build folder for reproducibility; the unsigned release packs the first build's program
# again), and the installer installed, started and uninstalled in a Wine prefix of their own, on the
# local service's port of their own.
release_lane() {
  DISPLAY=$release_display run_wine_suite release 3600
}
start_lane system 0 run_system_shards 2400
start_lane native-asan 19 native_asan_lane
join_lanes
start_lane windows 0 windows_lane
start_lane release 10 release_lane
start_lane native-tsan 19 native_tsan_lane
join_lanes

print_stage_times
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

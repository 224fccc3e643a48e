#!/usr/bin/env bash
# The program's costs, each printed as a ratio to a baseline measured in the same run, with the
# minimum, median and maximum over the rounds (not part of the test command):
#   cpu       CPU of the program plus its wineserver in three states (logged in with no game, tracking
#             the fake game, no key with the login window up) against a bare PeekMessage + Sleep(10)
#             loop (benchmarks/bare_loop_win.cpp), and the tracking state also against the whole
#             job done bare (benchmarks/job_baseline_win.cpp: that loop, the poll's reads of a fake
#             game of its own at the poll's rhythm and an "info" request every second poll), all
#             five running side by side, each in a Wine prefix of its own
#   poll      one poll of the fake game against the same calls made bare and against the 21 reads of
#             one row each that it made before (and its calls against those 21); the gaps of the
#             game's own thread while the poll and while the 21 row reads run at the poll's rhythm
#             (GAP_SECONDS, 10, per window); a poll with the game recording on against a plain one
#   exchange  one exchange of the network handler against a bare kept-alive HTTPS request of the
#             same record to the same loopback server, for a stop record and an info report, under
#             Wine and natively (then the network benchmark's own figures)
#   cycles    the program's working set and handle count over CYCLES game start/exit cycles
#   latency   from the fake game's station advance to the stop record's arrival at the local
#             service, against the poll period (41 passes of 10 ms)
#   memory    the program's RSS over MEMORY_MINUTES (5) of tracking, against the RSS one minute in
#
#   bash scripts/bench.sh [figure...]          (default: all; output also in build/bench/last/)
# Settings from the environment: ROUNDS (3), CPU_SECONDS (30 per round), CYCLES (200),
# PROGRAM (the Windows program to measure; default the local build, which talks to the local
# service on LOCAL_SERVICE_PORT of the Windows build). Uses the display when there is one, else a
# private Xvfb. Everything it starts is stopped again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/xvfb.sh
rounds=${ROUNDS:-3}
cpu_seconds=${CPU_SECONDS:-30}
cycles=${CYCLES:-200}
figures=("$@")
[ ${#figures[@]} -gt 0 ] || figures=(memory cpu poll exchange cycles latency)

out=$root/build/bench/last
prefixes=$root/build/bench/prefixes
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
key=BENCH-KEY-0001

log() { printf 'bench: %s\n' "$*" >&2; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

bash scripts/bootstrap.sh >&2
log "building (only what is missing)"
[ -f build/native/CMakeCache.txt ] || cmake --preset native >/dev/null
cmake --build --preset native -j 2 --target locomil_local_service >/dev/null
[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build --preset windows -j 2 --target locomil_acquirer_local fake_game_1_0_1_654 trust_ca program_probe \
  bare_loop job_baseline poll_benchmark exchange_benchmark resource_probe >/dev/null
port=$(sed -n 's/^LOCAL_SERVICE_PORT:[A-Z]*=//p' build/windows/CMakeCache.txt)
port=${port:-47443}
win=$root/build/windows
program=$(realpath "${PROGRAM:-$win/locomil_acquirer_local.exe}")
game_exe=$win/tests/fixtures/fake_game/v1.0.1.654/JREAST_TrainSimulator.exe
probe=$win/tools/wine_helpers/program_probe.exe

rm -rf "$out"
mkdir -p "$out" "$prefixes"
started_pids=()
used_prefixes=()
xvfb_pid=
cleanup() {
  for prefix in "${used_prefixes[@]}"; do WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true; done
  for pid in "${started_pids[@]}" $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# ---- statistics ------------------------------------------------------------------------------

# Reads "figure NAME round N value X baseline Y unit U" lines; prints one line per figure:
# the ratio value/baseline per round, then min/median/max of the ratios and of the raw figures.
summarise() {
  awk '
    $1 == "figure" {
      name = $2; n = ++count[name]; ratio[name, n] = ($8 > 0) ? $6 / $8 : 0
      value[name, n] = $6; base[name, n] = $8; unit[name] = $10
      if (!(name in order)) { order[name] = ++names; byorder[names] = name }
    }
    function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t } }
    function median(a, n) { return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    END {
      for (k = 1; k <= names; k++) {
        name = byorder[k]; n = count[name]
        for (i = 1; i <= n; i++) { r[i] = ratio[name, i]; v[i] = value[name, i]; b[i] = base[name, i] }
        sort(r, n); sort(v, n); sort(b, n)
        printf "%-34s ratio min %6.2f  median %6.2f  max %6.2f   (%s: %.3g / %.3g median, %d rounds)\n",
               name, r[1], median(r, n), r[n], unit[name], median(v, n), median(b, n), n
      }
    }'
}

# ---- processes in Wine prefixes -----------------------------------------------------------------

# A prefix of this benchmark, $prefixes/NAME: made once and kept between runs (the local service's
# test CA of each run is trusted in it again); its wineserver is ended when the run ends.
prepare_prefix() {  # name
  local prefix=$prefixes/$1
  scripts/wine-prefix.sh "$prefix" >&2
  case " ${used_prefixes[*]} " in *" $prefix "*) ;; *) used_prefixes+=("$prefix") ;; esac
}
in_prefix() {  # prefix command...
  local prefix=$1
  shift
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 "$@"
}
# The Linux process id of the Windows program `exe` (its file name) running in `prefix`.
wine_pid() {  # prefix exe
  local name=${2:0:15} pid
  for pid in $(pgrep -x "$name" || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$1"; then
      printf '%s' "$pid"
      return 0
    fi
  done
  return 1
}
# The process id of the prefix's wineserver: its working folder is named for the prefix's device and inode.
wineserver_pid() {  # prefix
  local suffix pid
  suffix=$(printf 'server-%x-%x' $(stat -L -c '%d %i' "$1"))
  for pid in $(pgrep -x wineserver64 || true); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in */"$suffix") printf '%s' "$pid"; return 0 ;; esac
  done
  return 1
}
cpu_ticks() {  # pid...: user + system clock ticks (1/100 s) of all of them
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  printf '%s' "$total"
}
wait_for() {  # seconds description command...: polls the command every 0.2 s
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq 1 $((seconds * 5))); do "$@" && return 0; sleep 0.2; done
  log "timed out waiting for $what"
  return 1
}
status_of() { in_prefix "$1" "$wine" "$probe" status 2>/dev/null | tr -d '\r'; }
status_is() { [ "$(status_of "$1")" = "$2" ]; }
status_starts() { case "$(status_of "$1")" in "$2"*) return 0 ;; esac; return 1; }

# Starts the program in `prefix` in a fresh working folder, with the key in config.json or without one.
start_program() {  # prefix folder with-key|no-key
  local prefix=$1 folder=$2
  mkdir -p "$folder"
  if [ "$3" = with-key ]; then
    printf '{\n    "key": "%s",\n    "launch_game": false,\n    "isload_alternative": false\n}' "$key" >"$folder/config.json"
  else
    printf '{\n    "launch_game": false,\n    "isload_alternative": false\n}' >"$folder/config.json"
    in_prefix "$prefix" "$wine" "$probe" forget-key >/dev/null 2>&1 || true
  fi
  (cd "$folder" && in_prefix "$prefix" "$wine" "$program" >/dev/null 2>&1) &
  started_pids+=($!)
}
# Starts the fake game in `prefix` reading commands from the FIFO `input` (held open on fd 8 by
# the caller), with a scenario file when one is given.
start_game() {  # prefix input [scenario]
  local prefix=$1 input=$2
  shift 2
  local arguments=()
  [ $# -gt 0 ] && arguments=("$(winpath "$1")")
  in_prefix "$prefix" "$wine" "$game_exe" "${arguments[@]}" <"$input" >>"$out/game.log" 2>&1 &
  started_pids+=($!)
}

# ---- set-up shared by the figures that run the program --------------------------------------------

service_ready=
start_service() {
  [ -n "$service_ready" ] && return 0
  if [ -z "${DISPLAY:-}" ]; then
    start_private_xvfb || exit 1
  fi
  # Each line the service prints is stamped with the time it arrived here (seconds, microseconds).
  "$root/build/native/tools/local_service/locomil_local_service" serve --port "$port" --max-seconds 7200 \
    --record "$out/records.jsonl" --ca-out "$out/ca" \
    > >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$out/service.log") 2>&1 &
  started_pids+=($!)
  wait_for 20 "the local service" grep -q ' listening' "$out/service.log"
  log "local service on https://localhost:$port"
  service_ready=1
}
trust_service() {  # prefix
  in_prefix "$1" "$wine" "$win/tools/wine_helpers/trust_ca.exe" "$(winpath "$out/ca/test-ca.der")" >/dev/null
}

# A standing train, loaded at the first station: the tracker polls it and sends its reports.
write_standing_scenario() {
  cat >"$out/standing.txt" <<'EOF'
# loaded and standing at the first station of a run
at 0: set lineRaw Lines/chuo/data
at 0: set trainNumRaw 1234T_01
at 0: set clockTime 9:00:00
at 0: set departureTime 9:00:30
at 0: set stationIndex 0
at 0: set speedLimit 95
at 0: set stopDistance 900
at 0: set brakeNotch 4
at 500: set isLoaded 1
EOF
}

# ---- 1. CPU in three states against the bare loop, and tracking against the whole job ----------

figure_cpu() {
  start_service
  local bare=$prefixes/bare nogame=$prefixes/nogame tracking=$prefixes/tracking login=$prefixes/login
  local job=$prefixes/job name
  for name in bare nogame tracking login job; do prepare_prefix "$name"; done
  for prefix in "$nogame" "$tracking" "$job"; do trust_service "$prefix"; done
  write_standing_scenario
  rm -f "$out/game.in" "$out/job-game.in" && mkfifo "$out/game.in" "$out/job-game.in"

  log "cpu: starting the bare loop, the whole job's baseline and the program in three states"
  (in_prefix "$bare" "$wine" "$win/benchmarks/bare_loop.exe" >/dev/null 2>&1) &
  started_pids+=($!)
  start_game "$job" "$out/job-game.in" "$out/standing.txt"
  exec 7<>"$out/job-game.in"  # the baseline's own game, read as the tracked one is
  (in_prefix "$job" "$wine" "$win/benchmarks/job_baseline.exe" "https://localhost:$port" >"$out/job_baseline.log" 2>&1) &
  started_pids+=($!)
  start_program "$nogame" "$out/work-nogame" with-key
  start_game "$tracking" "$out/game.in" "$out/standing.txt"
  exec 8<>"$out/game.in"  # the game reads commands from here until the run ends
  start_program "$tracking" "$out/work-tracking" with-key
  start_program "$login" "$out/work-login" no-key

  wait_for 120 "the program waiting for the game" status_is "$nogame" "ゲームプロセスを待機中"
  wait_for 120 "the program tracking the game" status_starts "$tracking" "取得中 - "
  wait_for 120 "the login window" in_prefix "$login" "$wine" "$probe" wait LoginWindow visible 1 >/dev/null 2>&1
  wait_for 120 "the whole job's baseline finding its game" grep -q attached "$out/job_baseline.log"
  sleep 5  # past the first check's one-off work

  local -A prefix_of=([bare]=$bare [nogame]=$nogame [tracking]=$tracking [login]=$login [job]=$job) pids servers
  local state
  for state in bare nogame tracking login job; do
    case $state in
      bare) pids[$state]=$(wine_pid "$bare" bare_loop.exe) ;;
      job) pids[$state]=$(wine_pid "$job" job_baseline.exe) ;;
      *) pids[$state]=$(wine_pid "${prefix_of[$state]}" "$(basename "$program")") ;;
    esac
    servers[$state]=$(wineserver_pid "${prefix_of[$state]}")
  done

  local round before after
  for round in $(seq 1 "$rounds"); do
    local -A start
    for state in bare nogame tracking login job; do start[$state]=$(cpu_ticks "${pids[$state]}" "${servers[$state]}"); done
    sleep "$cpu_seconds"
    local -A used
    for state in bare nogame tracking login job; do
      used[$state]=$(($(cpu_ticks "${pids[$state]}" "${servers[$state]}") - ${start[$state]}))
    done
    # Percent of one core, program and wineserver together.
    percent() { awk -v t="${used[$1]}" -v s="$cpu_seconds" 'BEGIN{printf "%.3f", t / s}'; }
    {
      for state in nogame tracking login; do
        printf 'figure cpu_%s_vs_bare_loop round %d value %s baseline %s unit %%core\n' "$state" "$round" \
          "$(percent "$state")" "$(percent bare)"
      done
      printf 'figure cpu_tracking_vs_whole_job round %d value %s baseline %s unit %%core\n' "$round" \
        "$(percent tracking)" "$(percent job)"
      printf 'figure cpu_whole_job_vs_bare_loop round %d value %s baseline %s unit %%core\n' "$round" \
        "$(percent job)" "$(percent bare)"
    } | tee -a "$out/figures.txt"
    uptime | sed "s/^/bench: load after cpu round $round: /" | tee -a "$out/notes.txt" >&2
  done
  if ! kill -0 "${pids[job]}" 2>/dev/null; then
    log "cpu: the whole job's baseline ended early: $(cat "$out/job_baseline.log")"
    exit 1
  fi

  # The nogame program stays for the cycles figure and the tracking one for the latency figure.
  in_prefix "$bare" "$wineserver" -k
  in_prefix "$login" "$wineserver" -k
  in_prefix "$job" "$wineserver" -k
}

# ---- 2. one poll against its bare calls and the 21 row reads; the game thread's gaps ---------------

figure_poll() {
  local prefix=$prefixes/tools
  prepare_prefix tools
  TEST_BINARY_DIR=$(winpath "$win") in_prefix "$prefix" "$wine" "$win/benchmarks/poll_benchmark.exe" "$rounds" 200 \
    "${GAP_SECONDS:-10}" | tr -d '\r' | tee -a "$out/figures.txt"
  grep '^note ' "$out/figures.txt" | sed 's/^note /poll: /' >>"$out/notes.txt"
  uptime | sed 's/^/bench: load after the poll figures: /' | tee -a "$out/notes.txt" >&2
}

# ---- 3. one exchange of the network handler against a bare HTTPS request ------------------------

figure_exchange() {
  local prefix=$prefixes/tools
  prepare_prefix tools
  in_prefix "$prefix" "$wine" "$win/benchmarks/exchange_benchmark.exe" "$rounds" 100 sleep | tr -d '\r' |
    tee -a "$out/figures.txt"
  cmake --build --preset native -j 2 --target exchange_benchmark network_benchmark >/dev/null
  build/native/benchmarks/exchange_benchmark "$rounds" 100 sleep | sed 's/^\(figure [a-z_]*\)/\1_native/' |
    tee -a "$out/figures.txt"
  log "exchange: the network benchmark's own figures (native build)"
  build/native/benchmarks/network_benchmark | tee "$out/network_benchmark.txt" >&2
}

# ---- 4. working set and handles over game start/exit cycles --------------------------------------

figure_cycles() {
  start_service
  local prefix=$prefixes/nogame
  prepare_prefix nogame
  if ! wine_pid "$prefix" "$(basename "$program")" >/dev/null; then
    trust_service "$prefix"
    start_program "$prefix" "$out/work-cycles" with-key
    wait_for 120 "the program waiting for the game" status_is "$prefix" "ゲームプロセスを待機中"
  fi
  in_prefix "$prefix" "$wine" "$probe" watch-status 100000 >"$out/cycles-status.txt" 2>/dev/null &
  started_pids+=($!)
  local watcher=$!
  wait_for 60 "the status watcher" test -s "$out/cycles-status.txt"  # its first line: the status now
  local per_round=$(((cycles + rounds - 1) / rounds)) cycle=0 round seen_tracking=0 seen_waiting
  seen_waiting=$(grep -c 'ゲームプロセスを待機中' "$out/cycles-status.txt" || true)
  read -r _ ws0 _ handles0 <<<"$(in_prefix "$prefix" "$wine" "$win/benchmarks/resource_probe.exe" | tr -d '\r')"
  log "cycles: $cycles game start/exit cycles, working set $ws0 bytes, $handles0 handles at the start"
  for round in $(seq 1 "$rounds"); do
    local n first=$((cycle + 1))
    for n in $(seq 1 "$per_round"); do
      [ "$cycle" -lt "$cycles" ] || break
      rm -f "$out/cycle.in" && mkfifo "$out/cycle.in"
      start_game "$prefix" "$out/cycle.in"
      exec 9<>"$out/cycle.in"
      seen_tracking=$((seen_tracking + 1))
      wait_for 60 "attach in cycle $((cycle + 1))" \
        eval '[ "$(grep -c "取得中" "$out/cycles-status.txt")" -ge '"$seen_tracking"' ]'
      echo exit >&9
      exec 9>&-
      seen_waiting=$((seen_waiting + 1))
      wait_for 60 "the program noticing the game's exit in cycle $((cycle + 1))" \
        eval '[ "$(grep -c "ゲームプロセスを待機中" "$out/cycles-status.txt")" -ge '"$seen_waiting"' ]'
      cycle=$((cycle + 1))
    done
    read -r _ ws1 _ handles1 <<<"$(in_prefix "$prefix" "$wine" "$win/benchmarks/resource_probe.exe" | tr -d '\r')"
    {
      printf 'figure working_set_after_cycles round %d value %s baseline %s unit bytes\n' "$round" "$ws1" "$ws0"
      printf 'figure handles_after_cycles round %d value %s baseline %s unit handles\n' "$round" "$handles1" "$handles0"
    } | tee -a "$out/figures.txt"
    printf 'cycles %d-%d: working set %+d bytes per cycle, handles %+.2f per cycle (now %s bytes, %s handles)\n' \
      "$first" "$cycle" $(((ws1 - ws0) / (cycle - first + 1))) \
      "$(awk -v a="$handles1" -v b="$handles0" -v n=$((cycle - first + 1)) 'BEGIN{print (a - b) / n}')" "$ws1" "$handles1" |
      tee -a "$out/notes.txt" >&2
    ws0=$ws1 handles0=$handles1
  done
  kill "$watcher" 2>/dev/null || true
}

# ---- 5. station advance to the stop record's arrival ----------------------------------------------

figure_latency() {
  start_service
  local prefix=$prefixes/tracking
  prepare_prefix tracking
  if ! wine_pid "$prefix" "$(basename "$program")" >/dev/null; then
    trust_service "$prefix"
    write_standing_scenario
    rm -f "$out/game.in" && mkfifo "$out/game.in"
    start_game "$prefix" "$out/game.in" "$out/standing.txt"
    exec 8<>"$out/game.in"
    start_program "$prefix" "$out/work-tracking" with-key
    wait_for 120 "the program tracking the game" status_starts "$prefix" "取得中 - "
  fi
  local advances=5 round n station=0 stops sent arrived
  for round in $(seq 1 "$rounds"); do
    local latencies=()
    for n in $(seq 1 "$advances"); do
      station=$((station + 1))
      stops=$(grep -c ' stop ' "$out/service.log" || true)
      echo "set stationIndex $station" >&8
      sent=$EPOCHREALTIME
      wait_for 30 "the stop record of station $station" \
        eval '[ "$(grep -c " stop " "$out/service.log")" -gt '"$stops"' ]'
      arrived=$(grep ' stop ' "$out/service.log" | tail -n 1 | cut -d' ' -f1)
      latencies+=("$(awk -v a="$arrived" -v s="$sent" 'BEGIN{printf "%.1f", (a - s) * 1000}')")
      sleep "1.$((RANDOM % 10))"  # a different phase against the game check each time
    done
    printf 'figure stop_record_latency_vs_poll_period round %d value %s baseline 410 unit ms\n' "$round" \
      "$(printf '%s\n' "${latencies[@]}" | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')" |
      tee -a "$out/figures.txt"
    log "latency: round $round: ${latencies[*]} ms"
  done
}

# ---- 6. memory over tracking time (hook) ----------------------------------------------------------

figure_memory() {
  # The program's RSS over MEMORY_MINUTES (5) of tracking, from benchmarks/memory_over_tracking.sh,
  # which starts its own local service on the same port: it runs before any other figure has
  # started one.
  if [ -n "$service_ready" ]; then
    log "memory: run it first or on its own (the local service of another figure holds the port)"
    return 1
  fi
  local summary
  summary=$(bash "$root/benchmarks/memory_over_tracking.sh" --minutes "${MEMORY_MINUTES:-5}" \
    --out "$out/memory" --exe "$program")
  printf '%s\n' "$summary" >>"$out/notes.txt"
  local start end infos
  start=$(sed -n 's/^rss_start_kib=//p' <<<"$summary")
  end=$(sed -n 's/^rss_end_kib=//p' <<<"$summary")
  infos=$(sed -n 's/^infos=//p' <<<"$summary")
  printf 'figure rss_after_tracking round 1 value %s baseline %s unit KiB\n' "$end" "$start" | tee -a "$out/figures.txt"
  log "memory: RSS $start KiB one minute into tracking, $end KiB after ${MEMORY_MINUTES:-5} minutes ($infos info reports)"
}

# ---- run ------------------------------------------------------------------------------------------

log "program: $program"
log "load before the run: $(uptime)"
: >"$out/figures.txt"
: >"$out/notes.txt"
for figure in "${figures[@]}"; do
  case "$figure" in
    cpu | poll | exchange | cycles | latency | memory) "figure_$figure" ;;
    *) log "unknown figure '$figure' (cpu poll exchange cycles latency memory)"; exit 2 ;;
  esac
done

echo
echo "Figures ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(in_prefix "$prefixes/bare" "$wine" --version 2>/dev/null || true)):"
summarise <"$out/figures.txt"
[ -s "$out/notes.txt" ] && cat "$out/notes.txt"
exit 0

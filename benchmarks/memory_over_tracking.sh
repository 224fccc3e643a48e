#!/usr/bin/env bash
# The program's resident memory over a long tracking run under Wine: the local build of the program
# tracks the fake game driving one train for MINUTES minutes (a station stop every two minutes, info
# reports all along) against the local service, while its RSS is read from /proc every few seconds.
#   bash benchmarks/memory_over_tracking.sh [--minutes N] [--interval SECONDS] [--out DIR] [--exe PROGRAM.exe]
#   bash benchmarks/memory_over_tracking.sh --bare-threads [--openssl] [--minutes N] ...
# Defaults: 30 minutes, every 5 s, build/bench/memory, build/windows/locomil_acquirer_local.exe.
# Needs the windows build (locomil_acquirer_local fake_game_1_0_1_654 trust_ca) and the native local
# service (locomil_local_service); it builds neither. Uses the display when there is one, else a
# private Xvfb. --bare-threads measures instead a bare program that starts and detaches one thread
# per second (build/windows/benchmarks/thread_costs.exe; with --openssl each thread also makes
# OpenSSL keep per-thread state, as a TLS exchange does); "infos" then counts its threads.
#
# Output: DIR/rss.csv (seconds since the train loaded, RSS KiB, records the service had received,
# info records among them) and, on standard output, one summary line each:
#   rss_start_kib=  RSS one minute after the train loaded
#   rss_end_kib=    RSS at the end
#   growth_kib=     end minus start
#   infos=          info records received after the first minute
#   growth_per_info_bytes=
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/xvfb.sh
minutes=30
interval=5
bare= bare_openssl=
out=$root/build/bench/memory
program_exe=$root/build/windows/locomil_acquirer_local.exe
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --interval) interval=$2; shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --exe) program_exe=$(realpath "$2"); shift 2 ;;
    --bare-threads) bare=thread; shift ;;
    --openssl) bare_openssl=openssl; shift ;;
    *) echo "usage: $0 [--minutes N] [--interval SECONDS] [--out DIR] [--exe PROGRAM.exe] [--bare-threads [--openssl]]" >&2
       exit 2 ;;
  esac
done

service_exe=$root/build/native/tools/local_service/locomil_local_service
game_exe=$root/build/windows/tests/fixtures/fake_game/v1.0.1.654/JREAST_TrainSimulator.exe
helpers=$root/build/windows/tools/wine_helpers
threads_exe=$root/build/windows/benchmarks/thread_costs.exe
needed=("$service_exe" "$program_exe" "$game_exe" "$helpers/trust_ca.exe")
[ -n "$bare" ] && needed=("$threads_exe")
for file in "${needed[@]}"; do
  [ -f "$file" ] || { echo "missing $file: build it first" >&2; exit 1; }
done
port=$(sed -n 's/^LOCAL_SERVICE_PORT:[A-Z]*=//p' build/windows/CMakeCache.txt 2>/dev/null || true)
port=${port:-47443}
prefix=$out/prefix  # its own, made afresh: a trusted CA cannot be removed from a prefix again
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
log() { printf 'memory: %s\n' "$*" >&2; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

service_pid= xvfb_pid= game_pid= program_pid=
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k >/dev/null 2>&1 || true
  for pid in $game_pid $program_pid $service_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
"$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$out"
mkdir -p "$out/work"

# The run: loaded at 2 s, then a cycle of two minutes per station (running at 60-80 km/h far from
# the station, an approach with a few graph points, a stop, the station index advancing), until
# the time is up; then back to the menu and the game ends.
scenario=$out/scenario.txt
{
  echo "at 0: set lineRaw Lines/keihintohoku/data"
  echo "at 0: set trainNumRaw 1234A_05"
  echo "at 0: set clockTime 10:00:00"
  echo "at 0: set departureTime 10:00:30"
  echo "at 0: set stationIndex 0"
  echo "at 0: set speedLimit 90"
  echo "at 0: set stopDistance 3000"
  echo "at 0: set brakeNotch 4"
  echo "at 2000: set isLoaded 1"
  cycles=$(((minutes * 60 + 119) / 120 + 1))
  for ((c = 0; c < cycles; c++)); do
    t=$((5000 + c * 120000))
    echo "at $t: set brakeNotch 0"
    echo "at $t: set powerNotch 4"
    echo "at $t: set speed 40"
    echo "at $t: set stopDistance 3000"
    echo "at $t: set isRunning 1"
    for ((s = 1; s <= 90; s++)); do
      echo "at $((t + s * 1000)): set speed $((60 + s % 20))"
    done
    echo "at $((t + 95000)): set powerNotch 0"
    echo "at $((t + 95000)): set brakeNotch 3"
    echo "at $((t + 96000)): set stopDistance 400"
    echo "at $((t + 97000)): set speed 30"
    echo "at $((t + 98000)): set stopDistance 150"
    echo "at $((t + 99000)): set speed 10"
    echo "at $((t + 100000)): set stopDistance 0.5"
    echo "at $((t + 101000)): set speed 0"
    echo "at $((t + 101000)): set isRunning 0"
    echo "at $((t + 101000)): set brakeNotch 4"
    echo "at $((t + 103000)): set stationIndex $((c + 1))"
  done
  end=$((2000 + minutes * 60000 + 5000))
  echo "at $end: set isLoaded 0"
  echo "at $((end + 3000)): exit"
} >"$scenario"

start_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  start_private_xvfb 1024x768x24 || exit 1
}

if [ -n "$bare" ]; then
  start_display
  log "preparing a fresh Wine prefix in $prefix"
  scripts/wine-prefix.sh "$prefix"
  "$wine" "$threads_exe" detach-per-second $((minutes * 60 + 120)) $bare_openssl >"$out/threads.log" 2>&1 &
  program_pid=$!
  log "a bare program detaching one thread per second ${bare_openssl:+(with OpenSSL state) }for $minutes minutes"
  records_file=$out/threads.log
  info_pattern=thread
else
"$service_exe" serve --port "$port" --max-seconds $((minutes * 60 + 600)) --record "$out/records.jsonl" \
  --ca-out "$out/ca" >"$out/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do grep -q '^listening' "$out/service.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^listening' "$out/service.log" || { cat "$out/service.log" >&2; log "the local service did not start"; exit 1; }
start_display

log "preparing a fresh Wine prefix in $prefix"
scripts/wine-prefix.sh "$prefix"
"$wine" "$helpers/trust_ca.exe" "$(winpath "$out/ca/test-ca.der")" >/dev/null

printf '{\n    "key": "BENCH-KEY-0001",\n    "launch_game": false,\n    "isload_alternative": false\n}' \
  >"$out/work/config.json"
# Wine's loader becomes the Windows process itself, so this is the program's pid.
(cd "$out/work" && exec "$wine" "$program_exe" >/dev/null 2>&1) &
program_pid=$!
for _ in $(seq 1 900); do grep -q '"type":"keycheck"' "$out/records.jsonl" 2>/dev/null && break; sleep 0.1; done
grep -q '"type":"keycheck"' "$out/records.jsonl" || { log "no login from the program within 90 s"; exit 1; }

"$wine" "$game_exe" "$(winpath "$scenario")" </dev/null >"$out/game.log" 2>&1 &
game_pid=$!
log "tracking for $minutes minutes; RSS every $interval s into $out/rss.csv"
records_file=$out/records.jsonl
info_pattern='"type":"info"'
fi

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status" 2>/dev/null || echo 0; }
count() { grep -c "$1" "$records_file" 2>/dev/null || true; }
echo "seconds,rss_kib,records,infos" >"$out/rss.csv"
start=$(date +%s)
stop_at=$((start + minutes * 60))
start_rss= start_infos=
while :; do
  now=$(date +%s)
  elapsed=$((now - start))
  rss=$(rss_kib)
  infos=$(count "$info_pattern")
  echo "$elapsed,$rss,$(count .),$infos" >>"$out/rss.csv"
  if [ -z "$start_rss" ] && [ "$elapsed" -ge 60 ]; then start_rss=$rss start_infos=$infos; fi
  [ "$now" -ge "$stop_at" ] && break
  kill -0 "$program_pid" 2>/dev/null || { log "the program ended early"; exit 1; }
  sleep "$interval"
done

start_rss=${start_rss:-$rss} start_infos=${start_infos:-$infos}
growth=$((rss - start_rss))
infos_after=$((infos - start_infos))
echo "rss_start_kib=$start_rss"
echo "rss_end_kib=$rss"
echo "growth_kib=$growth"
echo "infos=$infos_after"
echo "growth_per_info_bytes=$([ "$infos_after" -gt 0 ] && echo $((growth * 1024 / infos_after)) || echo n/a)"

#!/usr/bin/env bash
# The program's main job, shown end to end on this machine: the program (its local build, which
# posts to https://localhost:LOCAL_SERVICE_PORT) runs under Wine beside the fake game playing a whole
# run (tools/scenarios/whole_run.txt), and the local service (tools/local_service) receives what it
# sends. At the end it prints what the service received, one line per message, and where the
# screenshots of the main window and the history of runs and a page with the stop graphs are.
#   bash scripts/run.sh            (output in build/demo/)
# Builds what is missing; uses the display when there is one, else a private Xvfb. Everything it
# starts is stopped again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/demo
prefix=$root/build/windows/demo-prefix  # its own, made afresh: a trusted CA cannot be removed again
key=DEMO-KEY-0001
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

log() { printf 'run: %s\n' "$*" >&2; }

bash scripts/bootstrap.sh
log "building (only what is missing)"
[ -f build/native/CMakeCache.txt ] || cmake --preset native >/dev/null
cmake --build --preset native --target locomil_local_service >/dev/null
[ -f build/windows/CMakeCache.txt ] || cmake --preset windows >/dev/null
cmake --build --preset windows --target locomil_acquirer_local fake_game_1_0_1_654 trust_ca program_probe >/dev/null
service_exe=$root/build/native/tools/local_service/locomil_local_service
program_exe=$root/build/windows/locomil_acquirer_local.exe
game_exe=$root/build/windows/tests/fixtures/fake_game/v1.0.1.654/JREAST_TrainSimulator.exe
helpers=$root/build/windows/tools/wine_helpers
port=$(sed -n 's/^LOCAL_SERVICE_PORT:[A-Z]*=//p' build/windows/CMakeCache.txt)
port=${port:-47443}

rm -rf "$out"
mkdir -p "$out/work" "$out/screenshots"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

service_pid= xvfb_pid= game_pid= watcher_pid=
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k >/dev/null 2>&1 || true
  for pid in $watcher_pid $game_pid $service_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The local service; it stops by itself after ten minutes at the latest.
"$service_exe" serve --port "$port" --max-seconds 600 --record "$out/records.jsonl" --ca-out "$out/ca" \
  >"$out/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do grep -q '^listening' "$out/service.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^listening' "$out/service.log" || { cat "$out/service.log" >&2; log "the local service did not start"; exit 1; }
log "local service on https://localhost:$port"

if [ -z "${DISPLAY:-}" ]; then
  source scripts/xvfb.sh
  start_private_xvfb 1024x768x24 || exit 1
  log "no display: using Xvfb $DISPLAY"
fi

log "preparing a fresh Wine prefix (about 15 s)"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$prefix"
scripts/wine-prefix.sh "$prefix"
# Trust the service's test CA the way a Windows user does: in the machine's ROOT store.
"$wine" "$helpers/trust_ca.exe" "$(winpath "$out/ca/test-ca.der")" >&2

# The program, in a fresh working folder whose config.json holds the key.
printf '{\n    "key": "%s",\n    "launch_game": false,\n    "isload_alternative": false\n}' "$key" \
  >"$out/work/config.json"
(cd "$out/work" && exec "$wine" "$program_exe" >/dev/null 2>&1) &
log "program started; waiting for its login"
for _ in $(seq 1 900); do grep -q '"type":"keycheck"' "$out/records.jsonl" 2>/dev/null && break; sleep 0.1; done
grep -q '"type":"keycheck"' "$out/records.jsonl" || { log "no login from the program within 90 s"; exit 1; }

"$wine" "$helpers/program_probe.exe" watch-status 600 >"$out/status-line.txt" 2>/dev/null &
watcher_pid=$!
log "starting the fake game: $(head -n 1 tools/scenarios/whole_run.txt | sed 's/^# //')"
"$wine" "$game_exe" "$(winpath "$root/tools/scenarios/whole_run.txt")" </dev/null >"$out/game.log" 2>&1 &
game_pid=$!

# Screenshots of the main window at a few moments of the run.
shoot() {  # name [window class, default the main window]
  local name=$1 rect
  rect=$("$wine" "$helpers/program_probe.exe" rect "${2:-MainWindow}" 2>/dev/null | tr -d '\r') || rect=
  sleep 0.5
  if [ -n "$rect" ]; then
    read -r x y w h <<<"$rect"
    xwd -root -silent | convert xwd:- -crop "${w}x${h}+${x}+${y}" +repage "$out/screenshots/$name.png"
  else
    xwd -root -silent | convert xwd:- "$out/screenshots/$name.png"
  fi
  log "screenshot $out/screenshots/$name.png"
}
count() { grep -c "\"type\":\"$1\"" "$out/records.jsonl" 2>/dev/null || true; }
wait_for() {  # type, count, seconds
  for _ in $(seq 1 $(($3 * 10))); do [ "$(count "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}
wait_for new_session 1 60 && sleep 6 && shoot 1-running
wait_for stop 1 60 && shoot 2-at-station-1
wait_for stop 3 90 && shoot 3-past-station-3
wait_for end 1 60 || log "no end of the session within the time allowed"
wait "$game_pid" 2>/dev/null || true
game_pid=
sleep 1

# The history of runs, once the run's last record has been accepted.
for _ in $(seq 1 100); do
  { "$wine" "$helpers/program_probe.exe" history 2>/dev/null || true; } | tr -d '\r' >"$out/history.txt"
  grep -q '送信済み' "$out/history.txt" && break
  sleep 0.1
done
shoot 4-history HistoryWindow

echo
echo "What the user saw on the status line:"
cut -d' ' -f2- "$out/status-line.txt" | tr -d '\r' | sed 's/^/  /'
echo
echo "The history of runs, as the program shows it:"
sed 's/^/  /' "$out/history.txt"
echo
echo "What the service received, one line per message:"
"$service_exe" summary "$out/records.jsonl" --html "$out/summary.html"
echo
[ -s "$out/work/error.log" ] && { echo "error.log:"; cat "$out/work/error.log"; echo; }
echo "Screenshots: $out/screenshots/   Stop graphs: $out/summary.html   Records: $out/records.jsonl"

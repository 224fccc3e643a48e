# Sourced by the scripts that need a display of their own. start_private_xvfb starts Xvfb on the
# first free display number from 90 on, exports DISPLAY, sets xvfb_pid (the caller kills it when it
# ends) and returns once the server takes connections. Returns 1 when no number is free or the
# server does not come up.
start_private_xvfb() {
  local size=${1:-1280x1024x24} n
  xvfb_pid=
  for n in $(seq 90 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "$size" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
  done
  [ -n "$xvfb_pid" ] || { echo "xvfb: no free X display number" >&2; return 1; }
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "xvfb: the server on $DISPLAY did not start" >&2
  return 1
}

# Sourced by the end-to-end scripts: start_x_server FIRST LAST starts a real X
# server on the first free display number from FIRST to LAST (each script its
# own range, so they may run beside each other) and points DISPLAY at it. The
# script's $work folder takes its log; the script's fail() reports a failure.
start_x_server() {
  local n display=
  for n in $(seq "$1" "$2"); do
    if [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ]; then display=:$n; break; fi
  done
  [ -n "$display" ] || fail "no free X display"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  export DISPLAY=$display
  for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  unset QT_QPA_PLATFORM
}

#!/usr/bin/env bash
# A user's day with Gantrel under a real X server: a report from the Commands
# menu by keyboard, Find, Select All and Copy, Save Buffer as with a typed
# name, About, Exit; then closing by the window's close request and by SIGTERM.
# Screenshots go to the artifacts folder.
set -euo pipefail
gantrel=$1 xclose=$2 artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
rmview=$(dirname "$gantrel")/rmview

fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/xserver.sh"
. "$(dirname "$0")/day.sh"

# A real X server on a free display.
start_x_server 90 140

shot() { import -window root "$artifacts/$1.png"; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }
tap() { xdotool key "$1"; sleep 0.05; }
type_text() { xdotool type --delay 20 "$1"; }

start_gantrel() {
  "${1:-$gantrel}" >"$work/out" 2>"$work/err" &
  pid=$!
  win=$(timeout 20 xdotool search --sync --name '^Gantrel$' | head -n 1) || fail "no window titled Gantrel"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sleep 0.5
}

# Waits up to five seconds for the selection named (clipboard, primary) to
# hold the given file's bytes; what it held last is in $work/clip.
selection_holds() {
  for _ in $(seq 25); do
    xclip -o -selection "$1" >"$work/clip" 2>/dev/null && cmp -s "$work/clip" "$2" && return 0
    sleep 0.2
  done
  return 1
}
clipboard_holds() { selection_holds clipboard "$1"; }

dialog_shown() {
  timeout 10 xdotool search --sync --name "$1" >/dev/null || fail "no dialog titled $1"
  sleep 0.5
}

# ---- The day ----------------------------------------------------------------
start_gantrel
shot main-window-empty

choose_dma_report
shot main-window-report
find_and_copy
copy_all
echo "ok: report shown, found, selected and copied"

# Select All offers the text as the primary selection, as a text field does.
# A report empties the view before it runs, and takes nothing from another
# program's primary selection by doing so.
selection_holds primary "$work/expected" || fail "Select All did not offer the primary selection"
printf 'selected in another program' >"$work/other"
xclip -selection primary -i "$work/other"
selection_holds primary "$work/other" || fail "xclip did not take the primary selection"
choose_dma_report
selection_holds primary "$work/other" || fail "running a report took the primary selection ($(head -c 80 "$work/clip"))"
echo "ok: Select All offers the primary selection; a report leaves another program's alone"

save_as

key alt+h a
dialog_shown '^About Gantrel$'
shot about-dialog
key Return

key alt+f x
wait_exit "File -> Exit"

# ---- Closing from outside ------------------------------------------------------
start_gantrel
"$xclose" "$win"
wait_exit "the window's close request"

start_gantrel
kill -TERM "$pid"
wait_exit "SIGTERM"

# ---- A report that takes its time ----------------------------------------------
# A copy of the program beside a stand-in tool that writes two lines, then
# never ends until it is stopped.
mkdir "$work/slow"
cp "$gantrel" "$work/slow/gantrel"
cat >"$work/slow/rmview" <<EOF
#!/bin/sh
echo \$\$ > "$work/slow/pid"
printf 'first slow line\nsecond slow line\n'
while :; do sleep 1; done
EOF
chmod +x "$work/slow/rmview"

tool_gone() {
  for _ in $(seq 100); do kill -0 "$(cat "$work/slow/pid")" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

start_report() {
  rm -f "$work/slow/pid"
  start_gantrel "$work/slow/gantrel"
  key alt+c
  key Return
  for _ in $(seq 100); do [ -s "$work/slow/pid" ] && break; sleep 0.1; done
  [ -s "$work/slow/pid" ] || fail "the slow tool did not start"
}

start_report
sleep 1
shot report-running
# The window answers while the tool runs: Select All and Copy give its lines.
key ctrl+a
key alt+e c
printf 'first slow line\nsecond slow line\n' >"$work/slow-lines"
clipboard_holds "$work/slow-lines" || fail "while the tool runs the view does not hold its first lines"
kill -0 "$(cat "$work/slow/pid")" || fail "the slow tool ended by itself"
# What the screenshot shows is not the empty window.
differing=$(compare -metric AE "$artifacts/main-window-empty.png" "$artifacts/report-running.png" null: 2>&1 || true)
[ "${differing%% *}" -gt 200 ] || fail "the screenshot while running shows no report ($differing pixels differ)"
echo "ok: the first lines show while the tool runs"

key Escape
tool_gone || fail "Escape did not stop the tool"
key ctrl+a
key alt+e c
clipboard_holds "$work/slow-lines" || fail "the view lost what arrived when the report was stopped"
shot report-stopped
echo "ok: Escape stops the tool and keeps what arrived"
key alt+f x
wait_exit "File -> Exit after a stopped report"

for how in close TERM INT exit; do
  start_report
  case $how in
    close) "$xclose" "$win" ;;
    exit) key alt+f x ;;
    *) kill -"$how" "$pid" ;;
  esac
  wait_exit "$how during a report that never ends"
  tool_gone || fail "the tool outlived the program ($how)"
done

# ---- No display ------------------------------------------------------------------
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$gantrel" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "without a display the exit code is $status"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "without a display stderr is not one line: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "without a display something went to standard output"
echo "ok: without a display: exit code 1 and $(cat "$work/err")"
echo "e2e: all passed"


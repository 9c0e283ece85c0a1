#!/usr/bin/env bash
# A user's day with Gantrel on Wayland, with no X server at all: a headless
# sway of the test's own, keys typed through the virtual-keyboard protocol
# (wtype), the clipboard read by wl-paste. A report from the Commands menu,
# Find, Select All and Copy (and the primary selection), Save Buffer as with
# a typed name, Exit; then the window's close request. Screenshots go to the
# artifacts folder.
# Exits 77 (skipped) when the compositor or its tools are not to be had.
set -euo pipefail
gantrel=$1 artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)
compositor=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work" "$compositor"' EXIT
export XDG_STATE_HOME=$work/state
rmview=$(dirname "$gantrel")/rmview

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
. "$(dirname "$0")/day.sh"

for tool in sway swaymsg wtype wl-paste grim jq setpriv compare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps installs it)"
done

# ---- The compositor ------------------------------------------------------------
# sway refuses to run as root, so under root it runs as nobody, in a folder
# of its own; the clients keep a private runtime folder and reach its socket
# by path. Pixman draws without a GPU or render node.
cat >"$compositor/config" <<'CONFIG'
output HEADLESS-1 resolution 1280x1024
xwayland disable
CONFIG
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$compositor"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
chmod 700 "$compositor"
env -i PATH="$PATH" HOME="$compositor" XDG_RUNTIME_DIR="$compositor" SWAYSOCK="$compositor/ipc" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway --config "$compositor/config" >"$work/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 100); do
  [ -S "$compositor/ipc" ] && compgen -G "$compositor/wayland-?" >/dev/null && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
[ -S "$compositor/ipc" ] || skip "sway did not start: $(tail -n 5 "$work/sway.log")"
unset DISPLAY XAUTHORITY
export QT_QPA_PLATFORM=wayland SWAYSOCK=$compositor/ipc
sockets=("$compositor"/wayland-?)
export WAYLAND_DISPLAY=${sockets[0]} XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
swaymsg -t get_outputs >/dev/null || skip "sway does not answer: $(tail -n 5 "$work/sway.log")"
# With no devices the seat has no keyboard: a client then takes its keyboard
# only when a wtype's keyboard comes, too late for that wtype's keys. One
# keyboard held for the whole test gives the seat a keyboard from the start.
wtype -s 86400000 &
echo "ok: sway runs headless at $WAYLAND_DISPLAY"

shot() { grim "$artifacts/wayland-$1.png"; }
# Chords in xdotool's names (alt+e c): modifiers pressed, the key typed,
# modifiers released.
key() {
  local chord part args=() parts
  for chord in "$@"; do
    IFS=+ read -ra parts <<<"$chord"
    for part in "${parts[@]:0:${#parts[@]}-1}"; do args+=(-M "$part"); done
    args+=(-k "${parts[-1]}")
    for part in "${parts[@]:0:${#parts[@]}-1}"; do args+=(-m "$part"); done
  done
  wtype "${args[@]}"
  sleep 0.4
}
tap() { wtype -k "$1"; sleep 0.05; }
type_text() { wtype -d 20 -- "$1"; }

# The title of the window that has the keyboard, empty when none has.
focused_title() {
  swaymsg -t get_tree | jq -r '.. | objects | select(.focused? == true and .pid? != null) | .name'
}

start_gantrel() {
  "$gantrel" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 200); do
    swaymsg -t get_tree | jq -e --argjson pid "$pid" \
      '.. | objects | select(.pid? == $pid and .focused == true and .name == "Gantrel")' >/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "gantrel ended at start: $(head -c 300 "$work/err")"
    sleep 0.1
  done
  [ "$(focused_title)" = Gantrel ] || fail "no focused window titled Gantrel (focused: $(focused_title))"
  sleep 0.5
}

# Waits up to five seconds for the clipboard (or, with -p, the primary
# selection) to hold the given file's bytes; what it held last is in $work/clip.
selection_holds() {
  local which=() file=$1
  [ "$1" = -p ] && which=(-p) file=$2
  for _ in $(seq 25); do
    wl-paste "${which[@]}" -n >"$work/clip" 2>/dev/null && cmp -s "$work/clip" "$file" && return 0
    sleep 0.2
  done
  return 1
}
clipboard_holds() { selection_holds "$1"; }

dialog_shown() {
  for _ in $(seq 100); do
    [[ $(focused_title) =~ $1 ]] && { sleep 0.5; return 0; }
    sleep 0.1
  done
  fail "no dialog titled $1 has the keyboard (focused: $(focused_title))"
}

# ---- The day ----------------------------------------------------------------
start_gantrel
shot main-window-empty

choose_dma_report
shot main-window-report
# The report is painted, not only held.
differing=$(compare -metric AE "$artifacts/wayland-main-window-empty.png" \
  "$artifacts/wayland-main-window-report.png" null: 2>&1 || true)
[ "${differing%% *}" -gt 200 ] || fail "the screenshot shows no report ($differing pixels differ)"
find_and_copy
copy_all
echo "ok: report shown, found, selected and copied"
# Select All offers the text as the primary selection here too.
selection_holds -p "$work/expected" || fail "Select All did not offer the primary selection"
echo "ok: Select All offers the primary selection"

save_as

key alt+f x
wait_exit "File -> Exit"

# ---- Closing from outside ------------------------------------------------------
start_gantrel
swaymsg "[pid=$pid] kill" >/dev/null
wait_exit "the window's close request"
echo "e2e wayland: all passed"

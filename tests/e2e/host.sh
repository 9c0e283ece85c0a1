#!/usr/bin/env bash
# Reports from another machine under a real X server: a refused --host, then
# gantrel --host ALIAS against a local sshd: the title names the machine, a
# report from the Commands menu shows what the remote rmview wrote, and the
# shared connection is closed when Gantrel ends; SIGTERM during a silent
# remote report leaves no remote process behind.
set -euo pipefail
gantrel=$1 local_sshd=$2 artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'exec 3>&- || true; kill $(jobs -p) 2>/dev/null || true; sleep 0.5; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/xserver.sh"

status=0
"$gantrel" --host '-oProxyCommand=touch /tmp/owned' >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "a refused --host gave exit code $status"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "a refused --host wrote: $(cat "$work/err")"
echo "ok: a refused --host ends with one line and exit code 2"

# The server lives while descriptor 3 is open.
exec 3> >(exec "$local_sshd" 'printf "remote report %s from %s\n" "$1" "${SSH_CONNECTION%% *}"' \
             >"$work/sshd.env" 2>"$work/sshd.err")
for _ in $(seq 100); do grep -qx ready "$work/sshd.env" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/sshd.env" || fail "local sshd did not start: $(cat "$work/sshd.err")"
while IFS='=' read -r name value; do
  [ "$name" = ready ] || export "$name=$value"
done <"$work/sshd.env"

start_x_server 141 190
key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }

"$gantrel" --host "$SSH_ALIAS" >"$work/out" 2>"$work/err" &
pid=$!
win=$(timeout 20 xdotool search --sync --name "^Gantrel - $SSH_ALIAS\$" | head -n 1) ||
  fail "no window titled Gantrel - $SSH_ALIAS"
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.5
echo "ok: the title names the machine"

# Commands -> "Claimed DMA channels", the twelfth item.
key alt+c
for _ in $(seq 11); do xdotool key Down; sleep 0.05; done
key Return
printf 'remote report /DMA from 127.0.0.1\n' >"$work/expected"
for _ in $(seq 50); do
  key ctrl+a
  key alt+e c
  xclip -o -selection clipboard >"$work/clip" 2>/dev/null || true
  cmp -s "$work/clip" "$work/expected" && break
  sleep 0.2
done
import -window root "$artifacts/remote-report.png"
cmp -s "$work/clip" "$work/expected" || fail "the view holds: $(head -c 200 "$work/clip")"
[ -n "$(find "$XDG_RUNTIME_DIR" -type s)" ] || fail "no shared connection after the report"
echo "ok: the report shows what the remote rmview wrote"

key alt+f x
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "gantrel did not end"
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status"
for _ in $(seq 50); do [ -z "$(find "$XDG_RUNTIME_DIR" -type s)" ] && break; sleep 0.1; done
[ -z "$(find "$XDG_RUNTIME_DIR" -type s)" ] || fail "the shared connection outlived Gantrel"
[ ! -s "$work/out" ] || fail "wrote to standard output: $(head -c 300 "$work/out")"
[ ! -s "$work/err" ] || fail "wrote to standard error: $(head -c 300 "$work/err")"
echo "ok: Gantrel ends with exit code 0, silent, and closes the shared connection"

# SIGTERM while a silent remote report runs: Gantrel ends, and within two
# seconds so does the remote rmview with all it started.
remote_bin=$(dirname "${GANTREL_SSH_COMMAND##* }")/remote-bin
cat >"$remote_bin/rmview" <<SCRIPT
#!/bin/sh
echo \$\$ > "$work/remote.pid"; sleep 60 & echo \$! > "$work/remote.child"; wait
SCRIPT
"$gantrel" --host "$SSH_ALIAS" >"$work/out" 2>"$work/err" &
pid=$!
win=$(timeout 20 xdotool search --sync --name "^Gantrel - $SSH_ALIAS\$" | head -n 1) ||
  fail "no window the second time"
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.5
key alt+c
for _ in $(seq 11); do xdotool key Down; sleep 0.05; done
key Return
for _ in $(seq 100); do [ -s "$work/remote.child" ] && break; sleep 0.1; done
[ -s "$work/remote.child" ] || fail "the silent remote report did not start"
remote=$(cat "$work/remote.pid") child=$(cat "$work/remote.child")
kill -TERM "$pid"
for _ in $(seq 20); do
  kill -0 "$remote" 2>/dev/null || kill -0 "$child" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$remote" 2>/dev/null && fail "the remote rmview outlived Gantrel by 2 s"
kill -0 "$child" 2>/dev/null && fail "what the remote rmview started outlived Gantrel by 2 s"
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status after SIGTERM"
echo "ok: SIGTERM ends Gantrel and the remote report with all it started"

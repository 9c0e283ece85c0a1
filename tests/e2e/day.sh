# shellcheck shell=bash
# Sourced by the end-to-end scripts: the steps of a user's day that are the
# same under X and under Wayland. The sourcing script defines fail, key
# (chords in xdotool's names, each run then a pause), tap (one key, a short
# pause), type_text, dialog_shown TITLE-REGEX, shot NAME and clipboard_holds
# FILE (what the clipboard held last goes to $work/clip), and sets $work,
# $rmview and $pid.

# Commands -> "Claimed DMA channels", the twelfth item, by keyboard.
choose_dma_report() {
  key alt+c
  for _ in $(seq 11); do tap Down; done
  key Return
  sleep 1
}

# Find a word of the report in another letter case: a search runs from the
# cursor, which a finished report leaves at the top. Copy tells what it selected.
find_and_copy() {
  key ctrl+f
  dialog_shown '^Find$'
  type_text CASCADE
  shot find-dialog
  key Return
  key alt+e c
  printf cascade >"$work/found"
  clipboard_holds "$work/found" || fail "Find did not select 'cascade' (clipboard: $(head -c 80 "$work/clip"))"
}

# Select All and Copy give what the report tool prints by itself.
copy_all() {
  key ctrl+a
  key alt+e c
  "$rmview" /DMA >"$work/expected" || [ $? -eq 3 ]
  [ -s "$work/expected" ] || fail "the report tool printed nothing"
  clipboard_holds "$work/expected" || fail "clipboard differs from the report"
}

# File -> Save Buffer as, a typed name, Return: the file is the report with
# CR LF line ends.
save_as() {
  key alt+f a
  dialog_shown 'Save'
  type_text "$work/saved-report.txt"
  shot save-as-dialog
  key Return
  sed 's/$/\r/' "$work/expected" >"$work/expected-crlf"
  for _ in $(seq 25); do cmp -s "$work/saved-report.txt" "$work/expected-crlf" && break; sleep 0.2; done
  cmp "$work/saved-report.txt" "$work/expected-crlf" || fail "saved file differs from the report with CR LF"
  echo "ok: saved file is the report with CR LF line ends"
}

# Gantrel ($pid) ends within ten seconds with exit code 0, having written
# nothing to $work/out or $work/err.
wait_exit() {
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "gantrel did not end ($1)"
  status=0; wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit code $status after $1"
  [ ! -s "$work/out" ] || fail "wrote to standard output: $(head -c 300 "$work/out")"
  [ ! -s "$work/err" ] || fail "wrote to standard error: $(head -c 300 "$work/err")"
  echo "ok: $1 ends with exit code 0 and prints nothing"
}

#!/usr/bin/env bash
# What a screen reader says of the window: the real program under a virtual X server, with an
# AT-SPI listener and Orca itself, whose debug file holds every line it speaks. Each question
# panel, when it appears, and the caption, when a page is added, come to the listener as a
# notification shown, and Orca says them, word for word.
#
#   tests/e2e/spoken.sh PATH/TO/tallimor
#
# Orca and everything it starts (its speech server, the accessibility bus) run in a home, a
# runtime folder and a D-Bus session of this run's own, and, where the system allows it, in a
# process namespace of their own (as root; unshare), so that nothing of another run, past or
# running beside it, is reached, and all of it ends with the test, whether it passes or fails.
# When Orca does not get past its start, the test says so in one line, with what Orca last
# logged, and is skipped (status 77): nothing of the program has then been checked.
#
# Needs xvfb-run, xdotool, dbus-run-session, orca and python3-pyatspi (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=spoken
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"

skipped=77
# Bounds, in seconds, wide enough for a machine busy with builds: for Orca to be listening, for
# one thing to be heard or said, and for the whole run.
orca_start_bound=90
heard_bound=40
run_bound=300

# Waits up to SECONDS for a line holding TEXT in FILE; false when none has come by then.
has_line() {
  local file=$1 text=$2 seconds=$3
  local deadline=$((SECONDS + seconds))
  until grep -qF -- "$text" "$file" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# The last step Orca logged (the first line of its last entry in its debug file, without the
# time), up to where Orca, finding itself hung, gave up; or, where it logged none, the last line
# it wrote to its output.
orca_last_logged() {
  local work=$1 line
  line=$(sed -n '/TIMEOUT: something has hung/q; s/^[0-9][0-9]:[0-9][0-9]:[0-9.]* - //p' "$work/orca.log" 2>/dev/null |
    tail -n1)
  [ -n "$line" ] || line=$(grep -v '^[[:space:]]*$' "$work/orca.out" 2>/dev/null | tail -n1)
  line=$(echo "${line:-nothing}" | cut -c1-200)
  if grep -qF "TIMEOUT: something has hung" "$work/orca.log" 2>/dev/null; then
    line+=" (and then it found itself hung and gave up)"
  fi
  echo "$line"
}

# Run again in the run's own session and virtual X server, with the work folder.
if [ -n "${SPOKEN_WORK:-}" ]; then
  work=$SPOKEN_WORK
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

  (cd "$work" && exec "$work/tallimor") >"$work/program.log" 2>&1 &
  create_at_prompt spoken.dat
  window=$(wait_window '^SPOKEN\.DAT: Stock  1 of  1$')
  # While no screen reader runs, keys go straight to the program: page 1 gets a figure in the
  # box that has the focus (Profit since purchase), selected whole when the page is shown again.
  focus "$window"
  type_text 100

  # The listener and Orca come once the page file is open, and from then on the program is
  # driven by clicks alone: Orca 43 takes every key press on its way to a Qt program and, busy
  # with the program's events, can hold it there until both wait for each other.
  /usr/bin/python3 "$here/atspi_listen.py" "$run_bound" >"$work/heard" 2>"$work/listener.log" &
  # Orca speaks through a speech server of its own, started in this run's folders; whether any
  # sound comes of it does not matter: Orca writes each line it speaks to its debug file.
  /usr/bin/python3 "$here/orca_line_log.py" --debug-file="$work/orca.log" -d braille -u "$work/orca-prefs" \
    >"$work/orca.out" 2>&1 &
  orca=$!
  disown "$orca"  # its end, whatever it is, is told below in a line of this test's own
  has_line "$work/heard" listening "$orca_start_bound" ||
    fail "the AT-SPI listener did not start: $(tail -n1 "$work/listener.log" 2>/dev/null)"
  # Orca listens once its event loop runs, which it logs just before.
  deadline=$((SECONDS + orca_start_bound))
  until grep -qF "ORCA: Starting registry" "$work/orca.log" 2>/dev/null; do
    if ! kill -0 "$orca" 2>/dev/null; then
      log "SKIPPED: Orca ended at its start; it last logged: $(orca_last_logged "$work")"
      exit $skipped
    fi
    if [ $SECONDS -ge $deadline ]; then
      log "SKIPPED: Orca did not get past its start in ${orca_start_bound}s; it last logged: $(orca_last_logged "$work")"
      exit $skipped
    fi
    sleep 0.1
  done
  touch "$work/orca-listening"

  # Each notification as the listener hears it over the accessibility bus, and the line Orca
  # speaks for it, word for word: "notification", the text, and nothing more than the full stop
  # Orca puts after a sentence that has none. A text said again is waited for again.
  declare -A times
  said() {
    local n=$((${times[$1]:-0} + 1)) deadline=$((SECONDS + heard_bound))
    times[$1]=$n
    until [ "$(grep -cxF "notification $1" "$work/heard")" -ge "$n" ]; do
      [ $SECONDS -lt $deadline ] || fail "the program showed no notification: $1"
      sleep 0.05
    done
    until [ "$(grep -cF -e "SPEECH OUTPUT: 'notification $1'" -e "SPEECH OUTPUT: 'notification $1.'" \
      "$work/orca.log")" -ge "$n" ]; do
      [ $SECONDS -lt $deadline ] || fail "Orca heard of the notification and did not say it: notification $1"
      sleep 0.05
    done
    log "Orca says: $(grep -F "SPEECH OUTPUT: 'notification $1" "$work/orca.log" | tail -n1 | sed "s/.*SPEECH OUTPUT: //; s/'{.*/'/")"
  }
  # A question panel: its question, and then how it is answered, with the keys.
  asked() {
    said "$1"
    local answers="Yes, Alt+Y; No, Alt+N." next deadline=$((SECONDS + heard_bound))
    while :; do
      next=$(awk -v asked="SPEECH OUTPUT: 'notification $1" '
        index($0, asked) { found = 1; next }
        found && /SPEECH OUTPUT: / { sub(/.*SPEECH OUTPUT: /, ""); sub(/\{.*/, ""); print; exit }' "$work/orca.log")
      [ -z "$next" ] || break
      [ $SECONDS -lt $deadline ] || break
      sleep 0.05
    done
    [ "$next" = "'$answers'" ] || fail "after the question, Orca said ${next:-nothing}, not '$answers'"
    log "and then: $next"
  }
  log "add a page: the new caption"
  click_named "Add Stock" "push button"
  said "SPOKEN.DAT: Stock  2 of  2"
  log "the delete panel"
  click_named "Delete Stock" "push button"
  asked "Are you sure you want to delete this Stock page?"
  click_named "No" "push button"
  log "the copy panel"
  click_named "Copy and Save" "push button"
  asked "This will replace the current data for Additional Information. Do you wish to continue?"
  click_named "No" "push button"
  log "the copy panel answered Yes: the page saved"
  click_named "Copy and Save" "push button"
  said "This will replace the current data for Additional Information. Do you wish to continue?"
  click_named "Yes" "push button"
  said "Copied and saved."
  log "to page 1 and back by the menu, which gives the focus back to the box before the page changes"
  click_named "Options" "menu item"
  click_named "Previous Stock" "menu item"
  said "SPOKEN.DAT: Stock  1 of  2"
  click_named "Options" "menu item"
  click_named "Next Stock" "menu item"
  said "SPOKEN.DAT: Stock  2 of  2"
  log "the exit panel"
  click_named "File" "menu item"
  click_named "Close" "menu item"
  asked "Are you sure you want to exit Tallimor?"
  # Orca takes its events in order: by the exit question it has had those of the page changes.
  # The program replaced the box's text and selected the new one; the user removed nothing.
  if grep -E "SPEECH OUTPUT: '(Selection deleted|Text unselected)\.'" "$work/orca.log" >&2; then
    fail "Orca told of a selection removed that the user did not remove"
  fi
  click_named "Yes" "push button"
  program_ended() { ! xdotool search --class "$XDRIVER_CLASS" >/dev/null 2>&1; }
  for _ in $(seq 200); do
    program_ended && break
    sleep 0.05
  done
  program_ended || fail "the program did not end when Yes was clicked on its exit panel"
  exit 0
fi

program=${1:?usage: spoken.sh PATH/TO/tallimor}
[ -x "$program" ] || fail "no program at $program"
for tool in xvfb-run xdotool dbus-run-session orca; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
/usr/bin/python3 -c 'import pyatspi' || fail "python3-pyatspi is missing (scripts/install-deps.sh installs it)"
work=$(mktemp -d)
# Everything the run started carries this mark in its environment; whatever of it still runs
# when the test ends is ended, by its process id. In a process namespace of its own the kernel
# ends it all already, once the namespace's first process ends.
mark="TALLIMOR_SPOKEN_RUN=$work"
run=
end_the_run() {
  local environ pid
  [ -z "$run" ] || kill -TERM "$run" 2>/dev/null || true
  for environ in $(grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    kill -KILL "${pid%/environ}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap end_the_run EXIT
trap 'exit 143' TERM INT HUP
cp "$program" "$work/tallimor"
home=$work/home
mkdir -p "$home/.cache" "$home/.config" "$home/.local/share" "$work/runtime"
chmod 700 "$home" "$work/runtime"
own_processes=()
if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  own_processes=(unshare --pid --fork --mount-proc --kill-child)
fi
status=0
timeout --kill-after=10 "$run_bound" "${own_processes[@]}" \
  env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS -u SPEECHD_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
  -u XAUTHORITY -u SESSION_MANAGER \
  HOME="$home" XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$home/.cache" \
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
  "$mark" SPOKEN_WORK="$work" \
  dbus-run-session -- xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1024x768x24 -noreset" "$here/spoken.sh" \
  </dev/null >"$work/session.log" 2>&1 &
run=$!
wait "$run" || status=$?
run=
# What the run said; the rest of its session's output (the D-Bus daemons' notes) only on failure.
grep "^$XDRIVER_NAME: " "$work/session.log" >&2 || true
case $status in
  0 | "$skipped") exit "$status" ;;
esac
if [ ! -e "$work/orca-listening" ]; then
  log "SKIPPED: Orca did not get past its start in the run's ${run_bound}s; it last logged: $(orca_last_logged "$work")"
  exit $skipped
fi
grep -v "^$XDRIVER_NAME: " "$work/session.log" | tail -n 20 >&2 || true
tail -n 20 "$work/orca.log" "$work/orca.out" "$work/listener.log" "$work/program.log" >&2 2>/dev/null || true
fail "with Orca listening, the run ended with status $status"

#!/usr/bin/env bash
# What a screen reader says of the window: the real program under a virtual X server, with an
# AT-SPI listener and Orca itself, with no speech server, so that nothing sounds and Orca writes
# what it says to its debug file. Each question panel, when it appears, and the caption,
# when a page is added, come to the listener as a notification shown, and Orca says them.
#
#   tests/e2e/spoken.sh PATH/TO/tallimor
#
# Needs xvfb-run, xdotool, dbus-run-session, orca and python3-pyatspi (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=spoken
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"

# Waits up to 15 seconds for a line holding TEXT in FILE.
wait_line() {
  local file=$1 text=$2
  for _ in $(seq 300); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "$(basename "$file") never had: $text"
}

# Run again inside the D-Bus session and the virtual X server, with the work folder.
if [ -n "${SPOKEN_WORK:-}" ]; then
  work=$SPOKEN_WORK
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

  (cd "$work" && exec "$work/tallimor") >"$work/program.log" 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT
  create_at_prompt spoken.dat
  wait_window '^SPOKEN\.DAT: Stock  1 of  1$' >/dev/null

  # The listener and Orca come once the page file is open, and from then on the program is
  # driven by clicks alone: Orca 43 takes every key press on its way to a Qt program and, busy
  # with the program's events, can hold it there until both wait for each other.
  /usr/bin/python3 "$here/atspi_listen.py" 100 >"$work/heard" 2>"$work/listener.log" &
  listener=$!
  # No speech server runs (the set-up installs none), so Orca speaks into its debug file alone.
  # Started with its speech turned off, Orca 43 stops before it listens to anything.
  orca --replace -d braille -u "$work/orca-prefs" --debug-file="$work/orca.log" >"$work/orca.out" 2>&1 &
  orca=$!
  trap 'kill $listener $orca $pid 2>/dev/null || true' EXIT
  wait_line "$work/heard" listening
  wait_line "$work/orca.log" "registering listener for: object:state-changed:showing"

  # Heard over the accessibility bus as it comes; what Orca said is read from its debug file
  # once Orca has ended, since it writes the file in blocks.
  expected=()
  said() {
    wait_line "$work/heard" "notification $1"
    expected+=("$1")
  }
  log "add a page: the new caption"
  click_named "Add Stock" "push button"
  said "SPOKEN.DAT: Stock  2 of  2"
  log "the delete panel"
  click_named "Delete Stock" "push button"
  said "Are you sure you want to delete this Stock page?"
  click_named "No" "push button"
  log "the copy panel"
  click_named "Copy and Save" "push button"
  said "This will replace the current data for Additional Information. Do you wish to continue?"
  click_named "No" "push button"
  log "the exit panel"
  click_named "File" "menu item"
  click_named "Close" "menu item"
  said "Are you sure you want to exit Tallimor?"
  click_named "Yes" "push button"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  kill "$orca"
  for _ in $(seq 100); do
    kill -0 "$orca" 2>/dev/null || break
    sleep 0.1
  done
  for text in "${expected[@]}"; do
    grep -qF "SPEECH OUTPUT: 'notification $text" "$work/orca.log" || fail "Orca did not say: notification $text"
    log "Orca says: $(grep -F "SPEECH OUTPUT: 'notification $text" "$work/orca.log" | head -n1 |
      sed "s/.*SPEECH OUTPUT: //; s/'{.*/'/")"
  done
  exit 0
fi

program=${1:?usage: spoken.sh PATH/TO/tallimor}
[ -x "$program" ] || fail "no program at $program"
for tool in xvfb-run xdotool dbus-run-session orca; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
/usr/bin/python3 -c 'import pyatspi' || fail "python3-pyatspi is missing (scripts/install-deps.sh installs it)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/tallimor"
SPOKEN_WORK=$work timeout --kill-after=10 100 dbus-run-session -- \
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1024x768x24 -noreset" "$here/spoken.sh" ||
  { tail -n 20 "$work/orca.log" "$work/orca.out" "$work/listener.log" "$work/program.log" >&2 2>/dev/null || true; fail "the program was not heard"; }

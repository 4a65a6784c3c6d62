# Helpers for driving a program under a virtual X server with xdotool; sourced by the
# end-to-end test and the screenshot and start-up scripts. There is no window manager there,
# so the scripts give a window the keyboard themselves.
#
# Nothing here sleeps for a fixed time: keys and clicks reach the program in the order they are
# sent, so a script waits only where the next step needs something to have come first (a
# window, a menu, a control on the screen), and every wait ends in a failure that says what
# did not come.

xdriver_log() { echo "${XDRIVER_NAME:-xdriver}: $*" >&2; }
xdriver_fail() { xdriver_log "FAILED: $*"; exit 1; }
# The short names the test scripts use.
log() { xdriver_log "$@"; }
fail() { xdriver_fail "$@"; }

# The id of the first visible window whose name matches the pattern, waiting up to $2 seconds.
wait_window() {
  local pattern=$1 seconds=${2:-20} id
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  xdriver_fail "no window named '$pattern' within ${seconds}s"
}

# Gives a window the keyboard, and waits until it has it.
focus() {
  xdotool windowfocus --sync "$1"
}

keys() {
  xdotool key --delay 40 "$@"
}

type_text() {
  xdotool type --delay 30 "$1"
}

# The program's windows carry its name as their class; a menu's pop-up window has no name.
XDRIVER_CLASS=${XDRIVER_CLASS:-tallimor}
shown_windows() { xdotool search --onlyvisible --class "$XDRIVER_CLASS" 2>/dev/null | wc -l; }

# Waits up to $3 seconds until the program shows more ($1 = more) or no more ($1 = at-most)
# than $2 windows.
wait_window_count() {
  local how=$1 count=$2 seconds=${3:-10} now
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    now=$(shown_windows)
    if { [ "$how" = more ] && [ "$now" -gt "$count" ]; } || { [ "$how" = at-most ] && [ "$now" -le "$count" ]; }; then
      return 0
    fi
    sleep 0.05
  done
  xdriver_fail "the program shows $now windows, not $how than $count, after ${seconds}s"
}

# Opens a menu by its access key, waits for its pop-up window (keys sent sooner would go to the
# window under it), picks an entry by its key and waits for the pop-up to close.
menu() {
  local before
  before=$(shown_windows)
  keys "$1"
  wait_window_count more "$before"
  keys "$2"
  wait_window_count at-most "$before"
}

# The screen position of the middle of the control of that accessible name (and role), once it
# is on the screen; the program runs in a D-Bus session with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
wait_named() {
  "$(dirname "${BASH_SOURCE[0]}")/xdriver_find.py" "$1" "${2:-}" "${3:-20}" || xdriver_fail "no '$1' on the screen"
}

# Clicks the control of that accessible name (and role).
click_named() {
  local where
  where=$(wait_named "$1" "${2:-}") || exit 1
  # shellcheck disable=SC2086
  xdotool mousemove --sync $where click 1
}

# Clicks at a point of a window, in its own coordinates.
click_at() {
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}

# Answers the first prompt with a name the folder does not hold and agrees to create the file.
create_at_prompt() {
  focus "$(wait_window '^Enter File Name$')"
  type_text "$1"
  keys Return
  focus "$(wait_window '^Create File\?$')"
  keys Return
}

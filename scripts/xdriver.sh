# Helpers for driving a program under a virtual X server with xdotool; sourced by the
# end-to-end test and the screenshot and start-up scripts. There is no window manager there,
# so the scripts give a window the keyboard themselves.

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
    sleep 0.1
  done
  xdriver_fail "no window named '$pattern' within ${seconds}s"
}

# Gives a window the keyboard.
focus() {
  xdotool windowfocus --sync "$1"
  sleep 0.2
}

keys() {
  xdotool key --delay 40 "$@"
  sleep 0.2
}

type_text() {
  xdotool type --delay 30 "$1"
  sleep 0.2
}

# Clicks at a point of a window, in its own coordinates.
click_at() {
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
  sleep 0.2
}

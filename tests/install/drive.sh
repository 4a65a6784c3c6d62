#!/usr/bin/env bash
# Under a virtual X server: starts PROGRAM from the folder START_IN, creates the page file
# "pages" by a name without a folder, and closes the program. Where the file lands is for the
# caller to check. With a desktop ENTRY, it checks that the window's class (WM_CLASS, through
# xprop) is the entry's StartupWMClass, by which a dock matches the window to the entry.
#
#   tests/install/drive.sh PROGRAM START_IN [ENTRY]
set -euo pipefail
program=${1:?usage: drive.sh PROGRAM START_IN [ENTRY]}
start_in=${2:?usage: drive.sh PROGRAM START_IN [ENTRY]}
entry=${3:-}

here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=drive
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"

(cd "$start_in" && exec "$program") >"$start_in/program.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
create_at_prompt pages
main=$(wait_window '^PAGES: Stock  1 of  1$')
if [ -n "$entry" ]; then
  wm_class=$(xprop -id "$main" WM_CLASS)
  # WM_CLASS(STRING) = "instance", "class"
  class=$(sed -n 's/^WM_CLASS(STRING) = ".*", "\(.*\)"$/\1/p' <<<"$wm_class")
  wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
  [ -n "$wanted" ] || xdriver_fail "$entry has no StartupWMClass"
  [ "$class" = "$wanted" ] ||
    xdriver_fail "the window's class is '$class' ($wm_class), the entry's StartupWMClass '$wanted'"
  xdriver_log "the window's class is the entry's StartupWMClass: $class"
fi
focus "$main"
xdriver_log "close (Alt+F, C, then Yes)"
menu alt+f c
keys alt+y
# The time limit around the virtual X server bounds this wait.
wait "$pid" || xdriver_fail "the program ended with status $?"
trap - EXIT

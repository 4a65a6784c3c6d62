#!/usr/bin/env bash
# Under a virtual X server: starts PROGRAM from the folder START_IN, creates the page file
# "pages" by a name without a folder, and closes the program. Where the file lands is for the
# caller to check.
#
#   tests/install/drive.sh PROGRAM START_IN
set -euo pipefail
program=${1:?usage: drive.sh PROGRAM START_IN}
start_in=${2:?usage: drive.sh PROGRAM START_IN}

here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=drive
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"

(cd "$start_in" && exec "$program") >"$start_in/program.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
focus "$(wait_window '^Enter File Name$')"
type_text "pages"
keys Return
focus "$(wait_window '^Create File\?$')"
keys Return
main=$(wait_window '^PAGES: Stock  1 of  1$')
focus "$main"
xdriver_log "close (Alt+F, C, then Yes)"
menu alt+f c
keys alt+y
# The time limit around the virtual X server bounds this wait.
wait "$pid" || xdriver_fail "the program ended with status $?"
trap - EXIT

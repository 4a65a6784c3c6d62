#!/usr/bin/env bash
# The command line read before any window exists: each wrong one gives exactly one line on
# standard error, nothing on standard output and status 1, with no display at all and with a
# display named that cannot be reached. A window asked for with no display says that it needs a
# graphical session, also in one line with status 1. Help and --help-all need no display.
#
#   tests/window/command_line.sh PATH/TO/tallimor
set -euo pipefail
program=$(realpath "${1:?usage: command_line.sh PATH/TO/tallimor}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# arguments (split on blanks) | a piece of the one line expected
cases=(
  "--exprot x.dat|Unknown option 'exprot'"
  "-q|Unknown option 'q'"
  "--export|Missing value after '--export'"
  "x.dat --export|Missing value after '--export'"
  "-platform|Missing value after '-platform'"
  "a.dat b.dat|give at most one FILE"
  "--export a.dat b.dat|--export takes its FILE alone"
  "--export missing.dat|missing.dat"
  "--import|Missing value after '--import'"
  "--import a.csv|--import takes one FILE"
  "--import a.csv a.dat b.dat|--import takes one FILE"
  "--import a.csv --export b.dat a.dat|--import and --export cannot be given together"
  "--replace a.dat|--replace goes with --import"
  "--import missing.csv a.dat|missing.csv cannot be read"
  # After --, nothing is one of Qt's options: -display and its value are two FILEs.
  "-- -display :987|give at most one FILE"
)
# A window asked for, rightly: only the display is missing.
no_display=(
  "|needs a graphical session"
  "pages.dat|needs a graphical session"
  "-- -pages.dat|needs a graphical session"
)

# Runs one case in an environment: status 1, nothing on standard output, one line on standard
# error that holds the expected piece.
check() {
  local where=$1 arguments=$2 expected=$3 status=0
  shift 3
  # shellcheck disable=SC2086  # the arguments are meant to be split on blanks
  timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$program" $arguments \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  local lines
  lines=$(wc -l <"$work/err")
  if [ "$status" -ne 1 ] || [ -s "$work/out" ] || [ "$lines" -ne 1 ] ||
    ! grep -qF -- "$expected" "$work/err"; then
    echo "FAILED ($where): tallimor $arguments gave status $status, $(wc -c <"$work/out") bytes on" \
      "standard output and $lines lines on standard error, wanting one with: $expected" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    failures=$((failures + 1))
  fi
}

for row in "${cases[@]}"; do
  check "no display" "${row%%|*}" "${row#*|}"
  # The fault is found before the display is tried: a display that is not there changes nothing.
  check "an unreachable display" "${row%%|*}" "${row#*|}" DISPLAY=:987
done
for row in "${no_display[@]}"; do
  check "no display" "${row%%|*}" "${row#*|}"
done
check "an unreachable display" "pages.dat" "the display cannot be reached" DISPLAY=:987
# A display named on the command line is a graphical session asked for, whatever the environment.
check "no display" "-display :987 pages.dat" "the display cannot be reached"

# Help needs no display either. --help-all shows the same help as --help: the program's own
# options, none of Qt's (such as its QML debugger), and the hidden --help-all itself unlisted.
for option in --help --help-all; do
  status=0
  timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$option" \
    >"$work/$option.out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" -ne 0 ] || [ -s "$work/err" ] || ! grep -qF -- '--export <file>' "$work/$option.out" ||
    grep -qiE 'qml|help-all|Qt' "$work/$option.out"; then
    echo "FAILED: tallimor $option gave status $status and this help:" >&2
    sed 's/^/  /' "$work/$option.out" "$work/err" >&2
    failures=$((failures + 1))
  fi
done
cmp -s "$work/--help.out" "$work/--help-all.out" || {
  echo "FAILED: --help-all shows another help than --help" >&2
  failures=$((failures + 1))
}
rm -f "$work"/--help*.out

# Nothing was created on the way: the page file named is never opened without a window.
[ -z "$(ls -A "$work" | grep -v '^out$\|^err$')" ] || {
  echo "FAILED: files were created: $(ls -A "$work")" >&2
  failures=$((failures + 1))
}
[ "$failures" -eq 0 ] || { echo "$failures of the command lines went wrong" >&2; exit 1; }
echo "every wrong command line gave one line and status 1"

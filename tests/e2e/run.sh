#!/usr/bin/env bash
# End to end: the real program, copied into a fresh directory, runs under a virtual X server and
# is driven by real key presses and clicks. Cancelling the first prompt ends it with nothing
# created. Then it creates a page file by a relative name (which must land beside the program,
# not in the directory it was started from), fills two pages with Add, Previous, Save and Next,
# leaves by the exit panel with an unsaved change, and the page file's bytes are checked. Started
# as `tallimor new.dat`, it creates that file, in small letters, in the folder it was started
# from. With links planted at the names of the program's own files, pointing at an unrelated
# file, it deletes page 1 of a copy of the page file: the linked file stays as it was and the
# copy holds the other page. Last, with no display at all: --help, --version, and --export of
# the page file and of names it must refuse.
#
#   tests/e2e/run.sh PATH/TO/tallimor
#
# Needs xvfb-run and xdotool (scripts/install-deps.sh). Runs as root and with no display. The
# server number starts at a random place, so that runs started at the same time do not meet.
set -euo pipefail

if [ "${1:-}" = "--drive" ]; then
  drive=1
  shift
else
  drive=0
fi
program=${1:?usage: run.sh PATH/TO/tallimor}

here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=e2e
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"

# The name a page file's journal takes in the program's folder, where the page file's own folder
# takes no new file: named after the file, its device and its inode.
journal_elsewhere() {
  printf '.~~Jnl~~.%s.%x-%x' "$(basename "$1")" "$(stat -c %d "$1")" "$(stat -c %i "$1")"
}

# Waits up to 10 seconds for a process to end; fails when it does not, or ends badly.
wait_end() {
  local pid=$1
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  wait "$pid" || fail "the program ended with status $?"
}

# Close from the File menu, then Yes on the panel that asks.
leave() {
  menu alt+f c
  wait_named "Are you sure you want to exit Tallimor?" label >/dev/null
  keys alt+y
}

if [ "$drive" = 1 ]; then
  work=$program
  mkdir -p "$work/elsewhere"

  # The controls are found by their accessible names, over the accessibility bus.
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

  log "cancel the first prompt: the program ends and creates nothing"
  "$work/tallimor" >"$work/program.log" 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT
  focus "$(wait_window '^Enter File Name$')"
  keys Escape
  wait_end $pid
  [ -z "$(find "$work" -maxdepth 1 -type f ! -name tallimor ! -name program.log)" ] ||
    fail "cancelling the first prompt left a file"

  # Started from another directory: a relative name still lands beside the program.
  (cd "$work/elsewhere" && exec "$work/tallimor") >"$work/program.log" 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT

  log "first prompt"
  focus "$(wait_window '^Enter File Name$')"
  type_text "stocks.dat"
  keys Return

  log "create the file"
  focus "$(wait_window '^Create File\?$')"
  keys Return

  main=$(wait_window '^STOCKS\.DAT: Stock  1 of  1$')
  focus "$main"
  # Page 1: the focus starts in the profit box, then Tab goes to the two total boxes.
  type_text "GAIN 1"
  keys Tab
  type_text "100 SHARES"
  keys Tab
  type_text "1234.5"
  # Opening the File menu and closing it again, by two clicks on its title, neither leaves nor
  # enters the box: what is typed next goes on after the text, rather than replacing it.
  log "File opened and closed by the mouse, then typing goes on in the box"
  before=$(shown_windows)
  file_menu=$(wait_named "File" "menu item")
  # shellcheck disable=SC2086
  xdotool mousemove --sync $file_menu click 1
  wait_window_count more "$before"
  xdotool click 1  # the pointer is still on the title
  wait_window_count at-most "$before"
  type_text "6"

  log "add a page (Alt+A)"
  keys alt+a
  wait_window '^STOCKS\.DAT: Stock  2 of  2$' >/dev/null
  type_text "GAIN 2"
  keys Tab
  type_text "line one"
  keys Return
  type_text "two"

  log "previous page (a click on Previous Stock)"
  click_named "Previous Stock" "push button"
  wait_window '^STOCKS\.DAT: Stock  1 of  2$' >/dev/null
  focus "$main"
  type_text "CHANGED"

  log "save (Alt+F, S)"
  menu alt+f s
  log "next page (Alt+N)"
  keys alt+n
  wait_window '^STOCKS\.DAT: Stock  2 of  2$' >/dev/null
  type_text "UNSAVED"

  log "leave (Alt+F, C, then Yes)"
  leave
  wait_end $pid

  # A FILE on the command line, relative and in small letters: it is taken from the starting
  # folder and created under exactly that name, not upper-cased.
  log "tallimor new.dat, started in another folder"
  (cd "$work/elsewhere" && exec "$work/tallimor" new.dat) >"$work/program.log" 2>&1 &
  pid=$!
  focus "$(wait_window '^Create File\?$')"
  keys Return
  focus "$(wait_window '/elsewhere/new\.dat: Stock  1 of  1$')"
  leave
  wait_end $pid

  # The page file belongs to another user (where the test may give it away), has a second
  # name, and a link leads from the name its journal takes in the program's
  # folder to another file. Its journal goes beside it, and the link is left alone.
  log "a page file of another owner with two names, links planted, then Delete Stock"
  cp "$work/STOCKS.DAT" "$work/DELETE.DAT"
  chmod 0664 "$work/DELETE.DAT"
  [ "$(id -u)" = 0 ] && chown 65534:65534 "$work/DELETE.DAT"
  ln "$work/DELETE.DAT" "$work/SECOND.DAT"
  stat -c '%u %g %a %i %h' "$work/DELETE.DAT" >"$work/identity-before"
  printf 'precious' >"$work/victim"
  chmod 0640 "$work/victim"
  ln -s victim "$work/$(journal_elsewhere "$work/DELETE.DAT")"
  "$work/tallimor" >"$work/program.log" 2>&1 &
  pid=$!
  focus "$(wait_window '^Enter File Name$')"
  type_text "delete.dat"
  keys Return
  main=$(wait_window '^DELETE\.DAT: Stock  1 of  2$')
  focus "$main"
  keys alt+d
  wait_named "Are you sure you want to delete this Stock page?" label >/dev/null
  # A screen reader is shown the panel itself as a notification under its question.
  wait_named "Are you sure you want to delete this Stock page?" notification >/dev/null
  keys alt+y
  wait_window '^DELETE\.DAT: Stock  1 of  1$' >/dev/null
  leave
  wait_end $pid

  # A name as a file manager gives it, with a blank in its folder: opened as it is.
  log "tallimor \"My Stocks/x.dat\""
  mkdir -p "$work/My Stocks"
  cp "$work/STOCKS.DAT" "$work/My Stocks/x.dat"
  "$work/tallimor" "$work/My Stocks/x.dat" >"$work/program.log" 2>&1 &
  pid=$!
  focus "$(wait_window '/My Stocks/x\.dat: Stock  1 of  2$')"
  keys alt+f
  keys c
  keys alt+y
  wait_end $pid
  trap - EXIT
  exit 0
fi

[ -x "$program" ] || fail "no program at $program"
for tool in xvfb-run xdotool cmp od dbus-run-session /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/tallimor"

timeout --kill-after=10 150 dbus-run-session -- \
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1024x768x24 -noreset" "$here/run.sh" --drive "$work" ||
  { cat "$work/program.log" >&2 2>/dev/null || true; fail "driving the program"; }

[ -e "$work/elsewhere/STOCKS.DAT" ] && fail "the page file went into the starting directory"
[ -f "$work/STOCKS.DAT" ] || fail "no page file beside the program"

# Two 109-byte pages: Number (2 bytes), TotalAmount (8-byte double), DateSerial (4 bytes,
# -53688 for no date), then the texts blank-filled: profit 15, purchase 15, recent 15, owned 50.
blanks() { printf "%*s" "$1" ""; }
fixed() { printf "%s" "$1"; blanks $(($2 - ${#1})); }
{
  printf '\x00\x00'; printf '\x0a\xd7\xa3\x70\x3d\x4a\x93\x40'; printf '\x48\x2e\xff\xff'
  fixed "CHANGED" 15; blanks 15; blanks 15; fixed "100 SHARES" 50
  printf '\x00\x00'; printf '\x00\x00\x00\x00\x00\x00\x00\x00'; printf '\x48\x2e\xff\xff'
  fixed "GAIN 2" 15; blanks 15; blanks 15; printf 'line one\r\ntwo'; blanks 37
} >"$work/expected"

if ! cmp -s "$work/expected" "$work/STOCKS.DAT"; then
  log "expected:"; od -A d -c "$work/expected" >&2
  log "found:"; od -A d -c "$work/STOCKS.DAT" >&2
  fail "the page file's bytes differ"
fi
log "the page file holds the expected bytes"

[ "$(ls "$work/elsewhere")" = "new.dat" ] || fail "the starting folder holds: $(ls "$work/elsewhere")"
{ printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x48\x2e\xff\xff'; blanks 95; } >"$work/empty"
cmp -s "$work/empty" "$work/elsewhere/new.dat" || fail "new.dat is not one empty page"

# After deleting page 1 of the copy: the second page alone, in a plain file; the linked file
# untouched.
tail -c 109 "$work/expected" >"$work/expected-after"
[ -f "$work/DELETE.DAT" ] && [ ! -L "$work/DELETE.DAT" ] || fail "the page file is no longer a plain file"
if ! cmp -s "$work/expected-after" "$work/DELETE.DAT"; then
  log "expected:"; od -A d -c "$work/expected-after" >&2
  log "found:"; od -A d -c "$work/DELETE.DAT" >&2
  fail "the page file's bytes differ after Delete Stock"
fi
[ "$(cat "$work/victim")" = precious ] || fail "the file a planted link leads to was written"
[ "$(stat -c %a "$work/victim")" = 640 ] || fail "the file a planted link leads to changed its mode"
cmp -s "$work/DELETE.DAT" "$work/SECOND.DAT" || fail "the page file's second name holds other pages"
[ "$(stat -c '%u %g %a %i %h' "$work/DELETE.DAT")" = "$(cat "$work/identity-before")" ] ||
  fail "the page file is not the file it was: $(stat -c '%u %g %a %i %h' "$work/DELETE.DAT"), was $(cat "$work/identity-before")"
planted=$(journal_elsewhere "$work/DELETE.DAT")
[ "$(readlink "$work/$planted")" = victim ] || fail "the link at $planted was touched"
left=$(cd "$work" && ls -A | grep '~~Jnl~~' | grep -cvxF "$planted" || true)
[ "$left" = 0 ] || fail "a journal is left: $(ls -A "$work")"
log "Delete Stock changed only the page file, which is the same file"
cmp -s "$work/STOCKS.DAT" "$work/My Stocks/x.dat" || fail "opening My Stocks/x.dat changed it"

# The command line with no display at all: help, the version and the export start no window.
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/tallimor" "$@"; }
nodisplay --help | grep -q -- '--export <file>' || fail "--help does not show --export"
nodisplay --version | grep -qx 'tallimor [0-9.]*' || fail "--version shows: $(nodisplay --version)"

log "--export of the page file"
printf '%s\r\n' 'Page,Number,TotalAmount,Date,ProfitText,PurchaseText,RecentText,OwnedText' \
  '1,0,1234.56,,CHANGED,,,100 SHARES' >"$work/expected.csv"
printf '2,0,,,GAIN 2,,,"line one\r\ntwo"\r\n' >>"$work/expected.csv"
nodisplay --export "$work/STOCKS.DAT" >"$work/pages.csv" 2>"$work/export.log" ||
  { cat "$work/export.log" >&2; fail "--export ended with status $?"; }
[ -s "$work/export.log" ] && { cat "$work/export.log" >&2; fail "--export complained"; }
if ! cmp -s "$work/expected.csv" "$work/pages.csv"; then
  log "expected:"; od -A d -c "$work/expected.csv" >&2
  log "found:"; od -A d -c "$work/pages.csv" >&2
  fail "--export wrote other CSV"
fi
cmp -s "$work/expected" "$work/STOCKS.DAT" || fail "--export changed the page file"

log "--export refuses what it cannot read, with one line and status 1"
mkfifo "$work/pipe"
for bad in "$work/missing.dat" "$work/elsewhere" "$work/pipe"; do
  status=0
  timeout 20 env -u DISPLAY "$work/tallimor" --export "$bad" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "--export $bad ended with status $status"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "--export $bad said: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "--export $bad wrote: $(cat "$work/out")"
done
status=0
nodisplay --export "$work/STOCKS.DAT" >/dev/full 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "--export into a full disk ended with status $status"
log "the command line works with no display"

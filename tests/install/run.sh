#!/usr/bin/env bash
# Installs Tallimor into a fresh folder the way a user does, with HOME and XDG_DATA_HOME in a
# temporary directory whose name holds a blank, and checks what it gets: the folder's files,
# the icons, the desktop entries and metainfo (through desktop-file-validate and appstreamcli),
# and the registered copies in the data folder. Then it starts the installed program, as its
# registered desktop entry names it, from another directory under a virtual X server, creates
# a page file by a relative name and closes the program: the file, one empty page of 109
# bytes, must lie inside the installed folder.
#
#   tests/install/run.sh BUILD_DIR PATH/TO/installed_icons_tests
#
# Needs cmake, desktop-file-validate, appstreamcli, xvfb-run and xdotool
# (scripts/install-deps.sh). Runs as root and with no display.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=install
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"
log() { xdriver_log "$@"; }
fail() { xdriver_fail "$@"; }

if [ "${1:-}" = "--drive" ]; then
  program=$2 start_in=$3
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
  log "close (Alt+F, C, then Yes)"
  keys alt+f
  keys c
  keys alt+y
  # The time limit around the virtual X server bounds this wait.
  wait "$pid" || fail "the program ended with status $?"
  trap - EXIT
  exit 0
fi

build=${1:?usage: run.sh BUILD_DIR PATH/TO/installed_icons_tests}
icon_tests=${2:?usage: run.sh BUILD_DIR PATH/TO/installed_icons_tests}
for tool in cmake desktop-file-validate appstreamcli xvfb-run xdotool cmp; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x "$build/window/tallimor" ] || fail "build the program first (cmake --build $build)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tallimor install.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/elsewhere"
folder=$work/Tallimor
data=$work/data
entry=org.tallimor.Tallimor.desktop
metainfo=org.tallimor.Tallimor.metainfo.xml

log "install into $folder"
env -u DISPLAY HOME="$work/home" XDG_DATA_HOME="$data" \
  cmake --install "$build" --prefix "$folder" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
grep -q "CMake Warning" "$work/install.log" && { cat "$work/install.log" >&2; fail "warnings while installing"; }

# Exactly these files, in the folder and in the data folder; nothing anywhere else.
listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sort); }
expected_folder="./icons/tallimor-16.png
./icons/tallimor-32.png
./icons/tallimor-48.png
./$entry
./$metainfo
./tallimor"
expected_data="./applications/$entry
./icons/hicolor/16x16/apps/org.tallimor.Tallimor.png
./icons/hicolor/32x32/apps/org.tallimor.Tallimor.png
./icons/hicolor/48x48/apps/org.tallimor.Tallimor.png
./metainfo/$metainfo"
[ "$(listing "$folder")" = "$expected_folder" ] || fail "the folder holds: $(listing "$folder")"
[ "$(listing "$data")" = "$expected_data" ] || fail "the data folder holds: $(listing "$data")"
[ -z "$(listing "$work/home")" ] || fail "installing wrote into HOME: $(listing "$work/home")"
[ -x "$folder/tallimor" ] || fail "the program is not executable"
for size in 16 32 48; do
  cmp -s "$folder/icons/tallimor-$size.png" "$data/icons/hicolor/${size}x$size/apps/org.tallimor.Tallimor.png" ||
    fail "the registered $size-pixel icon differs from the folder's"
done
cmp -s "$folder/$metainfo" "$data/metainfo/$metainfo" || fail "the registered metainfo differs"

log "icons"
TALLIMOR_INSTALLED=$folder TALLIMOR_ICON_SOURCES=$here/../../window "$icon_tests" --gtest_brief=1 ||
  fail "the installed icons"

log "validators"
desktop-file-validate "$folder/$entry" "$data/applications/$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net "$folder/$metainfo" || fail "appstreamcli validate"

# The value of a key in a desktop entry; the Exec value is split into words as a shell splits
# a double-quoted word, which is how desktop entries quote.
key() { sed -n "s/^$2=//p" "$1"; }
program_of() {
  local value
  value=$(key "$1" Exec)
  eval "set -- $value"
  [ $# -eq 1 ] || fail "$1: Exec names more than the program: $value"
  echo "$1"
}
for file in "$folder/$entry" "$data/applications/$entry"; do
  [ "$(program_of "$file")" = "$folder/tallimor" ] || fail "$file starts $(key "$file" Exec)"
  [ "$(key "$file" Path)" = "$folder" ] || fail "$file: Path is $(key "$file" Path)"
  [ "$(key "$file" Categories)" = "Office;Finance;" ] || fail "$file: Categories"
done
[ "$(key "$folder/$entry" Icon)" = "$folder/icons/tallimor-48.png" ] || fail "the folder's entry names $(key "$folder/$entry" Icon)"
[ "$(key "$data/applications/$entry" Icon)" = "org.tallimor.Tallimor" ] || fail "the registered entry names $(key "$data/applications/$entry" Icon)"

log "start the installed program from another directory"
program=$(program_of "$data/applications/$entry")
timeout --kill-after=10 120 \
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1024x768x24" "$here/run.sh" --drive "$program" "$work/elsewhere" ||
  { cat "$work/elsewhere/program.log" >&2 2>/dev/null || true; fail "driving the installed program"; }

[ -e "$work/elsewhere/PAGES" ] && fail "the page file went into the starting directory"
[ -f "$folder/PAGES" ] || fail "no page file in the installed folder"
# One empty page: Number 0, TotalAmount 0, DateSerial -53688 (no date), then 95 blanks.
{
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x48\x2e\xff\xff'
  printf "%95s" ""
} >"$work/expected"
if ! cmp -s "$work/expected" "$folder/PAGES"; then
  log "found:"; od -A d -c "$folder/PAGES" >&2
  fail "the page file is not one empty page"
fi
log "the installed program created its page file in its own folder"

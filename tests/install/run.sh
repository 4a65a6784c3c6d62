#!/usr/bin/env bash
# Installs Tallimor the way a packager does, `DESTDIR=... cmake --install`, for each prefix of a
# table, with HOME in a temporary folder whose name holds a blank, and checks what it gets:
# exactly the files of a standard install, every one under the prefix and nothing in HOME; the
# icons; the desktop entry and the metainfo through desktop-file-validate and appstreamcli.
# Then it starts the installed program under a virtual X server, from another folder and with
# a fresh HOME, creates a page file by a name without a folder, and finds it in
# $HOME/Documents/Tallimor: an installed program keeps its page files there.
#
#   tests/install/run.sh BUILD_DIR PATH/TO/installed_icons_tests
#
# It also checks the manual page renders with no warning and the program carries no library
# search path, and while the program runs, that its window's class is the desktop entry's
# StartupWMClass.
#
# Needs cmake, desktop-file-validate, appstreamcli, xvfb-run, xdotool, xprop, man and readelf
# (scripts/install-deps.sh). Runs as root and with no display.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=install
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"

build=${1:?usage: run.sh BUILD_DIR PATH/TO/installed_icons_tests}
icon_tests=${2:?usage: run.sh BUILD_DIR PATH/TO/installed_icons_tests}
for tool in cmake desktop-file-validate appstreamcli xvfb-run xdotool xprop man cmp readelf; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x "$build/window/tallimor" ] || fail "build the program first (cmake --build $build)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tallimor install.XXXXXX")
trap 'rm -rf "$work"' EXIT
entry=org.tallimor.Tallimor.desktop
metainfo=org.tallimor.Tallimor.metainfo.xml
# Every file of a standard install, relative to the prefix.
expected="bin/tallimor
share/applications/$entry
share/doc/tallimor/changelog.gz
share/doc/tallimor/copyright
share/icons/hicolor/128x128/apps/org.tallimor.Tallimor.png
share/icons/hicolor/16x16/apps/org.tallimor.Tallimor.png
share/icons/hicolor/256x256/apps/org.tallimor.Tallimor.png
share/icons/hicolor/32x32/apps/org.tallimor.Tallimor.png
share/icons/hicolor/48x48/apps/org.tallimor.Tallimor.png
share/icons/hicolor/64x64/apps/org.tallimor.Tallimor.png
share/icons/hicolor/scalable/apps/org.tallimor.Tallimor.svg
share/man/man1/tallimor.1.gz
share/metainfo/$metainfo"

listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort); }
key() { sed -n "s/^$2=//p" "$1"; }

for prefix in /usr "/opt/Tallimor 1"; do
  log "install with the prefix $prefix"
  destdir=$work/destdir
  home=$work/home
  rm -rf "$destdir" "$home"
  mkdir -p "$home"
  env -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" DESTDIR="$destdir" \
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
  if grep -q "CMake Warning" "$work/install.log"; then
    cat "$work/install.log" >&2
    fail "warnings while installing"
  fi

  # Exactly these files, each under the prefix: nothing lies anywhere else.
  found=$(listing "$destdir")
  want=$(sed "s|^|${prefix#/}/|" <<<"$expected" | sort)
  [ "$found" = "$want" ] || fail "the installed tree holds:
$found
instead of:
$want"
  [ -z "$(listing "$home")" ] || fail "installing wrote into HOME: $(listing "$home")"
  root=$destdir$prefix
  [ -x "$root/bin/tallimor" ] || fail "the program is not executable"
  gzip -t "$root/share/man/man1/tallimor.1.gz" "$root/share/doc/tallimor/changelog.gz" ||
    fail "a compressed file is damaged"
done

log "icons"
TALLIMOR_INSTALLED=$root TALLIMOR_ICON_SOURCES=$here/../../window "$icon_tests" --gtest_brief=1 ||
  fail "the installed icons"

log "validators"
desktop-file-validate "$root/share/applications/$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/share/metainfo/$metainfo" || fail "appstreamcli validate"
file=$root/share/applications/$entry
[ "$(key "$file" Exec)" = "tallimor %f" ] || fail "the entry starts $(key "$file" Exec)"
[ "$(key "$file" Icon)" = "org.tallimor.Tallimor" ] || fail "the entry names the icon $(key "$file" Icon)"
[ "$(key "$file" Categories)" = "Office;Finance;" ] ||
  fail "the entry's categories are $(key "$file" Categories)"

log "manual page"
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/share/man/man1/tallimor.1.gz" \
  >"$work/man.txt" 2>"$work/man.err" || fail "man cannot show the manual page"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "the manual page gives warnings"; }
for section in SYNOPSIS OPTIONS KEYS ENVIRONMENT "SEE ALSO"; do
  grep -qx "$section" "$work/man.txt" || fail "the manual page has no $section section"
done

log "no search path in the installed program"
if readelf -d "$root/bin/tallimor" | grep -E 'RPATH|RUNPATH'; then
  fail "the installed program carries a library search path"
fi

log "start the installed program from another folder, with a fresh HOME"
mkdir -p "$work/elsewhere"
HOME=$home timeout --kill-after=10 120 env -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR \
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1024x768x24 -noreset" \
  "$here/drive.sh" "$root/bin/tallimor" "$work/elsewhere" "$root/share/applications/$entry" ||
  { cat "$work/elsewhere/program.log" >&2 2>/dev/null || true; fail "driving the installed program"; }

[ -e "$work/elsewhere/PAGES" ] && fail "the page file went into the starting folder"
[ -e "$root/bin/PAGES" ] && fail "the page file went beside the installed program"
[ -f "$home/Documents/Tallimor/PAGES" ] || fail "no page file in \$HOME/Documents/Tallimor"
# One empty page: Number 0, TotalAmount 0, DateSerial -53688 (no date), then 95 blanks.
{
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x48\x2e\xff\xff'
  printf "%95s" ""
} >"$work/expected"
if ! cmp -s "$work/expected" "$home/Documents/Tallimor/PAGES"; then
  log "found:"; od -A d -c "$home/Documents/Tallimor/PAGES" >&2
  fail "the page file is not one empty page"
fi
log "the installed program created its page file in \$HOME/Documents/Tallimor"

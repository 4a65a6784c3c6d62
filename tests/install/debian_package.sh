#!/usr/bin/env bash
# The Debian package on a machine of its own (CI: root, a fresh Debian 12): builds it with
# `cpack -G DEB`, runs lintian on it (errors fail), installs it with apt, starts
# /usr/bin/tallimor under a virtual X server with a fresh HOME, creates a page file by a name
# without a folder and finds it in $HOME/Documents/Tallimor, then removes the package and
# checks that nothing of it is left.
#
#   tests/install/debian_package.sh BUILD_DIR
#
# It installs and removes a system package, so it skips (status 77) when not run as root,
# when apt-get is missing, and when a tallimor package is already installed: a developer's own
# installation is never touched.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=debian
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"
skip() { log "SKIPPED: $*"; exit 77; }

build=$(cd "${1:?usage: debian_package.sh BUILD_DIR}" && pwd)
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null || skip "no apt-get on this machine"
if dpkg-query -W -f='${Status}' tallimor 2>/dev/null | grep -q 'ok installed'; then
  skip "a tallimor package is installed here already; it is left alone"
fi
for tool in cpack dpkg-deb dpkg-shlibdeps lintian xvfb-run xdotool cmp; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    apt-get remove -y -qq -o DPkg::Lock::Timeout=300 tallimor </dev/null >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

log "cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/package/tallimor_*_"$(dpkg --print-architecture)".deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
  fail "no single tallimor_<version>_<arch>.deb: $(ls "$work/package")"
deb=${debs[0]}
log "$(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* ]] || fail "Depends does not name the Qt libraries: $depends"
for field in Section Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done
dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -v '/$' | sort >"$work/contents"
grep -qx './usr/bin/tallimor' "$work/contents" || fail "no /usr/bin/tallimor in the package"
grep -qx './usr/share/doc/tallimor/copyright' "$work/contents" || fail "no copyright file in the package"
grep -v '^\./usr/' "$work/contents" && fail "the package holds files outside /usr"

log "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"

log "apt-get install"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$deb" </dev/null >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }
dpkg -L tallimor | sort >"$work/owned"
[ -x /usr/bin/tallimor ] || fail "no /usr/bin/tallimor after installing"
entry=/usr/share/applications/org.tallimor.Tallimor.desktop
grep -qx 'Categories=Office;Finance;' "$entry" || fail "the menu entry is not under Office and Finance"

log "start /usr/bin/tallimor with a fresh HOME"
home=$work/home
mkdir -p "$home" "$work/elsewhere"
HOME=$home timeout --kill-after=10 120 env -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR \
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1024x768x24" \
  "$here/drive.sh" /usr/bin/tallimor "$work/elsewhere" ||
  { cat "$work/elsewhere/program.log" >&2 2>/dev/null || true; fail "driving /usr/bin/tallimor"; }
[ -f "$home/Documents/Tallimor/PAGES" ] || fail "no page file in \$HOME/Documents/Tallimor"
[ "$(stat -c %s "$home/Documents/Tallimor/PAGES")" = 109 ] || fail "the page file is not one page"
[ -e /usr/bin/PAGES ] && fail "the page file went beside the program"
[ -e "$work/elsewhere/PAGES" ] && fail "the page file went into the starting folder"

log "apt-get remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=300 tallimor \
  </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get remove"; }
installed=0
if dpkg-query -W -f='${Status}' tallimor 2>/dev/null | grep -qv 'not-installed'; then
  fail "dpkg still knows the package: $(dpkg-query -W -f='${Status}' tallimor)"
fi
# Every file and every folder of its own is gone; folders it shares with others may stay.
while IFS= read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    case $path in /usr/share/doc/tallimor) fail "$path is left" ;; esac
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path is left after apt-get remove"
  fi
done <"$work/owned"
log "the package installed, ran, and left nothing behind"

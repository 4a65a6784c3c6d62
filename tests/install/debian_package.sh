#!/usr/bin/env bash
# The Debian package on a machine of its own (CI: root, a fresh Debian 12): builds it with
# `cpack -G DEB`, and again from a second build folder of the same sources, and wants the two
# byte for byte the same. It checks the package's fields (the fonts it depends on, Qt's
# translations recommended), its files (the icon at every size and scalable), its program (no
# library search path, the distribution's hardening), `appstreamcli compose` over its tree
# (the component with its icon), and lintian (no error, no warning, no hardening tag; its
# whole output is printed). Then it installs it with apt, starts /usr/bin/tallimor under a
# virtual X server with a fresh HOME, creates a page file by a name without a folder and
# finds it in $HOME/Documents/Tallimor, then removes the package and checks that nothing of
# it is left.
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
for tool in cmake cpack dpkg-deb dpkg-shlibdeps lintian appstreamcli readelf xvfb-run xdotool xprop cmp git; do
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

# Makes the package of a build folder in a folder of its own and prints its path.
package() {
  local from=$1 into=$2
  (cd "$from" && cpack -G DEB -B "$into") >"$into.log" 2>&1 || { cat "$into.log" >&2; fail "cpack in $from"; }
  local debs=("$into"/tallimor_*_"$(dpkg --print-architecture)".deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
    fail "no single tallimor_<version>_<arch>.deb: $(ls "$into")"
  echo "${debs[0]}"
}

log "cpack -G DEB"
deb=$(package "$build" "$work/package")
log "$(basename "$deb")"

log "fields"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* ]] || fail "Depends does not name the Qt libraries: $depends"
[[ ", $depends," == *", fonts-liberation2 | fonts-liberation,"* ]] ||
  fail "Depends does not name the font the layout needs: $depends"
[[ ", $depends," == *", fonts-dejavu-core,"* ]] ||
  fail "Depends does not name fontconfig's sans-serif, which the menus and message boxes need: $depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = qt6-translations-l10n ] || fail "Recommends is '$recommends', not Qt's translations"
for field in Section Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done

log "files"
dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -v '/$' | sort >"$work/contents"
grep -qx './usr/bin/tallimor' "$work/contents" || fail "no /usr/bin/tallimor in the package"
grep -qx './usr/share/doc/tallimor/copyright' "$work/contents" || fail "no copyright file in the package"
grep -v '^\./usr/' "$work/contents" && fail "the package holds files outside /usr"
icons=./usr/share/icons/hicolor
for icon in scalable/apps/org.tallimor.Tallimor.svg 16x16 32x32 48x48 64x64 128x128 256x256; do
  [[ $icon == */* ]] || icon=$icon/apps/org.tallimor.Tallimor.png
  grep -qx "$icons/$icon" "$work/contents" || fail "no icon $icon in the package"
done

tree=$work/tree
dpkg-deb -x "$deb" "$tree"
log "no library search path"
if readelf -d "$tree/usr/bin/tallimor" | grep -E 'RPATH|RUNPATH'; then
  fail "/usr/bin/tallimor carries a library search path"
fi
readelf -d "$tree/usr/bin/tallimor" | grep -q 'BIND_NOW' || fail "/usr/bin/tallimor binds lazily"

log "appstreamcli compose"
appstreamcli compose --no-net --origin=tallimor --result-root="$work/catalog" "$tree" \
  >"$work/compose.log" 2>&1 || { cat "$work/compose.log" >&2; fail "appstreamcli compose"; }
catalog=$work/catalog/usr/share/swcatalog
zcat "$catalog/xml/tallimor.xml.gz" >"$work/catalog.xml" 2>/dev/null ||
  { cat "$work/compose.log" >&2; fail "appstreamcli compose wrote no catalog"; }
grep -q '<id>org.tallimor.Tallimor</id>' "$work/catalog.xml" ||
  { cat "$work/compose.log" "$work/catalog.xml" >&2; fail "the catalog has no Tallimor component"; }
for size in 64 128; do
  grep -q "<icon type=\"cached\" width=\"$size\" height=\"$size\">" "$work/catalog.xml" ||
    fail "the component has no $size-pixel icon"
  [ -s "$catalog/icons/tallimor/${size}x${size}/org.tallimor.Tallimor.png" ] ||
    fail "no $size-pixel icon in the catalog"
done

log "lintian"
status=0
lintian -I --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
log "lintian's whole output:"
sed 's/^/    /' "$work/lintian.log" >&2
[ "$status" -eq 0 ] || fail "lintian found errors or warnings (status $status)"
grep hardening "$work/lintian.log" && fail "lintian found the hardening wanting"

log "a second build folder of the same sources gives the same package"
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
second=$work/second-build
cmake -S "$source_dir" -B "$second" -DCMAKE_BUILD_TYPE="$build_type" -DTALLIMOR_TESTS=OFF \
  -DTALLIMOR_BENCH=OFF >"$work/second.log" 2>&1 || { cat "$work/second.log" >&2; fail "configuring"; }
cmake --build "$second" -j"$(nproc)" >>"$work/second.log" 2>&1 ||
  { cat "$work/second.log" >&2; fail "building"; }
again=$(package "$second" "$work/package-again")
if ! cmp "$deb" "$again"; then
  command -v diffoscope >/dev/null && diffoscope "$deb" "$again" >&2
  fail "two builds of the same sources gave different packages"
fi
log "the same bytes: $(sha256sum <"$deb" | cut -d' ' -f1)"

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
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1024x768x24 -noreset" \
  "$here/drive.sh" /usr/bin/tallimor "$work/elsewhere" "$entry" ||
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

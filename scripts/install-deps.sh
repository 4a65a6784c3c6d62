#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tallimor need, where any is
# missing. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  cmake g++ make pkgconf git python3
  qt6-base-dev libgl-dev libxxhash-dev libacl1-dev acl
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils openbox icewm libxcb1-dev
  dbus-daemon at-spi2-core python3-dbus python3-pyatspi orca
  clang libclang-rt-14-dev clang-format
  fonts-dejavu-core fonts-liberation qt6-translations-l10n
  adwaita-qt6 qt6ct qt6-gtk-platformtheme
  librsvg2-bin
  desktop-file-utils appstream appstream-compose man-db
  dpkg-dev file lintian binutils
  fusefat exfat-fuse dosfstools exfatprogs
  bindfs samba smbnetfs iproute2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# Another install or an automatic upgrade may hold the package manager. Then apt-get is tried
# again, every two seconds, for up to five minutes (TALLIMOR_APT_WAIT seconds), before giving up
# with a line that says why; apt-get itself waits for dpkg's lock as long as there is time left.
# Any other failure ends the set-up at once.
wait_seconds=${TALLIMOR_APT_WAIT:-300}
deadline=$((SECONDS + wait_seconds))
told=
apt_get() {
  local errors status
  errors=$(mktemp)
  while :; do
    status=0
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" \
      2>"$errors" || status=$?
    if [ "$status" -eq 0 ] || ! grep -qE 'Could not get lock|Unable to acquire|Unable to lock' "$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      echo "install-deps: the package manager stayed busy for $wait_seconds seconds (another install" \
        "or an automatic upgrade); run scripts/install-deps.sh again once it has finished" >&2
      return 1
    fi
    if [ -z "$told" ]; then
      echo "The package manager is busy (another install or an automatic upgrade); waiting for it..." >&2
      told=1
    fi
    sleep 2
  done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" </dev/null

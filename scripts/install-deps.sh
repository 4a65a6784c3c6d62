#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tallimor need, where any is
# missing. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  cmake g++ make pkgconf git python3
  qt6-base-dev libgl-dev libxxhash-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils
  dbus-daemon at-spi2-core python3-dbus
  clang libclang-rt-14-dev clang-format
  fonts-dejavu-core fonts-liberation qt6-translations-l10n
  librsvg2-bin
  desktop-file-utils appstream appstream-compose man-db
  dpkg-dev file lintian binutils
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
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null

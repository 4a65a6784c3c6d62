#!/usr/bin/env bash
# two_mounts.sh: one page file reached through two mounts of one folder, as two PCs reach a
# shared folder (bindfs; the descriptor's lock taken through one does not reach the other).
#
#   tests/store/two_mounts.sh PATH/TO/two_mounts_tests
#
# Needs root (mounts), a usable /dev/fuse and bindfs (scripts/install-deps.sh installs it);
# without them it says why in one line and exits 77, the status ctest takes as skipped.
set -uo pipefail
tests=$(realpath "${1:?usage: two_mounts.sh PATH/TO/two_mounts_tests}")
skip=77

if [ "$(id -u)" -ne 0 ]; then
  echo "two_mounts: skipped: mounting needs root"
  exit $skip
fi
if ! command -v bindfs >/dev/null; then
  echo "two_mounts: skipped: bindfs is missing (scripts/install-deps.sh installs it)"
  exit $skip
fi
if ! { exec 9<>/dev/fuse; } 2>/dev/null; then
  echo "two_mounts: skipped: /dev/fuse cannot be opened here"
  exit $skip
fi
exec 9>&-

work=$(mktemp -d /tmp/two_mounts.XXXXXX)
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do mountpoint -q "$m" && { umount "$m" 2>/dev/null || umount -l "$m"; }; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir "$work/shared" "$work/a" "$work/b"
for m in a b; do
  if ! bindfs "$work/shared" "$work/$m" 2>"$work/bindfs.log"; then
    echo "two_mounts: skipped: bindfs could not mount here:" "$(head -1 "$work/bindfs.log")"
    exit $skip
  fi
  mounts+=("$work/$m")
done

TALLIMOR_MOUNT_A=$work/a TALLIMOR_MOUNT_B=$work/b QT_QPA_PLATFORM=offscreen \
  timeout -k 10 240 "$tests" --gtest_brief=1

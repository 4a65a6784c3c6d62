#!/usr/bin/env bash
# fat_media.sh: the store's media tests run inside FAT and exFAT images, mounted the ways a stick
# is met: FAT through FUSE (fusefat), exFAT through FUSE (exfat-fuse), and FAT and exFAT by the
# kernel where it has them. These keep no owners or modes, so a journal's owner and mode are
# refused (ENOSYS through fusefat, EPERM from the kernel's FAT) or silently kept as the mount's.
# Each image is checked by its fsck once unmounted. Where fusefat puts a write after a read at
# the wrong place (Debian's 0.1a does), only the program's refusal to change page files there is
# tried on it.
#
#   tests/store/fat_media.sh PATH/TO/media_tests
#
# Needs root (mounts) and a usable /dev/fuse, and fusefat and mkfs.vfat (scripts/install-deps.sh
# installs them); without them it says why in one line and exits 77, the status ctest takes as
# skipped. A mount this machine cannot make is left out with a line saying why; a failure of the
# tests or of an image's fsck fails the whole.
set -uo pipefail
tests=$(realpath "${1:?usage: fat_media.sh PATH/TO/media_tests}")
skip=77

if [ "$(id -u)" -ne 0 ]; then
  echo "fat_media: skipped: mounting an image needs root"
  exit $skip
fi
if ! command -v fusefat >/dev/null || ! command -v mkfs.vfat >/dev/null; then
  echo "fat_media: skipped: fusefat or mkfs.vfat is missing (scripts/install-deps.sh installs them)"
  exit $skip
fi
if ! { exec 9<>/dev/fuse; } 2>/dev/null; then
  echo "fat_media: skipped: /dev/fuse cannot be opened here"
  exit $skip
fi
exec 9>&-

work=$(mktemp -d /tmp/fat_media.XXXXXX)
daemons=()
mounts=()
loops=()
cleanup() {
  local pid m d
  # A FUSE daemon that hangs holds its mount's callers in the kernel: it goes first.
  for pid in "${daemons[@]}"; do kill -9 "$pid" 2>/dev/null; done
  for m in "${mounts[@]}"; do mountpoint -q "$m" && umount -l "$m" 2>/dev/null; done
  for d in "${loops[@]}"; do losetup -d "$d" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ran=0
failed=0

# Waits up to ten seconds for a mount to appear.
await_mount() {
  for _ in $(seq 50); do
    mountpoint -q "$1" && return 0
    sleep 0.2
  done
  return 1
}

# Unmounts, and tells of a mount whose daemon would not let go.
unmount() {
  local m=$1
  umount "$m" 2>/dev/null || { sleep 1 && umount "$m" 2>/dev/null; } || umount -l "$m"
}

# Runs the media tests in a folder of the mount; bounded, since a FUSE daemon can hang.
run_tests() {
  local name=$1 mnt=$2 status=0
  mkdir "$mnt/work" || { echo "fat_media: $name: no folder can be made in the mount"; return 1; }
  echo "== $name"
  TMPDIR="$mnt/work" QT_QPA_PLATFORM=offscreen timeout -k 10 240 "$tests" --gtest_brief=1 || status=$?
  [ "$status" -eq 124 ] && echo "fat_media: $name: the tests did not end within four minutes"
  if [ -n "$(ls -A "$mnt/work")" ]; then
    echo "fat_media: $name: left behind in the mount:" "$(ls -A "$mnt/work")"
    status=1
  fi
  return "$status"
}

# Whether a write through a descriptor lands where it was asked to when the descriptor has read
# or written further on before: fusefat 0.1a puts such a write at (where the descriptor got to -
# the offset asked for), and then no page file can be changed on it at all. Prints where the
# write went when it went astray.
writes_in_place() {
  python3 - "$1" <<'EOF'
import os, sys
path = sys.argv[1]
for before in ("read", "write"):
    with open(path, "wb") as f:
        f.write(b"." * 545)
    fd = os.open(path, os.O_RDWR)
    if before == "read":
        os.pread(fd, 545, 0)
    else:
        os.pwrite(fd, b"-" * 100, 400)
    os.pwrite(fd, b"N" * 109, 109)
    os.close(fd)
    with open(path, "rb") as f:
        data = f.read()
    os.unlink(path)
    if data[109:218] != b"N" * 109:
        print(f"{data.find(b'N')} (after a {before} further on)")
        sys.exit(1)
EOF
}

# FAT through FUSE.
leg_fusefat() {
  local img=$work/fusefat.img mnt=$work/fusefat where
  mkfs.vfat -C "$img" 16384 >/dev/null && mkdir "$mnt" || return 1
  fusefat -f -o rw+ "$img" "$mnt" >"$work/fusefat.log" 2>&1 &
  daemons+=($!)
  mounts+=("$mnt")
  await_mount "$mnt" || { echo "fat_media: fusefat: the image did not mount:" "$(cat "$work/fusefat.log")"; return 1; }
  if ! where=$(writes_in_place "$mnt/probe"); then
    # The program must find that out itself: it opens page files there to be read, not changed.
    echo "fat_media: fusefat: fusefat $(dpkg-query -W -f='${Version}' fusefat 2>/dev/null) put a write at" \
      "byte 109 of an open file at byte $where: only the refusal of changes is tried on it"
    local status=0
    mkdir "$mnt/work" || return 1
    TMPDIR="$mnt/work" TALLIMOR_ON_FUSEFAT=1 QT_QPA_PLATFORM=offscreen timeout -k 10 240 "$tests" \
      --gtest_brief=1 --gtest_filter='FusefatTest.*' || status=1
    [ -n "$(ls -A "$mnt/work")" ] && { echo "fat_media: fusefat: left behind:" "$(ls -A "$mnt/work")"; status=1; }
    unmount "$mnt"
    return $status
  fi
  local status=0
  run_tests fusefat "$mnt" || status=1
  unmount "$mnt"
  fsck.fat -n "$img" >"$work/fsck.log" 2>&1 || { echo "fat_media: fusefat: fsck.fat:"; cat "$work/fsck.log"; status=1; }
  return $status
}

# exFAT through FUSE, from a loop device as a stick's partition is met.
leg_exfat_fuse() {
  if ! command -v mount.exfat-fuse >/dev/null || ! command -v mkfs.exfat >/dev/null; then
    echo "fat_media: exfat-fuse: left out: mount.exfat-fuse or mkfs.exfat is missing"
    return 2
  fi
  local img=$work/exfat.img mnt=$work/exfat dev
  truncate -s 32M "$img" && mkfs.exfat "$img" >/dev/null && mkdir "$mnt" || return 1
  if ! dev=$(losetup -f --show "$img" 2>/dev/null); then
    echo "fat_media: exfat-fuse: left out: no loop device can be had here"
    return 2
  fi
  loops+=("$dev")
  mount.exfat-fuse "$dev" "$mnt" >"$work/exfat.log" 2>&1 || { cat "$work/exfat.log"; return 1; }
  mounts+=("$mnt")
  local status=0
  run_tests exfat-fuse "$mnt" || status=1
  unmount "$mnt"
  if command -v fsck.exfat >/dev/null; then
    fsck.exfat -n "$dev" >"$work/fsck.log" 2>&1 || { echo "fat_media: exfat-fuse: fsck.exfat:"; cat "$work/fsck.log"; status=1; }
  fi
  return $status
}

# FAT or exFAT by the kernel, from a loop device: a mode it cannot hold is refused with EPERM.
leg_kernel() {
  local type=$1 img=$work/kernel-$1.img mnt=$work/kernel-$1 dev
  if ! grep -qw "$type" /proc/filesystems && ! modprobe -q "$type" 2>/dev/null; then
    echo "fat_media: kernel $type: left out: this kernel has no $type file system"
    return 2
  fi
  truncate -s 32M "$img" && mkdir "$mnt" || return 1
  if [ "$type" = vfat ]; then mkfs.vfat "$img" >/dev/null; else mkfs.exfat "$img" >/dev/null; fi || return 1
  if ! dev=$(losetup -f --show "$img" 2>/dev/null); then
    echo "fat_media: kernel $type: left out: no loop device can be had here"
    return 2
  fi
  loops+=("$dev")
  mount -t "$type" "$dev" "$mnt" || return 1
  mounts+=("$mnt")
  local status=0
  run_tests "kernel $type" "$mnt" || status=1
  unmount "$mnt"
  local fsck=fsck.fat
  [ "$type" = exfat ] && fsck=fsck.exfat
  if command -v $fsck >/dev/null; then
    $fsck -n "$dev" >"$work/fsck.log" 2>&1 || { echo "fat_media: kernel $type: $fsck:"; cat "$work/fsck.log"; status=1; }
  fi
  return $status
}

for leg in leg_fusefat leg_exfat_fuse "leg_kernel vfat" "leg_kernel exfat"; do
  status=0
  $leg || status=$?
  case $status in
    0) ran=$((ran + 1)) ;;
    2) ;;
    *) failed=$((failed + 1)) ;;
  esac
done

if [ "$failed" -gt 0 ]; then
  echo "fat_media: $failed of the mounts failed"
  exit 1
fi
if [ "$ran" -eq 0 ]; then
  echo "fat_media: skipped: none of the mounts could be made here"
  exit $skip
fi
echo "fat_media: the tests passed on $ran mounts"

#!/usr/bin/env bash
# smb_share.sh: page files on an SMB share mounted through smbnetfs. Starts a Samba server of its
# own on this machine (a share of a temporary folder, on the loopback interface), mounts it with
# smbnetfs and runs the share tests there.
#
#   tests/store/smb_share.sh PATH/TO/smb_share_tests
#
# Needs root, a usable /dev/fuse, smbd and smbnetfs (scripts/install-deps.sh installs them) and
# the SMB port free; without them it says why in one line and exits 77, the status ctest takes as
# skipped.
set -uo pipefail
tests=$(realpath "${1:?usage: smb_share.sh PATH/TO/smb_share_tests}")
skip=77

if [ "$(id -u)" -ne 0 ]; then
  echo "smb_share: skipped: mounting needs root"
  exit $skip
fi
if ! command -v smbd >/dev/null || ! command -v smbnetfs >/dev/null; then
  echo "smb_share: skipped: smbd or smbnetfs is missing (scripts/install-deps.sh installs them)"
  exit $skip
fi
if ! { exec 9<>/dev/fuse; } 2>/dev/null; then
  echo "smb_share: skipped: /dev/fuse cannot be opened here"
  exit $skip
fi
exec 9>&-
if command -v ss >/dev/null && ss -ltn | grep -q ':445 '; then
  echo "smb_share: skipped: the SMB port 445 is taken on this machine"
  exit $skip
fi

work=$(mktemp -d /tmp/smb_share.XXXXXX)
cleanup() {
  mountpoint -q "$work/mnt" && { umount "$work/mnt" 2>/dev/null || umount -l "$work/mnt"; }
  [ -f "$work/state/smbd.pid" ] && kill "$(cat "$work/state/smbd.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$work/share" "$work/state" "$work/mnt" "$work/home/.smb"
chmod 777 "$work/share"
cat >"$work/smb.conf" <<CONF
[global]
  server role = standalone server
  map to guest = Bad User
  guest account = root
  smb ports = 445
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  lock directory = $work/state
  state directory = $work/state
  cache directory = $work/state
  private dir = $work/state
  pid directory = $work/state
  ncalrpc dir = $work/state/ncalrpc
  log file = $work/state/log
[share]
  path = $work/share
  read only = no
  guest ok = yes
  force user = root
CONF
if ! smbd -D -s "$work/smb.conf" 2>"$work/smbd.err"; then
  echo "smb_share: skipped: smbd would not start:" "$(head -1 "$work/smbd.err")"
  exit $skip
fi
printf 'auth "guest" ""\n' >"$work/home/.smb/smbnetfs.conf"
chmod 600 "$work/home/.smb/smbnetfs.conf"
share=$work/mnt/127.0.0.1/share
for _ in $(seq 50); do
  [ -f "$work/state/smbd.pid" ] && ss -ltn 2>/dev/null | grep -q '127.0.0.1:445 ' && break
  sleep 0.2
done
if ! HOME=$work/home smbnetfs "$work/mnt" -o allow_other 2>"$work/smbnetfs.err"; then
  echo "smb_share: skipped: smbnetfs could not mount here:" "$(head -1 "$work/smbnetfs.err")"
  exit $skip
fi
ready=no
for _ in $(seq 50); do
  timeout 10 ls "$share" >/dev/null 2>&1 && { ready=yes; break; }
  sleep 0.2
done
if [ $ready != yes ]; then
  echo "smb_share: skipped: the share could not be reached through smbnetfs"
  exit $skip
fi

TALLIMOR_SHARE=$share TALLIMOR_SHARE_LOCAL=$work/share QT_QPA_PLATFORM=offscreen \
  timeout -k 10 240 "$tests" --gtest_brief=1

#!/usr/bin/env bash
# scripts/install-deps.sh against a package manager that is busy: it waits for it and then
# installs, gives up with one plain line when it stays busy, and stops at once on any other
# failure. apt-get, dpkg-query and sudo are stand-ins on PATH; nothing is installed.
#
#   tests/install/install_deps.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

mkdir "$work/bin"
# Every package is missing.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
# Busy for the first $BUSY calls (all of them when "always"), then fails as $THEN says, or
# succeeds; each call's arguments go to calls.log.
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/bash
echo "$*" >>"$WORK/calls.log"
count=$(wc -l <"$WORK/calls.log")
if [ "$BUSY" = always ] || [ "$count" -le "$BUSY" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  exit 100
fi
if [ "$THEN" = broken ]; then
  echo "E: Unable to locate package cmake" >&2
  exit 100
fi
exit 0
FAKE
chmod +x "$work/bin/"*

# Runs the script: BUSY, THEN and the wait given; sets status, and out/err files.
run() {
  rm -f "$work/calls.log"
  touch "$work/calls.log"
  status=0
  env PATH="$work/bin:$PATH" WORK="$work" BUSY="$1" THEN="$2" TALLIMOR_APT_WAIT="$3" \
    timeout 60 bash "$script" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

# Busy twice, then free: waits, says so once, and installs.
run 2 ok 60
[ "$status" -eq 0 ] || fail "a package manager busy for a while: status $status"
[ "$(grep -c 'busy' "$work/err")" -eq 1 ] || fail "the wait is not told once: $(cat "$work/err")"
[ "$(grep -c ' update ' "$work/calls.log")" -eq 3 ] || fail "update not tried again until it ran: $(cat "$work/calls.log")"
grep -q 'install .*cmake' "$work/calls.log" || fail "nothing installed after the wait"
grep -v -q 'DPkg::Lock::Timeout=' "$work/calls.log" && fail "apt-get called without waiting for dpkg's lock"

# Busy all the time: gives up after the wait, with one plain line last.
run always ok 3
[ "$status" -eq 1 ] || fail "a package manager busy all the time: status $status"
tail -n 1 "$work/err" | grep -q 'stayed busy for 3 seconds.*run scripts/install-deps.sh again' ||
  fail "no plain last line on giving up: $(cat "$work/err")"
[ "$(wc -l <"$work/calls.log")" -ge 2 ] || fail "apt-get was not tried again while it was busy"
grep -q ' install ' "$work/calls.log" && fail "install tried although update never ran"

# Another failure: at once, as apt-get said it, with no waiting.
run 0 broken 60
[ "$status" -ne 0 ] || fail "a failing apt-get passed"
[ "$(wc -l <"$work/calls.log")" -eq 1 ] || fail "apt-get tried again after a failure that is not a lock"
grep -q 'Unable to locate package' "$work/err" || fail "apt-get's own message is lost"
grep -q 'busy' "$work/err" && fail "an unrelated failure told as a busy package manager"

[ "$failures" -eq 0 ] || exit 1
echo "the set-up waits for a busy package manager and gives up plainly"

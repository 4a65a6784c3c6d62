#!/usr/bin/env bash
# Runs one test of a test program as an unprivileged user (nobody) when started as root, as CI
# is, and as it is otherwise. Fails unless that test ran and passed: a skip is a failure here.
#
#   tests/support/run_unprivileged.sh PATH/TO/test-program Suite.Test
set -euo pipefail
program=${1:?usage: run_unprivileged.sh PROGRAM Suite.Test}
test=${2:?usage: run_unprivileged.sh PROGRAM Suite.Test}

run=("$program")
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "setpriv is missing (util-linux)" >&2; exit 1; }
  # A copy nobody can reach: the build folder may lie under a home only root may enter.
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  cp "$program" "$copy/"
  chmod 0755 "$copy" "$copy/$(basename "$program")"
  cd "$copy"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env
       env TMPDIR=/tmp QT_QPA_PLATFORM=offscreen "$copy/$(basename "$program")")
fi

output=$("${run[@]}" --gtest_filter="$test" 2>&1) || { echo "$output"; exit 1; }
echo "$output"
grep -qF "[       OK ] $test " <<<"$output" || { echo "FAILED: $test did not run and pass" >&2; exit 1; }

#!/usr/bin/env bash
# Start-up time and idle memory of Tallimor against a bare Qt 6 window that shows an input box,
# measured side by side under one virtual X server: the time from starting each program until its
# "Enter File Name" box is on the screen, and the resident memory of each while that box waits.
# Runs alternate between the two; the medians and their ratios are printed.
#
#   scripts/measure-startup.sh [PROGRAM] [RUNS]
#
# PROGRAM defaults to a Release build in build-measure/ (built when missing); RUNS to 15.
# Goals: at most 1.2 times the time and 1.15 times the memory of the bare window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-}
runs=${2:-15}

if [ "${MEASURE_DRIVE:-}" = 1 ]; then
  # Under the X server: $program is the copy of Tallimor, $3 the bare window.
  bare=$3
  XDRIVER_NAME=measure
  # shellcheck source=xdriver.sh
  . "$root/scripts/xdriver.sh"
  now_ms() { echo $(($(date +%s%N) / 1000000)); }
  # Starts a program, waits for its prompt, waits idle, prints "milliseconds kilobytes".
  measure() {
    local start pid elapsed rss
    start=$(now_ms)
    "$1" >>"$log" 2>&1 &
    pid=$!
    until xdotool search --onlyvisible --name '^Enter File Name$' >/dev/null 2>&1; do
      kill -0 $pid 2>/dev/null || xdriver_fail "$1 ended before its prompt"
      [ $(($(now_ms) - start)) -lt 20000 ] || xdriver_fail "$1 showed no prompt"
      sleep 0.01
    done
    elapsed=$(($(now_ms) - start))
    sleep 1
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    kill $pid
    wait $pid 2>/dev/null || true
    # Let the window go before the next run.
    while xdotool search --onlyvisible --name '^Enter File Name$' >/dev/null 2>&1; do sleep 0.05; done
    echo "$elapsed $rss"
  }
  log=$(dirname "$program")/programs.log
  measure "$program" >/dev/null  # warm the caches for both
  measure "$bare" >/dev/null
  for _ in $(seq "$runs"); do
    app=$(measure "$program")
    echo "tallimor $app"
    yardstick=$(measure "$bare")
    echo "bare $yardstick"
  done
  exit 0
fi

for tool in xvfb-run xdotool g++ pkg-config; do
  command -v "$tool" >/dev/null || { echo "measure: $tool is missing" >&2; exit 1; }
done
if [ -z "$program" ]; then
  program=$root/build-measure/window/tallimor
  cmake -S "$root" -B "$root/build-measure" -DCMAKE_BUILD_TYPE=Release -DTALLIMOR_TESTS=OFF \
    -DTALLIMOR_BENCH=OFF >/dev/null
  cmake --build "$root/build-measure" --target tallimor -j"$(nproc)" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/tallimor"
cat >"$work/bare.cpp" <<'CPP'
// The yardstick: a bare Qt window that asks for a text.
#include <QApplication>
#include <QInputDialog>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(411, 413);
    window.show();
    QInputDialog::getText(&window, QStringLiteral("Enter File Name"),
                          QStringLiteral("Enter the name of a file to open."));
    return 0;
}
CPP
# shellcheck disable=SC2046
g++ -O2 -std=c++20 -fPIC "$work/bare.cpp" -o "$work/bare" $(pkg-config --cflags --libs Qt6Widgets)

mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime MEASURE_DRIVE=1 timeout --kill-after=10 600 \
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1280x1024x24 -noreset" "$root/scripts/measure-startup.sh" "$work/tallimor" "$runs" "$work/bare" \
  >"$work/results" || { cat "$work/programs.log" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v who="$1" -v k="$2" '$1 == who { print $k }' "$work/results" | median; }
t_app=$(column tallimor 2); t_bare=$(column bare 2)
m_app=$(column tallimor 3); m_bare=$(column bare 3)
awk -v ta="$t_app" -v tb="$t_bare" -v ma="$m_app" -v mb="$m_bare" -v n="$runs" 'BEGIN {
  printf "runs of each:            %d\n", n
  printf "time to the first prompt: tallimor %.0f ms, bare window %.0f ms, ratio %.2f (goal <= 1.20)\n", ta, tb, ta / tb
  printf "idle resident memory:     tallimor %.1f MiB, bare window %.1f MiB, ratio %.2f (goal <= 1.15)\n", ma / 1024, mb / 1024, ma / mb
}'

#!/usr/bin/env bash
# Takes a picture of the main window under a virtual X server, with a page filled in and both
# figures calculated, for the README.
#
#   scripts/screenshot.sh [PROGRAM] [OUTPUT.png]
#
# PROGRAM defaults to build/window/tallimor (built when missing), OUTPUT to docs/window.png.
# QT_SCALE_FACTOR=2 gives the picture of a double-density screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/window/tallimor}
output=${2:-$root/docs/window.png}

if [ "${SCREENSHOT_DRIVE:-}" = 1 ]; then
  XDRIVER_NAME=screenshot
  # shellcheck source=xdriver.sh
  . "$root/scripts/xdriver.sh"
  work=$(dirname "$program")
  "$program" >"$work/program.log" 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT
  focus "$(wait_window '^Enter File Name$')"
  type_text "stocks.dat"
  keys Return
  focus "$(wait_window '^Create File\?$')"
  keys Return
  main=$(wait_window '^STOCKS\.DAT: Stock  1 of  1$')
  focus "$main"
  scale=${QT_SCALE_FACTOR:-1}
  eval "$(xdotool getwindowgeometry --shell "$main")"
  menu=$((HEIGHT / scale - 394))
  # Into a box by a click (positions in pixels of the designed layout), then type.
  fill() {
    click_at "$main" $(($1 * scale)) $(((menu + $2) * scale))
    type_text "$3"
  }
  fill 30 56 "1000"     # total owned in stock (Details)
  fill 30 120 "10"      # price on the date of purchase
  fill 30 184 "15"      # most recent price
  keys alt+t alt+p      # both calculations
  fill 30 358 '$1,000.00'
  fill 230 358 "Bought in May"
  sleep 0.5
  import -window "$main" "$output"
  exit 0
fi

for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (apt-get install xvfb xdotool imagemagick)" >&2; exit 1; }
done
if [ ! -x "$program" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTALLIMOR_TESTS=OFF -DTALLIMOR_BENCH=OFF >/dev/null
  cmake --build "$root/build" --target tallimor -j"$(nproc)"
fi
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/tallimor"
SCREENSHOT_DRIVE=1 timeout --kill-after=10 120 \
  xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1280x1024x24 -noreset" "$root/scripts/screenshot.sh" "$work/tallimor" "$output"
echo "screenshot: $output"

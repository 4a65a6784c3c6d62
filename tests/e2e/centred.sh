#!/usr/bin/env bash
# The window as first shown, under a window manager (openbox, which draws a caption and a border)
# and under none: its outer rectangle, frame and caption included, stands in the middle of the
# screen, to a pixel, and stays where it was first seen. Under the manager the frame is the one it
# sets on the window (_NET_FRAME_EXTENTS); with no manager there is no frame.
#
#   tests/e2e/centred.sh PATH/TO/tallimor
#
# Needs xvfb-run, xdotool, xprop and openbox (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=centred
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"

# Run again under the virtual X server, with the folder the program was copied into.
if [ -n "${CENTRED_WORK:-}" ]; then
  work=$CENTRED_WORK
  read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')
  # The client area's place and size, as the X server has it: "x y width height".
  client() {
    xdotool getwindowgeometry "$1" | awk '/Position:/ { split($2, p, ","); x = p[1]; y = p[2] }
      /Geometry:/ { split($2, g, "x"); print x, y, g[1], g[2] }'
  }
  # left right top bottom, or 0 0 0 0 with no frame
  frame() {
    xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)/\1 \2 \3 \4/p' |
      grep . || echo 0 0 0 0
  }
  for manager in openbox none; do
    manager_pid=
    if [ "$manager" = openbox ]; then
      openbox >"$work/openbox.log" 2>&1 &
      manager_pid=$!
      for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
      done
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || { cat "$work/openbox.log" >&2; fail "openbox did not start"; }
    fi
    (cd "$work" && exec "$work/tallimor") >"$work/program.log" 2>&1 &
    pid=$!
    id=$(wait_window '^Tallimor for Windows 95$')
    read -r x y width height < <(client "$id")
    first="$x $y"
    wait_window '^Enter File Name$' >/dev/null
    if [ "$manager" = openbox ]; then
      for _ in $(seq 100); do
        [ "$(frame "$id")" != "0 0 0 0" ] && break
        sleep 0.05
      done
    fi
    read -r left right top bottom < <(frame "$id")
    read -r x y width height < <(client "$id")
    [ "$manager" = none ] || [ "$top" -gt 0 ] || fail "openbox set no frame on the window"
    [ "$first" = "$x $y" ] || fail "under $manager the window moved from $first to $x $y after it was shown"
    above=$((y - top)) below=$((screen_height - (y + height + bottom)))
    before=$((x - left)) after=$((screen_width - (x + width + right)))
    log "under $manager: frame $left $right $top $bottom; outer window $above px from the top, $below from the bottom, $before from the left, $after from the right"
    [ $((above - below)) -ge -1 ] && [ $((above - below)) -le 1 ] || fail "under $manager the window is not centred from top to bottom"
    [ $((before - after)) -ge -1 ] && [ $((before - after)) -le 1 ] || fail "under $manager the window is not centred from side to side"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    if [ -n "$manager_pid" ]; then
      kill "$manager_pid"
      wait "$manager_pid" 2>/dev/null || true
    fi
  done
  exit 0
fi

program=${1:?usage: centred.sh PATH/TO/tallimor}
[ -x "$program" ] || fail "no program at $program"
for tool in xvfb-run xdotool xprop xdpyinfo openbox; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/tallimor"
CENTRED_WORK=$work timeout --kill-after=10 90 xvfb-run -a -n "$((100 + RANDOM % 800))" \
  -s "-screen 0 1024x768x24 -noreset" "$here/centred.sh"

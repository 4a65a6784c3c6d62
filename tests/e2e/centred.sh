#!/usr/bin/env bash
# The window as first shown, under two window managers (openbox and icewm, each drawing a caption
# and a border of its own) and under none: its outer rectangle, frame and caption included,
# stands in the middle of the screen, to a pixel, and stays where it was first seen.
#
# The outer rectangle is measured as the X server holds it: the frame is the window's ancestor
# that is a child of the root window, and xwininfo gives its place and size. It is checked twice
# more: against the client area's place plus the frame widths the manager sets on the window
# (_NET_FRAME_EXTENTS), and against the screen's pixels, on a background of one plain colour
# (screen_pixels.py), where the title bar's top row, the border's outer columns and the bottom
# row must fall on the frame's edges.
#
#   tests/e2e/centred.sh PATH/TO/tallimor
#
# Needs xvfb-run, xdotool, xprop, xwininfo, xdpyinfo, openbox and icewm (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
XDRIVER_NAME=centred
# shellcheck source=../../scripts/xdriver.sh
. "$here/../../scripts/xdriver.sh"
managers=(openbox icewm none)

# Run again under the virtual X server, with the folder the program was copied into.
if [ -n "${CENTRED_WORK:-}" ]; then
  work=$CENTRED_WORK
  background=00ff00
  read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')
  # "x y width height" of a window as the X server holds it: its outer top-left corner on the
  # screen (its border included) and its size with its border.
  held() {
    xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
      /Width:/ { w = $2 } /Height:/ { h = $2 } /Border width:/ { b = $3 }
      END { print x - b, y - b, w + 2 * b, h + 2 * b }'
  }
  # The window's ancestor that is a child of the root window: the manager's frame, or the window
  # itself where there is no manager.
  outermost() {
    local id=$1 root parent
    root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
    while :; do
      parent=$(xwininfo -children -id "$id" | awk '/Parent window id:/ { print $4 }')
      [ -n "$parent" ] || fail "xwininfo names no parent of $id"
      [ $((parent)) -eq $((root)) ] && break
      id=$parent
    done
    echo "$id"
  }
  # left right top bottom, or nothing where the manager has set none
  frame_extents() {
    xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)/\1 \2 \3 \4/p'
  }
  # A manager runs while the window it names on the root window exists and names itself back.
  manager_runs() {
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ { print $NF }')
    [ -n "$check" ] && xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
  }
  for manager in "${managers[@]}"; do
    manager_pid=
    if [ "$manager" != none ]; then
      # icewm: no task bar, which would stand over the screen's bottom rows.
      case $manager in
        openbox) openbox >"$work/$manager.log" 2>&1 & ;;
        icewm) HOME=$work/icewm-home icewm --config="$here/centred-icewm.conf" >"$work/$manager.log" 2>&1 & ;;
      esac
      manager_pid=$!
      for _ in $(seq 400); do
        manager_runs && break
        sleep 0.05
      done
      manager_runs || { cat "$work/$manager.log" >&2; fail "$manager did not start"; }
    fi
    "$here/screen_pixels.py" plain "$background"
    (cd "$work" && exec "$work/tallimor") >"$work/program.log" 2>&1 &
    pid=$!
    id=$(wait_window '^Tallimor for Windows 95$')
    read -r x y _ _ < <(held "$id")
    first="$x $y"
    wait_window '^Enter File Name$' >/dev/null
    if [ "$manager" != none ]; then
      # The manager has framed the window once the window has a parent other than the root and
      # the manager has said how wide the frame is.
      for _ in $(seq 200); do
        [ "$(outermost "$id")" != "$((id))" ] && [ -n "$(frame_extents "$id")" ] && break
        sleep 0.05
      done
      [ -n "$(frame_extents "$id")" ] || fail "$manager set no frame on the window"
    fi
    outer=$(outermost "$id")
    read -r left top width height < <(held "$outer")
    read -r x y client_width client_height < <(held "$id")
    [ "$first" = "$x $y" ] || fail "under $manager the window moved from $first to $x $y after it was shown"
    above=$top below=$((screen_height - (top + height)))
    before=$left after=$((screen_width - (left + width)))
    log "under $manager: outer window $left $top ${width}x$height, client area $x $y" \
      "${client_width}x$client_height; $above px from the top, $below from the bottom, $before from" \
      "the left, $after from the right"

    # The second instrument: the client area and the widths of the frame the manager says.
    if [ "$manager" = none ]; then
      [ "$outer" = "$((id))" ] || [ "$outer" = "$id" ] || fail "with no manager the window has a frame"
    else
      read -r frame_left frame_right frame_top frame_bottom < <(frame_extents "$id")
      by_extents="$((x - frame_left)) $((y - frame_top)) $((client_width + frame_left + frame_right))"
      by_extents+=" $((client_height + frame_top + frame_bottom))"
      [ "$by_extents" = "$left $top $width $height" ] ||
        fail "under $manager the frame is at $left $top ${width}x$height, and by _NET_FRAME_EXTENTS at $by_extents"
    fi
    # The third: the screen's pixels, from the middle of the client area outwards.
    drawn=$("$here/screen_pixels.py" edges "$background" $((x + client_width / 2)) $((y + client_height / 2)))
    [ "$drawn" = "$left $top $width $height" ] ||
      fail "under $manager the frame is at $left $top ${width}x$height, and on the screen at $drawn"

    [ $((above - below)) -ge -1 ] && [ $((above - below)) -le 1 ] || fail "under $manager the window is not centred from top to bottom"
    [ $((before - after)) -ge -1 ] && [ $((before - after)) -le 1 ] || fail "under $manager the window is not centred from side to side"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    if [ -n "$manager_pid" ]; then
      kill "$manager_pid"
      wait "$manager_pid" 2>/dev/null || true
      for _ in $(seq 200); do
        manager_runs || break
        sleep 0.05
      done
    fi
  done
  exit 0
fi

program=${1:?usage: centred.sh PATH/TO/tallimor}
[ -x "$program" ] || fail "no program at $program"
for tool in xvfb-run xdotool xprop xwininfo xdpyinfo "${managers[@]:0:2}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/tallimor"
mkdir -p "$work/icewm-home"
CENTRED_WORK=$work timeout --kill-after=10 150 xvfb-run -a -n "$((100 + RANDOM % 800))" \
  -s "-screen 0 1024x768x24 -noreset" "$here/centred.sh"

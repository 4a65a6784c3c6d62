#!/usr/bin/env bash
# Runs a command under a virtual X server with room for the window at twice its size. The
# server number starts at a random place, so that tests run side by side do not meet.
set -euo pipefail
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
exec xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 2048x1536x24 -noreset" "$@"

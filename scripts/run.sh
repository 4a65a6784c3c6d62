#!/usr/bin/env bash
# Installs what is missing, builds Tallimor and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLIMOR_TESTS=OFF -DTALLIMOR_BENCH=OFF >/dev/null
cmake --build build --target tallimor -j"$(nproc)"
exec build/window/tallimor

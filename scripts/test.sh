#!/usr/bin/env bash
# Installs what is missing, builds Tallimor with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLIMOR_WERROR=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure)

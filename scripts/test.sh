#!/usr/bin/env bash
# Installs what is missing, builds Tallimor with its tests and runs every test: the unit, editor,
# export and window tests again under AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz
# target for a few seconds, then the whole suite (window tests offscreen, the end-to-end test
# under Xvfb, the install tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTALLIMOR_SANITIZE=ON -DTALLIMOR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target conversions_tests store_tests editor_tests export_tests window_tests
(cd build-asan && ctest --output-on-failure -R '^(conversions|store|editor|export|window)_tests$')

echo "== fuzzing"
scripts/fuzz.sh "${TALLIMOR_FUZZ_SECONDS:-10}"

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLIMOR_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure)

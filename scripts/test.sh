#!/usr/bin/env bash
# Installs what is missing, checks the sources (no include that climbs out of its folder, the
# layout .clang-format describes), builds everything with clang++ and every warning an error,
# builds Tallimor with its tests and runs every test: the unit, editor, export and window tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for a few
# seconds, then the whole suite (window tests offscreen, the end-to-end test under Xvfb, the
# install tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== sources"
# The layers are kept apart by their include folders; an include that climbs out of its own
# folder ("../editor/view.h") would go round them.
if git grep -nE '^\s*#\s*include\s*["<]([^">]*/)?\.\./' -- '*.cpp' '*.h'; then
  echo "FAILED: an include above climbs out of its folder; include \"layer/header.h\" instead" >&2
  exit 1
fi
# The version Debian 12 has; another version lays some lines out differently.
clang_format=$(command -v clang-format-14 || command -v clang-format)
git ls-files -z '*.cpp' '*.h' | xargs -0 "$clang_format" --dry-run -Werror ||
  { echo "FAILED: the lines above are not laid out as .clang-format says; run scripts/format.sh" >&2; exit 1; }

echo "== clang"
# clang++ warns of more than g++ does: a dropped [[nodiscard]] result of a virtual call among them.
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DTALLIMOR_WERROR=ON >/dev/null
cmake --build build-clang -j"$jobs"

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

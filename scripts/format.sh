#!/usr/bin/env bash
# Formats every tracked C++ file in place as .clang-format says; scripts/test.sh checks that
# nothing is left to format.
#   scripts/format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# The version Debian 12 has; another version lays some lines out differently.
clang_format=$(command -v clang-format-14 || command -v clang-format)
git ls-files -z '*.cpp' '*.h' | xargs -0 "$clang_format" -i

#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# each for the given number of seconds (default 10). The corpora grow in build-fuzz/corpus/.
#   scripts/fuzz.sh 600     # ten minutes each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
targets=(fuzz_page_record fuzz_number_text fuzz_date_text fuzz_file_name fuzz_journal_record fuzz_csv_import)
scripts/install-deps.sh

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLIMOR_FUZZ=ON -DTALLIMOR_SANITIZE=ON -DTALLIMOR_TESTS=OFF -DTALLIMOR_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
status=0
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  # A journal record's body follows its header of 160 bytes: its target takes longer inputs.
  max_len=256
  [ "$target" = fuzz_journal_record ] && max_len=4096
  # A CSV of a header and a few rows.
  [ "$target" = fuzz_csv_import ] && max_len=2048
  if ! build-fuzz/fuzz/$target "$corpus" -max_total_time="$seconds" -max_len="$max_len" \
       -print_final_stats=1 -artifact_prefix=build-fuzz/ 2>build-fuzz/$target.log; then
    status=1
    tail -n 40 build-fuzz/$target.log
  fi
  grep -E 'stat::number_of_executed_units|stat::new_units_added' build-fuzz/$target.log || true
done
exit $status

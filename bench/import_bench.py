#!/usr/bin/env python3
"""`tallimor --import --replace` of the CSV of a 920,000-page file (100 MB) against
`tallimor --export` of that file, run side by side: prints each one's time and peak resident
memory, and the ratio of the times. It times; it never asserts a time.

    bench/import_bench.py build/window/tallimor [ROUNDS]

The goal: an import in at most twice the export's time, with memory flat whatever the file's
size. The import is made durable (flushed) before it returns; the export writes to a file that
is not flushed.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from export_bench import PAGES, page_file, run  # noqa: E402


def main():
    program = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as work:
        pages = os.path.join(work, "PAGES.DAT")
        page_file(pages)
        csv = os.path.join(work, "pages.csv")
        subprocess.run([program, "--export", pages], stdout=open(csv, "wb"), check=True)
        print(f"page file: {PAGES:,} pages, {os.path.getsize(pages) / 1e6:.1f} MB; "
              f"CSV {os.path.getsize(csv) / 1e6:.1f} MB")
        imported = os.path.join(work, "IMPORTED.DAT")
        exports, imports = [], []
        for _ in range(rounds):
            exports.append(run([program, "--export", pages], os.path.join(work, "again.csv")))
            imports.append(run([program, "--import", csv, "--replace", imported], os.devnull))
        # The imported file's CSV is the CSV it came from.
        subprocess.run([program, "--export", imported], stdout=open(os.path.join(work, "back.csv"), "wb"),
                       check=True)
        same = open(csv, "rb").read() == open(os.path.join(work, "back.csv"), "rb").read()
        size = os.path.getsize(imported)
    best_export = min(t for t, _ in exports)
    best_import = min(t for t, _ in imports)
    print(f"imported: {size // 109:,} pages; exported again, the same CSV: {'yes' if same else 'NO'}")
    print(f"tallimor --export:           {best_export:.3f} s (best of {rounds}), "
          f"peak RSS {max(m for _, m in exports):.1f} MiB")
    print(f"tallimor --import --replace: {best_import:.3f} s (best of {rounds}), "
          f"peak RSS {max(m for _, m in imports):.1f} MiB")
    print(f"ratio: {best_import / best_export:.2f} (goal: at most 2)")


if __name__ == "__main__":
    main()

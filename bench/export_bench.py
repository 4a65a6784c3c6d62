#!/usr/bin/env python3
"""`tallimor --export` of a 920,000-page file (100 MB) against bench/export_pages.py doing the
same, run side by side: prints each one's time and peak resident memory, the ratio of the
times, and whether the two gave the same bytes. It times; it never asserts a time.

    bench/export_bench.py build/window/tallimor [ROUNDS]

The goal: a ratio of at most 0.2, with memory flat whatever the file's size.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import time

PAGES = 920_000
HERE = os.path.dirname(os.path.abspath(__file__))


def page_file(path):
    """Pages of every kind: amounts with up to six decimals, none and below zero; dates and
    none; texts with blanks around, commas, quotes, line breaks and bytes of the code page."""
    rng = random.Random(17)
    words = [b"GAIN", b"loss, small", b'say "hi"', b"line\r\nnext", b"caf\xe9", b"\xa3 12.50", b"x"]
    record = struct.Struct("<hdi15s15s15s50s")

    def text(width):
        words_in = b" ".join(rng.choice(words) for _ in range(rng.randrange(0, 4)))
        return (b" " * rng.randrange(0, 3) + words_in)[:width].ljust(width, b" ")

    def amount():
        kind = rng.randrange(4)
        if kind == 0:
            return 0.0
        if kind == 1:
            return -rng.uniform(0, 1000)
        return round(rng.uniform(0, 10 ** rng.randrange(1, 9)), rng.randrange(0, 7))

    distinct = [record.pack(rng.randrange(-32768, 32768), amount(),
                            rng.choice([-53688, rng.randrange(-700000, 3000000), rng.randrange(30000, 50000)]),
                            text(15), text(15), text(15), text(50))
                for _ in range(4096)]
    with open(path, "wb") as out:
        for start in range(0, PAGES, 4096):
            out.write(b"".join(distinct[: min(4096, PAGES - start)]))


def run(command, out_path):
    """Wall time in seconds and peak resident memory in MiB of one run."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=out)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{command[0]} ended with status {status}")
    return elapsed, usage.ru_maxrss / 1024


def main():
    program = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as work:
        pages = os.path.join(work, "PAGES.DAT")
        page_file(pages)
        print(f"page file: {PAGES:,} pages, {os.path.getsize(pages) / 1e6:.1f} MB")
        ours, theirs = [], []
        for _ in range(rounds):
            ours.append(run([program, "--export", pages], os.path.join(work, "tallimor.csv")))
            theirs.append(run([sys.executable, os.path.join(HERE, "export_pages.py"), pages],
                              os.path.join(work, "python.csv")))
        same = open(os.path.join(work, "tallimor.csv"), "rb").read() == open(
            os.path.join(work, "python.csv"), "rb").read()
        csv_size = os.path.getsize(os.path.join(work, "tallimor.csv"))
    best_ours = min(t for t, _ in ours)
    best_theirs = min(t for t, _ in theirs)
    print(f"CSV: {csv_size / 1e6:.1f} MB; the same bytes from both: {'yes' if same else 'NO'}")
    print(f"tallimor --export: {best_ours:.3f} s (best of {rounds}), peak RSS {max(m for _, m in ours):.1f} MiB")
    print(f"Python struct+csv: {best_theirs:.3f} s (best of {rounds}), peak RSS {max(m for _, m in theirs):.1f} MiB")
    print(f"ratio: {best_ours / best_theirs:.3f} (goal: at most 0.2)")


if __name__ == "__main__":
    main()

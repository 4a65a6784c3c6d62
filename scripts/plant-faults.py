#!/usr/bin/env python3
# plant-faults.py: plants each fault of faults.py in turn, rebuilds the test programs, runs them and
# records whether a test failed; the source is put back after each.
#   plant-faults.py SRC BUILD RESULTS [--check] [--lane K/N] [--reverse] [IDS...]
# SRC is a source tree, BUILD a build of it (a RelWithDebInfo build without TALLIMOR_WERROR, so
# that a fault that leaves a name unused still builds). Each result is a line of RESULTS: the
# fault, its file, caught / missed / build-failed / not-applied, the first test that failed. Runs
# given the same RESULTS on copies of the tree share the faults out: each takes the next one no
# other has taken (RESULTS.claims holds each fault's build and test output). --check only tells
# whether every fault still applies to SRC.
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faults import FAULTS  # noqa: E402

TESTS = ["store_tests", "export_tests", "editor_tests"]


def planted(src, fault):
    _, name, edits = fault
    with open(os.path.join(src, name)) as f:
        text = f.read()
    original = text
    for old, new in edits:
        if text.count(old) != 1:
            return original, None
        text = text.replace(old, new)
    return original, text


def run(cmd, cwd, timeout, log=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                           text=True, errors="replace")
        if log:
            with open(log, "a") as f:
                f.write(f"$ {' '.join(cmd)}\nrc={p.returncode}\n{p.stdout}\n")
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout or ""
        if isinstance(out, bytes):
            out = out.decode(errors="replace")
        return "timeout", out


def main():
    args = sys.argv[1:]
    src, build, results = args[:3]
    rest = args[3:]
    check = "--check" in rest
    lane = (0, 1)
    if "--lane" in rest:
        k, n = rest[rest.index("--lane") + 1].split("/")
        lane = (int(k), int(n))
    ids = [a for a in rest if not a.startswith("--") and "/" not in a]
    faults = [f for f in FAULTS if not ids or f[0] in ids]
    size = (len(faults) + lane[1] - 1) // lane[1]
    faults = faults[lane[0] * size:(lane[0] + 1) * size]
    if "--reverse" in rest:
        faults.reverse()
    claims = results + ".claims"
    if not check:
        os.makedirs(claims, exist_ok=True)
    for fault in faults:
        fid, name, _ = fault
        if not check:
            try:
                os.mkdir(os.path.join(claims, fid))
            except FileExistsError:
                continue
        original, text = planted(src, fault)
        if check:
            print(fid, "ok" if text else "DOES NOT APPLY")
            continue
        if text is None:
            line = f"{fid}\t{name}\tnot-applied\t"
        else:
            path = os.path.join(src, name)
            try:
                with open(path, "w") as f:
                    f.write(text)
                start = time.time()
                log = os.path.join(claims, fid, "log")
                caught = []
                built = True
                for test in TESTS:
                    rc, out = run(["cmake", "--build", build, "-j1", "--target", test], src, 1200, log)
                    if rc != 0:
                        built = False
                        break
                    rc, out = run([os.path.join(build, "tests", test), "--gtest_fail_fast"],
                                  os.path.join(build, "tests"), 300, log)
                    if rc != 0:
                        failed = re.findall(r"\[  FAILED  \] (\S+)", out)
                        caught.append(f"{test}:{failed[0] if failed else rc}")
                        break
                if not built:
                    line = f"{fid}\t{name}\tbuild-failed\t"
                else:
                    verdict = "caught" if caught else "missed"
                    line = f"{fid}\t{name}\t{verdict}\t{' '.join(caught)}\t{int(time.time() - start)}s"
            finally:
                with open(path, "w") as f:
                    f.write(original)
        with open(results, "a") as f:
            f.write(line + "\n")
        print(line, flush=True)


main()

#!/usr/bin/python3
"""Runs Orca with its own command line, with its debug file (--debug-file=FILE) written a line at
a time rather than in blocks, so that a test reads what Orca has done as Orca does it: when it is
listening, what it has said, and the last step it reached when it stops at its start.

    orca_line_log.py --debug-file=FILE [ORCA OPTIONS...]
"""
import builtins
import runpy
import sys

ORCA = "/usr/bin/orca"


def main():
    debug_file = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--debug-file=")), None)
    if not debug_file:
        sys.exit("orca_line_log.py: give --debug-file=FILE")
    opened = builtins.open

    def line_by_line(file, mode="r", buffering=-1, *args, **kwargs):
        if file == debug_file and "b" not in mode:
            buffering = 1
        return opened(file, mode, buffering, *args, **kwargs)

    builtins.open = line_by_line
    sys.argv = [ORCA] + sys.argv[1:]
    runpy.run_path(ORCA, run_name="__main__")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes a line for every notification a program shows, as a screen reader hears of it over the
accessibility bus (AT-SPI): the event object:state-changed:showing, turned on, from an object of
the role notification, which is what Orca speaks without the focus moving. Each line is
"notification NAME", written as the event comes. Runs until it is ended, or SECONDS have gone.

    atspi_listen.py SECONDS
"""
import sys

import pyatspi
from gi.repository import GLib


def heard(event):
    if not event.detail1:
        return
    try:
        role = event.source.getRoleName()
        name = event.source.name
    except Exception:  # gone while it was looked at
        return
    if role == "notification":
        print(f"notification {name}", flush=True)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing")
    GLib.timeout_add_seconds(seconds, pyatspi.Registry.stop)
    print("listening", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()

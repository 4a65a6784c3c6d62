#!/usr/bin/python3
"""Finds a control of a running Qt program by its accessible name, over the accessibility bus
(AT-SPI): waits until one that is on the screen has that name (and role, when given), then
prints the screen position of its middle as "X Y". Fails, saying what it looked for, when none
comes within the time given. The program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in
the same D-Bus session (dbus-run-session).

    xdriver_find.py NAME [ROLE] [SECONDS]      e.g. xdriver_find.py "Previous Stock" "push button"
"""
import sys
import time

import dbus

SHOWING = 25  # the state bit of an object on the screen
ACCESSIBLE = "org.a11y.atspi.Accessible"


def a11y_bus():
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
    return dbus.bus.BusConnection(address)


def find(bus, name, role):
    """The middle of the first showing object of that name and role, or None."""
    pending = [("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", True)]
    while pending:
        owner, path, top = pending.pop()
        try:
            node = bus.get_object(owner, path, introspect=False)
            states = node.GetState(dbus_interface=ACCESSIBLE)
            showing = bool(states[SHOWING // 32] & (1 << (SHOWING % 32)))
            if not top and not showing:
                continue  # nothing inside a hidden object is on the screen
            here = str(node.Get(ACCESSIBLE, "Name", dbus_interface="org.freedesktop.DBus.Properties"))
            if here == name and (role is None or str(node.GetRoleName(dbus_interface=ACCESSIBLE)) == role):
                x, y, width, height = node.GetExtents(dbus.UInt32(0), dbus_interface="org.a11y.atspi.Component")
                if width > 0 and height > 0:
                    return int(x) + int(width) // 2, int(y) + int(height) // 2
            children = node.GetChildren(dbus_interface=ACCESSIBLE)
        except dbus.DBusException:
            continue  # gone while it was looked at
        # The registry's children are the programs, which need not say they are showing.
        pending.extend((str(o), str(p), path.endswith("/root") and owner.endswith("Registry")) for o, p in children)
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    name = sys.argv[1]
    role = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    deadline = time.monotonic() + seconds
    bus = None
    while time.monotonic() < deadline:
        try:
            bus = bus or a11y_bus()
            found = find(bus, name, role)
        except dbus.DBusException:
            found = None  # the accessibility bus is not up yet
        if found:
            print(*found)
            return
        time.sleep(0.1)
    sys.exit(f"xdriver_find: nothing on the screen named '{name}'" + (f" ({role})" if role else "")
             + f" within {seconds:g}s")


if __name__ == "__main__":
    main()

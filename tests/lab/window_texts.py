#!/usr/bin/python3
"""Reads the texts of a program's windows as a screen reader does (AT-SPI).

    window_texts.py PID     prints one line per named accessible object of the
                            program's showing windows: "WINDOW<TAB>ROLE<TAB>NAME",
                            WINDOW counting them from 0 (the main window) in the
                            order they opened; a menu's items are listed whether
                            it is open or not, a cell's text as "table cell"

Needs the session bus the program talks to (DBUS_SESSION_BUS_ADDRESS) and
Debian's python3-pyatspi; the program runs with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
"""
import sys

import pyatspi


def walk(window, node, depth=0):
    if node is None or depth > 40:
        return
    try:
        role = node.getRoleName()
        name = node.name or ""
    except Exception:  # an object that went while it was read
        return
    if name:
        print("%d\t%s\t%s" % (window, role, name.replace("\n", "\\n").replace("\t", "\\t")))
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return
    for child in children:
        walk(window, child, depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    found = False
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        found = True
        showing = [app.getChildAtIndex(w) for w in range(app.childCount)]
        showing = [w for w in showing if w is not None and w.getState().contains(pyatspi.STATE_SHOWING)]
        for number, window in enumerate(showing):
            walk(number, window)
    sys.exit(0 if found else 1)


main()

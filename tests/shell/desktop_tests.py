#!/usr/bin/python3
"""The real window on a desktop people use (desktops.py): its title, the
size of the pages' area, and closing it.

usage: desktop_tests.py --app APP --close-tool X_CLOSE_WINDOW DESKTOP

APP is the window test app over the fixture pages, whose idle page reports
its innerWidth x innerHeight. The pages' area is read three ways: from
inside the page, from the web view's allocation (the accessibility tree's
"document web" object), and on X11 from the X window, which there holds the
web view alone (the title bar is the window manager's, or there is none).
On X11 a size change requested from outside (`xdotool windowsize`) must
leave all three at 700 x 511 logical pixels. The run prints what it measured:

    wayland_mutter: outer window 752x600, web view 700x511, page 700x511

(the outer window holds what GTK draws around the pages on Wayland, the
title bar and the shadow; on X11 it adds the window manager's frame).
Needs /usr/bin/python3 (pyatspi) inside dbus-run-session.
"""

import argparse
import os
import sys
import time

from accessible import AccessibleWindow
from checks import WAIT, Failed, check, run_case
from desktops import DESKTOPS, run_on_desktop
from display import HEIGHT, TITLE, WIDTH, find_window, size, x
from program import Program

SETTLE = 1.5  # seconds for a resize and its undoing to reach the page


def page_size(app, last):
    """The page's latest report of its size: `last`, or a newer one it sent since."""
    for line in app.unread():
        if line.startswith("size "):
            last = line[len("size "):]
    return last


def frame_extents(display, window):
    """What the window manager adds around the X window: left, right, top, bottom."""
    found = x(display, "xprop", "-id", window, "_NET_FRAME_EXTENTS")
    if "=" not in found:
        return 0, 0, 0, 0
    return tuple(int(part) for part in found.split("=", 1)[1].split(","))


def run(desktop, args, pyatspi):
    env = desktop.app_env()
    env.pop("NO_AT_BRIDGE", None)  # the window must be readable
    app = Program([args.app, "idle"], env)
    try:
        expected = f"{WIDTH}x{HEIGHT}"
        ready = app.wait_line(lambda l: l.startswith("ready "), "'ready WxH'")
        check(ready == f"ready {expected}", f"the page is {ready[len('ready '):]}, not {expected}")
        ratio = app.wait_line(lambda l: l.startswith("pixel ratio "), "'pixel ratio N'")
        check(ratio == f"pixel ratio {desktop.scale}", f"{ratio}, not {desktop.scale}")
        last_page_size = expected

        window = AccessibleWindow(pyatspi, app)
        check(window.frame.name == TITLE, f"the window's title is {window.frame.name!r}")
        check(window.web_view_size() == (WIDTH, HEIGHT), f"the web view is {window.web_view_size()}")
        outer = window.outer_size()

        if desktop.wayland:
            # GTK draws the title bar: it must show the title.
            label = window.first(window.frame, "label", TITLE)
            check(label is not None and label.queryComponent().getExtents(pyatspi.WINDOW_COORDS).width > 1,
                  "the title bar does not show the title")
        else:
            display = desktop.x_display
            x_window = find_window(display)
            name = x(display, "xdotool", "getwindowname", x_window).rstrip("\n")
            check(name == TITLE, f"the X window's title is {name!r}")
            device = (WIDTH * desktop.scale, HEIGHT * desktop.scale)
            check(size(display, x_window) == device, f"the X window is {size(display, x_window)}, not {device}")
            left, right, top, bottom = frame_extents(display, x_window)
            outer = (device[0] + left + right, device[1] + top + bottom)
            for width, height in ((900, 700), (300, 200)):
                x(display, "xdotool", "windowsize", x_window, str(width), str(height))
                time.sleep(SETTLE)
                deadline = time.monotonic() + WAIT / 3
                while True:
                    last_page_size = page_size(app, last_page_size)
                    now = (size(display, x_window), window.web_view_size(), last_page_size)
                    if now == (device, (WIDTH, HEIGHT), expected):
                        break
                    check(time.monotonic() < deadline,
                          f"after a request for {width}x{height}: X window {now[0]}, web view {now[1]}, page {now[2]}")
                    time.sleep(0.2)

        print(f"{desktop.name}: outer window {outer[0]}x{outer[1]}, web view "
              f"{'x'.join(map(str, window.web_view_size()))}, page {page_size(app, last_page_size)}", flush=True)

        # Closing: the title bar's close button where GTK draws it, else the
        # window manager's message that its close button sends.
        if desktop.wayland:
            window.press("push button", "Close")
        else:
            x(desktop.x_display, args.close_tool, find_window(desktop.x_display))
        code = app.wait_exit()
        check(code == 0, f"closing the window ended the program with {code}")
    except Failed as failure:
        raise Failed(f"{failure}\n--- the program's standard error, last lines:\n{app.stderr_tail(15)}")
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--close-tool", required=True)
    parser.add_argument("desktop", choices=sorted(DESKTOPS))
    args = parser.parse_args()
    args.app, args.close_tool = os.path.abspath(args.app), os.path.abspath(args.close_tool)

    def case(home):
        run_on_desktop(args.desktop, home, lambda desktop, pyatspi: run(desktop, args, pyatspi))

    return run_case(args.desktop, "tolvane-desktop-test-", case)

if __name__ == "__main__":
    sys.exit(main())

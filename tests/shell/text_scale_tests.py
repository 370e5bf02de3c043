#!/usr/bin/python3
"""The window at a desktop's larger text (desktops.py): it grows as one.

usage: text_scale_tests.py --app APP [--gdk-dpi-scale S] DESKTOP TEXT_SCALE [TEXT_SCALE...]

APP is the window test app over the fixture pages, whose idle page reports
its innerWidth x innerHeight, at start and at every resize. The program
starts at the first text scale: its web view (read from the accessibility
tree, and on X11 also the X window, which holds the web view alone) must be
700 x 511 times the factor, and the page 700 x 511 in its own pixels, so the
page is zoomed by the same factor as a whole. The factor is the text scale
unless the window would not fit the screen with what the desktop draws
around it (measured at start): then it is the largest that fits.

Every further text scale is set while the window is open (on Wayland only,
where GNOME's setting reaches a running program): the window and its page
must follow, and a line of text must keep its width in the page's pixels
within TEXT_WIDTH_SPREAD: a desktop's text scale applied to the text a
second time, over the whole page's zoom, would widen it by that scale. With --gdk-dpi-scale the program runs with GDK_DPI_SCALE=S,
which multiplies every text scale. The run prints what it measured, for
example

    wayland_mutter: text scale 1.25: web view 875x639, page 700x511, frame 52x89
"""

import argparse
import os
import sys
import time

from accessible import AccessibleWindow
from checks import WAIT, Failed, check, run_case
from desktop_tests import page_size
from desktops import DESKTOPS, SCREEN, run_on_desktop
from display import HEIGHT, WIDTH, find_window, size
from program import Program

X_SCREEN = (1280, 1024)  # display.Xvfb's
TEXT_WIDTH_SPREAD = 0.08  # glyphs hinted to whole pixels differ a few per cent between sizes


def latest_text_width(app, last_page, what):
    """The page's size and the text's width it reported with it, once it has reported both."""
    deadline = time.monotonic() + WAIT / 3
    while True:
        last_page = page_size(app, last_page)
        sizes = [i for i, line in enumerate(app.seen) if line.startswith(("size ", "ready "))]
        widths = [line for line in app.seen[sizes[-1]:] if line.startswith("text width ")]
        if widths:
            return last_page, float(widths[-1][len("text width "):])
        check(time.monotonic() < deadline, f"the page reported no text width {what}")
        time.sleep(0.1)


def expected_size(text_scale, frame, screen):
    """The web view's size at `text_scale`: the designed size times the factor, the factor held so that the
    window and `frame` fit `screen`, but never below 1."""
    factor = text_scale
    if factor > 1:
        factor = max(1.0, min(factor, (screen[0] - frame[0]) / WIDTH, (screen[1] - frame[1]) / HEIGHT))
    return int(WIDTH * factor + 0.5), int(HEIGHT * factor + 0.5)


def run(desktop, args, pyatspi):
    env = desktop.app_env()
    env.pop("NO_AT_BRIDGE", None)  # the window must be readable
    if args.gdk_dpi_scale:
        env["GDK_DPI_SCALE"] = f"{args.gdk_dpi_scale:g}"
    app = Program([args.app, "idle"], env)
    page = f"{WIDTH}x{HEIGHT}"
    screen = SCREEN if desktop.wayland else X_SCREEN
    try:
        ready = app.wait_line(lambda l: l.startswith("ready "), "'ready WxH'")
        check(ready == f"ready {page}", f"the page is {ready[len('ready '):]}, not {page}: it is not zoomed as a "
                                        "whole by the window's factor")
        window = AccessibleWindow(pyatspi, app)
        web_view = window.web_view_size()
        outer = window.outer_size()
        frame = (outer[0] - web_view[0], outer[1] - web_view[1])
        last_page = page
        text_widths = {}
        for step, text_scale in enumerate(args.text_scales):
            if step > 0:
                desktop.set_text_scale(text_scale)
            expected = expected_size(text_scale * (args.gdk_dpi_scale or 1), frame, screen)
            deadline = time.monotonic() + WAIT / 3
            while True:
                last_page = page_size(app, last_page)
                now = (window.web_view_size(), last_page)
                if now == (expected, page):
                    break
                check(time.monotonic() < deadline,
                      f"at text scale {text_scale}: web view {now[0]}, page {now[1]}, not {expected} and {page}")
                time.sleep(0.2)
            if not desktop.wayland:
                x_window = size(desktop.x_display, find_window(desktop.x_display))
                check(x_window == expected, f"at text scale {text_scale} the X window is {x_window}, not {expected}")
            last_page, text_widths[text_scale] = latest_text_width(app, last_page, f"at text scale {text_scale}")
            outer = window.outer_size()
            check(outer[0] <= screen[0] and outer[1] <= screen[1] or expected == (WIDTH, HEIGHT),
                  f"at text scale {text_scale} the window ({outer}) does not fit the screen {screen}")
            print(f"{desktop.name}: text scale {text_scale:g}: web view {expected[0]}x{expected[1]}, page {last_page}, "
                  f"frame {frame[0]}x{frame[1]}, text {text_widths[text_scale]:.2f} page pixels wide", flush=True)
        narrowest, widest = min(text_widths.values()), max(text_widths.values())
        check(widest <= narrowest * (1 + TEXT_WIDTH_SPREAD),
              f"a line of text is {text_widths} page pixels wide at the text scales: not one scale with the page")
    except Failed as failure:
        raise Failed(f"{failure}\n--- the program's standard error, last lines:\n{app.stderr_tail(15)}")
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--gdk-dpi-scale", type=float, default=0)
    parser.add_argument("desktop", choices=sorted(DESKTOPS))
    parser.add_argument("text_scales", type=float, nargs="+")
    args = parser.parse_args()
    args.app = os.path.abspath(args.app)

    def case(home):
        run_on_desktop(args.desktop, home, lambda desktop, pyatspi: run(desktop, args, pyatspi), args.text_scales[0])

    dpi_scale = f" with GDK_DPI_SCALE={args.gdk_dpi_scale:g}" if args.gdk_dpi_scale else ""
    return run_case(f"{args.desktop} at {' then '.join(f'{s:g}' for s in args.text_scales)}{dpi_scale}",
                    "tolvane-text-scale-test-", case)


if __name__ == "__main__":
    sys.exit(main())

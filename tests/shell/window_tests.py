#!/usr/bin/env python3
"""The real installer window under Xvfb, one case per run.

usage: window_tests.py --app APP --close-tool X_CLOSE_WINDOW CASE

APP is a window shell program that prints one line per page report on its
standard output (the window test app). Each case gets a display of its own
(Xvfb picks a free number) and a private home, and every wait is bounded.
There is no window manager, so the X window is exactly the content area.
"""

import argparse
import json
import os
import subprocess
import sys
import time

from checks import WAIT, Failed, check, run_case
from display import HEIGHT, TITLE, WIDTH, Xvfb, find_window, private_env, size, x
from program import Program

def install_fake_browser(home):
    """Makes a script the default handler of web addresses; it notes what it was asked to open."""
    private_env(home, None)  # creates the private XDG folders
    opened = os.path.join(home, "opened.txt")
    script = os.path.join(home, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    os.chmod(script, 0o755)
    applications = os.path.join(home, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake Browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                "x-scheme-handler/https=fake-browser.desktop\n")
    return opened


def report(app, prefix):
    line = app.wait_line(lambda l: l.startswith(prefix + " "), repr(prefix))
    return json.loads(line[len(prefix) + 1:])


# --- the cases ---------------------------------------------------------

def case_size(ctx):
    """The content area is 700 x 511 and stays so after a resize request."""
    app, display = ctx.start("idle")
    app.wait_line(lambda l: l == f"ready {WIDTH}x{HEIGHT}", f"'ready {WIDTH}x{HEIGHT}' (the page's inner size)")
    window = find_window(display)
    check(size(display, window) == (WIDTH, HEIGHT), f"window is {size(display, window)}")
    for width, height in ((900, 700), (300, 200)):
        x(display, "xdotool", "windowsize", window, str(width), str(height))
        time.sleep(1.5)
        check(size(display, window) == (WIDTH, HEIGHT),
              f"after a request for {width}x{height} the window is {size(display, window)}")


def case_title(ctx):
    app, display = ctx.start("idle")
    app.wait_line(lambda l: l.startswith("ready"), "'ready'")
    name = x(display, "xdotool", "getwindowname", find_window(display)).rstrip("\n")
    check(name == TITLE, f"title is {name!r}")


def case_opens(ctx):
    """The program opens its one window, titled and sized, over whatever pages it carries."""
    _, display = ctx.start("idle")
    window = find_window(display)
    name = x(display, "xdotool", "getwindowname", window).rstrip("\n")
    check(name == TITLE, f"title is {name!r}")
    check(size(display, window) == (WIDTH, HEIGHT), f"window is {size(display, window)}")


def case_close(ctx):
    """Closing the window (the close button's message) ends the program with 0."""
    app, display = ctx.start("idle")
    app.wait_line(lambda l: l.startswith("ready"), "'ready'")
    x(display, ctx.close_tool, find_window(display))
    code = app.wait_exit()
    check(code == 0, f"exit status {code}")


def keyboard_case(keys):
    def case(ctx):
        app, display = ctx.start("idle")
        app.wait_line(lambda l: l.startswith("ready"), "'ready'")
        window = find_window(display)
        x(display, "xdotool", "windowfocus", "--sync", window)
        x(display, "xdotool", "key", "--clearmodifiers", keys)
        code = app.wait_exit()
        check(code == 0, f"exit status {code} after {keys}")
    case.__doc__ = f"{keys} ends the program with 0."
    return case


def case_page_exit(ctx):
    """A page's exit(3) ends the program at once with 3."""
    app, _ = ctx.start("exit3")
    app.wait_line(lambda l: l == "exiting", "'exiting'")
    code = app.wait_exit()
    check(code == 3, f"exit status {code}")
    check("exit returned" not in app.rest_of_output(), "the page went on after exit")


def case_events(ctx):
    """Events emitted from a worker thread reach the page unchanged, in order, before the command's answer."""
    app, _ = ctx.start("events")
    line = app.wait_line(lambda l: l.startswith("event"), "with the event check")
    check(line == "events in order", line)


def case_queries(ctx):
    app, _ = ctx.start("queries")
    answers = report(app, "queries")
    expected = {"product_name": "Tolvane_Installer", "version": "1.0.0", "window_title": TITLE,
                "window_size": {"width": WIDTH, "height": HEIGHT}, "scale_factor": 1}
    check(answers == expected, f"queries answered {answers}")


def case_refused(ctx):
    """Window changes, other targets, second windows and oversized requests are refused; the window keeps
    title and size."""
    app, display = ctx.start("refused")
    outcomes = report(app, "refused")
    check(outcomes[0] == 'the installer window does not offer "set_title" to its pages', outcomes[0])
    check(outcomes[1] == 'the installer window does not offer "set_size" to its pages', outcomes[1])
    check(outcomes[2].startswith('the installer does not open "ftp://files.example"'), outcomes[2])
    check(outcomes[3] == "no window", outcomes[3])
    check(outcomes[4] == "the installer could not read the request: it is larger than 1 MiB", outcomes[4])
    check("foreign frame got in" not in app.seen, "a frame from another origin reached the host")
    window = find_window(display)
    check(size(display, window) == (WIDTH, HEIGHT), f"window is {size(display, window)}")


def case_fetches(ctx):
    """Page files come from the app's own origin, with their types; unknown paths are 404."""
    app, _ = ctx.start("fetches")
    answer = report(app, "fetches")
    with open(os.path.join(ctx.fixture_pages, "notes", "read me ü.txt"), encoding="utf-8") as f:
        notes = f.read()
    expected = {"origin": "tolvane://localhost", "notes": [200, "text/plain", notes], "missing": 404}
    check(answer == expected, f"fetches gave {answer}")


def case_outside_link(ctx):
    """A clicked outside link opens in the default browser; the window stays on the wizard."""
    opened = install_fake_browser(ctx.home)
    app, display = ctx.start("link")
    app.wait_line(lambda l: l == "ready", "'ready'")
    window = find_window(display)
    x(display, "xdotool", "mousemove", "--window", window, "100", "60", "click", "1")
    app.wait_line(lambda l: l == "clicked", "'clicked'")
    app.wait_line(lambda l: l.startswith("still at "), "'still at ...'")
    check(app.seen[-1] == "still at tolvane://localhost/index.html", app.seen[-1])
    deadline = time.monotonic() + WAIT
    while not os.path.exists(opened) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(os.path.exists(opened), "the default browser was not asked to open anything")
    with open(opened) as f:
        check(f.read() == "https://tolvane.example/signup\n", "the browser was asked for something else")


def start_drag(ctx, display, paths):
    """Opens a drag source holding `paths` beside the installer window and presses the mouse in it."""
    source = Program([ctx.drag_source, "800", "100", *paths], private_env(ctx.home, display))
    ctx.apps.append(source)
    deadline = time.monotonic() + WAIT
    while not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^drag source$"],
                             env={**os.environ, "DISPLAY": display}, capture_output=True).stdout:
        check(time.monotonic() < deadline, "the drag source did not appear")
        time.sleep(0.1)
    x(display, "xdotool", "mousemove", "900", "200", "mousedown", "1")
    # Past the drag threshold, then over the installer's page.
    for point in ((910, 210), (930, 230), (760, 240), (600, 250), (400, 250), (350, 250)):
        time.sleep(0.1)
        x(display, "xdotool", "mousemove", *map(str, point))


def drag_report(app, event):
    line = app.wait_line(lambda l: l.startswith("drag "), f"'drag {event} ...'")
    check(line.startswith(f"drag {event} "), f"expected {event}, got {line}")
    return json.loads(line[len(f"drag {event} "):])


def dragged_files(ctx):
    paths = [os.path.join(ctx.home, "firmware.bin"), os.path.join(ctx.home, "with space ü.txt")]
    for path in paths:
        with open(path, "w") as f:
            f.write("not for the web view\n")
    return paths


def case_file_drop(ctx):
    """Files dropped on the window are reported with their paths and never replace the wizard."""
    paths = dragged_files(ctx)
    app, display = ctx.start("drop")
    app.wait_line(lambda l: l == "ready", "'ready'")
    start_drag(ctx, display, paths)
    entered = drag_report(app, "drag-enter")
    check(entered["paths"] == paths, f"drag-enter carried {entered}")
    x(display, "xdotool", "mouseup", "1")
    dropped = drag_report(app, "drag-drop")
    check(dropped["paths"] == paths, f"drag-drop carried {dropped}")
    check(dropped["position"] == {"x": 350, "y": 250}, f"dropped at {dropped['position']}")
    line = app.wait_line(lambda l: l.startswith("still at "), "'still at ...'")
    check(line == "still at tolvane://localhost/index.html", line)


def case_drag_cancel(ctx):
    """A drag that leaves the window again is reported as left, with no drop."""
    paths = dragged_files(ctx)
    app, display = ctx.start("drop")
    app.wait_line(lambda l: l == "ready", "'ready'")
    start_drag(ctx, display, paths)
    drag_report(app, "drag-enter")
    for point in ((600, 250), (760, 240), (900, 200)):
        time.sleep(0.1)
        x(display, "xdotool", "mousemove", *map(str, point))
    check(drag_report(app, "drag-leave") is None, "drag-leave carries null")
    x(display, "xdotool", "mouseup", "1")
    time.sleep(1)
    check(not any(l.startswith("drag drag-drop") for l in app.seen), "a drop was reported")


def case_first_paint(ctx):
    """A subscriber hears of the page's first paint, with the window's label; without one the page is not
    watched."""
    app, _ = ctx.start("first_paint", "--first-paint")
    app.wait_line(lambda l: l == "first paint main", "'first paint main'")
    if "watched true" not in app.seen:
        app.wait_line(lambda l: l.startswith("watched "), "'watched ...'")
        check(app.seen[-1] == "watched true", f"the subscribed app's page saw {app.seen}")
    app.stop()

    unwatched, _ = ctx.start("first_paint")
    line = unwatched.wait_line(lambda l: l.startswith("watched "), "'watched ...'")
    check(line == "watched false", f"the page of an app without a subscriber saw {line!r}")
    check(not any(l.startswith("first paint") for l in unwatched.seen), f"printed {unwatched.seen}")


def case_no_display(ctx):
    """Without a display: the start-up failure line on standard output, status 0, nothing else."""
    app = ctx.start_without_display()
    code = app.wait_exit()
    lines = app.rest_of_output()
    check(code == 0, f"exit status {code}")
    check(len(lines) == 1 and lines[0].startswith(ctx.failure_prefix) and len(lines[0]) > len(ctx.failure_prefix),
          f"printed {lines}")


def case_second_start_without_bus(ctx):
    """Without a session bus a second start finds the first one's lock in the
    runtime folder: it says so, opens no window and ends with 0. Once the
    first has ended, the next start opens its window."""
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(ctx.home, "no-bus")}
    first, display = ctx.start("idle", env_extra=no_bus)
    window = find_window(display)
    second, _ = ctx.start("idle", env_extra=no_bus)
    code = second.wait_exit()
    lines = second.rest_of_output()
    check(code == 0, f"the second start ended with {code}")
    check(lines == ["Tolvane Installer is already open for this user; finish or close that window first"],
          f"the second start printed {lines}")
    listed = windows_named(display, "^" + TITLE.replace(".", r"\.") + "$", visible=False)
    check(listed == [window], f"installer windows {listed}, not {window} alone")
    lock = os.path.join(ctx.home, "runtime", "tolvane.installer.lock")
    check(os.path.isfile(lock), f"no lock file {lock}")

    x(display, ctx.close_tool, window)
    check(first.wait_exit() == 0, "closing the first window did not end it with 0")
    ctx.start("idle", env_extra=no_bus)
    find_window(display)


def windows_named(display, pattern, visible=True):
    """The X windows whose names match `pattern`, shown ones only unless not `visible`."""
    return subprocess.run(["xdotool", "search", *(["--onlyvisible"] if visible else []), "--name", pattern],
                          env={**os.environ, "DISPLAY": display}, capture_output=True, text=True,
                          timeout=WAIT).stdout.split()


def active_window(display):
    return subprocess.run(["xdotool", "getactivewindow"], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=WAIT).stdout.strip()


def wait_active(display, window, what):
    deadline = time.monotonic() + WAIT
    while active_window(display) != window:
        check(time.monotonic() < deadline, f"{what}: the active window is {active_window(display)!r}, not {window}")
        time.sleep(0.1)


def case_second_start_raises(ctx):
    """On a desktop with a window manager (GNOME's mutter on X11), a second
    start under the same session bus brings the running installer's window to
    the front again after another program's window took the focus, and opens
    none of its own."""
    from desktops import MutterX11  # which imports this module
    with MutterX11(ctx.home) as desktop:
        display = desktop.x_display
        env = desktop.app_env()
        started = []
        try:
            started.append(Program([ctx.app_path], env))
            window = find_window(display)
            started.append(Program(["xmessage", "-title", "another program", "another program"], env))
            deadline = time.monotonic() + WAIT
            while not (other := windows_named(display, "^another program$")):
                check(time.monotonic() < deadline, "the other program's window did not show")
                time.sleep(0.1)
            x(display, "xdotool", "windowactivate", other[0])
            wait_active(display, other[0], "the other program's window was activated")

            second = Program([ctx.app_path], env)
            started.append(second)
            code = second.wait_exit()
            lines = second.rest_of_output()
            check(code == 0, f"the second start ended with {code}")
            check(lines == ["Tolvane Installer is already open; its window was brought to the front"],
                  f"the second start printed {lines}")
            wait_active(display, window, "after the second start")
            listed = windows_named(display, "^" + TITLE.replace(".", r"\.") + "$", visible=False)
            check(listed == [window], f"installer windows {listed}, not {window} alone")
        finally:
            for app in started:
                app.stop()


CASES = {
    "second_start_raises": case_second_start_raises,
    "second_start_without_bus": case_second_start_without_bus,
    "size": case_size,
    "title": case_title,
    "opens": case_opens,
    "close": case_close,
    "ctrl_w": keyboard_case("ctrl+w"),
    "ctrl_q": keyboard_case("ctrl+q"),
    "page_exit": case_page_exit,
    "events": case_events,
    "queries": case_queries,
    "refused": case_refused,
    "fetches": case_fetches,
    "outside_link": case_outside_link,
    "file_drop": case_file_drop,
    "drag_cancel": case_drag_cancel,
    "first_paint": case_first_paint,
    "no_display": case_no_display,
}


class Context:
    def __init__(self, args, home, xvfb):
        self.app_path = os.path.abspath(args.app)
        self.close_tool = os.path.abspath(args.close_tool)
        self.drag_source = os.path.abspath(args.drag_source) if args.drag_source else ""
        self.fixture_pages = args.fixture_pages
        self.failure_prefix = args.failure_prefix
        self.home = home
        self.xvfb = xvfb
        self.apps = []

    def start(self, scenario, *options, env_extra=None):
        display = self.xvfb.display
        app = Program([self.app_path, scenario, *options], {**private_env(self.home, display), **(env_extra or {})})
        self.apps.append(app)
        return app, display

    def start_without_display(self):
        app = Program([self.app_path, "idle"], private_env(self.home, None))
        self.apps.append(app)
        return app


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--close-tool", required=True)
    parser.add_argument("--drag-source", default="")
    parser.add_argument("--fixture-pages", default="")
    parser.add_argument("--failure-prefix", default="Error initializing the WebKitGTK app: ")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    def case(home):
        with Xvfb() as xvfb:
            context = Context(args, home, xvfb)
            failure = None
            try:
                CASES[args.case](context)
            except Failed as caught:
                failure = caught
            finally:
                for app in context.apps:
                    app.stop()
            if failure:
                raise Failed(f"{failure}\n" + "".join("".join(app.stderr[-20:]) for app in context.apps))

    return run_case(args.case, "tolvane-window-test-", case)

if __name__ == "__main__":
    sys.exit(main())

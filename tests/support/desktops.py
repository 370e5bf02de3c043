"""The desktops the window is tried on, each started headless by the test
itself and ended with it.

    with desktop_named("wayland_mutter", home) as desktop:
        Program([program], desktop.app_env())

| name             | display server                | window manager, decorations                 |
|------------------|-------------------------------|---------------------------------------------|
| xvfb             | Xvfb                          | none: nobody enforces size hints            |
| x11_mutter       | Xvfb                          | mutter --x11, title bar drawn by mutter     |
| x11_mutter_hidpi | Xvfb                          | the same, the program at GDK_SCALE=2        |
| wayland_mutter   | mutter --headless --wayland   | GTK draws title bar and shadow itself       |
| weston           | weston, headless, pixman      | GTK draws title bar and shadow itself       |

A desktop may be asked for larger text (`desktop_named(name, home,
text_scale=1.25)`): on X11 it is the X resource Xft.dpi (96 x the scale),
merged with xrdb before the program starts, as GNOME's Large Text and KDE
Plasma's font DPI set it; on Wayland it is GNOME's `text-scaling-factor`,
kept in a GSettings key file in the private home that only the program under
test reads (GSETTINGS_BACKEND=keyfile), and `set_text_scale()` changes it
while the program runs.

Every helper process (compositor, window manager) runs in a process group of
its own that is ended with the desktop, and gets SIGTERM should the test's
own process end first. Their output goes to a log under `home`, whose last
lines `diagnostics()` gives for a failure report. Must run inside a D-Bus
session of its own (dbus-run-session): mutter needs one.
"""

import os
import signal
import subprocess
import time

from checks import WAIT, Failed, check
from display import Xvfb, private_env
from program import die_with_parent

WAYLAND_SOCKET = "wayland-tolvane"
SCREEN = (1280, 800)


class Helper:
    """A program the desktop needs running beside the one under test."""

    def __init__(self, name, command, env, home):
        self.name = name
        self.log_path = os.path.join(home, f"{name}.log")
        with open(self.log_path, "w") as log:
            try:
                self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                                stderr=subprocess.STDOUT, start_new_session=True,
                                                preexec_fn=lambda: die_with_parent(signal.SIGTERM))
            except FileNotFoundError:
                raise Failed(f"{command[0]} is not installed: scripts/install-deps.sh installs it")

    def check_running(self):
        check(self.process.poll() is None, f"{self.name} ended at start ({self.process.returncode}):\n{self.log_tail()}")

    def log_tail(self, lines=15):
        try:
            with open(self.log_path, errors="replace") as log:
                return "".join(log.readlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, WAIT)):
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(wait)
                return
            except subprocess.TimeoutExpired:
                continue


def wait_until(condition, what, helper):
    deadline = time.monotonic() + WAIT
    while not condition():
        helper.check_running()
        if time.monotonic() > deadline:
            raise Failed(f"{what} within {WAIT} s:\n{helper.log_tail()}")
        time.sleep(0.1)


class AccessibilityBus:
    """at-spi-bus-launcher on the session bus of dbus-run-session. Its socket
    goes into the private runtime folder of `home`, so that runs side by
    side never share one."""

    def __init__(self, home):
        self.env = private_env(home, None)

    def __enter__(self):
        check(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "no D-Bus session: run inside dbus-run-session")
        self.process = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                        env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True,
                                        # Terminated, not killed: it takes its bus daemon along.
                                        preexec_fn=lambda: die_with_parent(signal.SIGTERM))
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            check(self.process.poll() is None, "at-spi-bus-launcher ended at start")
            owned = subprocess.run(
                ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                capture_output=True, text=True, timeout=WAIT)
            if "true" in owned.stdout:
                return self
            time.sleep(0.1)
        raise Failed("the accessibility bus did not come up")

    def __exit__(self, *exc):
        # Its own bus daemon and the registry are in its process group.
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class Desktop:
    name = ""
    wayland = False
    scale = 1

    def __init__(self, home, text_scale=1):
        self.home = home
        self.text_scale = text_scale
        self.helpers = []
        self.x_display = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for helper in reversed(self.helpers):
            helper.stop()

    def app_env(self):
        """The environment of a GTK program on this desktop, with a private home."""
        env = private_env(self.home, self.x_display)
        if self.wayland:
            env.update(GDK_BACKEND="wayland", WAYLAND_DISPLAY=WAYLAND_SOCKET)
        if self.scale != 1:
            env["GDK_SCALE"] = str(self.scale)
        if self.wayland and self.text_scale != 1:
            env["GSETTINGS_BACKEND"] = "keyfile"
        return env

    def set_text_scale(self, text_scale):
        """GNOME's text-scaling-factor for the program, also while it runs (Wayland only: on X11 the
        resource is read once, at start)."""
        check(self.wayland, f"{self.name} reads its text scale only when a program starts")
        folder = os.path.join(self.home, "config", "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        # Written beside and renamed, so the program never reads half a file.
        path = os.path.join(folder, "keyfile")
        with open(path + ".new", "w") as keyfile:
            keyfile.write(f"[org/gnome/desktop/interface]\ntext-scaling-factor={text_scale}\n")
        os.replace(path + ".new", path)
        self.text_scale = text_scale

    def diagnostics(self):
        return "".join(f"--- {helper.name}, last lines:\n{helper.log_tail()}" for helper in self.helpers)

    def _helper(self, name, command, env):
        helper = Helper(name, command, env, self.home)
        self.helpers.append(helper)
        return helper


class BareX(Desktop):
    name = "xvfb"

    def start(self):
        self.xvfb = Xvfb(keep_resources=self.text_scale != 1).__enter__()
        self.x_display = self.xvfb.display
        if self.text_scale != 1:
            try:
                merged = subprocess.run(["xrdb", "-nocpp", "-merge"], input=f"Xft.dpi: {96 * self.text_scale:g}\n",
                                        env={**os.environ, "DISPLAY": self.x_display}, capture_output=True,
                                        text=True, timeout=WAIT)
            except FileNotFoundError:
                raise Failed("xrdb is not installed: scripts/install-deps.sh installs it")
            check(merged.returncode == 0, f"xrdb failed: {merged.stderr.strip()}")

    def __exit__(self, *exc):
        super().__exit__()
        if getattr(self, "xvfb", None):
            self.xvfb.__exit__(None, None, None)


class MutterX11(BareX):
    """GNOME's window manager on X11: the title bar is mutter's, outside the
    program's X window."""
    name = "x11_mutter"

    def start(self):
        super().start()
        env = private_env(self.home, self.x_display)
        mutter = self._helper("mutter", ["mutter", "--x11", "--replace", "--sm-disable"], env)

        def managing():
            found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                                   text=True, timeout=WAIT)
            return "window id" in found.stdout

        wait_until(managing, "mutter did not take over the X display", mutter)


class MutterX11HiDpi(MutterX11):
    name = "x11_mutter_hidpi"
    scale = 2


class WaylandCompositor(Desktop):
    wayland = True

    def start(self):
        if self.text_scale != 1:
            self.set_text_scale(self.text_scale)
        env = private_env(self.home, None)
        compositor = self._helper(self.name, self.command(), env)
        socket = os.path.join(env["XDG_RUNTIME_DIR"], WAYLAND_SOCKET)
        wait_until(lambda: os.path.exists(socket), f"{self.name} opened no Wayland socket", compositor)


class MutterWayland(WaylandCompositor):
    name = "wayland_mutter"

    def command(self):
        return ["mutter", "--headless", "--wayland", "--no-x11", f"--wayland-display={WAYLAND_SOCKET}",
                "--virtual-monitor", f"{SCREEN[0]}x{SCREEN[1]}", "--sm-disable"]


class Weston(WaylandCompositor):
    name = "weston"

    def command(self):
        # Without pixman the headless back end draws nothing; --debug lets
        # weston-screenshooter take pictures.
        return ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={WAYLAND_SOCKET}",
                f"--width={SCREEN[0]}", f"--height={SCREEN[1]}", "--idle-time=0", "--debug"]

    def screenshot(self, directory):
        """A picture of the whole output; its path."""
        before = set(os.listdir(directory))
        env = {**self.app_env(), "WAYLAND_DISPLAY": WAYLAND_SOCKET}
        taken = subprocess.run(["weston-screenshooter"], cwd=directory, env=env, capture_output=True, text=True,
                               timeout=WAIT)
        new = sorted(name for name in set(os.listdir(directory)) - before if name.endswith(".png"))
        check(taken.returncode == 0 and new, f"weston-screenshooter took no picture ({taken.returncode}): "
                                             f"{taken.stderr.strip()}")
        return os.path.join(directory, new[-1])


DESKTOPS = {desktop.name: desktop for desktop in (BareX, MutterX11, MutterX11HiDpi, MutterWayland, Weston)}


def desktop_named(name, home, text_scale=1):
    return DESKTOPS[name](home, text_scale)


def run_on_desktop(name, home, body, text_scale=1):
    """body(desktop, pyatspi) on the desktop NAME, with an accessibility bus
    of its own; a failure carries what the desktop's programs said."""
    with AccessibilityBus(home):
        import pyatspi  # after the bus is up: it connects on import
        with desktop_named(name, home, text_scale) as desktop:
            try:
                body(desktop, pyatspi)
            except Failed as failure:
                raise Failed(f"{failure}\n{desktop.diagnostics()}")

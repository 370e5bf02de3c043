"""A virtual X display of the test's own, and the installer's window on it,
seen from outside (xdotool, xwininfo).

    with Xvfb() as xvfb:
        Program([app], private_env(home, xvfb.display))
        size(xvfb.display, find_window(xvfb.display))
"""

import os
import select
import subprocess
import time

from checks import WAIT, Failed, check
from program import die_with_parent

TITLE = "Tolvane Installer - v1.0.0"
WIDTH, HEIGHT = 700, 511


class Xvfb:
    def __init__(self, keep_resources=False):
        # -noreset: the server keeps its root window's properties (the X
        # resources xrdb sets) when its last client goes, as a desktop's does.
        self.options = ["-noreset"] if keep_resources else []

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", *self.options],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                self.process.kill()
                raise Failed("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


def x(display, *command):
    result = subprocess.run(command, env={**os.environ, "DISPLAY": display}, capture_output=True, text=True,
                            timeout=WAIT)
    check(result.returncode == 0, f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def find_window(display):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + TITLE.replace(".", r"\.") + "$"],
                               env={**os.environ, "DISPLAY": display}, capture_output=True, text=True, timeout=WAIT)
        ids = found.stdout.split()
        if ids:
            check(len(ids) == 1, f"more than one installer window: {ids}")
            return ids[0]
        time.sleep(0.1)
    raise Failed(f"no window titled {TITLE!r} within {WAIT} s")


def size(display, window):
    info = x(display, "xwininfo", "-id", window)
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return int(fields["Width"]), int(fields["Height"])


def private_env(home, display):
    env = {key: value for key, value in os.environ.items() if key not in ("WAYLAND_DISPLAY", "DISPLAY")}
    for name in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, name), mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
               NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    if display:
        env["DISPLAY"] = display
    return env

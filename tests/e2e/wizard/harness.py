#!/usr/bin/python3
"""The harness of the wizard scenarios: the installer in a real window on a
virtual display, read through the accessibility tree and pressed with the
mouse, with the simulated board beside it. scenarios.py holds the
scenarios; run_scenario.py runs one of them.

The world of one scenario (Run): the accessibility bus, a virtual display,
the installer (Installer, a Program) and its window (Window: which page, its texts,
where its buttons are), screenshots of each page (DIR/NN-<page>.png), the
board's records (FAKE_BOARD_DIR), stand-ins for programs of the desktop (a
port holder, a file manager). Buttons are pressed with the mouse (xdotool)
where a person would; nothing is activated through the accessibility
interfaces.

Every wait is bounded; a failure names the page or text it waited for and
what the window showed instead. Everything started here is stopped on the
way out.
"""


import argparse
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

import page_texts
from accessible import in_window
from checks import Failed, check, run_case
from desktops import AccessibilityBus
from display import TITLE, Xvfb, find_window, private_env, x
from png_file import write_png
from program import Program, die_with_parent
from x_window_pixels import XWindowPixels, XWindowPixelsError

WAIT = 30          # seconds for a page or a line to show up
PORT = "/dev/ttyUSB0"
SECOND_PORT = "/dev/ttyUSB1"  # with-fake-board.sh --second-board
# Where each image of the job lands in the flash, by tool run.
FLASH_LAYOUT = {"firmware": [(0x1000, "bootloader.bin"), (0x8000, "partitions.bin"), (0xE000, "boot_app0.bin"),
                             (0x10000, "firmware.bin")],
                "filesystem": [(0x290000, "littlefs.bin")]}
# The pages' own waits at their shipped pace (pages/src), in seconds: the
# bar's step, the reboot page's wait, the delay before an error page. A
# scenario may start the installer with a share of them (Run.start's pace).
STEP_S, REBOOT_WAIT_S, FAILURE_DELAY_S = 0.2, 3.0, 1.5
PACE_VARIABLE = "TOLVANE_TEST_PAGE_PACE_PERCENT"

# What each page shows: its header and texts, and its button, from the table
# of the wizard's texts (page_texts); the scenarios' names for the pages that
# the table names by what they show. A page is recognised by its first text.
PAGE_IN_TABLE = {"welcome": "welcome", "agreement": "agreement", "driver-success": "driver-success",
                 "installing": "installing", "upload-complete": "upload-complete", "reboot": "reboot-waiting",
                 "rebooted": "reboot-ready", "complete": "complete", "error": "error-firmware"}
# The test build carries the stand-in images, which its welcome page says.
DEVELOPMENT_BUILD = "development build"
PAGES = {page: (page_texts.header(table_page),
                page_texts.texts(table_page) + ([DEVELOPMENT_BUILD] if page == "welcome" else []),
                page_texts.button(table_page))
         for page, table_page in PAGE_IN_TABLE.items()}
ERROR_REASON = page_texts.text("error-firmware", "reason")


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


# --- the program --------------------------------------------------------

class Installer(Program):
    """The installer, with the pace its pages were started at and its tool runs."""

    def __init__(self, path, env, cwd, wrapper=(), pace=100):
        # A wrapper (setpriv, say) execs the program: the pid stays the program's.
        super().__init__([*wrapper, path], env, cwd, stdin=subprocess.DEVNULL)
        self.pace = pace  # percent of the pages' shipped waits

    def paced(self, seconds):
        """A wait of the pages, shipped as `seconds`, at this program's pace."""
        return seconds * self.pace / 100

    def tools(self):
        """Its tool runs under way now."""
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                tool = ToolProcess.of(int(entry))
                if tool and tool.parent == self.pid and tool.name == "esptool":
                    found.append(tool)
        return found


class ToolProcess:
    """A process known by its pid and start time, so that a pid used again
    later is never taken for it."""

    def __init__(self, pid, name, state, parent, started, args):
        self.pid, self.name, self.state, self.parent, self.started, self.args = pid, name, state, parent, started, args

    @staticmethod
    def of(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().decode(errors="replace").split("\0")[:-1]
        except OSError:  # gone meanwhile
            return None
        # The name is in parentheses and may hold spaces; the fields follow it.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        return ToolProcess(pid, name, fields[0], int(fields[1]), int(fields[19]), args)

    def alive(self):
        now = ToolProcess.of(self.pid)
        return now is not None and now.started == self.started and now.state != "Z"

    def kill(self):
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)


# --- reading the window -------------------------------------------------

class Node:
    def __init__(self, role, name, text, box, states, value, live=None):
        self.role, self.name, self.text, self.box, self.states, self.value = role, name, text, box, states, value
        self.live = live  # how a screen reader announces changes: "polite", "assertive" or None

    def words(self):
        return {w for w in (self.name.strip(), self.text.strip()) if w}


class View:
    """What the window shows at one moment: header, page texts, controls."""

    def __init__(self, nodes):
        headings = [n for n in nodes if n.role == "heading"]
        self.header = headings[0].text.strip() if headings else ""
        self.header_live = headings[0].live if headings else None
        # Below the header bar: the page itself.
        self.nodes = [n for n in nodes if n.role != "document web" and not (headings and n is headings[0])]
        self.texts = [w for n in self.nodes for w in n.words()]

    def shows(self, text):
        return text in self.texts

    def control(self, role, name):
        for node in self.nodes:
            if node.role == role and node.name.strip() == name:
                return node
        return None

    def live(self, text):
        """How changes to the text `text` are announced, if it is a live region."""
        return next((n.live for n in self.nodes if text in n.words()), None)

    def chosen(self, radio):
        node = self.control("radio button", radio)
        return node is not None and "checked" in node.states

    def progress(self):
        bars = [n for n in self.nodes if n.role == "progress bar"]
        return bars[0].value if bars else None

    def focused(self):
        """The page's object that has the keyboard focus, or None."""
        return next((n for n in self.nodes if "focused" in n.states), None)

    def describe(self):
        texts = [n for n in self.nodes if n.role not in ("push button", "radio button") and n.words()]
        controls = [f"{n.role} {n.name!r}" for n in self.nodes if n.role in ("push button", "radio button")]
        return f"header {self.header!r}, texts {[t.text.strip() or t.name.strip() for t in texts]}, " \
               f"controls {controls}"


class Window:
    """The installer's window seen through the accessibility tree."""

    TEXT_ROLES = {"heading", "paragraph", "label", "list item", "link", "static", "section", "alert",
                  "notification", "status bar"}

    def __init__(self, pyatspi, program, display):
        self.pyatspi = pyatspi
        self.program = program
        self.display = display
        self.clicked_at = time.monotonic()  # when a button was last pressed
        self.document = self._find_document()
        self.x_id = find_window(display)

    def _find_document(self, timeout=WAIT):
        return in_window(self.pyatspi, self.program,
                         lambda frame: self._first(frame, "document web") if frame.name == TITLE else None,
                         f"accessible window titled {TITLE!r} with a web document", timeout)

    def _first(self, node, role, texts=None):
        """The first accessible object of `role` under `node` (showing one of
        `texts`, if given) outside the sidebar, or None."""
        if node is None:
            return None
        role_here = node.getRoleName()
        if role_here == "landmark" and (node.name or "") == "Setup steps":
            return None
        if role_here == role:
            try:
                if texts is None or node.queryText().getText(0, -1).strip() in texts:
                    return node
            except NotImplementedError:
                pass
        for i in range(node.childCount):
            found = self._first(node.getChildAtIndex(i), role, texts)
            if found is not None:
                return found
        return None

    def view(self):
        nodes = []
        self._collect(self.document, nodes)
        return View(nodes)

    def _collect(self, node, nodes):
        role = node.getRoleName()
        name = node.name or ""
        if role == "landmark" and name == "Setup steps":
            return  # the sidebar: the same on every page
        text = ""
        if role in self.TEXT_ROLES:
            try:
                text = node.queryText().getText(0, -1).replace("\ufffc", "")
            except NotImplementedError:
                pass
        box, value = None, None
        states = node.getState()
        # Where the controls are, and whatever has the focus (the agreement's text).
        if role in ("push button", "radio button", "progress bar", "link") or states.contains(
                self.pyatspi.STATE_FOCUSED):
            extents = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
            box = (extents.x, extents.y, extents.width, extents.height)
        if role == "progress bar":
            value = node.queryValue().currentValue
        checked = {"checked"} if states.contains(self.pyatspi.STATE_CHECKED) else set()
        if states.contains(self.pyatspi.STATE_FOCUSED):
            checked.add("focused")
        live = None
        if role in ("heading", "paragraph", "alert", "notification", "status bar"):
            attributes = dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
            live = attributes.get("live") or attributes.get("container-live")
        nodes.append(Node(role, name, text, box, checked, value, live))
        # The agreement's own paragraphs are many and tell nothing about the page.
        if role == "section" and node.childCount > 20:
            return
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                self._collect(child, nodes)

    def find(self, role, texts=None):
        """The page's first accessible object of `role` (and showing one of
        `texts`, if given), or None: read again on its own, it costs a call
        where a view walks the whole page."""
        return self._first(self.document, role, texts)

    def wait_for(self, condition, what, timeout=WAIT):
        """Polls the window until condition(view) holds; returns that view."""
        deadline = time.monotonic() + timeout
        view = None
        unreadable = "nothing readable"
        # A walk of the tree is a few hundred calls that the web view has to
        # answer, and a wait is mostly walks: what follows an action is looked
        # for at once, a longer wait (an erase, the reboot page's pause) is
        # looked at four times a second.
        pause = 0.05
        while time.monotonic() < deadline:
            check(self.program.process.poll() is None,
                  f"the program ended ({self.program.process.returncode}) while waiting for {what}")
            try:
                view = self.view()
            except Exception as error:
                # The page changed under the walk, or the web view replaced
                # its document (the one first found can go stale while the
                # page loads): look the document up again.
                view = None
                unreadable = f"nothing readable ({type(error).__name__}: {error})"
                log(f"the window could not be read ({type(error).__name__}: {error}); looking its document up again")
                try:
                    self.document = self._find_document(timeout=max(0.2, deadline - time.monotonic()))
                except Failed:
                    pass
            if view is not None and condition(view):
                return view
            time.sleep(pause)
            pause = min(pause * 1.5, 0.25)
        raise Failed(f"no {what} within {timeout} s; the window shows {view.describe() if view else unreadable}")

    def wait_page(self, page, header=None, timeout=WAIT):
        """Waits for `page` of PAGES and checks all its texts, header and button."""
        expected_header, texts, button = PAGES[page]
        header = header or expected_header

        # The accessibility tree follows the page a moment later, piece by
        # piece: wait for all of it.
        def complete(view):
            return (all(view.shows(t) for t in texts) and (header is None or view.header == header)
                    and (button is None or view.control("push button", button) is not None))

        description = f"{page} page (header {header!r}, texts {texts}" + (f", button {button!r})" if button else ")")
        return self.wait_for(complete, description, timeout)

    def click(self, view, role, name):
        node = view.control(role, name)
        check(node is not None, f"no {role} {name!r} to press; the window shows {view.describe()}")
        x_, y_, w, h = node.box
        check(w > 0 and h > 0, f"the {role} {name!r} has no area: {node.box}")
        # The middle of what the page draws; there is no window manager, so
        # the window's corner is the screen's. xdotool's --sync waits for the
        # pointer to move, some 15 s when it is already there (Enter pressed
        # again on the same page), so a pointer in place is only clicked.
        target = (x_ + w // 2, y_ + h // 2)
        where = dict(field.split("=", 1) for field in x(self.display, "xdotool", "getmouselocation", "--shell").split())
        move = [] if (int(where["X"]), int(where["Y"])) == target else ["mousemove", "--sync", *map(str, target)]
        x(self.display, "xdotool", *move, "click", "1")
        self.clicked_at = time.monotonic()

    def press(self, view, button):
        self.click(view, "push button", button)

    def key(self, *keys):
        """Presses keys (xdotool's names: Tab, shift+Tab, Return, space,
        Page_Down) where the window has the input focus."""
        x(self.display, "xdotool", "key", *keys)
        self.clicked_at = time.monotonic()

    def take_keyboard(self):
        """Gives the window the display's input focus, which no window
        manager gives it here, with the pointer resting on the header bar,
        where nothing reacts to it; nothing is pressed."""
        x(self.display, "xdotool", "mousemove", "--sync", "6", "6")
        x(self.display, "xdotool", "windowfocus", "--sync", self.x_id)

    def wait_focus(self, role, name=None, timeout=5):
        """Waits until the object of `role` (named `name`, if given) has the
        keyboard focus; returns the view."""
        def holds(view):
            node = view.focused()
            return node is not None and node.role == role and (name is None or node.name.strip() == name)

        return self.wait_for(holds, f"the focus on the {role} {name or ''}".rstrip(), timeout)

    def press_by_keyboard(self, button, most_tabs=12):
        """Moves the focus with Tab until it is on `button`, then presses Return."""
        def focused(view):
            node = view.control("push button", button)
            return node is not None and "focused" in node.states

        for _ in range(most_tabs):
            x(self.display, "xdotool", "key", "Tab")
            try:
                # The tree follows the focus a moment later.
                self.wait_for(focused, f"the focus on {button!r}", timeout=1.5)
            except Failed:
                continue
            x(self.display, "xdotool", "key", "Return")
            self.clicked_at = time.monotonic()
            return
        raise Failed(f"{most_tabs} presses of Tab never brought the focus to the button {button!r}")


class Screenshots:
    def __init__(self, directory, display):
        self.directory = directory
        self.display = display
        self.count = 0
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)

    def take(self, window, page, settle=True):
        """Once the window is painted and its picture has stopped changing
        (pictures load after the texts), or after a second and a half; at
        once for a page that keeps moving. The picture is kept as `last`:
        (width, height, RGB bytes)."""
        self.count += 1
        path = os.path.join(self.directory, f"{self.count:02d}-{page}.png")
        previous = None
        start = time.monotonic()
        # The window is read over this runner's own X connection while it
        # settles, and only the picture kept is written out.
        try:
            with XWindowPixels(self.display) as reader:
                while True:
                    width, height, pixels = reader.read(window.x_id)
                    painted = pixels != pixels[:3] * (width * height)
                    now = time.monotonic()
                    if painted and (pixels == previous or not settle or now - start > 1.5):
                        break
                    check(painted or now - start < WAIT, f"the window stayed one colour for {WAIT} s on the {page} page")
                    previous = pixels
                    time.sleep(0.2)
        except XWindowPixelsError as error:
            raise Failed(f"the window could not be photographed on the {page} page: {error}")
        try:
            write_png(path, width, height, pixels)
        except OSError as error:
            raise Failed(f"cannot write {path}: {error}")
        self.last = (width, height, pixels)
        self.last_path = path
        return path


def changed_pixels(before, after, box, margin=8):
    """How many pixels of the window's pictures BEFORE and AFTER differ by
    more than 48 of 255 in a colour channel, within `box` (x, y, width,
    height in the window) grown by `margin` on every side."""
    width, height, a = before
    check(after[:2] == (width, height), f"the window changed its size: {before[:2]} to {after[:2]}")
    b = after[2]
    x0, y0 = max(0, box[0] - margin), max(0, box[1] - margin)
    x1, y1 = min(width, box[0] + box[2] + margin), min(height, box[1] + box[3] + margin)
    changed = 0
    for row in range(y0, y1):
        start, end = (row * width + x0) * 3, (row * width + x1) * 3
        if a[start:end] == b[start:end]:
            continue
        for i in range(start, end, 3):
            if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > 48:
                changed += 1
    return changed


# --- one scenario's world ----------------------------------------------

class Run:
    """One scenario's world: display, accessibility bus, board, folders."""

    def __init__(self, args, home, display, pyatspi):
        self.args = args
        self.home = home
        self.display = display
        self.pyatspi = pyatspi
        self.tmpdir = os.path.join(home, "tmp")            # the programs's TMPDIR
        self.workdir = os.path.join(home, "started here")  # its working directory
        self.esptool_log = os.path.join(home, "esptool-runs.jsonl")
        os.makedirs(self.tmpdir)
        os.makedirs(self.workdir)
        self.board_dir = os.environ["FAKE_BOARD_DIR"]
        self.second_dir = os.environ.get("FAKE_BOARD2_DIR")  # the second board's, where there is one
        self.shots = Screenshots(args.screenshots, display)
        self.programs = []
        self.tools = []  # tool runs seen under way, stopped at the end if they outlive their program
        self.helpers = []  # processes a scenario started beside the program (port holders, a file manager)
        self.mounts = []

    def start(self, pace, esptool_plan="", allow_stand_ins=True, wrapper=(), env_extra=None, window=True):
        """Starts the installer with the pages at PACE percent of their
        shipped waits (100: exactly the shipped ones) and finds its window;
        without `window`, returns the program alone (one expected to open
        none)."""
        env = private_env(self.home, self.display)
        env.pop("NO_AT_BRIDGE", None)  # the window must be readable
        env.update(TMPDIR=self.tmpdir, FAKE_ESPTOOL_LOG=self.esptool_log, FAKE_ESPTOOL_PLAN=esptool_plan)
        env.update(env_extra or {})
        # The test build carries the stand-in images, which the program
        # writes to no board unless allowed to.
        env.pop("TOLVANE_ALLOW_STANDIN_IMAGES", None)
        if allow_stand_ins:
            env["TOLVANE_ALLOW_STANDIN_IMAGES"] = "1"
        log(f"TOLVANE_ALLOW_STANDIN_IMAGES {env.get('TOLVANE_ALLOW_STANDIN_IMAGES', 'unset')}")
        env.pop(PACE_VARIABLE, None)
        if pace != 100:
            env[PACE_VARIABLE] = str(pace)
        log(f"{PACE_VARIABLE} {env.get(PACE_VARIABLE, 'unset')}")
        program = Installer(self.args.program, env, self.workdir, wrapper, pace)
        self.programs.append(program)
        log(f"started the installer (pid {program.pid}), esptool plan {esptool_plan!r}")
        return program, Window(self.pyatspi, program, self.display) if window else None

    def page(self, window, page, header=None, timeout=WAIT):
        view = window.wait_page(page, header, timeout)
        log(f"{page} page under {view.header!r}")
        # The installing page never stands still (spinner, bar).
        self.shots.take(window, page, settle=page != "installing")
        return view

    def esptool_runs(self):
        if not os.path.exists(self.esptool_log):
            return []
        with open(self.esptool_log) as f:
            return [json.loads(line) for line in f]

    def board_timeline(self, board_dir=None):
        """The board's timeline, (seconds, event), without the requests that changed nothing."""
        with open(os.path.join(board_dir or self.board_dir, "events")) as f:
            return [(float(at), event) for at, event in (line.split(" ", 1) for line in f.read().splitlines())
                    if not event.endswith(" unchanged")]

    def board_events(self, board_dir=None):
        return [event for _, event in self.board_timeline(board_dir)]

    def chip_log(self):
        """What the simulated chip did, one line each, without time stamps."""
        with open(os.path.join(self.board_dir, "rom-loader.log")) as f:
            return [line.split(" ", 1)[1] for line in f.read().splitlines()]

    def wait_chip(self, text, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.chip_log():
                return
            time.sleep(0.05)
        raise Failed(f"the simulated chip did not log {text!r} within {timeout} s")

    def expected_flash(self, runs):
        """The flash as the tool runs RUNS (of FLASH_LAYOUT) leave it after an
        erase: each image at its offset, every other byte erased."""
        size = os.path.getsize(os.path.join(self.board_dir, "flash.bin"))
        flash = bytearray(b"\xff") * size
        for run in runs:
            for offset, name in FLASH_LAYOUT[run]:
                with open(os.path.join(self.args.images, name), "rb") as f:
                    image = f.read()
                flash[offset:offset + len(image)] = image
        return bytes(flash)

    def flash(self, board_dir=None):
        with open(os.path.join(board_dir or self.board_dir, "flash.bin"), "rb") as f:
            return f.read()

    def staging_left(self):
        return sorted(os.listdir(self.tmpdir))

    def diagnostics(self):
        parts = []
        for program in self.programs:
            parts.append(f"--- installer {program.pid} printed:\n" + "\n".join(program.lines()))
            parts.append(f"--- its standard error (last lines):\n{program.stderr_tail()}")
        parts.append("--- esptool runs:\n" + "\n".join(json.dumps(r) for r in self.esptool_runs()))
        chip_log = os.path.join(self.board_dir, "rom-loader.log")
        if os.path.exists(chip_log):
            with open(chip_log) as f:
                parts.append("--- the simulated chip's log (last lines):\n" + "".join(f.readlines()[-30:]))
        return "\n".join(parts)

    def stop(self):
        for program in self.programs:
            program.stop()
        for helper in self.helpers:
            if helper.poll() is None:
                helper.kill()
                helper.wait()
        for mount in self.mounts:
            subprocess.run(["umount", "--lazy", mount], timeout=WAIT)
        for tool in self.tools:
            tool.kill()
        # A tool run that outlived its installer (closing the window does
        # not wait for it) is stopped here, not left behind.
        for run in self.esptool_runs():
            try:
                os.kill(run["pid"], signal.SIGKILL)
            except ProcessLookupError:
                pass


# --- what the program leaves behind ---------------------------------------

def run_log(run):
    """The program's latest run log as (source, text) pairs: each line is the
    time, the source padded to 8 characters, and the text."""
    path = os.path.join(run.home, "state", "tolvane-installer", "latest.log")
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    return [(line[line.index(" ") + 1:line.index(" ") + 9].strip(), line[line.index(" ") + 10:]) for line in lines]


# --- stand-ins for the desktop's programs ---------------------------------

# Holds the board's port the way ModemManager or a serial monitor does: open,
# and locked, under a name of the test's choice, until its input ends.
PORT_HOLDER = r"""
import ctypes, fcntl, os, sys
ctypes.CDLL(None).prctl(15, sys.argv[2].encode(), 0, 0, 0)  # PR_SET_NAME
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("held", flush=True)
sys.stdin.read()
"""


class PortHolder:
    """A program named NAME holding the board's port until it is stopped."""

    def __init__(self, name):
        self.name = name
        self.process = subprocess.Popen([sys.executable, "-c", PORT_HOLDER, PORT, name], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
        line = self.process.stdout.readline().strip()
        check(line == "held", f"the stand-in {name} could not hold {PORT}: {line!r}")
        self.pid = self.process.pid
        log(f"{name} (process {self.pid}) holds {PORT}")

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=WAIT)
            log(f"{self.name} let go of {PORT}")


# Takes the calls the desktop's file manager would get on the session bus
# and notes each, one JSON line, in the file named by its argument.
FILE_MANAGER = r"""
import json, sys
from gi.repository import Gio, GLib
INTERFACE = ('<node><interface name="org.freedesktop.FileManager1">'
             '<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>'
             '<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>'
             '</interface></node>')
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
def call(connection, sender, path, interface, method, parameters, invocation):
    with open(sys.argv[1], "a") as noted:
        noted.write(json.dumps([method, parameters.unpack()]) + "\n")
    invocation.return_value(None)
def acquired(connection, name):
    connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], call, None, None)
loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 acquired, lambda *a: print("owned", flush=True), lambda *a: loop.quit())
loop.run()
"""


def start_file_manager(run):
    """A stand-in for the desktop's file manager; returns the file its calls go to."""
    noted = os.path.join(run.home, "file-manager-calls.jsonl")
    process = subprocess.Popen([sys.executable, "-c", FILE_MANAGER, noted], stdout=subprocess.PIPE, text=True,
                               preexec_fn=die_with_parent)
    run.helpers.append(process)
    check(process.stdout.readline().strip() == "owned", "the stand-in file manager did not get its bus name")
    return noted


def causes(run):
    """The installer's table of causes, {name: text}, from the program's own code."""
    return json.loads(subprocess.run([run.args.causes], capture_output=True, text=True, check=True,
                                     timeout=WAIT).stdout)


def run_log_file(run):
    """This run's log file, which latest.log leads to."""
    return os.path.realpath(os.path.join(run.home, "state", "tolvane-installer", "latest.log"))


def diagnosis_busy(holder):
    """The platform's line for a port `holder` holds. It names every process
    that has the port open, by process id: the simulated board, which keeps
    the pseudo-terminal's far end open, among them."""
    device = os.stat(PORT).st_rdev

    def holds(pid):
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                opened = os.stat(f"/proc/{pid}/fd/{fd}")
            except OSError:  # closed meanwhile
                continue
            if stat.S_ISCHR(opened.st_mode) and opened.st_rdev == device:
                return True
        return False

    holders = [(holder.pid, holder.name)]
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != holder.pid:
            try:
                with open(f"/proc/{entry}/comm") as comm:
                    name = comm.read().strip()
                if holds(entry):
                    holders.append((int(entry), name))
            except OSError:  # a process that ended meanwhile
                continue
    named = [f"{name} (process {pid})" for pid, name in sorted(holders)]
    listed = named[0] if len(named) == 1 else ", ".join(named[:-1]) + " and " + named[-1]
    if len(named) == 1:
        return (f"{PORT} is busy: {listed} holds it. Close that program, or wait until it lets go of the port, and "
                "try again.")
    return (f"{PORT} is busy: {listed} hold it. Close those programs, or wait until they let go of the port, and "
            "try again.")


# --- running one scenario -----------------------------------------------

def main(scenarios):
    """Runs the scenario the command line names, of `scenarios` ({name: function of a Run})."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--close-tool", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--causes", required=True, help="the program that prints the table of failure causes")
    parser.add_argument("scenario", choices=sorted(scenarios))
    args = parser.parse_args()
    args.program, args.close_tool = os.path.abspath(args.program), os.path.abspath(args.close_tool)
    args.images, args.causes = os.path.abspath(args.images), os.path.abspath(args.causes)
    check(os.environ.get("FAKE_BOARD_DIR"), "run inside with-fake-board.sh")

    def scenario(home):
        with AccessibilityBus(home), Xvfb() as xvfb:
            import pyatspi  # after the bus is up: it connects on import
            run = Run(args, home, xvfb.display, pyatspi)
            failure = None
            try:
                scenarios[args.scenario](run)
            except Failed as caught:
                failure = caught
            finally:
                run.stop()
            if failure:
                raise Failed(f"{failure}\n{run.diagnostics()}")

    return run_case(args.scenario, "tolvane-e2e-", scenario, f"; screenshots in {args.screenshots}")

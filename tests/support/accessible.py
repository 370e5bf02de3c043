"""A program's window read through the accessibility tree (pyatspi, which
connects to the accessibility bus when imported: import it once the bus of
desktops.AccessibilityBus is up).

    window = AccessibleWindow(pyatspi, program)
    window.web_view_size()

`in_window` is the one lookup of a program's window in the tree; the
wizard's harness reads the pages from what it finds.
"""

import time

from checks import WAIT, Failed, check


def in_window(pyatspi, program, pick, what, timeout=WAIT):
    """pick(frame) for the first of the program's top-level objects where it
    is not None, waiting for the tree to show one; `what` names it in the
    failure. The program must not end meanwhile."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(program.process.poll() is None,
              f"the program ended ({program.process.returncode}) before its window appeared")
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                application = desktop.getChildAtIndex(i)
                if application is None or application.get_process_id() != program.pid:
                    continue
                for j in range(application.childCount):
                    found = pick(application.getChildAtIndex(j))
                    if found is not None:
                        return found
            except Exception:  # an application that went away while we looked
                continue
        time.sleep(0.2)
    raise Failed(f"no {what} within {timeout} s")


def first(node, role, name=None, skip=lambda node: False):
    """The first object of `role` (named `name`, if given) at or under
    `node`, leaving out the branches `skip` names; or None."""
    if node is None or skip(node):
        return None
    if node.getRoleName() == role and (name is None or node.name == name):
        return node
    for i in range(node.childCount):
        found = first(node.getChildAtIndex(i), role, name, skip)
        if found is not None:
            return found
    return None


class AccessibleWindow:
    """The program's window as the accessibility tree shows it."""

    def __init__(self, pyatspi, program):
        self.pyatspi = pyatspi
        self.program = program
        self.frame = in_window(
            pyatspi, program,
            lambda frame: frame if frame.getRoleName() == "frame" and first(frame, "document web") is not None
            else None,
            "accessible window with a web document")

    def first(self, node, role, name=None):
        return first(node, role, name)

    def size_of(self, node):
        extents = node.queryComponent().getExtents(self.pyatspi.WINDOW_COORDS)
        return extents.width, extents.height

    def web_view_size(self):
        return self.size_of(self.first(self.frame, "document web"))

    def outer_size(self):
        return self.size_of(self.frame)

    def press(self, role, name):
        node = self.first(self.frame, role, name)
        check(node is not None, f"no {role} {name!r} in the window")
        node.queryAction().doAction(0)

#!/usr/bin/python3
"""Runs one wizard scenario in the real window.

usage: run_scenario.py --program INSTALLER --close-tool X_CLOSE_WINDOW
                       --images IMAGES --screenshots DIR --causes CAUSES SCENARIO

Runs inside with-fake-board.sh (the board on a pseudo-terminal, FAKE_BOARD_*)
and inside a D-Bus session of its own (dbus-run-session), as run_scenario.sh
arranges. IMAGES is the directory of the device images the installer
carries, to check the board's flash against; CAUSES is the program that
prints the installer's table of failure causes; screenshots of each page go
to DIR/NN-<page>.png.

The harness (the window, the display, the accessibility bus, screenshots,
the board's records) is harness.py; the scenarios, by name, are the table
in scenarios.py.
"""

import sys

from harness import main
from scenarios import SCENARIOS

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))

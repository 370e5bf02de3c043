#!/bin/sh
# Runs one wizard scenario (run_scenario.py) in a D-Bus session of its own,
# which the accessibility bus needs; the session ends with it. Meant to run
# inside with-fake-board.sh.
set -eu
exec dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/run_scenario.py" "$@"

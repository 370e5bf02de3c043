"""What every Python test here fails with, and how one case runs.

    def body(home):
        check(size == (700, 511), f"the window is {size}")

    sys.exit(run_case("size", "tolvane-window-test-", body))
"""

import shutil
import tempfile

WAIT = 30  # seconds for anything to happen; a window starts in about 1 s


class Failed(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failed(text)


def run_case(name, home_prefix, body, passed=""):
    """Runs body(home) with a fresh private home, removed afterwards, and
    prints the verdict: FAILED with the reason, or passed. The exit status."""
    home = tempfile.mkdtemp(prefix=home_prefix)
    try:
        body(home)
    except Failed as failure:
        print(f"FAILED {name}: {failure}")
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print(f"passed {name}{passed}")
    return 0

#!/usr/bin/env python3
"""What a person sees: the wizard's pages in the real window, page by page.

usage: appearance_test.py --app APPEARANCE_APP --references DIR --screenshots DIR

Starts the appearance app (the installer's window shell over the built pages
and the in-page walker) on a private Xvfb display. The walker goes through
every page and every progress message; at each stop it reports the problems
its text fit check found, and on each page it asks for a photograph. This
runner takes the photograph once the window has stopped changing, saves it as
DIR/<page>.png and compares it with references/<page>.png: a pixel counts as
changed when a colour channel differs by more than PIXEL_DELTA, and more than
MAX_CHANGED changed pixels fail the page, with DIR/<page>-diff.png showing
where (changed pixels red over the reference, greyed). Pictures that move by
themselves (the spinner) are left out of the comparison.

TOLVANE_UPDATE_REFERENCES=1 writes the photographs into references/ instead
of comparing them; the texts are checked all the same.

The layout expects Arial's metrics: the run stops at once when fontconfig
does not give Liberation Sans for Arial (Debian's fonts-liberation2).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from window_tests import App, Failed, Xvfb, check, find_window, private_env, x  # noqa: E402

PIXEL_DELTA = 48      # of 255, in any channel
MAX_CHANGED = 150     # pixels of the 700 x 511 window
STOP_WAIT = 60        # seconds between two stops; the bar takes 20 s from 0 to 100 %
SETTLE_WAIT = 2.0     # seconds for the window to stop changing
STOPS = (["welcome", "agreement", "ready", "error-driver", "driver-success", "installing"] +
         [f"installing-{code}" for code in range(8)] +
         ["error-firmware", "upload-complete", "reboot-waiting", "reboot-ready", "complete"])


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


# --- pictures -----------------------------------------------------------

class Picture:
    """An RGB picture as raw bytes, read through ImageMagick."""

    def __init__(self, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, timeout=30)
        check(size.returncode == 0, f"cannot read {path}: {size.stderr.strip()}")
        self.width, self.height = map(int, size.stdout.split())
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, timeout=30)
        check(raw.returncode == 0, f"cannot read {path}: {raw.stderr.decode(errors='replace').strip()}")
        self.pixels = bytearray(raw.stdout)

    def masked(self, masks):
        """A copy with every mask box painted black."""
        copy = bytearray(self.pixels)
        for box in masks:
            for y in range(max(0, box["y"]), min(self.height, box["y"] + box["height"])):
                start = (y * self.width + max(0, box["x"])) * 3
                end = (y * self.width + min(self.width, box["x"] + box["width"])) * 3
                copy[start:end] = bytes(end - start)
        return copy


def changed_pixels(a, b):
    """Indices of the pixels whose colour differs by more than PIXEL_DELTA in some channel."""
    return [i // 3 for i in range(0, len(a), 3)
            if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > PIXEL_DELTA]


def write_diff(reference, changed, path):
    """The reference, greyed and faded, with the changed pixels in red."""
    out = bytearray()
    for i in range(0, len(reference.pixels), 3):
        grey = (reference.pixels[i] + reference.pixels[i + 1] + reference.pixels[i + 2]) // 6 + 128
        out += bytes((grey, grey, grey))
    for index in changed:
        out[index * 3:index * 3 + 3] = b"\xff\x00\x00"
    header = f"P6 {reference.width} {reference.height} 255\n".encode()
    result = subprocess.run(["convert", "ppm:-", path], input=header + out, capture_output=True, timeout=30)
    check(result.returncode == 0, f"cannot write {path}: {result.stderr.decode(errors='replace').strip()}")


class Camera:
    def __init__(self, display, window, directory):
        self.display, self.window, self.directory = display, window, directory

    def photograph(self, name, masks):
        """The window once two photographs in a row agree (masks aside), or the last one after SETTLE_WAIT."""
        path = os.path.join(self.directory, f"{name}.png")
        previous = None
        deadline = time.monotonic() + SETTLE_WAIT
        while True:
            # No metadata (dates): the same picture makes the same file, so
            # regenerated references change only where the pictures do.
            x(self.display, "import", "-window", self.window, "-strip", path)
            picture = Picture(path)
            pixels = picture.masked(masks)
            if pixels == previous or time.monotonic() > deadline:
                return path, picture
            previous = pixels
            time.sleep(0.1)


def compare(name, path, picture, masks, references, screenshots):
    """How many pixels changed against the reference, and the problem if too many did; a
    change too large also writes the diff picture."""
    reference_path = os.path.join(references, f"{name}.png")
    if not os.path.exists(reference_path):
        return None, f"{name}: no reference picture {reference_path}; see TOLVANE_UPDATE_REFERENCES"
    reference = Picture(reference_path)
    if (reference.width, reference.height) != (picture.width, picture.height):
        return None, (f"{name}: the window is {picture.width}x{picture.height}, the reference "
                      f"{reference.width}x{reference.height}")
    changed = changed_pixels(reference.masked(masks), picture.masked(masks))
    if len(changed) <= MAX_CHANGED:
        return len(changed), None
    diff = os.path.join(screenshots, f"{name}-diff.png")
    write_diff(reference, changed, diff)
    return len(changed), (f"{name}: {len(changed)} pixels differ from the reference (at most {MAX_CHANGED} may); "
                          f"now {path}, changes {diff}")


# --- the walk -----------------------------------------------------------

def arial_is_liberation():
    found = subprocess.run(["fc-match", "--format=%{family}", "Arial"], capture_output=True, text=True, timeout=30)
    check(found.returncode == 0, f"fc-match failed: {found.stderr.strip()}")
    check("Liberation Sans" in found.stdout.split(","),
          f"fontconfig gives {found.stdout!r} for Arial, not Liberation Sans, whose metrics the layout "
          "expects: install fonts-liberation2 (scripts/install-deps.sh)")


def walk(args, home, display, update):
    # The pointer rests outside the window, so no button shows its hover picture.
    x(display, "xdotool", "mousemove", "1279", "1023")
    app = App([args.app], private_env(home, display), stdin=subprocess.PIPE)
    problems, seen, camera = [], [], None
    try:
        while True:
            line = app.wait_line(lambda l: l.startswith(("stop ", "done", "failed ", "Error ")),
                                 "with the walker's next stop", timeout=STOP_WAIT)
            if line == "done":
                break
            if line.startswith("Error "):
                raise Failed(f"the window did not start: {line}")
            if line.startswith("failed "):
                raise Failed(f"the walk broke off after {seen}: {json.loads(line[len('failed '):])}")
            stop = json.loads(line[5:])
            name = stop["name"]
            seen.append(name)
            problems += [f"{name}: {problem}" for problem in stop["problems"]]
            if stop["shot"]:
                camera = camera or Camera(display, find_window(display), args.screenshots)
                path, picture = camera.photograph(name, stop["masks"])
                if update:
                    shutil.copyfile(path, os.path.join(args.references, f"{name}.png"))
                    outcome = "written as the reference"
                else:
                    changed, problem = compare(name, path, picture, stop["masks"], args.references, args.screenshots)
                    problems += [problem] if problem else []
                    outcome = f"{changed} pixels changed" if changed is not None else "not compared"
                log(f"{name}: {len(stop['problems'])} text problems; picture {outcome}")
            app.process.stdin.write("\n")
            app.process.stdin.flush()
    except Failed as failure:
        raise Failed(f"{failure}\n--- the app's standard error, last lines:\n{''.join(app.stderr[-20:])}")
    finally:
        app.stop()
    check(seen == STOPS, f"the walker stopped on {seen}, not on {STOPS}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--references", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()
    update = os.environ.get("TOLVANE_UPDATE_REFERENCES") == "1"
    shutil.rmtree(args.screenshots, ignore_errors=True)
    os.makedirs(args.screenshots)
    os.makedirs(args.references, exist_ok=True)

    home = tempfile.mkdtemp(prefix="tolvane-appearance-")
    try:
        arial_is_liberation()
        with Xvfb() as xvfb:
            problems = walk(args, home, xvfb.display, update)
    except Failed as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if problems:
        print("FAILED:\n  " + "\n  ".join(problems))
        return 1
    print(f"passed: every text fits; pictures {'written to ' + args.references if update else 'as the references'}; "
          f"screenshots in {args.screenshots}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What a person sees: the wizard's pages in the real window, page by page.

usage: appearance_test.py --app APPEARANCE_APP --references DIR --screenshots DIR [--desktop NAME]
                          [--text-scale F]

Starts the appearance app (the installer's window shell over the built pages
and the in-page walker) on a desktop of its own (tests/support/desktops.py),
a bare Xvfb display unless --desktop names another. The walker goes through
every page and every progress message; at each stop it reports the problems
its text fit check found, and on each page it asks for a photograph. This
runner takes the photograph once the window has stopped changing, saves it as
DIR/<page>.png and compares it with references/<page>.png: a pixel counts as
changed when a colour channel differs by more than PIXEL_DELTA, and more than
MAX_CHANGED changed pixels fail the page, with DIR/<page>-diff.png showing
where (changed pixels red over the reference, greyed). Pictures that move by
themselves (the spinner) are left out of the comparison.

On the other desktops the walk checks what depends on the desktop:
- wayland_mutter, x11_mutter_hidpi: the whole walk, texts only (no
  photographs: the references are of scale 1, and mutter offers none);
- weston: only the welcome page, photographed with weston-screenshooter; the
  window's place on the screen is found by searching the screenshot for the
  reference, and the content area there is compared as above.
At every stop the page's own size (innerWidth x innerHeight) must be
700 x 511.

--text-scale F asks the desktop for larger text (desktops.py): Xft.dpi 96 x F
on X11, text-scaling-factor F on GNOME under Wayland. The window then grows
as one, so the page stays 700 x 511 in its own pixels and the texts must fit
as at the designed size. On the bare display every page is photographed at
that size (700 F x 511 F, which the photograph must be) and kept in DIR for
a person to look at; there are no references to compare them with.

TOLVANE_UPDATE_REFERENCES=1 writes the photographs into references/ instead
of comparing them (on the bare Xvfb display only); the texts are checked all
the same.

The layout expects Arial's metrics: the run stops at once when fontconfig
does not give Liberation Sans for Arial (Debian's fonts-liberation2).
"""

import argparse
import contextlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

from checks import Failed, check
from desktops import desktop_named
from display import HEIGHT, WIDTH, find_window, x
from png_file import write_png
from program import Program
from x_window_pixels import XWindowPixels, XWindowPixelsError

PIXEL_DELTA = 48      # of 255, in any channel
MAX_CHANGED = 150     # pixels of the 700 x 511 window
STOP_WAIT = 60        # seconds between two stops; the bar takes 20 s from 0 to 100 %
SETTLE_WAIT = 2.0     # seconds for the window to stop changing
STOPS = (["welcome", "agreement", "ready", "error-driver", "driver-success", "installing"] +
         [f"installing-{code}" for code in range(8)] +
         ["error-firmware", "upload-complete", "reboot-waiting", "reboot-ready", "reboot-failed", "complete"])


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


# --- pictures -----------------------------------------------------------

class Picture:
    """An RGB picture as raw bytes, 3 a pixel, row after row."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @classmethod
    def from_ppm(cls, data, source):
        """The picture in a binary PPM (P6, 8 bits a channel), as ImageMagick writes it."""
        fields = data.split(maxsplit=4)
        check(len(fields) == 5 and fields[0] == b"P6" and fields[3] == b"255",
              f"{source} gave no 8-bit PPM picture: {data[:40]!r}")
        width, height = int(fields[1]), int(fields[2])
        pixels = fields[4]
        check(len(pixels) == width * height * 3, f"{source} gave {len(pixels)} bytes for {width}x{height} pixels")
        return cls(width, height, bytearray(pixels))

    def masked(self, masks):
        """A copy with every mask box painted black."""
        copy = bytearray(self.pixels)
        for box in masks:
            for y in range(max(0, box["y"]), min(self.height, box["y"] + box["height"])):
                start = (y * self.width + max(0, box["x"])) * 3
                end = (y * self.width + min(self.width, box["x"] + box["width"])) * 3
                copy[start:end] = bytes(end - start)
        return copy


def magick(*arguments, what, data=None):
    """One ImageMagick `convert` run; its standard output."""
    result = subprocess.run(["convert", *arguments], input=data, capture_output=True, timeout=30)
    check(result.returncode == 0, f"cannot {what}: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def read_picture(path):
    return Picture.from_ppm(magick(path, "-depth", "8", "ppm:-", what=f"read {path}"), path)


def write_picture(picture, path):
    # No metadata (dates): the same picture makes the same file, so
    # regenerated references change only where the pictures do. Quality 85
    # is what `import -window` wrote the references with: the same pixels
    # give the same bytes as the committed files.
    header = f"P6 {picture.width} {picture.height} 255\n".encode()
    magick("ppm:-", "-strip", "-quality", "85", path, what=f"write {path}", data=header + bytes(picture.pixels))


def changed_pixels(a, b, width):
    """Indices of the pixels whose colour differs by more than PIXEL_DELTA in some channel.

    Pictures that pass differ in a few rows at most: rows whose bytes are the
    same are passed over whole, and only the others are looked at pixel by pixel."""
    row = width * 3
    changed = []
    for start in range(0, len(a), row):
        end = start + row
        if a[start:end] == b[start:end]:
            continue
        changed += [i // 3 for i in range(start, end, 3)
                    if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > PIXEL_DELTA]
    return changed


def write_diff(reference, changed, path):
    """The reference, greyed and faded, with the changed pixels in red."""
    out = bytearray()
    for i in range(0, len(reference.pixels), 3):
        grey = (reference.pixels[i] + reference.pixels[i + 1] + reference.pixels[i + 2]) // 6 + 128
        out += bytes((grey, grey, grey))
    for index in changed:
        out[index * 3:index * 3 + 3] = b"\xff\x00\x00"
    try:
        write_png(path, reference.width, reference.height, out)
    except OSError as error:
        raise Failed(f"cannot write {path}: {error}")


class Camera:
    """Photographs of the pages' area: `shoot()` gives one as a Picture."""

    def __init__(self, shoot, directory):
        self.shoot, self.directory = shoot, directory

    def photograph(self, name, masks):
        """The window once two photographs in a row agree (masks aside), or the last one after SETTLE_WAIT;
        only that one is written, as DIR/<name>.png. `masks` are in the window's pixels."""
        previous = None
        deadline = time.monotonic() + SETTLE_WAIT
        while True:
            picture = self.shoot()
            pixels = picture.masked(masks)
            if pixels == previous or time.monotonic() > deadline:
                break
            previous = pixels
            time.sleep(0.1)
        path = os.path.join(self.directory, f"{name}.png")
        write_picture(picture, path)
        return path, picture


def x_window_shooter(pixels, window):
    """The window's pixels over the runner's own X connection: the same
    picture `import -window` gives, without a program started for each."""
    def shoot():
        try:
            return Picture(*pixels.read(window))
        except XWindowPixelsError as error:
            raise Failed(f"cannot photograph the window: {error}")
    return shoot


def locate(screen, reference):
    """Where on `screen` the picture `reference` lies: the (x, y) whose sampled
    pixels differ least from it, or None when no place comes close."""
    width, w, h = screen.width, reference.width, reference.height
    s, r = screen.pixels, reference.pixels
    points = [(px, py) for py in range(3, h, h // 23) for px in range(5, w, w // 29)]
    probes = [((py * width + px) * 3, *r[(py * w + px) * 3:(py * w + px) * 3 + 3]) for px, py in points]
    first, a0, b0, c0 = probes[0]
    best = None
    for y in range(screen.height - h + 1):
        row = y * width * 3
        for x_ in range(screen.width - w + 1):
            base = row + x_ * 3
            i = base + first
            if abs(s[i] - a0) > PIXEL_DELTA or abs(s[i + 1] - b0) > PIXEL_DELTA or abs(s[i + 2] - c0) > PIXEL_DELTA:
                continue
            score = 0
            for offset, a, b, c in probes:
                i = base + offset
                score += abs(s[i] - a) + abs(s[i + 1] - b) + abs(s[i + 2] - c)
                if best is not None and score >= best[0]:
                    break
            else:
                best = (score, x_, y)
    # Closer than an average of one PIXEL_DELTA per sample.
    if best is None or best[0] > PIXEL_DELTA * len(probes):
        return None
    return best[1], best[2]


class ContentOnScreen:
    """A shooter for a compositor that photographs its whole output: the
    content area is cut out where the reference picture is found on it."""

    def __init__(self, desktop, reference_path, directory):
        self.desktop, self.directory = desktop, directory
        self.reference = read_picture(reference_path)
        self.place = None

    def __call__(self):
        screen_path = self.desktop.screenshot(self.directory)
        if self.place is None:
            self.place = locate(read_picture(screen_path), self.reference)
            check(self.place is not None, f"the page was not found on the screen; see {screen_path}")
        x_, y = self.place
        cut = magick(screen_path, "-crop", f"{WIDTH}x{HEIGHT}+{x_}+{y}", "+repage", "-depth", "8", "ppm:-",
                     what=f"cut the content out of {screen_path}")
        os.remove(screen_path)
        return Picture.from_ppm(cut, screen_path)


def compare(name, path, picture, masks, references, screenshots):
    """How many pixels changed against the reference, and the problem if too many did; a
    change too large also writes the diff picture."""
    reference_path = os.path.join(references, f"{name}.png")
    if not os.path.exists(reference_path):
        return None, f"{name}: no reference picture {reference_path}; see TOLVANE_UPDATE_REFERENCES"
    reference = read_picture(reference_path)
    if (reference.width, reference.height) != (picture.width, picture.height):
        return None, (f"{name}: the window is {picture.width}x{picture.height}, the reference "
                      f"{reference.width}x{reference.height}")
    changed = changed_pixels(reference.masked(masks), picture.masked(masks), picture.width)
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


# What the walk covers on each desktop: the stop it ends at (None: the
# whole walk) and whether the pages are photographed.
WALKS = {
    "xvfb": (None, True),
    "weston": ("welcome", True),
    "wayland_mutter": (None, False),
    "x11_mutter_hidpi": (None, False),
}


def camera_for(desktop, args, resources):
    """A camera whose X connection, if it needs one, lasts as long as `resources`."""
    if desktop.wayland:
        return Camera(ContentOnScreen(desktop, os.path.join(args.references, "welcome.png"), args.screenshots),
                      args.screenshots)
    try:
        pixels = resources.enter_context(XWindowPixels(desktop.x_display))
    except XWindowPixelsError as error:
        raise Failed(f"cannot photograph the window: {error}")
    return Camera(x_window_shooter(pixels, find_window(desktop.x_display)), args.screenshots)


def scaled(masks, factor):
    """The page's boxes (in its own pixels) in the window's pixels, rounded outwards."""
    def outwards(start, length):
        low, high = math.floor(start * factor), math.ceil((start + length) * factor)
        return low, high - low
    out = []
    for box in masks:
        (x_, width), (y, height) = outwards(box["x"], box["width"]), outwards(box["y"], box["height"])
        out.append({"x": x_, "y": y, "width": width, "height": height})
    return out


def scaled_size(factor):
    """The content area at `factor`: the designed size times it, to the nearest pixel."""
    return int(WIDTH * factor + 0.5), int(HEIGHT * factor + 0.5)


def walk(args, desktop, update):
    last_stop, photographs = WALKS[desktop.name]
    factor = args.text_scale
    if desktop.x_display:
        # The pointer rests outside the window, so no button shows its hover picture.
        x(desktop.x_display, "xdotool", "mousemove", "1279", "1023")
    app = Program([args.app], desktop.app_env(), stdin=subprocess.PIPE)
    problems, seen, camera = [], [], None
    resources = contextlib.ExitStack()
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
            viewport = (stop["viewport"]["width"], stop["viewport"]["height"])
            if viewport != (WIDTH, HEIGHT):
                problems.append(f"{name}: the page is {viewport[0]}x{viewport[1]}, not {WIDTH}x{HEIGHT}")
            if stop["shot"] and photographs:
                camera = camera or camera_for(desktop, args, resources)
                path, picture = camera.photograph(name, scaled(stop["masks"], factor))
                if factor != 1:
                    # Nothing to compare with: the pictures are for a person to look at.
                    window = (picture.width, picture.height)
                    if window != scaled_size(factor):
                        problems.append(f"{name}: the window is {window[0]}x{window[1]}, not "
                                        f"{WIDTH} x {factor} by {HEIGHT} x {factor}: {scaled_size(factor)}")
                    outcome = f"{window[0]}x{window[1]}, kept as {path}"
                elif update:
                    shutil.copyfile(path, os.path.join(args.references, f"{name}.png"))
                    outcome = "written as the reference"
                else:
                    changed, problem = compare(name, path, picture, stop["masks"], args.references, args.screenshots)
                    problems += [problem] if problem else []
                    outcome = f"{changed} pixels changed" if changed is not None else "not compared"
                log(f"{name}: {len(stop['problems'])} text problems; picture {outcome}")
            if name == last_stop:
                break
            app.process.stdin.write("\n")
            app.process.stdin.flush()
    except Failed as failure:
        found = "".join(f"\n  {problem}" for problem in problems)
        raise Failed(f"{failure}{found}\n--- the app's standard error, last lines:\n{app.stderr_tail(20)}")
    finally:
        resources.close()
        app.stop()
    expected = STOPS[:STOPS.index(last_stop) + 1] if last_stop else STOPS
    check(seen == expected, f"the walker stopped on {seen}, not on {expected}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--references", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--desktop", choices=sorted(WALKS), default="xvfb")
    parser.add_argument("--text-scale", type=float, default=1.0)
    args = parser.parse_args()
    # The references are the bare display's pictures at the designed size.
    update = os.environ.get("TOLVANE_UPDATE_REFERENCES") == "1" and args.desktop == "xvfb" and args.text_scale == 1
    shutil.rmtree(args.screenshots, ignore_errors=True)
    os.makedirs(args.screenshots)
    os.makedirs(args.references, exist_ok=True)

    home = tempfile.mkdtemp(prefix="tolvane-appearance-")
    try:
        arial_is_liberation()
        with desktop_named(args.desktop, home, args.text_scale) as desktop:
            try:
                problems = walk(args, desktop, update)
            except Failed as failure:
                raise Failed(f"{failure}\n{desktop.diagnostics()}")
    except Failed as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if problems:
        print("FAILED:\n  " + "\n  ".join(problems))
        return 1
    last_stop, photographs = WALKS[args.desktop]
    walked = f"up to the {last_stop} page" if last_stop else "on every page"
    if not photographs:
        pictures = "no pictures taken"
    elif args.text_scale != 1:
        pictures = f"pictures of the window at {scaled_size(args.text_scale)} in {args.screenshots}"
    elif update:
        pictures = f"pictures written to {args.references}"
    else:
        pictures = f"pictures as the references, screenshots in {args.screenshots}"
    text = f" at text scale {args.text_scale:g}" if args.text_scale != 1 else ""
    print(f"passed on {args.desktop}{text}: every text fits {walked}; {pictures}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

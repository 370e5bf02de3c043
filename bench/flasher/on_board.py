#!/usr/bin/env python3
"""The flasher's timed runs, inside with-fake-board.sh on the simulated board.

usage: on_board.py STAGED_DIR EXEC_STAMP BARE_RESET RUNS

STAGED_DIR holds the flasher as ./esptool beside the five images; the three
runs use the installer's command lines there. Each round runs the bare
opener (the start-up floor), then the three runs as the flasher ships
(through its stub), then the same three through the ROM loader alone (the
flasher's test setting TOLVANE_FLASHER_TEST_ROM_PATH=1, for these runs
only); a warm-up round of the bare opener and the erase comes first. Prints
one line per measurement, in seconds:

    bare LINE BYTE                        exec to the first line change and
                                          to the first byte, bare opener
    run NAME WALL WIRE ERASE WRITE LINE BYTE
                                          one flasher run: exec to its end,
                                          the wire, erase and write time the
                                          board counted meanwhile, exec to
                                          the first line change and first
                                          byte
    rom NAME WALL WIRE ERASE WRITE LINE BYTE
                                          the same on the ROM loader alone

and "flash ok" once the board's flash holds the images where the command
lines put them and 0xFF everywhere else. Fails (exit 1) on any run that
does not succeed.
"""

import os
import subprocess
import sys
import time

BOARD_DIR = os.environ.get("FAKE_BOARD_DIR", "")
PORT = os.environ.get("FAKE_BOARD_PORT", "/dev/ttyUSB0")
FLASH_SIZE = 4 << 20
RUN_LIMIT = 600  # seconds; the longest run takes about 45 s at the paced rate
SETTLE = 0.05    # counters unchanged this long count as settled
SETTLE_LIMIT = 5.0

WRITE_OPTIONS = ["--baud", "460800", "--before", "default_reset", "--after", "hard_reset", "write_flash", "-z",
                 "--flash_mode", "dio"]
IMAGES = {"bootloader.bin": 0x1000, "partitions.bin": 0x8000, "boot_app0.bin": 0xE000, "firmware.bin": 0x10000,
          "littlefs.bin": 0x290000}
# The installer's three command lines, argument for argument.
RUNS = [
    ("erase", ["--chip", "esp32", "--port", PORT, "erase_flash"]),
    ("app_images", ["--chip", "esp32", "--port", PORT] + WRITE_OPTIONS +
     ["--flash_freq", "40m", "--flash_size", "detect", "0x1000", "bootloader.bin", "0x8000", "partitions.bin",
      "0xe000", "boot_app0.bin", "0x10000", "firmware.bin"]),
    ("filesystem", ["--chip", "esp32", "--port", PORT] + WRITE_OPTIONS +
     ["--flash_size", "detect", "2686976", "littlefs.bin"]),
]


class Failed(Exception):
    pass


class Events:
    """The board's timeline, read on from where it was last read."""

    def __init__(self):
        self.path = os.path.join(BOARD_DIR, "events")
        self.offset = os.path.getsize(self.path)

    def firsts_since(self, start):
        """Times of the first line change and the first received byte at or
        after START, from the lines written since the last call."""
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            new = f.read()
        self.offset += len(new)
        first_line = first_byte = None
        for raw in new.split(b"\n"):
            fields = raw.split(b" ", 2)
            if len(fields) < 3:
                continue
            at = float(fields[0])
            if at < start:
                continue
            if fields[1] == b"RX":
                first_byte = at if first_byte is None else first_byte
            elif fields[1] in (b"RTS", b"DTR") and first_line is None:
                first_line = at
        if first_line is None or first_byte is None:
            raise Failed("the board saw no line change or no byte from the run")
        return first_line, first_byte


def counters():
    """Wire, erase and write seconds so far, once the counters have settled
    (the chip's boot messages after a reset come a little after the run)."""
    path = os.path.join(BOARD_DIR, "rom-counters")
    deadline = time.monotonic() + SETTLE_LIMIT
    last = None
    while True:
        with open(path) as f:
            text = f.read()
        if text == last or time.monotonic() > deadline:
            break
        last = text
        time.sleep(SETTLE)
    figures = dict(line.split() for line in text.splitlines() if line.count(" ") == 1)
    return float(figures["wire-seconds"]), float(figures["erase-seconds"]), float(figures["write-seconds"])


def stamped_run(exec_stamp, stamp_file, argv, directory, env=None):
    """Runs ARGV through the exec stamp; the exec time and the end."""
    done = subprocess.run([exec_stamp, stamp_file] + argv, cwd=directory, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=RUN_LIMIT, env=env)
    end = time.monotonic()
    if done.returncode != 0:
        raise Failed(f"{' '.join(argv)} failed (exit {done.returncode}):\n{done.stdout}")
    with open(stamp_file) as f:
        start = int(f.read()) / 1e9
    return start, end


ROM_PATH = dict(os.environ, TOLVANE_FLASHER_TEST_ROM_PATH="1")


def flash_run(name, args, staged, exec_stamp, events, rom_path=False):
    stamp_file = os.path.join(staged, "stamp")
    before = counters()
    start, end = stamped_run(exec_stamp, stamp_file, ["./esptool"] + args, staged, ROM_PATH if rom_path else None)
    after = counters()
    first_line, first_byte = events.firsts_since(start)
    spent = " ".join(f"{a - b:.6f}" for a, b in zip(after, before))
    kind = "rom" if rom_path else "run"
    return f"{kind} {name} {end - start:.6f} {spent} {first_line - start:.6f} {first_byte - start:.6f}"


def bare_run(bare_reset, staged, exec_stamp, events):
    start, _ = stamped_run(exec_stamp, os.path.join(staged, "stamp"), [bare_reset, PORT], staged)
    # The chip answers the SYNC; let it finish before the next run.
    counters()
    first_line, first_byte = events.firsts_since(start)
    return f"bare {first_line - start:.6f} {first_byte - start:.6f}"


def check_flash(staged):
    expected = bytearray(b"\xff" * FLASH_SIZE)
    for name, address in IMAGES.items():
        with open(os.path.join(staged, name), "rb") as f:
            image = f.read()
        expected[address:address + len(image)] = image
    with open(os.path.join(BOARD_DIR, "flash.bin"), "rb") as f:
        if f.read() != expected:
            raise Failed("the flash does not hold the images where the command lines put them")


def main():
    if len(sys.argv) != 5 or not sys.argv[4].isdigit():
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    staged, exec_stamp, bare_reset, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if not BOARD_DIR:
        print("on_board.py: run under with-fake-board.sh", file=sys.stderr)
        return 2
    events = Events()
    try:
        # Warm-up: both programs once, from disk into the page cache.
        bare_run(bare_reset, staged, exec_stamp, events)
        flash_run(*RUNS[0], staged, exec_stamp, events)
        for _ in range(runs):
            print(bare_run(bare_reset, staged, exec_stamp, events), flush=True)
            for rom_path in (False, True):
                for name, args in RUNS:
                    print(flash_run(name, args, staged, exec_stamp, events, rom_path), flush=True)
        check_flash(staged)
        print("flash ok")
    except (Failed, subprocess.TimeoutExpired) as error:
        print(f"on_board.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Writes stand-ins for the five device images into OUTDIR, for test builds
of the installer that carry the esptool stand-in beside them.

Each has the real image's exact size and content of its own that depends on
the name only, so a test can tell the files apart and compare digests with
what the program wrote out.
"""
import os
import random
import sys

SIZES = {
    "firmware.bin": 1288656,
    "littlefs.bin": 1441792,
    "bootloader.bin": 17536,
    "boot_app0.bin": 8192,
    "partitions.bin": 3072,
}

out_dir = sys.argv[1]
os.makedirs(out_dir, exist_ok=True)
for name, size in SIZES.items():
    content = random.Random(name).randbytes(size)
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(content)

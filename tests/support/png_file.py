"""A PNG file from 3-byte RGB pixels, written without starting a program.

The wizard runs keep a picture of each page they pass, and the appearance
tests a picture of what changed on a page that failed; starting ImageMagick
for each cost more than the rest of taking it. Rows are stored unfiltered:
these pictures are for people to look at, not references compared byte for
byte (the appearance tests keep writing their photographs with ImageMagick,
whose bytes the committed references are).
"""

import struct
import zlib


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(width, height, rgb):
    row = width * 3
    if width <= 0 or height <= 0 or len(rgb) != row * height:
        raise ValueError(f"{len(rgb)} bytes are no {width}x{height} RGB picture")
    raw = b"".join(b"\x00" + bytes(rgb[y * row:(y + 1) * row]) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8 bits, truecolour, no interlace
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw, 6)) +
            _chunk(b"IEND", b""))


def write_png(path, width, height, rgb):
    """Writes the picture to `path`; an OSError says why it could not."""
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, rgb))

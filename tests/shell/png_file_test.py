"""The PNG writer's files, read back by ImageMagick, hold the same pixels."""

import os
import subprocess
import tempfile
import unittest

from png_file import png_bytes, write_png


def read_back(data):
    """The pixels ImageMagick finds in PNG bytes, as width, height, RGB."""
    result = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=data, capture_output=True,
                            timeout=30)
    if result.returncode != 0:
        raise AssertionError(f"ImageMagick refused the file: {result.stderr.decode(errors='replace').strip()}")
    magic, width, height, depth, pixels = result.stdout.split(maxsplit=4)
    assert magic == b"P6" and depth == b"255", result.stdout[:20]
    return int(width), int(height), pixels


class PngFile(unittest.TestCase):
    def test_pixels_survive_the_round_trip(self):
        cases = {
            "one pixel": (1, 1, b"\x12\x34\x56"),
            # Every byte value in every channel, rows of odd length: a swapped
            # channel, a lost filter byte or a shifted row shows.
            "all values": (7, 110, bytes((i * 7 + c * 85) % 256 for i in range(7 * 110) for c in range(3))),
            "window sized": (700, 511, bytes(range(256)) * (700 * 511 * 3 // 256) + bytes(700 * 511 * 3 % 256)),
        }
        for name, (width, height, rgb) in cases.items():
            with self.subTest(name):
                got_width, got_height, got = read_back(png_bytes(width, height, rgb))
                self.assertEqual((got_width, got_height), (width, height))
                # Where they part, not a diff of a megabyte.
                differ = next((i for i, (a, b) in enumerate(zip(got, rgb)) if a != b), None)
                self.assertTrue(len(got) == len(rgb) and differ is None,
                                f"{len(got)} bytes read back for {len(rgb)}; the first differing one is {differ}")

    def test_a_buffer_that_is_not_the_size_named_is_refused(self):
        for width, height, size in ((2, 2, 11), (2, 2, 13), (0, 1, 0), (1, 0, 0)):
            with self.subTest(f"{width}x{height} from {size} bytes"), self.assertRaises(ValueError):
                png_bytes(width, height, bytes(size))

    def test_writes_the_file_and_reports_a_place_it_cannot_write(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "picture.png")
            write_png(path, 1, 1, b"\xff\x00\x00")
            with open(path, "rb") as f:
                self.assertEqual(read_back(f.read()), (1, 1, b"\xff\x00\x00"))
            with self.assertRaises(OSError):
                write_png(os.path.join(folder, "missing", "picture.png"), 1, 1, b"\x00\x00\x00")


if __name__ == "__main__":
    unittest.main()

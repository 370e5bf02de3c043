#!/usr/bin/env python3
"""Checks the generated macOS information list.

    check_info_plist.py INFO_PLIST SETTINGS_PROGRAM SOURCE_DIR

The list must be a well-formed property list whose values are the bundle
settings the program itself carries (printed as JSON by SETTINGS_PROGRAM),
with nothing of the template left unfilled.
"""

import json
import pathlib
import plistlib
import subprocess
import sys
import unittest

PLIST, SETTINGS_PROGRAM, SOURCE_DIR = (pathlib.Path(a) for a in sys.argv[1:4])
del sys.argv[1:4]


def load_plist():
    raw = PLIST.read_bytes()
    # plistlib parses with expat: anything not well formed raises here.
    return raw, plistlib.loads(raw, fmt=plistlib.FMT_XML)


def program_settings():
    out = subprocess.run([str(SETTINGS_PROGRAM)], check=True, capture_output=True, timeout=30)
    return json.loads(out.stdout)


class InfoPlist(unittest.TestCase):
    def setUp(self):
        self.raw, self.plist = load_plist()
        self.settings = program_settings()

    def test_is_an_xml_property_list_of_a_dictionary(self):
        self.assertTrue(self.raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'))
        self.assertIn(b'<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN"', self.raw)
        self.assertIsInstance(self.plist, dict)

    def test_nothing_left_of_the_template(self):
        for key, value in self.plist.items():
            if isinstance(value, str):
                self.assertNotIn("@", value, key)
                self.assertNotIn("${", value, key)
                self.assertTrue(value, f"{key} is empty")

    def test_values_are_the_bundle_settings(self):
        s = self.settings
        cases = [
            ("CFBundleIdentifier", "tolvane.installer", s["identifier"]),
            ("CFBundleName", "Tolvane_Installer", s["product_name"]),
            ("CFBundleShortVersionString", "1.0.0", s["version"]),
            ("CFBundleVersion", "1.0.0", s["version"]),
            ("LSMinimumSystemVersion", "10.13", s["minimum_system_version"]),
            ("CFBundlePackageType", "APPL", "APPL"),
            ("CFBundleInfoDictionaryVersion", "6.0", "6.0"),
        ]
        for key, expected, from_program in cases:
            with self.subTest(key=key):
                self.assertEqual(self.plist.get(key), expected)
                self.assertEqual(expected, from_program)

    def test_executable_is_the_bundle_name(self):
        self.assertEqual(self.plist["CFBundleExecutable"], self.settings["product_name"])

    def test_icon_is_the_icns_among_the_icon_sources(self):
        icons = self.settings["icons"]
        self.assertEqual(icons, ["icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                 "icons/icon.icns", "icons/icon.ico"])
        for icon in icons:
            self.assertTrue((SOURCE_DIR / icon).is_file(), icon)
        icns = [i for i in icons if i.endswith(".icns")]
        self.assertEqual(self.plist["CFBundleIconFile"], pathlib.PurePosixPath(icns[0]).name)
        # An .icns file starts with its magic and its own length.
        data = (SOURCE_DIR / icns[0]).read_bytes()
        self.assertEqual(data[:4], b"icns")
        self.assertEqual(int.from_bytes(data[4:8], "big"), len(data))


if __name__ == "__main__":
    unittest.main(verbosity=2)

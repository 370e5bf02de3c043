#!/usr/bin/env python3
"""What the Debian package holds and declares, one case per run.

usage: deb_contents_test.py --deb PACKAGE [--flasher PROGRAM] CASE

PROGRAM is the flasher the installer carries inside itself as its esptool,
as built; the package must declare its runtime libraries too.

Every case unpacks the package into a directory of its own with dpkg-deb
and looks at it the way dpkg and a desktop would.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

PROGRAM = "usr/bin/tolvane-installer"
DESKTOP_ENTRY = "usr/share/applications/tolvane-installer.desktop"
UDEV_RULE = "usr/lib/udev/rules.d/70-tolvane-cp210x.rules"
COPYRIGHT = "usr/share/doc/tolvane-installer/copyright"
ICONS = [f"usr/share/icons/hicolor/{size}/apps/tolvane-installer.png" for size in ("32x32", "128x128", "256x256")]

# Runtime libraries the program and the flasher it carries are built on;
# each must be declared.
REQUIRED_DEPENDS = ["libc6", "libstdc++6", "libglib2.0-0", "libgtk-3-0", "libwebkit2gtk-4.1-0",
                    "libjavascriptcoregtk-4.1-0", "libserialport0", "libpcre2-8-0", "libbrotli1", "zlib1g",
                    "libnettle8"]
# What the program needs without linking it: the font with Arial's metrics
# that its pages are laid out for.
FONT_PACKAGE = "fonts-liberation2"
FONT_FILE = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"


class Failed(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failed(text)


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def field(deb, name):
    return run("dpkg-deb", "--field", deb, name).strip()


def depends(deb):
    """Depends as {package: version constraint or ""}; alternatives are not expected."""
    declared = {}
    for entry in field(deb, "Depends").split(","):
        entry = entry.strip()
        check("|" not in entry, f"unexpected alternative in Depends: {entry!r}")
        match = re.fullmatch(r"([a-z0-9][a-z0-9.+-]+)(?::any)?(?:\s*\(([<>=]+)\s*([^)\s]+)\))?", entry)
        check(match, f"Depends entry does not parse: {entry!r}")
        check(match.group(1) not in declared, f"{match.group(1)} is declared twice")
        declared[match.group(1)] = f"{match.group(2)} {match.group(3)}" if match.group(2) else ""
    return declared


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    check(header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR", f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif "=" in line and group == "[Desktop Entry]":
                key, value = line.split("=", 1)
                entry[key] = value
    return entry


def check_libraries_declared(program, declared):
    """Every library the program loads directly comes from a declared package."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run("readelf", "--dynamic", program))
    check(needed, f"{program} names no shared library")
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", program), re.M))
    for soname in needed:
        check(soname in resolved, f"{soname} is not installed on this machine")
        path = resolved[soname]
        candidates = [path, os.path.realpath(path)]
        candidates += [p[4:] if p.startswith("/usr/") else "/usr" + p for p in list(candidates)]
        owner = None
        for candidate in candidates:
            result = subprocess.run(["dpkg-query", "--search", candidate], capture_output=True, text=True, timeout=60)
            if result.returncode == 0:
                owner = result.stdout.split(":")[0].strip()
                break
        check(owner, f"no package owns {path} ({soname})")
        check(owner in declared,
              f"{os.path.basename(program)} needs {soname} from {owner}, which Depends does not name: {declared}")


def case_depends(deb, root, flasher):
    """Depends holds the runtime libraries the program and its flasher link, each a package a user can install, and no -dev one,
    and the font the pages are laid out for."""
    declared = depends(deb)
    missing = [name for name in REQUIRED_DEPENDS + [FONT_PACKAGE] if name not in declared]
    check(not missing, f"Depends lacks {missing}: {declared}")
    development = [name for name in declared if name.endswith("-dev") or name.endswith("-dbg")]
    check(not development, f"Depends names development packages {development}")
    check_libraries_declared(os.path.join(root, PROGRAM), declared)
    check(flasher, "the depends case needs --flasher")
    check_libraries_declared(flasher, declared)
    # The declared font package is the one that holds Liberation Sans.
    owner = run("dpkg-query", "--search", FONT_FILE).split(":")[0].strip()
    check(owner == FONT_PACKAGE, f"{FONT_FILE} comes from {owner}, not {FONT_PACKAGE}")


def case_files(deb, root, _flasher):
    """The package installs exactly the program, the desktop entry, the icons, the udev rule and the copyright
    file, owned by root."""
    found, modes = set(), {}
    for line in run("dpkg-deb", "--contents", deb).splitlines():
        permissions, owner, _size, _date, _time, path = line.split(None, 5)
        check(owner == "root/root", f"{path} belongs to {owner}")
        if not permissions.startswith("d"):
            path = path.removeprefix("./")
            found.add(path)
            modes[path] = permissions
    expected = {PROGRAM, DESKTOP_ENTRY, UDEV_RULE, COPYRIGHT, *ICONS}
    check(found == expected, f"unexpected files {sorted(found - expected)}, missing {sorted(expected - found)}")
    for path, permissions in modes.items():
        want = "-rwxr-xr-x" if path == PROGRAM else "-rw-r--r--"
        check(permissions == want, f"{path} has mode {permissions}, not {want}")


def case_metadata(deb, root, _flasher):
    """Name, version, architecture and description are those of the program and this machine."""
    architecture = run("dpkg", "--print-architecture").strip()
    expected = {"Package": "tolvane-installer", "Version": "1.0.0", "Architecture": architecture}
    for name, value in expected.items():
        check(field(deb, name) == value, f"{name} is {field(deb, name)!r}, not {value!r}")
    check(field(deb, "Description").split("\n")[0] == "Tolvane Installer",
          f"Description starts {field(deb, 'Description')!r}")
    # The package's own scripts are the ones that tell udev; dpkg runs them.
    for script in ("postinst", "postrm"):
        info = run("dpkg-deb", "--info", deb, script)
        check(info.startswith("#!/bin/sh"), f"{script} is not a shell script: {info[:40]!r}")


def case_program_stripped(deb, root, _flasher):
    """The installed program carries no debug information or symbol table."""
    sections = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", run("readelf", "--section-headers", "--wide",
                                                         os.path.join(root, PROGRAM)), re.M)
    check(".text" in sections, f"no code section in {sections}")
    left = [s for s in sections if s.startswith(".debug") or s.startswith(".zdebug") or s == ".symtab"]
    check(not left, f"the program still has {left}")


def case_desktop_entry(deb, root, _flasher):
    """The desktop entry validates and starts the packaged program with the packaged icon."""
    path = os.path.join(root, DESKTOP_ENTRY)
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate: {result.stdout.strip()} {result.stderr.strip()}")
    entry = desktop_entry(path)
    expected = {"Type": "Application", "Name": "Tolvane Installer", "Exec": "tolvane-installer",
                "Icon": "tolvane-installer", "StartupWMClass": "tolvane-installer"}
    for key, value in expected.items():
        check(entry.get(key) == value, f"{key}={entry.get(key)!r}, not {value!r}")
    check(entry.get("Categories"), "no Categories")
    check(os.access(os.path.join(root, "usr/bin", entry["Exec"].split()[0]), os.X_OK),
          f"Exec={entry['Exec']} is not a program the package installs in /usr/bin")
    check(all(os.path.exists(os.path.join(root, icon)) for icon in ICONS), "the entry's icon is not installed")


def case_icons(deb, root, _flasher):
    """Each icon sits in the hicolor folder of its real pixel size."""
    theme = os.path.join(root, "usr/share/icons/hicolor")
    seen = []
    for folder in sorted(os.listdir(theme)):
        for name in os.listdir(os.path.join(theme, folder, "apps")):
            width, height = png_size(os.path.join(theme, folder, "apps", name))
            check(folder == f"{width}x{height}", f"{folder}/apps/{name} is {width}x{height}")
            seen.append(folder)
    check(sorted(seen) == sorted(["32x32", "128x128", "256x256"]), f"icon folders {seen}")


def case_copyright(deb, root, _flasher):
    """The copyright file is in Debian's format and names the flasher stub the program carries and its licence."""
    with open(os.path.join(root, COPYRIGHT), encoding="utf-8") as f:
        text = f.read()
    paragraphs = [p for p in text.split("\n\n") if p.strip()]
    check(paragraphs[0].startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
          "not in Debian's copyright format")
    stub = [p for p in paragraphs if "esp-flasher-stub 1.2.2" in p]
    check(len(stub) == 1, "no paragraph names Espressif's esp-flasher-stub 1.2.2")
    check(re.search(r"^License: Apache-2\.0 or MIT$", stub[0], re.M), f"the stub's licence is not Apache-2.0 or MIT:\n{stub[0]}")
    check(re.search(r"^Copyright: Espressif Systems", stub[0], re.M), "the stub's copyright holder is not Espressif")
    for name in ("Apache-2.0", "MIT"):
        check(any(p.startswith(f"License: {name}\n") for p in paragraphs), f"no text for the licence {name}")


CASES = {
    "copyright": case_copyright,
    "depends": case_depends,
    "files": case_files,
    "metadata": case_metadata,
    "program_stripped": case_program_stripped,
    "desktop_entry": case_desktop_entry,
    "icons": case_icons,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--flasher")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    try:
        check(os.path.isfile(args.deb), f"no package at {args.deb}")
        with tempfile.TemporaryDirectory(prefix="tolvane-deb-") as root:
            run("dpkg-deb", "--extract", args.deb, root)
            CASES[args.case](args.deb, root, args.flasher)
    except Failed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"{args.case}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

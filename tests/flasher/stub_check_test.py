#!/usr/bin/env python3
"""The build's check of the flasher stub: the stub file as npm installs it
builds; a copy with one byte changed fails the build, and so does one whose
pinned digest was changed to match it (the decoded text's MD5 still tells).

usage: stub_check_test.py SOURCE_DIR STUB_JSON CMAKE
"""

import hashlib
import os
import subprocess
import sys
import tempfile

# One byte in the middle of the base64 text, turned into another base64
# character.
def changed(raw):
    at = raw.index(b'"text"') + 4000
    replacement = b"A" if raw[at:at + 1] != b"A" else b"B"
    return raw[:at] + replacement + raw[at + 1:]


def build(source, cmake, stub_bytes, pinned, where):
    json_path = os.path.join(where, "esp32.json")
    digest_path = os.path.join(where, "esp32.json.sha256")
    with open(json_path, "wb") as f:
        f.write(stub_bytes)
    with open(digest_path, "w") as f:
        f.write(pinned + "  lib/targets/stub_flasher/esp32.json\n")
    binary = os.path.join(where, "build")
    configure = subprocess.run(
        [cmake, "-S", os.path.join(source, "tests", "flasher", "stub_check"), "-B", binary, "-G", "Ninja",
         f"-DTOLVANE_SOURCE_DIR={source}", f"-DSTUB_JSON={json_path}", f"-DSTUB_DIGEST={digest_path}"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if configure.returncode != 0:
        raise RuntimeError("configuring the check's build failed:\n" + configure.stdout)
    built = subprocess.run([cmake, "--build", binary], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=120)
    return built.returncode == 0, built.stdout


def main():
    source, stub_json, cmake = sys.argv[1:4]
    with open(stub_json, "rb") as f:
        original = f.read()
    with open(os.path.join(source, "flasher", "stub", "esp32.json.sha256")) as f:
        pinned = f.readline().split()[0]
    one_byte_off = changed(original)
    cases = [
        ("the pinned stub", original, pinned, True, "Checking and embedding the flasher stub"),
        ("one byte changed", one_byte_off, pinned, False, "not the pinned " + pinned),
        ("one byte changed, the digest pinned to it", one_byte_off, hashlib.sha256(one_byte_off).hexdigest(), False,
         "the stub's decoded text has MD5"),
    ]
    failures = 0
    for name, stub_bytes, digest, builds, says in cases:
        with tempfile.TemporaryDirectory(prefix="tolvane-stub-check-") as where:
            ok, output = build(source, cmake, stub_bytes, digest, where)
        if ok != builds or says not in output:
            failures += 1
            print(f"FAIL {name}: the build {'succeeded' if ok else 'failed'}, expected it to "
                  f"{'succeed' if builds else 'fail'} saying {says!r}:\n{output}")
        else:
            print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

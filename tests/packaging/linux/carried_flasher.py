#!/usr/bin/env python3
"""Takes the flasher out of an installed installer program, from the outside.

usage: carried_flasher.py PROGRAM OUTPUT [--same-as BUILT_COPY]

The program carries its payloads as they are in its read-only data (.rodata,
where the linker puts the payload object's own section): objcopy dumps that
section, and the one ELF executable found there, at the 16-byte alignment
every payload starts at, is the flasher. Its length comes from its own ELF
header: it ends where the last of its program segments, its sections and its
section header table ends. The flasher is written to OUTPUT, executable;
with --same-as it must be byte for byte that file (the build's carried copy).
The program has no code of its own for this.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

ELF_MAGIC = b"\x7fELF"
PAYLOAD_ALIGNMENT = 16
ELF64, LITTLE_ENDIAN, CURRENT_VERSION = 2, 1, 1
EXECUTABLE_TYPES = (2, 3)  # ET_EXEC, ET_DYN (a position-independent executable)
SECTION_NOBITS = 8         # .bss and the like: no bytes in the file


class Failed(Exception):
    pass


def rodata_of(program):
    with tempfile.TemporaryDirectory() as work:
        dumped = os.path.join(work, "rodata")
        result = subprocess.run(["objcopy", "--dump-section", f".rodata={dumped}", program, os.path.join(work, "copy")],
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise Failed(f"objcopy could not dump .rodata of {program}: {result.stderr.strip()}")
        with open(dumped, "rb") as f:
            return f.read()


def elf_length(data, start):
    """The length of the ELF executable at data[start:], by its header, or
    None when what starts there is no whole 64-bit little-endian executable."""
    header = data[start:start + 64]
    if len(header) < 64 or header[4] != ELF64 or header[5] != LITTLE_ENDIAN or header[6] != CURRENT_VERSION:
        return None
    (kind, _machine, _version, _entry, phoff, shoff, _flags, ehsize, phentsize, phnum, shentsize,
     shnum, _shstrndx) = struct.unpack_from("<HHIQQQIHHHHHH", header, 16)
    if kind not in EXECUTABLE_TYPES or ehsize != 64 or phentsize != 56 or phnum == 0 or (shnum and shentsize != 64):
        return None
    end = max(64, phoff + phnum * phentsize, shoff + shnum * shentsize)
    if start + end > len(data):
        return None
    for i in range(phnum):
        _type, _flags, offset, _vaddr, _paddr, filesz, _memsz, _align = struct.unpack_from(
            "<IIQQQQQQ", data, start + phoff + i * phentsize)
        end = max(end, offset + filesz)
    for i in range(shnum):
        _name, kind, _flags, _addr, offset, size, *_ = struct.unpack_from("<IIQQQQIIQQ", data, start + shoff + i * shentsize)
        if kind != SECTION_NOBITS:
            end = max(end, offset + size)
    return end if start + end <= len(data) else None


def carried_executables(rodata):
    found = []
    at = rodata.find(ELF_MAGIC)
    while at >= 0:
        if at % PAYLOAD_ALIGNMENT == 0:
            length = elf_length(rodata, at)
            if length:
                found.append((at, length))
        at = rodata.find(ELF_MAGIC, at + 1)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("output")
    parser.add_argument("--same-as")
    args = parser.parse_args()
    try:
        rodata = rodata_of(args.program)
        found = carried_executables(rodata)
        if len(found) != 1:
            raise Failed(f"{args.program} carries {len(found)} ELF executables in .rodata "
                         f"(offset, length: {found}), not the one flasher")
        at, length = found[0]
        flasher = rodata[at:at + length]
        if args.same_as:
            with open(args.same_as, "rb") as f:
                built = f.read()
            if flasher != built:
                raise Failed(f"the flasher in {args.program} ({length} bytes at .rodata+{at:#x}) differs from "
                             f"the build's carried copy {args.same_as} ({len(built)} bytes)")
        with open(args.output, "wb") as f:
            f.write(flasher)
        os.chmod(args.output, 0o755)
        print(f"the flasher: {length} bytes at .rodata+{at:#x} of {args.program}")
        return 0
    except Failed as failure:
        print(f"carried_flasher: {failure}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())

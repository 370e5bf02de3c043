#!/usr/bin/env python3
"""Writes the device images that can be made from their published layout.

    tools/make_payloads.py [OUTPUT_DIR]        (default: payloads/)

partitions.bin and boot_app0.bin come out byte for byte as the genuine files
(the script stops with an error if their SHA-256 differs from
payloads/manifest.txt). bootloader.bin, firmware.bin and littlefs.bin are
development stand-ins: valid in format, with the genuine sizes, header fields,
segment layout and checksum byte, but none of the device's software in them.
They let the installer be built and tested without the device's own build.

The build does not run this script; its output is committed. payloads/
holds no esptool: the Linux build carries the flasher it builds (flasher/),
and a macOS build takes Espressif's esptool from its payload directory.
"""

import hashlib
import struct
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# ---------------------------------------------------------------------------
# Partition table (ESP-IDF format), 4 MB flash.

PARTITION_TABLE_SIZE = 0xC00
PARTITIONS = [
    # label,     type, subtype, offset,   size,     flags
    ("nvs",      0x01, 0x02,    0x9000,   0x5000,   0),
    ("otadata",  0x01, 0x00,    0xE000,   0x2000,   0),
    ("app0",     0x00, 0x10,    0x10000,  0x140000, 0),
    ("app1",     0x00, 0x11,    0x150000, 0x140000, 0),
    ("spiffs",   0x01, 0x82,    0x290000, 0x160000, 0),
    ("coredump", 0x01, 0x03,    0x3F0000, 0x10000,  0),
]


def partition_table():
    entries = b"".join(
        struct.pack("<2sBBII16sI", b"\xAA\x50", ptype, subtype, offset, size,
                    label.encode().ljust(16, b"\0"), flags)
        for label, ptype, subtype, offset, size, flags in PARTITIONS)
    # The checksum entry: 0xEBEB marker, 14 bytes 0xFF, MD5 of the entries.
    table = entries + b"\xEB\xEB" + b"\xFF" * 14 + hashlib.md5(entries).digest()
    return table.ljust(PARTITION_TABLE_SIZE, b"\xFF")


# ---------------------------------------------------------------------------
# Boot selector: the initial content of "otadata", two 4 KiB sectors each
# starting with an OTA selection entry.

SECTOR = 0x1000


def esp_idf_crc32_le(data):
    # The boot loader calls the ROM's crc32_le(UINT32_MAX, ...), which inverts
    # the value passed in: the register starts at zero, not at 0xFFFFFFFF as
    # in the usual CRC-32, and the result is inverted.
    return zlib.crc32(data, 0xFFFFFFFF)


def ota_entry(sequence, crc):
    return struct.pack("<I20sII", sequence, b"\xFF" * 20, 0xFFFFFFFF, crc)


def boot_selector():
    valid = ota_entry(1, esp_idf_crc32_le(struct.pack("<I", 1)))
    invalid = ota_entry(0, 0xFFFFFFFF)  # CRC does not match: entry unused
    return valid.ljust(SECTOR, b"\xFF") + invalid.ljust(SECTOR, b"\xFF")


# ---------------------------------------------------------------------------
# ESP application images (stand-ins).

BOOTLOADER = {
    "entry": 0x400805E4,
    "segments": [(0x3FFF0030, 1184), (0x40078000, 13232), (0x40080400, 3028)],
    "checksum": 0x64, "checksum_offset": 0x445F, "size": 17536,
}

FIRMWARE = {
    "entry": 0x4008309C,
    "segments": [(0x3F400020, 241848), (0x3FFBDB60, 20280), (0x400D0020, 934116),
                 (0x3FFC2A98, 4760), (0x40080000, 87548)],
    "checksum": 0x6E, "checksum_offset": 0x13A9AF, "size": 1288656,
}


def app_description():
    # esp_app_desc_t, the record ESP-IDF puts at the start of the first
    # (flash data) segment of every application.
    return struct.pack("<IIII32s32s16s16s32s32s80x",
                       0xABCD5432,      # magic
                       0,               # secure version
                       0, 0,            # reserved
                       b"stand-in",     # application version
                       b"tolvane",      # project name
                       b"00:00:00",     # compile time
                       b"Jan  1 2024",  # compile date
                       b"v4.4.6",       # ESP-IDF version
                       bytes(32))       # ELF SHA-256


def filler(text, length):
    pattern = text.encode()
    return bytearray((pattern * (length // len(pattern) + 1))[:length])


def xor_all(chunks):
    acc = 0
    for chunk in chunks:
        acc ^= int.from_bytes(chunk, "little") if chunk else 0
    # Fold the wide XOR back into one byte.
    folded = 0
    while acc:
        folded ^= acc & 0xFF
        acc >>= 8
    return folded


def esp_image(layout, name, first_record=b""):
    segments = layout["segments"]
    header = struct.pack("<BBBBI", 0xE9, len(segments), 2, 0x20, layout["entry"])
    header += struct.pack("<B3sHBHHIB",
                          0xEE,          # write-protect pin: none
                          bytes(3),      # flash pin drive settings
                          0x0000,        # chip: ESP32
                          0,             # minimum chip revision
                          0,             # minimum chip revision, full
                          0xFFFF,        # maximum chip revision, full
                          0,             # reserved
                          1)             # SHA-256 appended
    datas = []
    for index, (_, length) in enumerate(segments):
        data = filler(f"Tolvane stand-in {name} segment {index}. ", length)
        if index == 0:
            data[:len(first_record)] = first_record
        datas.append(data)
    # Choose the last data byte so the checksum is the genuine file's value.
    datas[-1][-1] ^= 0xEF ^ xor_all(datas) ^ layout["checksum"]
    assert 0xEF ^ xor_all(datas) == layout["checksum"]

    image = bytearray(header)
    for (address, length), data in zip(segments, datas):
        image += struct.pack("<II", address, length) + data
    while len(image) % 16 != 15:
        image.append(0)
    assert len(image) == layout["checksum_offset"], hex(len(image))
    image.append(layout["checksum"])
    image += hashlib.sha256(image).digest()
    assert len(image) == layout["size"]
    return bytes(image)


# ---------------------------------------------------------------------------
# littlefs (on-disk version 2.0) holding an empty root directory: the
# superblock metadata pair in blocks 0 and 1, every other block erased.

LFS_BLOCK_SIZE = 4096
LFS_BLOCK_COUNT = 352
LFS_PROG_SIZE = 256        # commits are padded to this program unit
LFS_NAME_MAX = 32
LFS_FILE_MAX = 0x7FFFFFFF
LFS_ATTR_MAX = 1022
LFS_VERSION = 0x00020000

LFS_TYPE_SUPERBLOCK = 0x0FF
LFS_TYPE_INLINESTRUCT = 0x201
LFS_TYPE_CRC = 0x500


def lfs_tag(tag_type, tag_id, size):
    return (tag_type << 20) | (tag_id << 10) | size


def lfs_crc(register, data):
    # littlefs keeps the raw CRC-32 register: no inversion in or out.
    return zlib.crc32(data, register ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def lfs_superblock_block(revision):
    block = bytearray(struct.pack("<I", revision))
    superblock = struct.pack("<6I", LFS_VERSION, LFS_BLOCK_SIZE, LFS_BLOCK_COUNT,
                             LFS_NAME_MAX, LFS_FILE_MAX, LFS_ATTR_MAX)
    entries = [(lfs_tag(LFS_TYPE_SUPERBLOCK, 0, 8), b"littlefs"),
               (lfs_tag(LFS_TYPE_INLINESTRUCT, 0, len(superblock)), superblock)]
    # Tags are big-endian, each stored XORed with the one before it; the
    # chain starts from 0xFFFFFFFF.
    previous = 0xFFFFFFFF
    for tag, data in entries:
        block += struct.pack(">I", tag ^ previous) + data
        previous = tag
    # The CRC tag closes the commit; its length covers the CRC word and the
    # padding up to the next program unit. Its low chunk bit stays 0 because
    # the storage after the commit is erased.
    end = -(-(len(block) + 8) // LFS_PROG_SIZE) * LFS_PROG_SIZE
    crc_tag = lfs_tag(LFS_TYPE_CRC, 0x3FF, end - (len(block) + 4))
    block += struct.pack(">I", crc_tag ^ previous)
    block += struct.pack("<I", lfs_crc(0xFFFFFFFF, bytes(block)))
    return bytes(block.ljust(LFS_BLOCK_SIZE, b"\xFF"))


def littlefs_image():
    image = lfs_superblock_block(3) + lfs_superblock_block(2)
    return image.ljust(LFS_BLOCK_SIZE * LFS_BLOCK_COUNT, b"\xFF")


# ---------------------------------------------------------------------------

def manifest_digests():
    digests = {}
    for line in (ROOT / "payloads" / "manifest.txt").read_text().splitlines():
        fields = line.split()
        if fields and not fields[0].startswith("#"):
            digests[fields[0]] = fields[2]
    return digests


def main(argv):
    out = Path(argv[1]) if len(argv) > 1 else ROOT / "payloads"
    out.mkdir(parents=True, exist_ok=True)
    genuine = manifest_digests()
    files = {
        "partitions.bin": (partition_table(), True),
        "boot_app0.bin": (boot_selector(), True),
        "bootloader.bin": (esp_image(BOOTLOADER, "bootloader"), False),
        "firmware.bin": (esp_image(FIRMWARE, "firmware", app_description()), False),
        "littlefs.bin": (littlefs_image(), False),
    }
    for name, (content, must_be_genuine) in files.items():
        digest = hashlib.sha256(content).hexdigest()
        if must_be_genuine and digest != genuine[name]:
            sys.exit(f"{name}: SHA-256 {digest} differs from the manifest's {genuine[name]}")
        (out / name).write_bytes(content)
        kind = "genuine" if digest == genuine[name] else "stand-in"
        print(f"{out / name}: {len(content)} bytes, {kind}")


if __name__ == "__main__":
    main(sys.argv)

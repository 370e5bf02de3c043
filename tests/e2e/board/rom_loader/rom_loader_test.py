#!/usr/bin/env python3
"""The simulated ESP32 board as a flashing tool meets it.

Runs inside with-fake-board.sh with fake_rom_loader as the board's helper and
talks to /dev/ttyUSB0 the way a host does: RTS and DTR through the modem-line
library, SLIP frames written by hand, the port's speed set with termios. Reads
the board's flash file and counters from FAKE_BOARD_DIR.

    rom_loader_test.py GROUP    (a test class below, e.g. Loader or NoSync)

Each fault group expects the simulator started with that fault (see CMake).
"""

import errno
import fcntl
import hashlib
import os
import select
import struct
import sys
import termios
import time
import unittest
import zlib

FLASH_BEGIN, FLASH_DATA, FLASH_END = 0x02, 0x03, 0x04
SYNC, WRITE_REG, READ_REG = 0x08, 0x09, 0x0A
SPI_SET_PARAMS, SPI_ATTACH, CHANGE_BAUDRATE = 0x0B, 0x0D, 0x0F
FLASH_DEFL_BEGIN, FLASH_DEFL_DATA, FLASH_DEFL_END, SPI_FLASH_MD5 = 0x10, 0x11, 0x12, 0x13
MEM_BEGIN, MEM_END, MEM_DATA = 0x05, 0x06, 0x07
ERASE_FLASH, ERASE_REGION = 0xD0, 0xD1

INVALID_MESSAGE, FAILED_TO_ACT, INVALID_CRC = 0x05, 0x06, 0x07

FLASH_SIZE = 4 * 1024 * 1024
SECTOR = 0x1000
BLOCK = 0x400
SYNC_DATA = bytes([0x07, 0x07, 0x12, 0x20]) + b"\x55" * 32
SPI_BASE = 0x3FF42000
SPI_CMD, SPI_USR, SPI_USR1, SPI_USR2 = SPI_BASE, SPI_BASE + 0x1C, SPI_BASE + 0x20, SPI_BASE + 0x24
SPI_MISO_DLEN, SPI_W0 = SPI_BASE + 0x2C, SPI_BASE + 0x80

# Long enough for a loaded machine; silence is judged over this much time.
ANSWER_TIMEOUT = 2.0
QUIET = 0.4

BOARD_DIR = os.environ.get("FAKE_BOARD_DIR", "")
PORT = os.environ.get("FAKE_BOARD_PORT", "/dev/ttyUSB0")
SPEEDS = {115200: termios.B115200, 230400: termios.B230400, 460800: termios.B460800}


def slip(packet):
    return b"\xc0" + packet.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"


def unslip(frame):
    return frame.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")


def checksum(data):
    value = 0xEF
    for b in data:
        value ^= b
    return value


def words(*values):
    return struct.pack("<%dI" % len(values), *values)


def flash_bytes():
    with open(os.path.join(BOARD_DIR, "flash.bin"), "rb") as f:
        return f.read()


def counters():
    """rom-counters as {("rx", 115200): bytes, ("erase-seconds",): 0.08, ...}."""
    found = {}
    with open(os.path.join(BOARD_DIR, "rom-counters")) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                found[(parts[0], int(parts[1]))] = int(parts[2])
            else:
                found[(parts[0],)] = float(parts[1])
    return found


def wait_for_counters(check, timeout=ANSWER_TIMEOUT):
    """The counters file is saved after the bytes go out; wait for it to say so."""
    deadline = time.monotonic() + timeout
    while True:
        found = counters()
        if check(found) or time.monotonic() > deadline:
            return found
        time.sleep(0.02)


class Response:
    def __init__(self, packet, status_size=4):
        self.direction, self.opcode, size, self.value = struct.unpack_from("<BBHI", packet)
        self.data = packet[8:]
        self.size_matches = size == len(self.data)
        # The ESP32 ROM's four status bytes: status, error, two reserved; the
        # flasher stub's two.
        self.status, self.error = self.data[-status_size], self.data[-status_size + 1]
        self.body = self.data[:-status_size]


class Host:
    """The host's end: the port, its lines, and the loader's requests."""

    def __init__(self):
        self.fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.pending = b""
        self.status_size = 4
        self.set_speed(115200)

    def close(self):
        os.close(self.fd)

    def set_speed(self, baud):
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[4] = attrs[5] = SPEEDS[baud]
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def line(self, name, asserted):
        bit = termios.TIOCM_RTS if name == "RTS" else termios.TIOCM_DTR
        fcntl.ioctl(self.fd, termios.TIOCMBIS if asserted else termios.TIOCMBIC, struct.pack("I", bit))

    # The DevKit's auto-reset circuit: EN follows RTS, IO0 follows DTR.
    def reset_into_loader(self):
        self.line("DTR", False)
        self.line("RTS", True)
        time.sleep(0.1)
        self.line("DTR", True)
        self.line("RTS", False)
        time.sleep(0.05)
        self.line("DTR", False)

    def hard_reset(self):
        self.line("DTR", False)
        self.line("RTS", True)
        time.sleep(0.1)
        self.line("RTS", False)

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return b""
        return os.read(self.fd, 65536)

    def read_text_until(self, marker, timeout=ANSWER_TIMEOUT):
        deadline = time.monotonic() + timeout
        text = b""
        while marker not in text and time.monotonic() < deadline:
            text += self.read(deadline - time.monotonic())
        return text

    def discard_input(self):
        while self.read(QUIET):
            pass
        self.pending = b""

    def enter_loader(self):
        self.reset_into_loader()
        log = self.read_text_until(b"waiting for download")
        assert b"waiting for download" in log, f"no download boot log: {log!r}"
        self.pending = b""

    def next_frame(self):
        """The next whole frame already read, skipping what lies outside frames."""
        while True:
            start = self.pending.find(b"\xc0")
            end = self.pending.find(b"\xc0", start + 1) if start >= 0 else -1
            if end < 0:
                return None
            frame, self.pending = self.pending[start + 1:end], self.pending[end:]
            if frame:
                return Response(unslip(frame), self.status_size)

    def responses(self, timeout):
        """Response frames until TIMEOUT passes without one."""
        found = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pending += self.read(deadline - time.monotonic())
            while (response := self.next_frame()) is not None:
                found.append(response)
                deadline = time.monotonic() + QUIET
        return found

    def send(self, opcode, data=b"", check=0, size=None):
        size = len(data) if size is None else size
        self.write_all(slip(struct.pack("<BBHI", 0, opcode, size, check) + data))

    def write_all(self, frame):
        # The port is non-blocking and takes a few KiB at a time: a 16 KiB
        # block goes out in parts.
        deadline = time.monotonic() + ANSWER_TIMEOUT
        while frame:
            _, writable, _ = select.select([], [self.fd], [], max(deadline - time.monotonic(), 0))
            if not writable:
                raise AssertionError("the port took no more bytes")
            frame = frame[os.write(self.fd, frame):]

    def command(self, opcode, data=b"", check=0, timeout=ANSWER_TIMEOUT, size=None):
        """The one answer to a request, or None when the chip stays silent."""
        self.send(opcode, data, check, size)
        deadline = time.monotonic() + timeout
        while (response := self.next_frame()) is None and time.monotonic() < deadline:
            self.pending += self.read(deadline - time.monotonic())
        return response

    def sync(self):
        self.send(SYNC, SYNC_DATA)
        return self.responses(ANSWER_TIMEOUT)

    def attach(self):
        for opcode, data in ((SPI_ATTACH, words(0, 0)),
                             (SPI_SET_PARAMS, words(0, FLASH_SIZE, 0x10000, SECTOR, 0x100, 0xFFFF))):
            answer = self.command(opcode, data)
            assert answer and answer.status == 0, f"{opcode:#x} refused"

    def defl_begin(self, offset, size, compressed):
        erase = (size + BLOCK - 1) // BLOCK * BLOCK
        blocks = (len(compressed) + BLOCK - 1) // BLOCK
        return self.command(FLASH_DEFL_BEGIN, words(erase, blocks, BLOCK, offset))

    def block(self, opcode, sequence, data, check=None, timeout=ANSWER_TIMEOUT):
        check = checksum(data) if check is None else check
        return self.command(opcode, words(len(data), sequence, 0, 0) + data, check, timeout)

    def write_compressed(self, offset, image):
        compressed = zlib.compress(image, 9)
        begun = self.defl_begin(offset, len(image), compressed)
        assert begun and begun.status == 0, "FLASH_DEFL_BEGIN refused"
        for sequence in range(0, (len(compressed) + BLOCK - 1) // BLOCK):
            answer = self.block(FLASH_DEFL_DATA, sequence, compressed[sequence * BLOCK:(sequence + 1) * BLOCK])
            assert answer and answer.status == 0, f"block {sequence} refused"

    def load(self, address, segment, block_size=0x1800):
        """MEM_BEGIN and MEM_DATA for one segment of code; True when every step was taken."""
        blocks = (len(segment) + block_size - 1) // block_size
        answer = self.command(MEM_BEGIN, words(len(segment), blocks, block_size, address))
        if not answer or answer.status != 0:
            return False
        for sequence in range(blocks):
            answer = self.block(MEM_DATA, sequence, segment[sequence * block_size:(sequence + 1) * block_size])
            if not answer or answer.status != 0:
                return False
        return True

    def run_loaded(self, entry, timeout=ANSWER_TIMEOUT):
        """MEM_END: the ROM's answer, then whether "OHAI" came; replies are the stub's from then on."""
        self.send(MEM_END, words(0, entry))
        deadline = time.monotonic() + timeout
        answer, greeted = None, False
        while not greeted and time.monotonic() < deadline:
            self.pending += self.read(deadline - time.monotonic())
            while not greeted:
                start = self.pending.find(b"\xc0")
                end = self.pending.find(b"\xc0", start + 1) if start >= 0 else -1
                if end < 0:
                    break
                frame, self.pending = unslip(self.pending[start + 1:end]), self.pending[end:]
                if frame == b"OHAI":
                    greeted = True
                elif len(frame) >= 8:
                    answer = Response(frame)
        if greeted:
            self.status_size = 2
        return answer, greeted

    def md5(self, offset, size):
        answer = self.command(SPI_FLASH_MD5, words(offset, size, 0, 0))
        assert answer and answer.status == 0, "SPI_FLASH_MD5 refused"
        # The ROM answers in hex digits, the stub with the 16 bytes.
        return answer.body.hex() if self.status_size == 2 else answer.body.decode()


def test_image(size, seed):
    """Bytes that compress a little and hold 0x00 and 0xFF runs, SLIP bytes too."""
    out = bytearray()
    value = seed
    while len(out) < size:
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        out += bytes([value >> 16 & 0xFF]) * (1 + value % 5)
    out[:8] = b"\xc0\xdb\x00\xff\xc0\xc0\xdb\xdb"
    return bytes(out[:size])


class HostTestCase(unittest.TestCase):
    def setUp(self):
        self.assertTrue(BOARD_DIR, "run inside with-fake-board.sh")
        self.host = Host()

    def tearDown(self):
        self.host.close()

    def in_loader(self):
        self.host.enter_loader()
        self.assertEqual(len(self.host.sync()), 8)

    def begun_write(self, offset, seed, blocks):
        """In the loader with a compressed write begun: its first BLOCKS blocks."""
        self.in_loader()
        self.host.attach()
        image = test_image(4 * BLOCK * blocks, seed)
        compressed = zlib.compress(image, 9)
        self.assertGreaterEqual(len(compressed), blocks * BLOCK)
        self.assertEqual(self.host.defl_begin(offset, len(image), compressed).status, 0)
        return [compressed[i * BLOCK:(i + 1) * BLOCK] for i in range(blocks)]


class Loader(HostTestCase):
    def test_answers_only_after_a_reset_into_the_loader(self):
        host = self.host
        self.assertEqual(host.sync(), [], "answered while running its application")
        host.hard_reset()
        self.assertIn(b"SPI_FAST_FLASH_BOOT", host.read_text_until(b"SPI_FAST_FLASH_BOOT"))
        self.assertEqual(host.sync(), [], "answered after a plain reset")

        host.enter_loader()
        answers = host.sync()
        self.assertEqual(len(answers), 8, "the ROM answers one SYNC several times")
        for answer in answers:
            self.assertEqual((answer.direction, answer.opcode, answer.status, answer.error), (1, SYNC, 0, 0))
            self.assertTrue(answer.size_matches)
            self.assertEqual(len(answer.data), 4, "the ESP32 ROM sends four status bytes")

        # A hard reset with IO0 high leaves the loader.
        host.hard_reset()
        self.assertIn(b"SPI_FAST_FLASH_BOOT", host.read_text_until(b"SPI_FAST_FLASH_BOOT"))
        self.assertEqual(host.sync(), [])

    def test_chip_magic_and_flash_id_through_the_spi_registers(self):
        self.in_loader()
        host = self.host
        self.assertEqual(host.command(READ_REG, words(0x40001000)).value, 0x00F01D83)

        for address, value in ((SPI_USR, 1 << 28), (SPI_USR1, 0), (SPI_USR2, 7 << 28 | 0x9F),
                               (SPI_MISO_DLEN, 23), (SPI_W0, 0), (SPI_CMD, 1 << 18)):
            answer = host.command(WRITE_REG, words(address, value, 0xFFFFFFFF, 0))
            self.assertEqual(answer.status, 0)
        for _ in range(10):
            if host.command(READ_REG, words(SPI_CMD)).value & 1 << 18 == 0:
                break
        else:
            self.fail("the SPI user command never finished")
        flash_id = host.command(READ_REG, words(SPI_W0)).value
        self.assertEqual(flash_id >> 16 & 0xFF, 0x16, f"flash id {flash_id:#x} is not a 4 MB chip")

    def test_compressed_write_verifies_and_the_flash_behaves_like_nor(self):
        self.in_loader()
        host = self.host
        host.attach()
        before = flash_bytes()
        self.assertNotIn(0xFF, before[:0x20000], "the flash must start from old firmware, not erased")

        offset, image = 0x11000, test_image(5000, seed=1)
        host.write_compressed(offset, image)
        after = flash_bytes()
        self.assertEqual(after[offset:offset + len(image)], image)
        self.assertEqual(host.md5(offset, len(image)), hashlib.md5(image).hexdigest())
        # Erased: whole sectors from the offset up to the rounded size.
        erased_end = offset + 2 * SECTOR
        self.assertEqual(after[offset + len(image):erased_end], b"\xff" * (erased_end - offset - len(image)))
        self.assertEqual(after[:offset], before[:offset], "a sector before the write was touched")
        self.assertEqual(after[erased_end:], before[erased_end:], "a sector after the write was touched")

        # A write that erases nothing can only clear bits.
        over = test_image(BLOCK, seed=2)
        begun = host.command(FLASH_BEGIN, words(0, 1, BLOCK, offset))
        self.assertEqual(begun.status, 0)
        self.assertEqual(host.block(FLASH_DATA, 0, over).status, 0)
        anded = bytes(a & b for a, b in zip(image[:BLOCK], over))
        self.assertEqual(flash_bytes()[offset:offset + BLOCK], anded)
        self.assertEqual(host.md5(offset, BLOCK), hashlib.md5(anded).hexdigest())

        # Beginning a plain write over the whole flash erases the chip.
        self.assertEqual(host.command(FLASH_BEGIN, words(FLASH_SIZE, 0, BLOCK, 0)).status, 0)
        self.assertEqual(flash_bytes(), b"\xff" * FLASH_SIZE)

    def test_malformed_and_out_of_order_requests_are_refused(self):
        self.in_loader()
        host = self.host
        image = test_image(3000, seed=3)
        compressed = zlib.compress(image, 9)
        first = compressed[:BLOCK]

        def begin():
            return host.defl_begin(0x20000, len(image), compressed)

        cases = [
            ("flash before SPI_ATTACH", lambda: host.command(SPI_FLASH_MD5, words(0, 16, 0, 0)), FAILED_TO_ACT),
            ("attach", host.attach, None),
            ("unknown opcode", lambda: host.command(0xD0), INVALID_MESSAGE),
            ("length field disagrees", lambda: host.command(READ_REG, words(0x40001000), size=8), INVALID_MESSAGE),
            ("data before a begin", lambda: host.block(FLASH_DEFL_DATA, 0, first), FAILED_TO_ACT),
            ("region past the flash", lambda: host.command(FLASH_DEFL_BEGIN, words(0x2000, 1, BLOCK, FLASH_SIZE - 0x1000)),
             INVALID_MESSAGE),
            ("begin", begin, 0),
            ("bad checksum", lambda: host.block(FLASH_DEFL_DATA, 0, first, check=checksum(first) ^ 1), INVALID_CRC),
            ("wrong sequence number", lambda: host.block(FLASH_DEFL_DATA, 1, first), INVALID_MESSAGE),
            ("plain data in a compressed write", lambda: host.block(FLASH_DATA, 0, first), FAILED_TO_ACT),
            # A refused block changes nothing: the same block is still the next.
            ("the block again", lambda: host.block(FLASH_DEFL_DATA, 0, first), 0),
            ("block past the begun region", lambda: host.block(FLASH_DEFL_DATA, 99, first), INVALID_MESSAGE),
            ("a stream that inflates past the region",
             lambda: (host.command(FLASH_DEFL_BEGIN, words(BLOCK, 1, BLOCK, 0x20000)),
                      host.block(FLASH_DEFL_DATA, 0, zlib.compress(b"\x00" * 2 * BLOCK)))[1], INVALID_MESSAGE),
        ]
        for name, request, error in cases:
            with self.subTest(name):
                answer = request()
                if error is None:
                    continue
                self.assertIsNotNone(answer, "no answer")
                self.assertEqual(len(answer.data), 4 + len(answer.body))
                self.assertEqual((answer.status, answer.error), (1 if error else 0, error))


class Baud(HostTestCase):
    def test_after_a_baud_change_only_the_new_rate_is_understood(self):
        self.in_loader()
        host = self.host
        answer = host.command(CHANGE_BAUDRATE, words(460800, 0))
        self.assertEqual((answer.status, answer.error), (0, 0), "answered at the old rate")
        self.assertEqual(host.sync(), [], "understood the old rate after the change")
        host.set_speed(460800)
        self.assertEqual(len(host.sync()), 8)

        seen = wait_for_counters(lambda c: c.get(("tx", 460800), 0) > 0)
        self.assertGreater(seen.get(("rx", 460800), 0), 0)
        self.assertGreater(seen.get(("rx-garbage", 115200), 0), 0)
        self.assertGreater(seen.get(("tx", 115200), 0), 0)

        # A reset brings the ROM back to 115200.
        host.reset_into_loader()
        host.discard_input()
        self.assertEqual(host.sync(), [], "still at the changed rate after a reset")
        host.set_speed(115200)
        self.assertEqual(len(host.sync()), 8)


class Pacing(HostTestCase):
    """Started with --pace --erase-ms-per-sector 5: no answer comes sooner than
    the wire and the erase allow (lower bounds only)."""

    def test_answers_wait_for_the_wire_and_the_erase(self):
        self.in_loader()
        host = self.host
        host.attach()
        start = time.monotonic()
        answer = host.command(FLASH_DEFL_BEGIN, words(16 * SECTOR, 1, BLOCK, 0x100000))
        self.assertEqual(answer.status, 0)
        self.assertGreaterEqual(time.monotonic() - start, 16 * 0.005)

        request = slip(struct.pack("<BBHI", 0, SYNC, len(SYNC_DATA), 0) + SYNC_DATA)
        start = time.monotonic()
        os.write(host.fd, request)
        answers = host.responses(ANSWER_TIMEOUT)
        self.assertEqual(len(answers), 8)
        wire = (len(request) + 8 * 14) * 10 / 115200
        # The last answer arrived before QUIET ran out.
        self.assertGreaterEqual(time.monotonic() - QUIET - start, wire * 0.99)

        seen = counters()
        self.assertEqual((seen[("erased-sectors",)], seen[("erase-seconds",)]), (16, 0.08))
        wire_seconds = sum(n * 10 / rate for key, n in seen.items() if key[0] in ("rx", "tx") for rate in [key[1]])
        self.assertAlmostEqual(seen[("wire-seconds",)], wire_seconds, places=5)


class NoSync(HostTestCase):
    def test_sync_is_never_answered(self):
        self.host.enter_loader()
        for _ in range(3):
            self.assertEqual(self.host.sync(), [])
        self.assertEqual(self.host.command(READ_REG, words(0x40001000)).value, 0x00F01D83,
                         "only SYNC is left unanswered")


class ErrorOnSecondBlock(HostTestCase):
    def test_the_chosen_request_fails_and_is_not_carried_out(self):
        block = self.begun_write(0x30000, seed=4, blocks=3)
        host = self.host
        self.assertEqual(host.block(FLASH_DEFL_DATA, 0, block[0]).status, 0)
        failed = host.block(FLASH_DEFL_DATA, 1, block[1])
        self.assertEqual((failed.status, failed.error), (1, FAILED_TO_ACT))
        # Not carried out: block 1 is still the one expected.
        self.assertEqual(host.block(FLASH_DEFL_DATA, 1, block[1]).status, 0)
        self.assertEqual(host.block(FLASH_DEFL_DATA, 2, block[2]).status, 0)


class WrongMd5(HostTestCase):
    def test_the_digest_does_not_match(self):
        self.in_loader()
        self.host.attach()
        image = test_image(2000, seed=5)
        self.host.write_compressed(0x40000, image)
        self.assertEqual(flash_bytes()[0x40000:0x40000 + len(image)], image, "the write itself is sound")
        digest = self.host.md5(0x40000, len(image))
        self.assertEqual(len(digest), 32)
        self.assertNotEqual(digest, hashlib.md5(image).hexdigest())


class SilentAfterTwoBlocks(HostTestCase):
    def test_silence_mid_transfer_until_a_reset(self):
        block = self.begun_write(0x50000, seed=6, blocks=3)
        host = self.host
        for sequence in range(2):
            self.assertEqual(host.block(FLASH_DEFL_DATA, sequence, block[sequence]).status, 0)
        self.assertIsNone(host.block(FLASH_DEFL_DATA, 2, block[2]))
        self.assertIsNone(host.command(READ_REG, words(0x40001000)), "answered after falling silent")
        host.enter_loader()
        self.assertEqual(len(host.sync()), 8, "a reset brings the chip back")


class UnplugAfterOneBlock(HostTestCase):
    def tearDown(self):
        try:
            self.host.close()
        except OSError:
            pass

    def test_the_port_hangs_up_and_vanishes(self):
        block = self.begun_write(0x60000, seed=7, blocks=2)
        host = self.host
        self.assertEqual(host.block(FLASH_DEFL_DATA, 0, block[0]).status, 0)
        host.send(FLASH_DEFL_DATA, words(len(block[1]), 1, 0, 0) + block[1], checksum(block[1]))

        poller = select.poll()
        poller.register(host.fd, select.POLLIN)
        events = poller.poll(ANSWER_TIMEOUT * 1000)
        self.assertTrue(events and events[0][1] & select.POLLHUP, f"no hang-up: {events}")
        with self.assertRaises(OSError) as writing:
            os.write(host.fd, b"\xc0")
        self.assertEqual(writing.exception.errno, errno.EIO)
        self.assertEqual(os.listdir("/sys/class/tty"), [], "the board is still listed")
        with self.assertRaises(OSError):
            os.close(os.open(PORT, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))


class RealSilicon(HostTestCase):
    """Started with --write-us-per-byte 5 --strap-delay-ms 300 --crystal-drift 5
    --efuse secure-boot --fault error:FLASH_DEFL_DATA:2: a board that behaves
    like real silicon."""

    def reset(self, io0_hold):
        self.host.line("DTR", False)
        self.host.line("RTS", True)
        time.sleep(0.1)
        self.host.line("DTR", True)
        self.host.line("RTS", False)
        time.sleep(io0_hold)
        self.host.line("DTR", False)
        return self.host.read_text_until(b"\r\n", timeout=ANSWER_TIMEOUT) + self.host.read_text_until(b"\n", QUIET)

    def test_straps_are_read_late(self):
        self.assertIn(b"boot:0x13 (SPI_FAST_FLASH_BOOT)", self.reset(0.05), "IO0 let go at 50 ms still counted")
        self.assertEqual(self.host.sync(), [], "the application answered SYNC")
        self.assertIn(b"boot:0x3 (DOWNLOAD_BOOT", self.reset(0.55))
        self.host.pending = b""
        self.assertEqual(len(self.host.sync()), 8)

    def test_the_rom_sets_its_rate_from_its_drifted_crystal_estimate(self):
        host = self.host
        self.reset(0.55)
        host.pending = b""
        self.assertEqual(len(host.sync()), 8)
        calibration = (host.command(READ_REG, words(0x3FF5F06C)).value >> 7) & 0x1FFFFFF
        ck8m = host.command(READ_REG, words(0x3FF5A010)).value & 0xFF
        self.assertEqual(calibration * 15625 * ck8m // 40, 42000000)
        # Asked for 460800 Bd, the ROM runs 5 % slow: the host's bytes at
        # 460800 are garbage to it.
        self.assertEqual(host.command(CHANGE_BAUDRATE, words(460800, 0)).status, 0)
        host.set_speed(460800)
        self.assertEqual(host.sync(), [], "understood 5 % off")
        # Asked for 5 % more, it runs at what the host uses.
        host.set_speed(115200)
        self.reset(0.55)
        host.pending = b""
        self.assertEqual(len(host.sync()), 8)
        self.assertEqual(host.command(CHANGE_BAUDRATE, words(460800 * 42 // 40, 0)).status, 0)
        host.set_speed(460800)
        self.assertEqual(len(host.sync()), 8)

    def test_security_efuses_and_write_time_per_inflated_byte(self):
        host = self.host
        self.reset(0.55)
        host.pending = b""
        self.assertEqual(len(host.sync()), 8)
        self.assertEqual(host.command(READ_REG, words(0x3FF5A018)).value & 0x10, 0x10, "secure boot not burned")
        self.assertEqual(host.command(READ_REG, words(0x3FF5A000)).value, 0, "flash encryption on")
        host.attach()
        # A file-system image: some data, then erased flash to its end.
        image = test_image(8192, 7) + b"\xff" * (256 * 1024 - 8192)
        compressed = zlib.compress(image, 9)
        self.assertEqual(host.defl_begin(0x100000, len(image), compressed).status, 0)
        blocks = [compressed[i:i + BLOCK] for i in range(0, len(compressed), BLOCK)]
        inflater = zlib.decompressobj()
        before = counters()[("write-seconds",)]
        for sequence, block in enumerate(blocks):
            inflated = len(inflater.decompress(block))
            start = time.monotonic()
            answer = host.block(FLASH_DEFL_DATA, sequence, block)
            if sequence == 1:  # the block refused once, then taken
                self.assertEqual((answer.status, answer.error), (1, FAILED_TO_ACT))
                answer = host.block(FLASH_DEFL_DATA, sequence, block)
            self.assertEqual(answer.status, 0)
            self.assertGreaterEqual(time.monotonic() - start, inflated * 5e-6 * 0.99)
        self.assertEqual(host.md5(0x100000, len(image)), hashlib.md5(image).hexdigest())
        seen = wait_for_counters(lambda c: c[("write-seconds",)] > before)
        self.assertAlmostEqual(seen[("write-seconds",)] - before, len(image) * 5e-6, places=3)


class BootsApplication(HostTestCase):
    """Started with --boots-application: IO0 does not reach the chip."""

    def test_every_reset_boots_the_application(self):
        for _ in range(2):
            self.host.reset_into_loader()
            text = self.host.read_text_until(b"SPI_FAST_FLASH_BOOT)")
            self.assertIn(b"boot:0x13 (SPI_FAST_FLASH_BOOT)", text)
            self.host.pending = b""
            self.assertEqual(self.host.sync(), [])


# Espressif's ESP32 flasher stub as the flasher's build installs it.
STUB_JSON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "flasher", "stub",
                         "node_modules", "esptool-js", "lib", "targets", "stub_flasher", "esp32.json")
STUB_BLOCK = 0x4000


def flasher_stub():
    import base64
    import json
    with open(STUB_JSON) as f:
        stub = json.load(f)
    return stub["entry"], (stub["text_start"], base64.b64decode(stub["text"])), \
        (stub["data_start"], base64.b64decode(stub["data"]))


class StubTestCase(HostTestCase):
    def stub_running(self):
        """In the loader, the stub loaded and greeting; the flash attached through it."""
        self.in_loader()
        entry, text, data = flasher_stub()
        self.assertTrue(self.host.load(*text) and self.host.load(*data))
        answer, greeted = self.host.run_loaded(entry)
        self.assertTrue(answer and answer.status == 0 and len(answer.data) == 4, "MEM_END: the ROM's answer")
        self.assertTrue(greeted, "no OHAI")
        host = self.host
        self.assertEqual(host.command(SPI_ATTACH, words(0, 0)).status, 1, "the stub takes one word")
        self.assertEqual(host.command(SPI_ATTACH, words(0)).status, 0)
        self.assertEqual(host.command(SPI_SET_PARAMS, words(0, FLASH_SIZE, 0x10000, SECTOR, 0x100, 0xFFFF)).status, 0)

    def stub_write(self, offset, image, block=STUB_BLOCK):
        """A compressed write through the stub: the answers to each block and to the end."""
        host = self.host
        compressed = zlib.compress(image, 9)
        blocks = (len(compressed) + block - 1) // block
        begun = host.command(FLASH_DEFL_BEGIN, words(len(image), blocks, block, offset))
        self.assertEqual(begun.status, 0)
        answers = [host.block(FLASH_DEFL_DATA, i, compressed[i * block:(i + 1) * block]) for i in range(blocks)]
        return answers, host.command(FLASH_DEFL_END, words(1))


class Stub(StubTestCase):
    def test_only_espressifs_stub_runs_and_any_other_code_crashes_the_chip(self):
        self.in_loader()
        host = self.host
        entry, (text_at, text), data = flasher_stub()
        changed = bytearray(text)
        changed[100] ^= 0x01
        self.assertTrue(host.load(text_at, bytes(changed)) and host.load(*data))
        answer, greeted = host.run_loaded(entry)
        self.assertEqual(answer.status, 0, "the ROM answers MEM_END, then jumps")
        self.assertFalse(greeted)
        self.assertIsNone(host.command(READ_REG, words(0x40001000)), "a crashed chip answered")
        self.assertEqual(host.sync(), [], "a crashed chip answered")

        host.status_size = 4
        self.stub_running()
        answer = host.command(READ_REG, words(0x40001000))
        self.assertEqual((answer.value, answer.status, len(answer.data)), (0x00F01D83, 0, 2),
                         "the stub's replies end in two status bytes")
        self.assertEqual(host.command(0x42).error, 0xFF, "an unknown command is not implemented")

    def test_writes_in_16_kib_blocks_erasing_only_what_is_not_blank(self):
        self.stub_running()
        host = self.host
        before = flash_bytes()
        offset = 0x20000
        # Incompressible, so it takes three whole blocks and a part.
        image = os.urandom(3 * STUB_BLOCK + 1000)
        answers, ended = self.stub_write(offset, image)
        self.assertEqual(len(answers), 4)
        self.assertTrue(all(a and a.status == 0 for a in answers))
        self.assertEqual(ended.status, 0)
        after = flash_bytes()
        self.assertEqual(after[offset:offset + len(image)], image)
        self.assertEqual(host.md5(offset, len(image)), hashlib.md5(image).hexdigest())
        # It erased the sectors it wrote, old firmware before: up to the next sector.
        end = (offset + len(image) + SECTOR - 1) // SECTOR * SECTOR
        self.assertEqual(after[offset + len(image):end], b"\xff" * (end - offset - len(image)))
        self.assertEqual(after[end:], before[end:])
        sectors = wait_for_counters(lambda c: c[("erased-sectors",)] >= 13)[("erased-sectors",)]
        self.assertEqual(sectors, 13)

        # ERASE_REGION takes whole sectors; what it erased is not erased again.
        self.assertEqual(host.command(ERASE_REGION, words(0x40000, 0x800)).status, 1)
        self.assertEqual(host.command(ERASE_REGION, words(0x40000, 4 * SECTOR)).status, 0)
        self.assertEqual(flash_bytes()[0x40000:0x44000], b"\xff" * 4 * SECTOR)
        small = os.urandom(2 * SECTOR)
        answers, ended = self.stub_write(0x40000, small)
        self.assertEqual((answers[0].status, ended.status), (0, 0))
        self.assertEqual(flash_bytes()[0x40000:0x42000], small)
        seen = wait_for_counters(lambda c: c[("erased-sectors",)] >= 17)
        self.assertEqual(seen[("erased-sectors",)], 17, "blank sectors were erased again")

        # A write that ends short of its size is refused at its end.
        compressed = zlib.compress(os.urandom(SECTOR), 9)
        self.assertEqual(host.command(FLASH_DEFL_BEGIN, words(2 * SECTOR, 1, STUB_BLOCK, 0x50000)).status, 0)
        self.assertEqual(host.block(FLASH_DEFL_DATA, 0, compressed).status, 0)
        self.assertEqual(host.command(FLASH_DEFL_END, words(1)).status, 1)

        # The chip erase, the stub's alone.
        self.assertEqual(host.command(ERASE_FLASH).status, 0)
        self.assertEqual(flash_bytes(), b"\xff" * FLASH_SIZE)
        # FLASH_DEFL_END's word: 1 stays in the stub, 0 reboots.
        self.assertEqual(host.command(READ_REG, words(0x40001000)).status, 0)
        self.assertEqual(host.command(FLASH_DEFL_END, words(0)).status, 0)
        self.assertIn(b"boot:", host.read_text_until(b"boot:"))


class StubPacing(StubTestCase):
    """Started with --pace --write-us-per-byte 60: the stub answers a block as
    soon as it has it and writes it while the next one comes, which it takes
    only once that write is done."""

    def test_a_block_is_answered_before_it_is_written(self):
        self.stub_running()
        host = self.host
        # Two blocks: the first inflates to 64 KiB (about 4 s to write), the
        # second is a few bytes of wire.
        image = bytes(range(256)) * 256 + os.urandom(64)
        compressed = zlib.compress(image, 9)
        inflater = zlib.decompressobj()
        block = len(compressed) - 40
        first_inflates_to = len(inflater.decompress(compressed[:block]))
        self.assertGreater(first_inflates_to, 60000)
        write_first = first_inflates_to * 60e-6
        self.assertEqual(host.command(FLASH_DEFL_BEGIN, words(len(image), 2, block, 0x100000)).status, 0)
        sent = time.monotonic()
        first = host.block(FLASH_DEFL_DATA, 0, compressed[:block])
        first_at = time.monotonic()
        second = host.block(FLASH_DEFL_DATA, 1, compressed[block:], timeout=write_first + ANSWER_TIMEOUT)
        second_at = time.monotonic()
        self.assertEqual((first.status, second.status), (0, 0))
        self.assertLess(first_at - sent, write_first / 2, "the first block was answered after its write")
        self.assertGreaterEqual(second_at - sent, write_first, "the second block was taken during the first's write")
        self.assertEqual(host.command(FLASH_DEFL_END, words(1)).status, 0)
        self.assertEqual(host.md5(0x100000, len(image)), hashlib.md5(image).hexdigest())


class StubNeverStarts(StubTestCase):
    """Started with --fault no-stub: the stub is taken, but never greets."""

    def test_the_chip_is_silent_from_mem_end_until_a_reset(self):
        self.in_loader()
        host = self.host
        entry, text, data = flasher_stub()
        self.assertTrue(host.load(*text) and host.load(*data))
        answer, greeted = host.run_loaded(entry)
        self.assertEqual(answer.status, 0)
        self.assertFalse(greeted)
        self.assertEqual(host.sync(), [])
        host.enter_loader()
        self.assertEqual(len(host.sync()), 8, "the reset did not bring the ROM back")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0], "-v", sys.argv[1]])

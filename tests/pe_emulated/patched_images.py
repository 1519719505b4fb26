#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""start.exe with one fault put in, run under emulation through the test loader: an import
that nothing serves stops the loader before the image runs; a string table the image lacks
makes its own LoadStringW fail with the error code the launcher then formats; a stack probe
that probes nothing lets a large frame reach past the guard page, which the loader stops; an
image that declares itself a GUI program is refused at its start-up.

Usage: patched_images.py --emulator "qemu-aarch64;ld-linux-aarch64.so.1;..." --peload peload
       --image start.exe [unittest arguments]
--emulator is the command that runs an aarch64 program, its words separated by ';' (a CMake list).
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
RT_STRING = 6
USAGE_BLOCK = 101 // 16 + 1  # the block that holds the usage text, string 101


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional_size
    for k in range(count):
        size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, table + 40 * k + 8)
        yield rva, max(size, raw_size), raw_offset


def file_offset(image, rva):
    for start, size, raw_offset in sections(image):
        if start <= rva < start + size:
            return raw_offset + rva - start
    raise AssertionError("RVA %#x is in no section" % rva)


def resource_root(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    rva = struct.unpack_from("<I", image, pe + 24 + 112 + 8 * 2)[0]
    return file_offset(image, rva)


def id_entry(image, root, directory, wanted):
    """File offset of the entry of `directory` (an offset in the resource data) named `wanted`."""
    named, numbered = struct.unpack_from("<HH", image, root + directory + 12)
    for k in range(named, named + numbered):
        entry = root + directory + 16 + 8 * k
        if struct.unpack_from("<I", image, entry)[0] == wanted:
            return entry
    raise AssertionError("no resource entry %d" % wanted)


# The first three instructions of __chkstk (lsl x16, x15, #4; mov x17, sp; sub x16, x17, x16)
# and an arm64 ret.
CHKSTK_START = struct.pack("<III", 0xD37CEDF0, 0x910003F1, 0xCB100230)
RET = struct.pack("<I", 0xD65F03C0)


class PatchedImage(unittest.TestCase):
    def run_patched(self, patch, *args):
        with open(ARGS.image, "rb") as f:
            image = bytearray(f.read())
        patch(image)
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "start.exe")
            with open(path, "wb") as f:
                f.write(image)
            env = dict(os.environ)
            env.pop("TOVODEBUG", None)
            return subprocess.run(ARGS.emulator.split(";") + [ARGS.peload, path] + list(args),
                                  capture_output=True, env=env, timeout=60)

    def test_an_import_nothing_serves_stops_the_loader(self):
        def rename_import(image):
            at = image.find(b"\0GetTickCount\0")
            self.assertGreater(at, 0)
            image[at + 1:at + 13] = b"GetTickCounX"

        r = self.run_patched(rename_import, "/?")
        self.assertEqual(r.returncode, 127)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(
            r.stderr, b"peload: the image imports kernel32.dll!GetTickCounX, which nothing here serves\n")

    def test_a_missing_string_table_fails_the_images_own_load_string(self):
        def rename_type(image):
            root = resource_root(image)
            entry = id_entry(image, root, 0, RT_STRING)
            struct.pack_into("<I", image, entry, 0x7F)

        def rename_block(image):
            root = resource_root(image)
            types = struct.unpack_from("<I", image, id_entry(image, root, 0, RT_STRING) + 4)[0]
            entry = id_entry(image, root, types & 0x7FFFFFFF, USAGE_BLOCK)
            struct.pack_into("<I", image, entry, 0x7FF)

        for name, patch, error in [("type", rename_type, 1813), ("block", rename_block, 1814)]:
            with self.subTest(name):
                r = self.run_patched(patch, "/?")
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertRegex(
                    r.stderr.decode(),
                    r"^[0-9a-f]{4,}:err:start:fatal_string LoadString failed, error %d\n$" % error)
                # A launch failure: no text of its own, then ": " and the system's message.
                r = self.run_patched(patch, "/wait", "no_such_program")
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b": The system cannot find the file specified.\n\n")
                self.assertRegex(
                    r.stderr.decode(),
                    r"^[0-9a-f]{4,}:err:start:fatal_string_error LoadString failed, error %d\n$"
                    % error)

    def test_a_stack_probe_that_returns_at_once_stops_below_the_guard_page(self):
        def return_at_once(image):
            at = image.find(CHKSTK_START)
            self.assertGreater(at, 0, "no __chkstk in the image")
            self.assertEqual(image.find(CHKSTK_START, at + 1), -1, "two stack probes")
            image[at:at + 4] = RET

        # The frame of the parameter string's builder, which the arguments reach, spans many
        # pages: unprobed, its first store lies below the guard page. With the probe intact the
        # same run reaches the search and fails there.
        r = self.run_patched(lambda image: None, "/wait", "no_such_program", "an", "argument")
        self.assertEqual(r.returncode, 1, r.stderr)
        r = self.run_patched(return_at_once, "/wait", "no_such_program", "an", "argument")
        self.assertNotIn(r.returncode, (0, 1), r.stderr)
        # The loader's line, then the emulator's own report of the fault.
        self.assertRegex(r.stderr.decode(),
                         r"^peload: the image touched its stack at 0x[0-9a-f]+, below the guard "
                         r"page at 0x[0-9a-f]+, at image offset 0x[0-9a-f]+\n")

    def test_an_image_that_declares_a_gui_program_is_refused(self):
        def gui_subsystem(image):
            pe = struct.unpack_from("<I", image, 0x3C)[0]
            subsystem = pe + 4 + 20 + 68
            self.assertEqual(struct.unpack_from("<H", image, subsystem)[0], 3)  # console
            struct.pack_into("<H", image, subsystem, 2)

        # The image's start-up takes its app type from its header, as the run time does.
        r = self.run_patched(gui_subsystem, "/?")
        self.assertEqual(r.returncode, 127)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"peload: _set_app_type(2) refused: start.exe must ask for a "
                                   b"console application (1)\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--emulator", "--peload", "--image"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)

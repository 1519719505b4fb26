#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Structural checks of start.exe, the Windows on Arm64 deliverable, read back with
llvm-readobj and the link map: headers and entry point, the builtin marker (and the tool
that writes it), the imports, the string table, and that the PE build compiles the same
launcher and debug sources as the native build.

Usage: check_pe_image.py --image start.exe --map start.map --marker-tool builtin_marker
       --readobj llvm-readobj-14 --def-dir DIR
       --source-root DIR --native-compdb FILE --pe-compdb FILE --string-table-texts DIR
       [unittest arguments]
"""

import argparse
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None

# Every function the image imports, by DLL. A new platform call has to be added here on
# purpose, and checked to be a real export of that DLL.
EXPECTED_IMPORTS = {
    "kernel32.dll": [
        "AssignProcessToJobObject",
        "CloseHandle",
        "CompareStringOrdinal",
        "CompareStringW",
        "CreateFileW",
        "CreateJobObjectA",
        "CreateProcessW",
        "ExitProcess",
        "FindClose",
        "FindFirstFileW",
        "FindNextFileW",
        "FormatMessageW",
        "GetBinaryTypeW",
        "GetCurrentProcess",
        "GetCurrentProcessId",
        "GetCurrentThreadId",
        "GetEnvironmentVariableW",
        "GetExitCodeProcess",
        "GetFileAttributesW",
        "GetFinalPathNameByHandleW",
        "GetFullPathNameW",
        "GetLastError",
        "GetModuleHandleW",
        "GetOEMCP",
        "GetProcAddress",
        "GetProcessHeap",
        "GetStdHandle",
        "GetTickCount",
        "HeapAlloc",
        "HeapFree",
        "HeapReAlloc",
        "InitializeProcThreadAttributeList",
        "IsBadStringPtrW",
        "LocalFree",
        "SetConsoleCtrlHandler",
        "SetInformationJobObject",
        "SetLastError",
        "UpdateProcThreadAttribute",
        "WaitForSingleObject",
        "WideCharToMultiByte",
        "WriteConsoleW",
        "WriteFile",
    ],
    "user32.dll": ["LoadStringW"],
    "shell32.dll": ["ShellExecuteExW"],
    "ucrtbase.dll": [
        "__acrt_iob_func",
        "__p___argc",
        "__p___wargv",
        "__stdio_common_vsprintf",
        "__stdio_common_vswprintf",
        "_configure_wide_argv",
        "_crt_atexit",
        "_initialize_wide_environment",
        "_set_app_type",
        "_strdup",
        "_wcsdup",
        "exit",
        "free",
        "fwrite",
        "getenv",
        "malloc",
        "strcmp",
        "strlen",
    ],
    "ntdll.dll": [
        "_vsnprintf",
        "memcpy",
        "memmove",
        "memset",
    ],
}

ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "ucrtbase.dll", "ntdll.dll"}


DOCUMENTED_STRING_IDS = (101, 103, 104)


def documented_strings(directory):
    """The documented texts of the string table (ID.txt in `directory`), kept apart from the
    resource script the image is built from, so that a change to the script fails here."""
    strings = {}
    for string_id in DOCUMENTED_STRING_IDS:
        with open(os.path.join(directory, f"{string_id}.txt"), encoding="utf-8", newline="") as f:
            strings[string_id] = f.read()
    return strings


LANGUAGE_EN_US = 0x0409
RT_STRING = 6


def readobj(*options):
    result = subprocess.run([ARGS.readobj, *options, ARGS.image], capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise AssertionError(f"llvm-readobj {' '.join(options)} failed: {result.stderr}")
    return result.stdout


def header_field(text, name):
    match = re.search(rf"^\s*{name}: .*?(0x[0-9A-Fa-f]+)\)?\s*$", text, re.M)
    if not match:
        raise AssertionError(f"no {name} in llvm-readobj output")
    return int(match.group(1), 16)


class HeadersTest(unittest.TestCase):
    def test_pe32plus_arm64_console_program(self):
        text = readobj("--file-headers")
        self.assertEqual(header_field(text, "Machine"), 0xAA64)
        self.assertEqual(header_field(text, "Magic"), 0x20B)
        self.assertEqual(header_field(text, "Subsystem"), 3)
        self.assertIn("IMAGE_FILE_EXECUTABLE_IMAGE", text)
        self.assertNotIn("IMAGE_FILE_DLL", text)

    def test_entry_point_is_our_startup(self):
        entry = header_field(readobj("--file-headers"), "AddressOfEntryPoint")
        symbols = link_map()
        self.assertIn("wmain_startup", symbols)
        self.assertEqual(entry, symbols["wmain_startup"][1])

    def test_initialiser_tables_lie_in_read_only_data_in_order(self):
        symbols = link_map()
        rdata = [s for s in section_table() if s["name"] == ".rdata"]
        self.assertEqual(len(rdata), 1)
        low, high = rdata[0]["address"], rdata[0]["address"] + rdata[0]["size"]
        for group in ("xi", "xc", "xp", "xt"):
            first, last = symbols[f"crt_{group}_a"][1], symbols[f"crt_{group}_z"][1]
            self.assertTrue(low <= first < last < high, group)
        self.assertNotIn(".CRT", [s["name"] for s in section_table()])


def section_table():
    sections = []
    for block in re.findall(r"Section \{(.*?)\n  \}", readobj("--sections"), re.S):
        sections.append({
            "name": re.search(r"Name: (\S+)", block).group(1),
            "size": int(re.search(r"VirtualSize: (0x[0-9A-F]+)", block).group(1), 16),
            "address": int(re.search(r"VirtualAddress: (0x[0-9A-F]+)", block).group(1), 16),
        })
    return sections


def link_map():
    """name -> (object, RVA) of the public symbols in lld-link's map of the image."""
    with open(ARGS.map) as map_file:
        text = map_file.read()
    base = int(re.search(r"Preferred load address is ([0-9a-fA-F]+)", text).group(1), 16)
    symbols = {}
    for m in re.finditer(r"^ [0-9a-f]{4}:[0-9a-f]{8}\s+(\S+)\s+([0-9a-f]{16})(?: f)?\s+(\S+)$",
                         text, re.M):
        symbols[m.group(1)] = (m.group(3), int(m.group(2), 16) - base)
    return symbols


class MarkerTest(unittest.TestCase):
    def test_marker_follows_the_dos_header(self):
        with open(ARGS.image, "rb") as image:
            head = image.read(0x60)
        self.assertEqual(head[0:2], b"MZ")
        self.assertEqual(head[0x40:0x50], b"Tovo builtin DLL")
        self.assertEqual(head[0x50:0x60], bytes(16))

    def test_pe_header_lies_beyond_the_marker_and_parses(self):
        with open(ARGS.image, "rb") as image:
            data = image.read(0x400)
        (e_lfanew,) = struct.unpack_from("<I", data, 0x3C)
        self.assertGreaterEqual(e_lfanew, 0x60)
        self.assertEqual(data[e_lfanew:e_lfanew + 4], b"PE\0\0")
        # llvm-readobj still finds the headers through e_lfanew.
        self.assertEqual(header_field(readobj("--file-headers"), "Machine"), 0xAA64)


class MarkerToolTest(unittest.TestCase):
    """The post-link step on small images of its own: it writes the marker and nothing else,
    and refuses an image whose PE header the marker would overwrite."""

    def run_tool(self, image):
        with tempfile.TemporaryDirectory() as directory:
            linked = os.path.join(directory, "linked.exe")
            marked = os.path.join(directory, "marked.exe")
            with open(linked, "wb") as f:
                f.write(image)
            result = subprocess.run([ARGS.marker_tool, linked, marked], capture_output=True)
            output = None
            if os.path.exists(marked):
                with open(marked, "rb") as f:
                    output = f.read()
            return result.returncode, output

    @staticmethod
    def image(e_lfanew, signature=b"PE\0\0", size=0x200):
        data = bytearray(range(256)) * (size // 256 + 1)
        data = data[:size]
        data[0:2] = b"MZ"
        struct.pack_into("<I", data, 0x3C, e_lfanew)
        data[e_lfanew:e_lfanew + 4] = signature
        return bytes(data)

    def test_writes_the_marker_and_nothing_else(self):
        original = self.image(0x80)
        status, marked = self.run_tool(original)
        self.assertEqual(status, 0)
        self.assertEqual(marked[0x40:0x60], b"Tovo builtin DLL" + bytes(16))
        self.assertEqual(marked[:0x40], original[:0x40])
        self.assertEqual(marked[0x60:], original[0x60:])

    def test_lowest_pe_header_offset_is_accepted(self):
        status, marked = self.run_tool(self.image(0x60))
        self.assertEqual(status, 0)
        self.assertEqual(marked[0x60:0x64], b"PE\0\0")

    def test_refuses_what_is_not_a_pe_image_beyond_the_marker(self):
        cases = {
            "header inside the marker": self.image(0x58),
            "no PE signature": self.image(0x80, signature=b"NE\0\0"),
            "e_lfanew past the end": self.image(0x80)[:0x7E],
            "not MZ": b"ZM" + self.image(0x80)[2:],
            "shorter than the marker": self.image(0x40, size=0x50)[:0x50],
        }
        for name, image in cases.items():
            with self.subTest(name):
                status, marked = self.run_tool(image)
                self.assertNotEqual(status, 0)
                self.assertIsNone(marked)


def parse_imports(text):
    imports = {}
    kinds = set()
    current = None
    for line in text.splitlines():
        line = line.strip()
        block = re.match(r"^(\w+) \{$", line)
        if block:
            kinds.add(block.group(1))
            continue
        name = re.match(r"^Name: (\S+)$", line)
        if name:
            current = name.group(1).lower()
            imports.setdefault(current, [])
            continue
        symbol = re.match(r"^Symbol: (\S+) \(\d+\)$", line)
        if symbol:
            imports[current].append(symbol.group(1))
    return imports, kinds


def parse_def(path):
    library, names, in_exports = None, [], False
    with open(path) as def_file:
        for line in def_file:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper().startswith("LIBRARY"):
                library = line.split()[1].lower()
            elif line.upper() == "EXPORTS":
                in_exports = True
            elif in_exports:
                names.append(line.split()[0])
    return library, names


class ImportsTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.imports, self.kinds = parse_imports(readobj("--coff-imports"))

    def test_only_the_five_platform_dlls(self):
        self.assertTrue(set(self.imports) <= ALLOWED_DLLS, sorted(self.imports))
        self.assertEqual(self.kinds, {"Import"}, "delay or bound imports present")

    def test_imported_functions_are_the_expected_ones(self):
        actual = {dll: sorted(names) for dll, names in self.imports.items()}
        expected = {dll: sorted(names) for dll, names in EXPECTED_IMPORTS.items()}
        self.assertEqual(actual, expected)

    def test_def_files_list_exactly_what_is_imported(self):
        defs = {}
        for entry in sorted(os.listdir(ARGS.def_dir)):
            if entry.endswith(".def"):
                library, names = parse_def(os.path.join(ARGS.def_dir, entry))
                self.assertEqual(entry[:-4] + ".dll", library, f"LIBRARY line of {entry}")
                self.assertEqual(len(names), len(set(names)), f"repeated names in {entry}")
                defs[library] = sorted(names)
        actual = {dll: sorted(names) for dll, names in self.imports.items()}
        unused = {dll: sorted(set(names) - set(actual.get(dll, [])))
                  for dll, names in defs.items()}
        self.assertEqual({dll: names for dll, names in unused.items() if names}, {},
                         "names in the .def files that the image does not import")
        self.assertEqual(actual, {dll: names for dll, names in defs.items() if names})


def parse_resources(text):
    """(type, name, language) -> bytes, from llvm-readobj's resource dump."""
    resources = {}
    type_id = name_id = language = None
    data = None
    for line in text.splitlines():
        stripped = line.strip()
        m = re.match(r"^Type: .*\(ID (\d+)\) \[$", stripped)
        if m:
            type_id = int(m.group(1))
            continue
        m = re.match(r"^Name: .*\(ID (\d+)\) \[$", stripped)
        if m:
            name_id = int(m.group(1))
            continue
        m = re.match(r"^Language: .*\(ID (\d+)\) \[$", stripped)
        if m:
            language = int(m.group(1))
            continue
        if stripped == "Data (":
            data = bytearray()
            continue
        if data is not None:
            if stripped == ")":
                resources[(type_id, name_id, language)] = bytes(data)
                data = None
                continue
            m = re.match(r"^[0-9A-F]+: ((?:[0-9A-F]{2,8} ?)+)\s*\|", stripped)
            if m:
                data += bytes.fromhex(m.group(1).replace(" ", ""))
    return resources


def decode_string_block(block):
    """The 16 strings of one RT_STRING block: a length in UTF-16 units, then the text."""
    strings, offset = [], 0
    for _ in range(16):
        (length,) = struct.unpack_from("<H", block, offset)
        offset += 2
        strings.append(block[offset:offset + 2 * length].decode("utf-16-le"))
        offset += 2 * length
    return strings, offset


class StringTableTest(unittest.TestCase):
    def setUp(self):
        self.resources = parse_resources(readobj("--coff-resources"))

    def test_one_english_string_block(self):
        self.assertEqual(sorted(self.resources),
                         [(RT_STRING, 101 // 16 + 1, LANGUAGE_EN_US)])

    def test_strings_101_103_104_byte_for_byte(self):
        block = self.resources.get((RT_STRING, 101 // 16 + 1, LANGUAGE_EN_US))
        self.assertIsNotNone(block, "no RT_STRING block for ids 96..111, language 0x0409")
        strings, used = decode_string_block(block)
        expected_strings = documented_strings(ARGS.string_table_texts)
        self.assertTrue(all(b == 0 for b in block[used:]), "data after the 16 strings")
        for index, text in enumerate(strings):
            string_id = 96 + index
            expected = expected_strings.get(string_id, "")
            self.assertEqual(text.encode("utf-16-le"), expected.encode("utf-16-le"),
                             f"string {string_id}")


def system_sources(compdb_path, root):
    with open(compdb_path) as compdb:
        entries = json.load(compdb)
    sources = set()
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(path, root)
        if relative.split(os.sep)[0] in ("launcher", "debug"):
            sources.add(relative)
    return sources, entries


class SourcesTest(unittest.TestCase):
    def test_native_and_pe_builds_compile_the_same_sources(self):
        root = os.path.realpath(ARGS.source_root)
        native, _ = system_sources(ARGS.native_compdb, root)
        pe, entries = system_sources(ARGS.pe_compdb, root)
        self.assertTrue(any(s.startswith("launcher" + os.sep) for s in pe))
        self.assertTrue(any(s.startswith("debug" + os.sep) for s in pe))
        self.assertEqual(native, pe)

    def test_pe_sources_compile_for_arm64_windows_without_a_run_time(self):
        _, entries = system_sources(ARGS.pe_compdb, os.path.realpath(ARGS.source_root))
        self.assertTrue(entries)
        for entry in entries:
            command = entry.get("command") or " ".join(entry["arguments"])
            for flag in ("--target=aarch64-pc-windows-msvc", "-ffreestanding", "-nostdlibinc",
                         "-fno-exceptions", "-fno-rtti"):
                self.assertIn(flag, command.split(), entry["file"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--image", "--map", "--marker-tool", "--readobj", "--def-dir", "--source-root", "--native-compdb",
                   "--pe-compdb", "--string-table-texts"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

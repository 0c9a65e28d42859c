#!/usr/bin/env python3
"""Exports from the command line to the file: CSV read back by a standard CSV
reader, the layouts and their code pages, output past the 64 KiB buffer, a
failing device, standard output without a file."""

import csv
import io
import os
import unittest

from kq_e2e import ERROR_10, KqTest

NO_VALUE = 0xFFFFFFFFFFFFFFFF
KFL_HEADER = b"Filename,Size,Date Modified,Date Created,Attributes\r\n"


class Export(KqTest):
    def path(self, name):
        return os.path.join(self.tmp, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def export(self, items, *args, script=None):
        """Runs kq against a peer that answers with items; returns the result."""
        with self.peer(dict({"reply": {"items": items}}, **(script or {}))) as peer:
            result = self.run_kq(*args)
        self.peer_queries = peer.queries()
        return result

    def test_csv_fields_read_back_by_a_csv_reader(self):
        items = [
            {"name": 'say "hi", twice', "path": "/data/a,b", "size": 12},
            {"name": "two\r\nlines\n", "path": "/data/\"q\"", "size": NO_VALUE},
            {"name": "caf\u00e9 \U0001F600", "path": "/data", "size": 0},
            {"name": "", "path": "/", "folder": True, "size": NO_VALUE},
        ]
        result = self.export(items, "-export-csv", self.path("out.csv"), "-name", "-path-column",
                             "-size", "x")
        self.assert_ok(result)
        self.assertEqual(result.stdout, b"")
        with open(self.path("out.csv"), newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        # A size of all ones is no value, for a file as for a folder.
        self.assertEqual(rows, [["Name", "Path", "Size"]] +
                         [[i["name"], i["path"], "" if i["size"] == NO_VALUE else str(i["size"])]
                          for i in items])
        self.assertTrue(self.read("out.csv").endswith(b'"/",\r\n'))

    def test_layouts_and_code_pages(self):
        # e-acute and the euro sign are in Windows-1252, omega is not; the lone
        # surrogate stands for the byte 0xFF of a name that is not UTF-8.
        name = "/d/\u00e9\u20ac\u03a9\udcff.mp3"
        utf8 = b"/d/\xc3\xa9\xe2\x82\xac\xce\xa9\xff.mp3"
        items = [{"full": name, "size": 5}, {"full": "/d", "folder": True}]
        for switch, expected in (("-export-txt", utf8 + b"\r\n/d\r\n"),
                                 ("-export-m3u8", utf8 + b"\r\n/d\r\n"),
                                 ("-export-m3u", b"/d/\xe9\x80??.mp3\r\n/d\r\n")):
            with self.subTest(switch=switch):
                # Column switches do not change these layouts.
                result = self.export(items, switch, self.path("out"), "-size", "-dm", "x")
                self.assert_ok(result)
                self.assertEqual(self.read("out"), expected)
                self.assertEqual(self.peer_queries[-1]["fields"], 0x0004)

    def test_kfl_keeps_its_fields_and_asks_the_engine_for_them(self):
        items = [{"full": "/d/a.txt", "size": 7, "date_modified": 5, "date_created": 3,
                  "attributes": 0x20},
                 {"full": "/d", "folder": True, "size": NO_VALUE, "date_modified": 9}]
        # The engine offers size and date modified only: the other two fields
        # stay empty, and the attributes fall back to folder or file.
        script = {"probes": {"411": {"1": 1, "3": 0, "4": 1, "6": 0}}}
        result = self.export(items, "-export-kfl", self.path("out.kfl"), "-name", "-run-count",
                             "-size", "x", script=script)
        self.assert_ok(result)
        self.assertEqual(self.read("out.kfl"),
                         KFL_HEADER + b'"/d/a.txt",7,5,,0\r\n"/d",,9,,16\r\n')
        self.assertEqual(self.peer_queries[-1]["fields"], 0x0004 | 0x0010 | 0x0040)

    def test_output_past_the_buffer_is_the_exact_concatenation(self):
        items, expected = [], []
        for i in range(6000):
            full = "/big/%05d/" % i + "n" * (i % 300) + ("\u00e9" if i % 3 else "")
            items.append({"full": full})
            expected.append(full.encode("utf-8") + b"\r\n")
        items.append({"full": "/" + "x" * 70000})
        expected.append(b"/" + b"x" * 70000 + b"\r\n")
        result = self.export(items, "-export-txt", self.path("big.txt"), "x")
        self.assert_ok(result)
        self.assertEqual(self.read("big.txt"), b"".join(expected))

    def test_no_results_leave_only_the_header(self):
        for switch, expected in (("-export-csv", b"Size,Filename\r\n"), ("-export-kfl", KFL_HEADER),
                                 ("-export-txt", b""), ("-export-m3u8", b"")):
            with self.subTest(switch=switch):
                self.assert_ok(self.export([], switch, self.path("out"), "-size", "x"))
                self.assertEqual(self.read("out"), expected)

    def test_last_export_switch_gets_the_output(self):
        items = [{"full": "/a"}]
        result = self.export(items, "-export-csv", self.path("a.csv"), "-export-txt",
                             self.path("b.txt"), "x")
        self.assert_ok(result)
        self.assertEqual(self.read("a.csv"), b"")
        self.assertEqual(self.read("b.txt"), b"/a\r\n")

    def test_failed_write_is_error_10(self):
        items = [{"full": "/a/b.txt"}]
        for args in (["-export-csv", "/dev/full"],
                     ["-export-txt", "/dev/full", "-highlight"]):
            with self.subTest(args=args):
                result = self.export(items, *args, "x")
                self.assertEqual(result.stderr, ERROR_10)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.returncode, 10)

    def test_errors_7_and_8_leave_the_file_empty(self):
        # The header waits in the buffer, and a fatal error writes nothing out.
        for code, script in ((8, None), (7, {"query_results": 0})):
            with self.subTest(code=code):
                args = ["-export-csv", self.path("out.csv"), "-size", "x"]
                if script is None:
                    result = self.run_kq(*args)
                else:
                    with self.peer(script):
                        result = self.run_kq(*args)
                self.assertEqual(result.returncode, code)
                self.assertEqual(self.read("out.csv"), b"")

    def test_csv_without_a_file_goes_to_standard_output(self):
        items = [{"full": "/d/a \"1\".txt", "size": 3}, {"full": "/d/\u00e9", "size": 4}]
        result = self.export(items, "-csv", "-size", "x")
        self.assert_ok(result)
        # Line ends reach a pipe as LF; the text is in the console's charset.
        self.assertEqual(result.stdout,
                         'Size,Filename\n3,"/d/a ""1"".txt"\n4,"/d/\u00e9"\n'.encode("utf-8"))
        self.assertEqual(list(csv.reader(io.StringIO(result.stdout.decode("utf-8")))),
                         [["Size", "Filename"], ["3", '/d/a "1".txt'], ["4", "/d/\u00e9"]])


if __name__ == "__main__":
    unittest.main()

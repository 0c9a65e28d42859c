#!/usr/bin/env python3
"""Layouts checked against golden files in tests/golden/: the console table
and every export format of one fixed reply, the error texts, and the settings
file that a save of every saved field writes. A mismatch fails with a line
diff; KQ_UPDATE_GOLDEN=1 writes the output as the new golden file instead
(review the diff before committing it)."""

import difflib
import os
import unittest

from kq_e2e import SOURCE, KqTest, error_text, golden

# A reply with what layouts must get right: a quote, a comma and a non-ASCII
# name, a folder, an empty extension and a missing size.
ITEMS = [
    {"full": "/data/a,b.txt", "size": 1536, "date_modified": 132078014440000000, "attributes": 0x21},
    {"full": '/data/say "hi".md', "size": 0, "date_modified": 132077412000000000, "attributes": 0x80},
    {"full": "/data/caf\u00e9", "folder": True, "size": 0xFFFFFFFFFFFFFFFF,
     "date_modified": 131858784000000000},
    {"full": "/data/Makefile", "size": 123456789, "date_modified": 0xFFFFFFFFFFFFFFFF, "attributes": 0x1},
]
COLUMNS = ("-name", "-path-column", "-size", "-dm", "-attributes", "-date-format", "3")


class Golden(KqTest):
    def assert_golden(self, name, actual):
        path = os.path.join(SOURCE, "tests", "golden", name)
        if os.environ.get("KQ_UPDATE_GOLDEN") == "1":
            with open(path, "wb") as f:
                f.write(actual)
        expected = golden(name)
        if actual == expected:
            return
        diff = difflib.unified_diff(expected.decode("utf-8", "replace").splitlines(keepends=True),
                                    actual.decode("utf-8", "replace").splitlines(keepends=True),
                                    "tests/golden/" + name, "kq's output")
        self.fail("output differs from tests/golden/%s:\n%s" % (name, "".join(diff)))

    def run_with_reply(self, *args):
        with self.peer({"reply": {"items": ITEMS}}):
            result = self.run_kq(*args)
        self.assert_ok(result)
        return result

    def test_console_table(self):
        result = self.run_with_reply(*COLUMNS, "x")
        self.assert_golden("table.txt", result.stdout)

    def test_export_formats(self):
        for switch, name in (("-export-csv", "export.csv"), ("-export-kfl", "export.kfl"),
                             ("-export-txt", "export.txt"), ("-export-m3u", "export.m3u"),
                             ("-export-m3u8", "export.m3u8")):
            with self.subTest(switch=switch):
                out = os.path.join(self.tmp, name)
                result = self.run_with_reply(switch, out, *COLUMNS, "x")
                self.assertEqual(result.stdout, b"")
                with open(out, "rb") as f:
                    self.assert_golden(name, f.read())

    def test_saved_settings(self):
        # A switch for every saved field, each away from its initial value.
        result = self.run_kq("-sort", "size", "-sort-ascending", "-instance", "my engine",
                             "-highlight-color", "12", "-highlight", "-w", "-p", "-i", "-a",
                             "-size", "-name", "-dm", "-size-leading-zero", "-run-count-leading-zero",
                             "-no-digit-grouping", "-o", "3", "-n", "50", "-time-out", "2500",
                             "-size-color", "14", "-path-color", "3", "-size-format", "2",
                             "-date-format", "3", "-pause", "-empty-search-help", "-size-width", "9",
                             "-name-width", "20", "-save-settings")
        self.assert_ok(result)
        with open(self.user_ini, "rb") as f:
            self.assert_golden("kq-saved.ini", f.read())

    def test_error_texts(self):
        # One run per error that a command line alone can cause; the texts of
        # all of them are checked against the golden list by the unit tests.
        self.assertEqual(self.run_kq("-no-such-switch").stderr, error_text(6))
        self.assertEqual(self.run_kq("-n").stderr, error_text(4))
        self.assertEqual(self.run_kq("-timeout", "0", "x").stderr, error_text(8))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""kq.exe against the engine peer: the query it sends, the table on
redirected output, every export layout byte for byte with CR LF line ends
(M3U in the ANSI code page), and the run-count commands."""

import struct
import unittest

from win_e2e import KqWinTest, kp

NO_VALUE = 0xFFFFFFFFFFFFFFFF
LONG_NAME = "a-name-of-exactly-forty-characters-1.txt"
ITEMS = [{"name": "a.txt", "path": "C:\\Data", "full": "C:\\Data\\a.txt", "size": 1536,
          "date_modified": 132000000000000000, "hl_name": "*a*.txt"},
         {"name": LONG_NAME, "path": "C:\\Data", "full": "C:\\Data\\" + LONG_NAME, "size": 1536,
          "date_modified": 132000000000000000},
         {"name": "Data", "path": "C:", "full": "C:\\Data", "folder": True, "size": NO_VALUE,
          "date_modified": 132000000000000000}]


class Results(KqWinTest):
    def search(self, *args, items=ITEMS):
        with self.peer({"reply": {"items": items}}) as peer:
            result = self.run_kq(*args)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return result.stdout, peer.queries()

    def test_the_query_and_the_full_names(self):
        out, queries = self.search("-sort", "size", "annual report")
        self.assertEqual(out, b"C:\\Data\\a.txt\r\nC:\\Data\\" + LONG_NAME.encode() + b"\r\nC:\\Data\r\n")
        self.assertEqual(len(queries), 1)
        q = queries[0]
        # The search is the command line as typed: the quotes Wine put around
        # the argument with a blank stay in it.
        self.assertEqual((q["version"], q["text"], q["sort"], q["fields"]),
                         (2, '"annual report"', 6, 0x0004))

    def test_the_table_on_redirected_output(self):
        out, queries = self.search("-name", "-size", "-path-column", "-highlight", "a")
        self.assertEqual(out.decode(),
                         "a.txt" + " " * 26 + " " * 9 + "1,536 C:\\Data\r\n" +
                         LONG_NAME + " 1,536 C:\\Data\r\n" +
                         "Data" + " " * 27 + "<DIR>" + " " * 9 + " C:\r\n")

    def test_every_export_layout_byte_for_byte(self):
        # e-acute and the euro sign are in the ANSI code page, omega is not
        # and becomes "?", not a look-alike letter.
        items = [{"name": "\u00e9\u20ac\u03a9.mp3", "path": "C:\\d", "full": "C:\\d\\\u00e9\u20ac\u03a9.mp3",
                  "size": 5, "date_modified": 7, "date_created": 3, "attributes": 0x20},
                 {"name": "d", "path": "C:", "full": "C:\\d", "folder": True, "size": NO_VALUE,
                  "date_modified": 9}]
        utf8 = "C:\\d\\\u00e9\u20ac\u03a9.mp3".encode()
        cases = [
            (["-export-txt"], utf8 + b"\r\nC:\\d\r\n"),
            (["-export-m3u8"], utf8 + b"\r\nC:\\d\r\n"),
            (["-export-m3u"], b"C:\\d\\\xe9\x80?.mp3\r\nC:\\d\r\n"),
            (["-export-csv", "-size"], b'Size,Filename\r\n5,"' + utf8 + b'"\r\n,"C:\\d"\r\n'),
            (["-export-kfl"], b"Filename,Size,Date Modified,Date Created,Attributes\r\n"
                              b'"' + utf8 + b'",5,7,3,32\r\n"C:\\d",,9,,16\r\n'),
        ]
        for switches, expected in cases:
            with self.subTest(switches=switches):
                out, _ = self.search(switches[0], self.path("out"), *switches[1:], "x", items=items)
                self.assertEqual(out, b"")
                self.assertEqual(self.read("out"), expected)

    def test_run_count_commands(self):
        # The commands take no switches after them, so they reach the engine
        # of no instance name: the only test here that uses it.
        self.instance = ""
        name = kp.utf16("C:\\d\\a b.txt") + b"\0\0"
        cases = [
            (["-get-run-count", "C:\\d\\a b.txt"], 20, name, b"7"),
            (["-inc-run-count", "C:\\d\\a b.txt"], 24, name, b""),
            (["-set-run-count", "C:\\d\\a b.txt", "0x10"], 22, struct.pack("<I", 16) + name, b""),
        ]
        for args, copy_id, payload, out in cases:
            with self.subTest(args=args[:1]):
                with self.peer({"copydata_results": {"20": 7}}) as peer:
                    result = self.run_kq(*args, instance=False)
                self.assert_run(result, 0, out, b"")
                sent = [m for m in peer.messages if m["message"] == kp.WM_COPYDATA]
                self.assertEqual([(m["id"], m["payload"]) for m in sent], [(copy_id, payload)])


if __name__ == "__main__":
    unittest.main()

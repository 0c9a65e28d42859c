#!/usr/bin/env python3
"""kq.exe on its own: the help and the faults of the command line with CR LF
line ends, Error 8 without an engine, and the settings file saved beside the
program, used by the next run and cleared, or Error 9 when it cannot be."""

import os
import unittest

from win_e2e import ERROR_4, ERROR_6, ERROR_8, ERROR_9, KqWinTest, crlf, golden

HELP = crlf(golden("help.txt"))
SAVED = b"Settings saved.\r\n"


class Client(KqWinTest):
    def test_help_and_faults_of_the_command_line(self):
        cases = [
            (["-help"], 0, HELP, b""),
            (["-nosuch"], 6, HELP, ERROR_6),
            (["-sort"], 4, HELP, ERROR_4),
            (["x", "-instance"], 4, HELP, ERROR_4),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args, instance=False), code, out, err)

    def test_no_engine_is_error_8(self):
        for args in (["report"], ["-export-csv", self.path("out.csv"), "x"]):
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args), 8, b"", ERROR_8)

    def test_settings_are_saved_beside_the_program(self):
        ini = self.path("kq.ini")
        self.assert_run(self.run_kq("-save-settings", instance=False), 0, SAVED, b"")
        self.assertEqual(self.read("kq.ini"), crlf(golden("kq.ini")))

        self.assert_run(self.run_kq("-sort", "size", "-size", "-save-settings", instance=False), 0,
                        SAVED, b"")
        saved = self.read("kq.ini")
        self.assertIn(b"\r\nsort=6\r\n", saved)
        self.assertNotIn(b"\n", saved.replace(b"\r\n", b""))
        # The next run searches with the saved columns and order.
        with self.peer({"reply": {"items": [{"name": "a", "path": "C:\\d", "full": "C:\\d\\a",
                                              "size": 3}]}}) as peer:
            result = self.run_kq("x")
        self.assertEqual(result.returncode, 0, result.stderr)
        query = peer.queries()[0]
        self.assertEqual((query["sort"], query["fields"] & 0x0010), (6, 0x0010))

        self.assert_run(self.run_kq("-clear-settings", instance=False), 0, SAVED, b"")
        self.assertFalse(os.path.exists(ini))

    def test_a_settings_write_that_fails_is_error_9(self):
        os.mkdir(self.path("kq.ini"))  # a folder where the file should be
        self.assert_run(self.run_kq("-size", "-save-settings", instance=False), 9, b"", ERROR_9)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The switches through the real kq: faults in the command line, export files
made at their switch, run-count commands as the first argument only, and the
settings file (the user's, or the one beside the program) saved, read back and
cleared."""

import os
import stat
import struct
import subprocess
import unittest

from kq_e2e import ERROR_4, ERROR_5, ERROR_6, ERROR_9, HELP, KqTest, golden, kp

PLAIN_SETTINGS = golden("kq.ini")
SAVED = b"Settings saved.\n"


class Switches(KqTest):
    # A folder of its own for kq, so that the settings file beside it is
    # this test's and the folder can be made read-only.
    KQ_FOLDER = "bin"

    def setUp(self):
        super().setUp()
        self.bin = os.path.dirname(self.kq)
        self.ini = os.path.join(self.bin, "kq.ini")

    def tearDown(self):
        os.chmod(self.bin, 0o755)
        super().tearDown()

    def test_names_are_exact(self):
        for args in (["-Size"], ["-sizes"], ["--size"], ["-no-foo"], ["-nosuch", "-help"],
                     ["-Ad"], ["x", "-get-run-count", "y"], ["-export-csv", "a.csv", "-nosuch"]):
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args), 6, HELP, ERROR_6)
        # The export switch before the fault made its file.
        self.assertEqual(os.path.getsize(os.path.join(self.tmp, "a.csv")), 0)

    def test_missing_parameters(self):
        for args in (["-n"], ["x", "-instance"], ["-sort", "Size"], ["-export-txt"],
                     ["-get-run-count"], ["-set-run-count", "file"]):
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args), 4, HELP, ERROR_4)

    def test_export_into_a_missing_folder(self):
        first = os.path.join(self.tmp, "first.csv")
        with open(first, "wb") as f:
            f.write(b"old")
        result = self.run_kq("-export-csv", first, "-export-m3u", os.path.join(self.tmp, "no", "x.m3u"), "x")
        self.assert_run(result, 5, b"", ERROR_5)
        self.assertEqual(os.path.getsize(first), 0)

    def test_run_count_commands_only_as_the_first_argument(self):
        with self.peer({"copydata_results": {"20": 7}}) as peer:
            set_result = self.run_kq("--set-run-count", "my file", "0x10", "-nosuch")
            get_result = self.run_kq("/getruncount", "a.txt")
        self.assert_run(set_result, 0, b"", b"")
        self.assert_run(get_result, 0, b"7", b"")
        sent = [(m["id"], m["payload"]) for m in peer.messages]
        self.assertEqual(sent, [(22, struct.pack("<I", 16) + kp.utf16("my file\0")),
                                (20, kp.utf16("a.txt\0"))])

    def test_settings_are_saved_read_back_and_cleared(self):
        self.assert_run(self.run_kq("-save-settings"), 0, SAVED, b"")
        with open(self.user_ini, "rb") as f:
            self.assertEqual(f.read(), PLAIN_SETTINGS)
        self.assertEqual(os.stat(os.path.dirname(self.user_ini)).st_mode & 0o777, 0o700)
        self.assertFalse(os.path.exists(self.ini))

        self.assert_run(self.run_kq("-sort", "size", "-size", "-save-settings", "words"), 0, SAVED, b"")
        with self.peer() as peer:
            self.assert_run(self.run_kq("report"), 0, b"", b"")
        self.assertEqual(peer.queries()[0]["sort"], 6)

        self.assert_run(self.run_kq("-clear-settings", "-nosuch"), 0, SAVED, b"")
        self.assertFalse(os.path.exists(self.user_ini))
        self.assert_run(self.run_kq("-clear-settings"), 0, SAVED, b"")

    def test_a_kq_ini_beside_the_program_is_used_instead(self):
        with open(self.ini, "wb") as f:
            f.write(b"[KQ]\nsort=3\n")
        self.assert_run(self.run_kq("-size", "-save-settings"), 0, SAVED, b"")
        self.assertFalse(os.path.exists(self.user_ini))
        with self.peer() as peer:
            self.run_kq("report")
        self.assertEqual(peer.queries()[0]["sort"], 3)
        self.assert_run(self.run_kq("-clear-settings"), 0, SAVED, b"")
        self.assertFalse(os.path.exists(self.ini))

    def test_two_users_settings_never_meet(self):
        other = dict(self.env, XDG_CONFIG_HOME=os.path.join(self.tmp, "other"))
        self.assert_run(self.run_kq("-sort", "size", "-save-settings"), 0, SAVED, b"")
        with self.peer() as peer:
            subprocess.run([self.kq, "report"], env=other, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        self.assertEqual(peer.queries()[0]["sort"], 1)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "other")))

    def test_a_settings_write_that_fails_is_error_9(self):
        os.mkdir(self.ini)  # a folder where the file should be
        self.assert_run(self.run_kq("-save-settings"), 9, b"", ERROR_9)
        self.assert_run(self.run_kq("-clear-settings"), 9, b"", ERROR_9)
        os.rmdir(self.ini)

        with open(self.ini, "wb") as f:
            f.write(b"[KQ]\nsort=3\n")
        os.chmod(self.bin, 0o555)
        if os.access(self.bin, os.W_OK):
            self.skipTest("the folder stays writable for this user")
        self.assert_run(self.run_kq("-size", "-save-settings"), 9, b"", ERROR_9)
        with open(self.ini, "rb") as f:
            self.assertEqual(f.read(), b"[KQ]\nsort=3\n")
        self.assert_run(self.run_kq("-clear-settings"), 9, b"", ERROR_9)
        self.assertTrue(os.path.exists(self.ini))

    def test_a_fifo_named_kq_ini_is_read_as_empty_and_not_saved_over(self):
        os.mkfifo(self.ini)  # nobody writes to it: opening it to read would wait for ever
        with self.peer() as peer:
            self.assert_run(self.run_kq("report"), 0, b"", b"")
        self.assertEqual(peer.queries()[0]["sort"], 1)
        self.assert_run(self.run_kq("-size", "-save-settings"), 9, b"", ERROR_9)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.ini).st_mode))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""kq.exe against the real kestrin.exe over a file list: the engine's usage
and errors, the table and every export layout byte for byte as on Linux (CR
LF, the console's code page on redirected output), searches, sorts and
counts, saved settings that reach the engine, run counts set by one kq.exe
and read by the next, and Error 8 once the engine has ended; over a folder,
what the Win32 walk reads; and paths written the Windows way, with a drive
letter and '\\', on the command line, in a file list, in searches and in
run counts, and so in the reply."""

import os
import subprocess
import unittest

from win_e2e import ALL, ENV, ERROR_8, KESTRIN, LIST, KqWinTest, crlf, golden

# The golden layouts' columns and order (of the entries of LIST, searched by ALL).
COLUMNS = ("-sort", "date-modified-descending", "-name", "-path-column", "-size", "-dm",
           "-attributes", "-date-format", "3")
# 2021-03-04 05:06:07 UTC, and the same as a file time.
MTIME = 1614834367
MTIME_FT = (MTIME + 11644473600) * 10_000_000


def lines(*names):
    return b"".join(name.encode("cp1252") + b"\r\n" for name in names)


def windows_path(path):
    """A path of this system as Windows names it under Wine, whose drive Z:
    is the root of this system's tree."""
    return "Z:" + path.replace("/", "\\")


def write_drive_letter_list(test):
    """A file list, named relative to the engine's working folder, of entries
    with drive letters, one written with '/' between its components."""
    with open(test.path("drives.kfl"), "wb") as f:
        f.write(b'Filename,Size\r\n"C:\\Users\\a b\\notes.txt",12\r\n"D:/music/song.mp3",4\r\n')
    return "drives.kfl"


class Usage(KqWinTest):
    def test_help_and_bad_options(self):
        r = subprocess.run(["wine", KESTRIN, "--help"], env=ENV, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"Usage: kestrin [options] [FOLDER...]\r\n"), r.stdout)
        for args, message in ((["--nosuch"], b"unknown option '--nosuch'"),
                              (["--file-list"], b"option '--file-list' needs a value")):
            with self.subTest(args=args):
                r = subprocess.run(["wine", KESTRIN, *args], env=ENV, capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertIn(b"--help", r.stderr)
        # No change notification on Windows: asked for one, the engine says so
        # and ends.
        r = subprocess.run(["wine", KESTRIN, "--watch", "inotify", self.tmp], env=ENV, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((r.returncode, r.stderr),
                         (1, b"kestrin: cannot use inotify: this system has no such change notification\r\n"))


class OverAFileList(KqWinTest):
    def setUp(self):
        super().setUp()
        self.engine = self.start_engine("--file-list", LIST)

    def test_the_table_and_every_export_as_on_linux(self):
        r = self.run_kq(*COLUMNS, ALL)
        # Redirected, the table is in the console's code page.
        self.assert_run(r, 0, crlf(golden("table.txt")).decode().encode("cp1252"), b"")
        for layout in ("csv", "kfl", "txt", "m3u", "m3u8"):
            with self.subTest(layout=layout):
                out = self.path("out." + layout)
                self.assert_run(self.run_kq("-export-" + layout, out, *COLUMNS, ALL), 0, b"", b"")
                self.assertEqual(self.read("out." + layout), golden("export." + layout))

    def test_searches_sorts_and_counts(self):
        cases = [
            (["-sort", "name", ALL], lines("/data/a,b.txt", "/data/caf\u00e9", "/data/Makefile",
                                           '/data/say "hi".md')),
            (["-sort", "size", "-n", "2", ALL], lines("/data/Makefile", "/data/a,b.txt")),
            (["-sort", "path", "-o", "3", ALL], lines("/data/say \"hi\".md")),
            (["ext:md"], lines('/data/say "hi".md')),
            (["-case", "makefile"], b""),
            (["folder:", ALL], lines("/data/caf\u00e9")),
            (["-get-result-count", ALL], b"4\r\n"),
            (["-get-result-count", "a,b"], b"1\r\n"),
            (["-get-result-count", "nothing-is-called-this"], b"0\r\n"),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args), 0, out, b"")

    def test_saved_settings_reach_the_engine(self):
        self.assert_run(self.run_kq("-sort", "size", "-size", "-save-settings", instance=False), 0,
                        b"Settings saved.\r\n", b"")
        self.assert_run(self.run_kq("-n", "2", ALL), 0,
                        b"   123,456,789 /data/Makefile\r\n         1,536 /data/a,b.txt\r\n", b"")

    def test_an_engine_that_has_ended_is_error_8(self):
        self.engine.stop()
        self.assert_run(self.run_kq(ALL), 8, b"", ERROR_8)


class OverAFolder(KqWinTest):
    def test_the_walk_gives_names_sizes_dates_and_attributes(self):
        top = self.path("tree")
        files = {"docs/report.txt": b"r" * 1234, "docs/caf\u00e9.txt": b"ccc", "docs/.hidden": b"",
                 "docs/readonly.txt": b"ro", "music/song \U0001d11e.mp3": b"ssss"}
        for folder in ("docs", "music", "empty"):
            os.makedirs(os.path.join(top, folder))
        for name, data in files.items():
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
        os.chmod(os.path.join(top, "docs", "readonly.txt"), 0o444)
        for name in [*files, "docs", "music", "empty"]:
            os.utime(os.path.join(top, name), (MTIME, MTIME))
        # The folder as Wine's own drive for / sees it: the engine's paths
        # are the POSIX layer's form still, which a drive letter breaks.
        self.start_engine("--watch", "off", top)
        out = self.path("out.kfl")
        self.assert_run(self.run_kq("-export-kfl", out, "-sort", "path", "tree/"), 0, b"", b"")
        rows = self.read("out.kfl").decode().split("\r\n")
        self.assertEqual((rows[0], rows[-1]), ("Filename,Size,Date Modified,Date Created,Attributes", ""))
        # Name below the top, size, date modified and attributes: what the
        # walk read (Wine makes up the dates created).
        got = []
        for row in rows[1:-1]:
            name, size, modified, _, attributes = row.rsplit(",", 4)
            got.append((name[len(top) + 2:-1], size, modified, attributes))
        file_time = str(MTIME_FT)
        self.assertEqual(got, [
            ("docs", "", file_time, "16"),
            ("empty", "", file_time, "16"),
            ("music", "", file_time, "16"),
            ("docs/.hidden", "0", file_time, "34"),  # hidden, archive
            ("docs/caf\u00e9.txt", "3", file_time, "32"),
            ("docs/readonly.txt", "2", file_time, "33"),  # read-only, archive
            ("docs/report.txt", "1234", file_time, "32"),
            ("music/song \U0001d11e.mp3", "4", file_time, "32"),
        ])


class DriveLetterPaths(KqWinTest):
    def test_a_folder_named_with_its_drive_or_relatively(self):
        top = self.path("tree")
        os.makedirs(os.path.join(top, "docs"))
        with open(os.path.join(top, "docs", "report.txt"), "wb"):
            pass
        tree = windows_path(top)
        for folder in (tree, "tree"):
            with self.subTest(folder=folder):
                engine = self.start_engine("--watch", "off", folder)
                # A path term with '\\' finds what lies below it; full paths
                # and the path column are the system's.
                self.assert_run(self.run_kq("-sort", "path", tree + "\\"), 0,
                                lines(tree + "\\docs", tree + "\\docs\\report.txt"), b"")
                out = self.path("out.csv")
                self.assert_run(self.run_kq("-export-csv", out, "-name", "-path-column", "-sort", "path",
                                            tree + "\\docs\\"), 0, b"", b"")
                self.assertEqual(self.read("out.csv").decode(),
                                 'Name,Path\r\n"report.txt","%s\\docs"\r\n' % tree)
                engine.stop()

    def test_a_file_list_with_drive_letters_named_relatively(self):
        self.start_engine("--file-list", write_drive_letter_list(self))
        self.assert_run(self.run_kq("-sort", "name", ":\\"), 0,
                        lines("C:\\Users\\a b\\notes.txt", "D:\\music\\song.mp3"), b"")
        out = self.path("out.csv")
        self.assert_run(self.run_kq("-export-csv", out, "-name", "-path-column", "-size", "-sort", "name",
                                    "c:/users/"), 0, b"", b"")
        self.assertEqual(self.read("out.csv"), b'Name,Path,Size\r\n"notes.txt","C:\\Users\\a b",12\r\n')

    def test_a_file_list_that_cannot_be_read_is_named_as_the_system_names_it(self):
        engine = self.start_engine("--file-list", "missing.kfl")
        self.assertIn(("cannot read file list %s\\missing.kfl" % windows_path(self.tmp)).encode(),
                      engine.read_log())


class RunCounts(KqWinTest):
    """The run-count commands reach the unnamed instance only."""

    def test_set_by_one_kq_read_by_the_next(self):
        self.start_engine("--file-list", LIST, instance=False)
        steps = [
            (["-get-run-count", "/data/Makefile"], b"0"),
            (["-set-run-count", "/data/Makefile", "5"], b""),
            (["-inc-run-count", "/data/Makefile"], b""),
            (["-get-run-count", "/data/Makefile"], b"6"),
            (["-inc-run-count", "/data/a,b.txt"], b""),
            (["-sort", "run-count", "-n", "2", ALL], lines("/data/Makefile", "/data/a,b.txt")),
        ]
        for args, out in steps:
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args, instance=False), 0, out, b"")

    def test_a_drive_letter_path_written_either_way(self):
        self.start_engine("--file-list", write_drive_letter_list(self), instance=False)
        steps = [
            (["-set-run-count", "C:\\Users\\a b\\notes.txt", "3"], b""),
            (["-inc-run-count", "C:/Users/a b/notes.txt"], b""),
            (["-get-run-count", "C:\\Users\\a b\\notes.txt"], b"4"),
            (["-sort", "run-count", "-n", "1", ":\\"], lines("C:\\Users\\a b\\notes.txt")),
        ]
        for args, out in steps:
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args, instance=False), 0, out, b"")


if __name__ == "__main__":
    unittest.main()

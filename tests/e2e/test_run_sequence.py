#!/usr/bin/env python3
"""kq from start to exit: help and error exits, the empty-search decisions,
the query the command line becomes, hostile arguments, and what reaches a
pipe."""

import datetime
import os
import subprocess
import unittest

from kq_e2e import ERROR_4, ERROR_6, ERROR_8, ERROR_10, HELP, KqTest

MICROSECOND = datetime.timedelta(microseconds=1)


class RunSequence(KqTest):
    def test_help_switches_print_the_help_and_end_normally(self):
        for args in (["-help"], ["-h"], ["/?"], ["/help"], ["word", "-h", "-nosuch"],
                     ["-save-settings", "-h"]):
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args), 0, HELP, b"")
        # The save is acted on only after a complete walk.
        self.assertFalse(os.path.exists(self.user_ini))

    def test_two_dash_help_version_and_end_of_switches(self):
        self.assert_run(self.run_kq("--help"), 0, HELP, b"")
        version = self.run_kq("-size", "--version")
        self.assert_ok(version)
        self.assertRegex(version.stdout, rb"^kq \d+\.\d+\.\d+\n$")
        self.assert_run(self.run_kq("--nosuch"), 6, HELP, ERROR_6)
        with self.peer() as peer:
            self.assert_run(self.run_kq("--", "-x", "--help"), 0, b"", b"")
        self.assertEqual(peer.queries()[0]["text"], "-x --help")

    def test_command_line_faults_show_the_message_and_the_help(self):
        for args, code, err in ((["-nosuch"], 6, ERROR_6),
                                (["-nosuch", "-help"], 6, ERROR_6),
                                (["-n"], 4, ERROR_4),
                                (["-sort", "nosuch"], 4, ERROR_4)):
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args), code, HELP, err)

    def test_any_search_without_an_engine_is_error_8(self):
        # -n alone and -get-result-count alone count as searches too.
        for args in ([], ["abc"], ["-n", "5"], ["-get-result-count"],
                     ["-hide-empty-search-results", "-n", "5"]):
            with self.subTest(args=args):
                self.assert_run(self.run_kq(*args), 8, b"", ERROR_8)

    def test_export_file_stays_empty_when_no_engine_answers(self):
        out = os.path.join(self.tmp, "out.csv")
        self.assert_run(self.run_kq("-export-csv", out, "abc"), 8, b"", ERROR_8)
        self.assertEqual(os.path.getsize(out), 0)

    def test_empty_search_decisions(self):
        self.assert_run(self.run_kq("-empty-search-help"), 0, HELP, b"")
        self.assert_run(self.run_kq("-hide-empty-search-results"), 0, b"", b"")
        # The later of the two switches wins.
        self.assert_run(self.run_kq("-hide-empty-search-results", "-empty-search-help"),
                        0, HELP, b"")

    def test_save_settings_saves_and_sends_nothing(self):
        with self.peer() as peer:
            result = self.run_kq("-save-settings", "-size", "report")
        self.assert_run(result, 0, b"Settings saved.\n", b"")
        self.assertEqual(peer.queries(), [])
        self.assertTrue(os.path.exists(self.user_ini))

    def test_the_command_line_becomes_one_query(self):
        cases = [
            ([], 1, ""),
            (["-sort-descending"], 2, ""),
            (["-sort", "size", "-sort-ascending"], 5, ""),
            (["/ad", "abc"], 1, "<folder:><abc>"),
            (["-path", "/srv/data", "x"], 1, '<"/srv/data/"><x>'),
            (["my docs", "b"], 1, '"my docs" b'),
            (['"-size"'], 1, '"-size"'),
            (["/foo"], 1, "/foo"),
        ]
        for args, sort, text in cases:
            with self.subTest(args=args):
                with self.peer() as peer:
                    result = self.run_kq(*args)
                self.assert_run(result, 0, b"", b"")
                queries = peer.queries()
                self.assertEqual(len(queries), 1)
                self.assertEqual(queries[0]["sort"], sort)
                self.assertEqual(queries[0]["text"], text)

    def test_hostile_arguments_are_read_without_harm(self):
        cases = [
            # Cut at the 65,535 units SearchText holds.
            (["x" * 70000], "x" * 65535),
            ([("y" * 35000 + " " + "z" * 35000)], '"' + "y" * 35000 + " " + "z" * 30533),
            # Each byte of invalid UTF-8 is carried through as its own unit.
            ([b"\xff\xc0na\xe9me"], "\udcff\udcc0na\udce9me"),
            # An unclosed quote runs to the end of the command line.
            (['"unclosed', "a", "b"], '"unclosed a b'),
            (["", "a"], '"" a'),
        ]
        for args, text in cases:
            with self.subTest(first=args[0][:12]):
                with self.peer() as peer:
                    result = self.run_kq(*args)
                self.assert_run(result, 0, b"", b"")
                self.assertEqual(peer.queries()[0]["text"], text)

    def test_pipe_gets_the_names_own_bytes_with_lf_line_ends(self):
        items = [{"full": "/data/r\udce9sum\udcff.txt"}, {"full": "/data/esc\x1b[31m.txt"},
                 {"full": "/data/caf\u00e9"}]
        with self.peer({"reply": {"items": items}}) as peer:
            result = self.run_kq("x")
        self.assertEqual(peer.reply_results, [1])
        self.assert_run(result, 0,
                        b"/data/r\xe9sum\xff.txt\n/data/esc\x1b[31m.txt\n/data/caf\xc3\xa9\n", b"")

    def use_own_locale(self, source, charset):
        """Makes the locale source.charset in a folder of the test's own and
        has kq use it (through LOCPATH); skips the test where it cannot."""
        locales = os.path.join(self.tmp, "locales")
        os.makedirs(locales, exist_ok=True)
        name = "%s.%s" % (source, charset)
        try:
            subprocess.run(["localedef", "-i", source, "-f", charset, os.path.join(locales, name)],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        except FileNotFoundError:
            self.skipTest("no localedef")
        if not os.path.isdir(os.path.join(locales, name)):
            self.skipTest("no %s locale source" % source)
        self.env.update(LOCPATH=locales, LC_ALL=name)

    def test_redirected_output_is_in_the_locales_charset(self):
        self.use_own_locale("en_US", "ISO-8859-1")
        # e-acute is in Latin-1, the euro sign is not; the bytes of a name that
        # is not UTF-8 go out as they came.
        items = [{"full": "/d/caf\u00e9 \u20ac r\udce9sum\udcff"}]
        line = b"/d/caf\xe9 ? r\xe9sum\xff"
        for args, out in ((["x"], line + b"\n"),
                          (["-csv", "x"], b'Filename\n"' + line + b'"\n')):
            with self.subTest(args=args):
                with self.peer({"reply": {"items": items}}):
                    result = self.run_kq(*args)
                self.assert_run(result, 0, out, b"")

    def test_a_locale_beyond_the_built_in_charsets_converts_and_orders_dates(self):
        # KOI8-R goes through the system's converters; the locale's short
        # date puts the day first.
        self.use_own_locale("ru_RU", "KOI8-R")
        self.env["TZ"] = "UTC"
        noon = (datetime.datetime(2026, 12, 21, 12, 30) - datetime.datetime(1601, 1, 1))
        items = [{"full": "/d/\u0444\u0430\u0439\u043b \u20ac", "date_modified": noon // MICROSECOND * 10}]
        with self.peer({"reply": {"items": items}}):
            result = self.run_kq("-csv", "-dm", "x")
        self.assert_run(result, 0, b'Date Modified,Filename\n21/12/2026 12:30,"/d/\xc6\xc1\xca\xcc ?"\n', b"")

    def test_nul_ended_rows_are_plain(self):
        names = ["/d/a b.txt", '/d/q"uote\'s.txt', "/d/two\nlines.txt", "/d/bad\udcff.txt",
                 "/d/esc\x1b[31m"]
        items = [{"full": n} for n in names]
        out = b"/d/a b.txt\0/d/q\"uote's.txt\0/d/two\nlines.txt\0/d/bad\xff.txt\0/d/esc\x1b[31m\0"
        for args in (["-0", "x"], ["-highlight", "-pause", "-filename-color", "12", "x", "-0"]):
            with self.subTest(args=args):
                with self.peer({"reply": {"items": items}}):
                    result = self.run_kq(*args)
                self.assert_run(result, 0, out, b"")
        # An export file keeps its line ends.
        export = os.path.join(self.tmp, "out.txt")
        with self.peer({"reply": {"items": items[:1]}}):
            self.assert_run(self.run_kq("-0", "-export-txt", export, "x"), 0, b"", b"")
        with open(export, "rb") as f:
            self.assertEqual(f.read(), b"/d/a b.txt\r\n")

    def test_standard_output_that_cannot_be_written_is_error_10(self):
        items = [{"full": "/data/%06d/name.txt" % i} for i in range(20000)]
        # Written at the end, while the rows come, or while rows are made side by side.
        for count in (1, 5000, 20000):
            with self.subTest(count=count):
                with self.peer({"reply": {"items": items[:count]}}), open("/dev/full", "wb") as full:
                    result = subprocess.run([self.kq, "x"], env=self.env, cwd=self.tmp, stdout=full,
                                            stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(result.stderr, ERROR_10)
                self.assertEqual(result.returncode, 10)

    def test_a_reader_that_goes_away_ends_kq_quietly(self):
        items = [{"full": "/data/%06d/some/longer/path/name.txt" % i} for i in range(20000)]
        with self.peer({"reply": {"items": items}}):
            first, err, code = self.read_then_close(100, "x")
        self.assertTrue(first.startswith(b"/data/000000/"))
        self.assertEqual(err, b"")
        self.assertEqual(code, -13)  # SIGPIPE, as for any POSIX tool
        self.assertEqual(os.listdir(self.windows), [])  # endpoints removed on the way out


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The result table as kq prints it: aligned columns to a pipe with no escape
sequences, and on a terminal the same text with every column colour and the
highlight in SGR, back to the default at the end of each coloured column and
each line."""

import os
import re
import subprocess
import unittest

from kq_e2e import KqTest, open_terminal

LONG_NAME = "a-name-of-exactly-forty-characters-1.txt"
ITEMS = [{"name": "a.txt", "path": "/Data", "size": 1536, "hl_name": "*a*.txt"},
         {"name": LONG_NAME, "path": "/Data", "size": 1536, "hl_name": LONG_NAME}]
COLUMNS = ["-name", "-size", "-path-column"]
COLOURS = ["-name-color", "12", "-size-color", "14", "-path-color", "11"]
SHORT_LINE = "a.txt" + " " * 25 + " " + " " * 9 + "1,536 /Data"
LONG_LINE = LONG_NAME + " 1,536 /Data"
SGR = re.compile(r"\x1b\[[0-9;]*m")
RESET = "\x1b[0m"


def cells(line):
    """Each printed character of a terminal line with the SGR sequence in
    force when it was written (None before the first)."""
    out, state, pos = [], None, 0
    for m in SGR.finditer(line):
        out += [(c, state) for c in line[pos:m.start()]]
        state, pos = m.group(0), m.end()
    out += [(c, state) for c in line[pos:]]
    return out, state


class Table(KqTest):
    def setUp(self):
        super().setUp()
        self.env["TERM"] = "xterm"
        self.env.pop("NO_COLOR", None)

    def to_pipe(self, *args, items=ITEMS):
        with self.peer({"reply": {"items": items}}):
            r = self.run_kq(*args, "a")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        return r.stdout.decode()

    def to_terminal(self, *args, items=ITEMS):
        master, slave = open_terminal(25, 200)
        with self.peer({"reply": {"items": items}}):
            p = self.start_kq(*args, "a", stdout=slave, stderr=subprocess.PIPE,
                              start_new_session=True)
            os.close(slave)
            data = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: the last writer has gone
                    break
                if not chunk:
                    break
                data += chunk
            err = p.stderr.read()
            p.stderr.close()
            self.assertEqual((p.wait(timeout=60), err), (0, b""))
        os.close(master)
        # The terminal's own line discipline turns LF into CR LF.
        return data.decode().replace("\r\n", "\n")

    def test_line_breaks_inside_a_name_show_as_question_marks_on_a_terminal_only(self):
        # Standard output turns CR LF into LF, so the name holds them apart.
        items = [{"name": "two\rli\nnes.txt", "path": "/Da\nta", "size": 5, "hl_name": "*two*\rli\nnes.txt"}]
        cases = [
            ([], "/Da?ta/two?li?nes.txt\n", "/Da\nta/two\rli\nnes.txt\n"),
            (["-name", "-path-column"], "%-30s /Da?ta\n" % "two?li?nes.txt", "%-30s /Da\nta\n" % "two\rli\nnes.txt"),
            (["-name", "-highlight"], "two?li?nes.txt\n", "two\rli\nnes.txt\n"),
            (["-ipc1"], "/Da?ta/two?li?nes.txt\n", "/Da\nta/two\rli\nnes.txt\n"),
            (["-csv", "-name"], 'Name\n"two?li?nes.txt"\n', 'Name\n"two\rli\nnes.txt"\n'),
        ]
        for args, on_terminal, on_pipe in cases:
            with self.subTest(args=args):
                self.assertEqual(SGR.sub("", self.to_terminal(*args, items=items)), on_terminal)
                self.assertEqual(self.to_pipe(*args, items=items), on_pipe)

    def test_pipe_gets_the_aligned_lines_and_no_escape_sequences(self):
        cases = [
            (COLUMNS, SHORT_LINE + "\n" + LONG_LINE + "\n"),
            (COLUMNS + COLOURS + ["-highlight"], SHORT_LINE + "\n" + LONG_LINE + "\n"),
            (COLUMNS + ["-no-digit-grouping", "-size-leading-zero"],
             "a.txt" + " " * 26 + "00000000001536 /Data\n" + LONG_NAME + " 1536 /Data\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                out = self.to_pipe(*args)
                self.assertNotIn("\x1b", out)
                self.assertEqual(out, expected)

    def test_terminal_gets_column_colours_that_end_with_their_column(self):
        out = self.to_terminal(*(COLUMNS + COLOURS))
        lines = out.split("\n")
        self.assertEqual(lines[2:], [""])
        self.assertEqual([SGR.sub("", l) for l in lines[:2]], [SHORT_LINE, LONG_LINE])
        for line, starts in ((lines[0], (0, 31, 46)), (lines[1], (0, 41, 47))):
            with self.subTest(line=line):
                shown, end_state = cells(line)
                self.assertEqual(end_state, RESET)
                name, size, path = (shown[starts[0]][1], shown[starts[1] + 4][1],
                                    shown[starts[2]][1])
                self.assertEqual(len({name, size, path, RESET}), 4, (name, size, path))
                for i, (_, state) in enumerate(shown):
                    expected = (name if i < starts[1] - 1 else
                                size if starts[1] <= i < starts[2] - 1 else
                                path if i >= starts[2] else RESET)
                    self.assertEqual(state, expected, i)

    def test_terminal_highlight_returns_to_the_column_colour(self):
        out = self.to_terminal(*(COLUMNS + ["-name-color", "12", "-highlight"]))
        line = out.split("\n")[0]
        self.assertEqual(SGR.sub("", line), SHORT_LINE)
        shown, end_state = cells(line)
        self.assertEqual(end_state, RESET)
        highlight, name = shown[0][1], shown[1][1]
        self.assertNotIn(highlight, (name, RESET, None))
        self.assertNotIn(name, (RESET, None))
        self.assertTrue(all(state == name for _, state in shown[1:30]))
        self.assertTrue(all(state in (RESET, None) for _, state in shown[30:]))


if __name__ == "__main__":
    unittest.main()

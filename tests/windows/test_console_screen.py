#!/usr/bin/env python3
"""kq.exe on a console rather than redirected: the table, its colours and the
pager, against the engine peer and, for the names and their highlight, the
real kestrin.exe. Wine gives a program started from a terminal a console of
its own, which it draws on that terminal; each test runs kq.exe as the only
program of a detached tmux pane of a fixed size, reads the pane's text and
colours back, and types keys into it.

Where Wine's console is not a Windows one, and the tests cannot help it:
- Its screen buffer is the window and no more, and it draws from the
  terminal's top-left cell on the belief that the terminal is blank: hence
  kq.exe is the pane's first program, and nothing stands above the table.
- It gives a running program no new size when the terminal gets one, so a
  new console size while the pager runs is not tested here.
- Bytes written with WriteFile reach the terminal as they stand, escape
  sequences too, which a Windows console without virtual-terminal processing
  would show as text: the tests cannot tell the two apart."""

import os
import re
import shlex
import unittest

from win_e2e import ALL, ENV, LIST, KqWinTest
import tmux_pane  # noqa: E402  found through win_e2e's path

STATUS = "ESC=Quit; Up,Down,Left,Right,Page Up,Page Down,Home,End=Scroll"
DEADLINE = 30.0  # seconds for any one screen state; a loaded machine starts Wine slowly
DEFAULT = 0x07  # the console's own text attribute: light grey on black

# The pane's programs inherit the tmux server's environment. Wine draws the
# console in the charset of the locale, so that a letter outside ASCII needs
# a UTF-8 one; where the run names none, it gets one.
PANE_ENV = dict(ENV)
if not any(PANE_ENV.get(name) for name in ("LC_ALL", "LC_CTYPE", "LANG")):
    PANE_ENV["LANG"] = "C.UTF-8"


def wait_for(predicate, what):
    return tmux_pane.wait_for(predicate, what, DEADLINE, 0.05)


def ansi_to_attribute_bits(index):
    """A colour number of the terminal (red 1, green 2, blue 4, bright 8) as
    the console's bits (blue 1, green 2, red 4, intensity 8)."""
    return (index & 1) << 2 | (index & 2) | (index & 4) >> 2 | (index & 8)


def cells_of(line, default=DEFAULT):
    """A row of `capture-pane -e` as (character, console attribute) pairs."""
    cells = []
    fg, bg = default & 0x0F, default >> 4
    for sgr, text in re.findall(r"\x1b\[([0-9;]*)m|([^\x1b]+)", line):
        if text:
            cells.extend((c, bg << 4 | fg) for c in text)
            continue
        params = [int(p) if p else 0 for p in sgr.split(";")]
        i = 0
        while i < len(params):
            p = params[i]
            if p == 0:
                fg, bg = default & 0x0F, default >> 4
            elif 30 <= p <= 37 or 90 <= p <= 97:
                fg = ansi_to_attribute_bits(p % 10 + (8 if p >= 90 else 0))
            elif 40 <= p <= 47 or 100 <= p <= 107:
                bg = ansi_to_attribute_bits(p % 10 + (8 if p >= 100 else 0))
            elif p == 39:
                fg = default & 0x0F
            elif p == 49:
                bg = default >> 4
            elif p in (38, 48) and params[i + 1:i + 2] == [5]:
                colour = ansi_to_attribute_bits(params[i + 2] & 0x0F)
                fg, bg = (colour, bg) if p == 38 else (fg, colour)
                i += 2
            i += 1
    return cells


class ConsoleSession(tmux_pane.TmuxPane):
    """The command as the program of a tmux pane of width x height; its exit
    code is written to a file once it ends, and the pane stays."""

    timeout = DEADLINE
    interval = 0.05

    def __init__(self, test, argv, width, height, out=None):
        super().__init__(tmux_pane.own_socket("kqwincon"), width, height, PANE_ENV)
        self.rc_file = os.path.join(test.tmp, "rc")
        command = " ".join(shlex.quote(a) for a in argv) + (" > " + shlex.quote(out) if out else "")
        script = "%s; echo $? > %s.tmp && mv %s.tmp %s; exec sleep 600" % (
            command, *(shlex.quote(self.rc_file),) * 3)
        self.open(script, test.tmp)

    def colours(self):
        """The pane's rows as (character, console attribute) cells."""
        rows = self.tmux("capture-pane", "-p", "-e", "-t", "main").split("\n")[:self.height]
        return [cells_of(r) for r in rows]

    def wait_key_mode(self):
        """Waits until the console reads keys from the terminal: Wine's
        console puts the terminal out of line mode only once the program asks
        for keys, and a key typed before that would be echoed too."""
        wait_for(lambda: self.line_mode() == (False, False), "the terminal out of line mode")

    def wait_rows(self, expected, first_row=0):
        """Waits until the screen shows the rows from first_row."""
        def shown():
            return self.screen()[first_row:first_row + len(expected)] == expected
        self.wait_screen(shown, "rows %r from row %d" % (expected, first_row))

    def wait_exit(self):
        return super().wait_exit("kq.exe")


NO_VALUE = 0xFFFFFFFFFFFFFFFF
ITEMS = [{"name": "a.txt", "path": "C:\\Data", "full": "C:\\Data\\a.txt", "size": 1536,
          "hl_name": "*a*.txt"},
         # On the console a line break in a name shows as '?', so that the
         # row stays one row; a letter outside the code page shows as itself.
         {"name": "two\nlines\u03a9.txt", "path": "C:\\Data", "full": "C:\\Data\\two\nlines\u03a9.txt",
          "size": 7, "hl_name": "two\nlines\u03a9.txt"},
         {"name": "Data", "path": "C:", "full": "C:\\Data", "folder": True, "size": NO_VALUE,
          "hl_name": "Data"}]
TABLE = ["a.txt" + " " * 26 + " " * 9 + "1,536 C:\\Data",
         "two?lines\u03a9.txt" + " " * 17 + " " * 13 + "7 C:\\Data",
         "Data" + " " * 27 + "<DIR>" + " " * 9 + " C:"]


def file_names(count, wide=None):
    items = [{"name": "file-%02d.txt" % i, "path": "C:\\D", "full": "C:\\D\\file-%02d.txt" % i}
             for i in range(count)]
    for index, name in (wide or {}).items():
        items[index].update(name=name, full="C:\\D\\" + name)
    return items


class Console(KqWinTest):
    def setUp(self):
        super().setUp()
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        super().tearDown()

    def console(self, items, *args, width=80, height=25, then=None, out=None):
        """kq.exe with args on a console of width x height, against a peer that
        replies with items; with `then`, started by cmd.exe on a console that
        outlives kq.exe, and that command run after it; with out, its standard
        output sent to that file. Without items kq.exe asks the engine the
        test started."""
        if items is not None:
            self.peer({"reply": {"items": items}}).start()
        argv = [self.kq, *args, "-instance", self.instance]
        if then:
            # Wine's drive Z: is the root of the file system.
            argv = ["cmd", "/c", " ".join(["Z:" + self.kq.replace("/", "\\"), *argv[1:]]) + " & " + then]
        self.sessions.append(ConsoleSession(self, ["wine", *argv], width, height, out))
        return self.sessions[-1]

    def test_the_table_in_the_console_s_own_colour(self):
        s = self.console(ITEMS, "-name", "-size", "-path-column", "a")
        self.assertEqual(s.wait_exit(), 0)
        s.wait_rows(TABLE + [""])
        self.assertEqual({a for row in s.colours() for _, a in row}, {DEFAULT})

    def test_the_engine_s_names_and_highlight(self):
        self.start_engine("--file-list", LIST)
        s = self.console(None, "-sort", "name", ALL)
        self.assertEqual(s.wait_exit(), 0)
        s.wait_rows(["/data/a,b.txt", "/data/caf\u00e9", "/data/Makefile", '/data/say "hi".md', ""])
        self.sessions.pop().close()
        os.remove(s.rc_file)
        s = self.console(None, "-highlight", "-name", "b.txt")
        self.assertEqual(s.wait_exit(), 0)
        s.wait_rows(["a,b.txt", ""])
        self.assertEqual(s.colours()[0][:7], [(c, DEFAULT) for c in "a,"] + [(c, 0x0A) for c in "b.txt"])

    def test_highlighting_and_column_colours_where_asked(self):
        s = self.console(ITEMS, "-name", "-size", "-path-column", "-highlight", "-size-color", "0x1e",
                         "-path-color", "12", "a")
        self.assertEqual(s.wait_exit(), 0)
        s.wait_rows(TABLE)
        rows = s.colours()

        def runs(row):
            """The row as (text, attribute) runs, without its trailing blanks."""
            cells = rows[row]
            while cells and cells[-1] == (" ", DEFAULT):
                cells = cells[:-1]
            out = []
            for ch, attribute in cells:
                if out and out[-1][1] == attribute:
                    out[-1][0] += ch
                else:
                    out.append([ch, attribute])
            return [tuple(run) for run in out]
        # The highlight is the default one, bright green; the marks around
        # it are not shown.
        self.assertEqual(runs(0), [("a", 0x0A), (".txt" + " " * 26, DEFAULT),
                                   (" " * 9 + "1,536", 0x1E), (" ", DEFAULT), ("C:\\Data", 0x0C)])
        self.assertEqual(runs(2), [("Data" + " " * 27, DEFAULT), ("<DIR>" + " " * 9, 0x1E),
                                   (" ", DEFAULT), ("C:", 0x0C)])

    def paging(self, then=None):
        """The pager over 30 names on a console of 50 x 8, once it shows its
        first page and reads keys: the session and the names."""
        items = file_names(30)
        names = [i["name"] for i in items]
        s = self.console(items, "-pause", "-name", width=50, height=8, then=then)
        s.wait_rows(names[0:7] + [STATUS[:50]])
        s.wait_key_mode()
        return s, names

    def test_the_pager_pages_with_keys_and_gives_the_terminal_back(self):
        # Narrower than the status line: cut to the width, it ends on the last
        # column of the bottom row, and must not scroll the page up.
        s, names = self.paging()
        # Wine's console knows Home and End only in the form xterm sends,
        # not in the one tmux does.
        steps = [("Space", 7), ("Down", 8), ("PageDown", 15), ("Up", 14), (b"\x1b[F", 23),
                 ("PageUp", 16), (b"\x1b[H", 0)]
        for key, top in steps:
            with self.subTest(key=key):
                s.keys(key)
                s.wait_rows(names[top:top + 7] + [STATUS[:50]])
        s.keys("q")
        self.assertEqual(s.wait_exit(), 0)
        s.wait_rows(names[0:7] + [""])
        self.assertEqual(s.cursor(), (0, 7))
        self.assertEqual(s.line_mode(), (True, True))

    def test_ctrl_c_ends_the_pager_and_gives_the_terminal_back(self):
        s, names = self.paging()
        s.keys("PageDown")
        s.wait_rows(names[7:14] + [STATUS[:50]])
        s.keys("C-c")
        # Wine ends a program on Ctrl-C with an exit code of 0, Windows with
        # STATUS_CONTROL_C_EXIT: the code is not checked.
        s.wait_exit()
        s.wait_rows(names[7:14] + [""])
        self.assertEqual(s.cursor(), (0, 7))
        self.assertEqual(s.line_mode(), (True, True))

    def test_the_console_s_modes_come_back_for_the_next_program(self):
        # After the pager a line longer than the console wraps again, as the
        # console's own, and cmd.exe's echo shows it.
        s, names = self.paging(then="echo " + "x" * 70)
        s.keys("q")
        self.assertEqual(s.wait_exit(), 0)
        # The row of 70 and the line end scroll the screen up two rows.
        s.wait_rows(names[2:7] + ["x" * 50, "x" * 20, ""])

    def test_output_sent_to_a_file_from_a_console_is_not_paged(self):
        # Standard output is no console, though input is: every row goes to
        # the file with its line end, no status line and no key is waited for.
        items = file_names(30)
        s = self.console(items, "-pause", "-name", width=50, height=8, out=self.path("out"))
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.read("out"), b"".join(i["name"].encode() + b"\r\n" for i in items))

    def test_the_pager_cuts_rows_to_the_console_width(self):
        wide = "w" * 60 + "-end.txt"
        items = file_names(3, {1: wide})
        s = self.console(items, "-pause", "-name", width=40, height=10)
        page = ["file-00.txt", wide[:40], "file-02.txt"]
        s.wait_rows(page + [STATUS[:40]])
        s.wait_key_mode()
        s.keys("Right")
        scrolled = ["00.txt", wide[5:45], "02.txt"]
        s.wait_rows(scrolled + [STATUS[:40]])
        s.keys("Escape")
        self.assertEqual(s.wait_exit(), 0)
        s.wait_rows(scrolled + [""])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""kq.exe on a console: Wine's console drawn on a pseudo-terminal, against
the real kestrin.exe: what the console path writes (the names, the highlight
as a text attribute), and the pager's page and status line."""

import fcntl
import os
import pty
import re
import select
import struct
import termios
import time
import tty
import unittest

from win_e2e import ALL, ENV, LIST, KqWinTest

# Wine's console shows and hides the cursor around each write.
CURSOR = re.compile(rb"\x1b\[\?25[hl]")
NAMES = ["/data/a,b.txt", "/data/caf\u00e9", "/data/Makefile", '/data/say "hi".md']



STATUS = "ESC=Quit; Up,Down,Left,Right,Page Up,Page Down,Home,End=Scroll"


def screen(drawn, rows, columns):
    """The rows a terminal of that size shows once it has drawn that: text,
    line ends, cursor moves and line clears (colours are left out)."""
    grid = [[" "] * columns for _ in range(rows)]
    row = column = 0
    for token in re.findall(r"\x1b\[[0-9;?]*[A-Za-z]|.", drawn.decode(), re.S):
        if token == "\r":
            column = 0
        elif token == "\n":
            row += 1
            if row == rows:
                grid = grid[1:] + [[" "] * columns]
                row = rows - 1
        elif token.startswith("\x1b[") and token.endswith("H"):
            place = [int(n) for n in token[2:-1].split(";") if n] or [1, 1]
            row, column = place[0] - 1, place[1] - 1
        elif token == "\x1b[K":
            grid[row][column:] = [" "] * (columns - column)
        elif not token.startswith("\x1b") and column < columns:
            grid[row][column] = token
            column += 1
    return ["".join(cells).rstrip() for cells in grid]


class Console(KqWinTest):
    def setUp(self):
        super().setUp()
        self.start_engine("--file-list", LIST)

    def run_on_console(self, *args, rows=24, columns=80, until=None):
        """kq.exe on a raw terminal of that size: its exit code and what it
        drew, once it ends or, with until, once that text is drawn and the
        terminal hangs up."""
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
                tty.setraw(0)
                os.chdir(self.tmp)
                os.execvpe("wine", ["wine", self.kq, *args, "-instance", self.instance],
                           dict(ENV, TERM="xterm"))
            finally:
                os._exit(127)
        out, end = b"", time.monotonic() + 60
        try:
            while time.monotonic() < end and not (until and until in CURSOR.sub(b"", out)):
                ready, _, _ = select.select([fd], [], [], 0.2)
                if not ready:
                    continue
                try:
                    data = os.read(fd, 65536)
                except OSError:  # the terminal's other side closed
                    break
                if not data:
                    break
                out += data
        finally:
            os.close(fd)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), CURSOR.sub(b"", out)

    def test_names_and_the_highlight(self):
        code, out = self.run_on_console("-sort", "name", ALL)
        self.assertEqual((code, out), (0, "".join(n + "\r\n" for n in NAMES).encode()))
        # The match in the highlight's attribute (bright green), then the
        # console's own again (which Wine sends once it has drawn the line).
        code, out = self.run_on_console("-highlight", "-name", "b.txt")
        self.assertEqual(code, 0)
        self.assertIn(out, (b"a,\x1b[92mb.txt\r\n", b"a,\x1b[92mb.txt\r\n\x1b[m"))

    def test_the_pager_draws_a_page_and_its_status_line(self):
        # A list that fits: drawn, the status line blanked, the end at once.
        code, out = self.run_on_console("-pause", "-sort", "name", ALL, rows=10, columns=40)
        self.assertEqual(code, 0)
        self.assertEqual(screen(out, 10, 40)[:6], [*NAMES, "", ""])
        # A longer one: a page of rows above the status line, until a key.
        _, out = self.run_on_console("-pause", "-sort", "name", ALL, rows=4, columns=70,
                                     until=NAMES[2].encode())
        self.assertEqual(screen(out, 4, 70), [*NAMES[:3], STATUS])


if __name__ == "__main__":
    unittest.main()

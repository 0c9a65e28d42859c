"""kq -pause and the terminal: a list that fits ends at once, the terminal's
mode comes back (also after Ctrl-C), and with no terminal there is no pager."""

import fcntl
import os
import re
import select
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kq_e2e import KqTest, open_terminal  # noqa: E402
from pager_tmux import STATUS, PagerSession, item_names, wait_for  # noqa: E402


class TerminalTest(KqTest):
    def test_a_list_that_fits_ends_without_a_key(self):
        names = item_names(5)
        with PagerSession(names, before=3) as s:
            self.assertEqual(s.wait_exit(), 0)
            screen = s.screen()
            self.assertEqual(screen[:3], ["before 0", "before 1", "before 2"])
            self.assertEqual(screen[3:8], names)
            self.assertEqual(screen[8], "")  # the status line, blanked
            self.assertEqual(s.cursor(), (0, 8))
            self.assertEqual(s.line_mode(), (True, True))

    def test_ctrl_c_ends_the_pager_and_restores_the_terminal(self):
        with PagerSession(item_names(100), before=4) as s:
            s.wait_page(0)
            s.keys("PageDown")
            s.wait_page(24)
            self.assertEqual(s.line_mode(), (False, False))
            s.keys("C-c")
            self.assertEqual(s.wait_exit(), 130)  # ended by SIGINT
            self.assertEqual(s.line_mode(), (True, True))
            self.assertEqual(s.foreign_windows(), [])  # kq's reply window is gone
            screen = s.screen()
            self.assertEqual(screen[:24], s.page(24))
            self.assertEqual(screen[24], "")
            self.assertEqual(s.cursor(), (0, 24))

    def test_ctrl_z_gives_the_terminal_back_and_fg_draws_the_page_again(self):
        with PagerSession(item_names(100), before=3, job_control=True) as s:
            s.wait_page(0)
            s.keys("PageDown")
            s.wait_page(24)
            s.keys("C-z")
            wait_for(lambda: os.path.exists(s.stopped_file), "kq to stop")
            self.assertEqual(s.line_mode(), (True, True))  # the shell's mode while kq is stopped
            s.keys("go", "Enter")  # the shell runs fg
            s.wait_page(24)  # drawn again from the top of the screen
            self.assertEqual(s.line_mode(), (False, False))
            s.keys("PageDown")
            s.wait_page(48)
            s.keys("q")
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(s.line_mode(), (True, True))

    def test_a_new_terminal_size_draws_the_page_again_at_that_size(self):
        with PagerSession(item_names(100), before=2) as s:
            s.wait_page(0)
            s.tmux("resize-window", "-t", "main", "-x", "70", "-y", "12")
            s.width, s.height = 70, 12
            s.wait_page(0)  # 11 rows now, the status line under them
            s.keys("PageDown")
            s.wait_page(11)
            s.tmux("resize-window", "-t", "main", "-x", "90", "-y", "30")
            s.width, s.height = 90, 30
            s.wait_page(11)
            s.keys("End")
            s.wait_page(71)
            s.keys("q")
            self.assertEqual(s.wait_exit(), 0)

    def test_without_a_terminal_for_keys_rows_print_as_without_the_pager(self):
        # setsid leaves kq without a controlling terminal, while its output
        # still goes to the pane.
        names = item_names(5)
        with PagerSession(names, before=1, wrapper="setsid -w") as s:
            self.assertEqual(s.wait_exit(), 0)
            screen = s.screen()
            self.assertEqual(screen[:7], ["before 0"] + names + [""])
            self.assertNotIn(STATUS, screen)
            self.assertEqual(s.cursor(), (0, 6))

    def test_keys_that_change_nothing_draw_nothing(self):
        # At the top of a list without wide lines, Up, Left, Right and Home
        # leave the view as it is: of the keys below only Down draws a page.
        names = item_names(100)
        self.env["TERM"] = "xterm"
        master, slave = open_terminal(25, 80)
        try:
            def own_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

            with self.peer({"reply": {"items": [{"full": n} for n in names]}}):
                kq = self.start_kq("-pause", "file", stdin=slave, stdout=slave,
                                   stderr=subprocess.DEVNULL, preexec_fn=own_terminal)
                os.close(slave)
                slave = -1
                screen = bytearray()

                def read_until(text):
                    deadline = time.monotonic() + 20
                    while text not in screen:
                        self.assertLess(time.monotonic(), deadline, "waiting for %r" % text)
                        if select.select([master], [], [], 0.05)[0]:
                            try:
                                screen.extend(os.read(master, 65536))
                            except OSError:  # EIO: kq has gone
                                return

                read_until(b"\x1b[6n")
                os.write(master, b"\x1b[1;1R")  # the cursor is on the first row
                read_until(names[23].encode())
                first_page_end = len(screen)
                os.write(master, b"\x1b[A\x1b[D\x1b[C\x1b[H\x1b[Bq")
                self.assertEqual(kq.wait(60), 0)
                read_until(b"\x1b[25;1H" + b" " * 62)
            after = bytes(screen[first_page_end:])
            self.assertEqual([after.count(n.encode()) for n in names[:26]], [0] + [1] * 24 + [0])
            # 24 rows of the one page, then the status row blanked and the
            # cursor put at its start.
            self.assertEqual(len(re.findall(rb"\x1b\[\d+;1H", after)), 26)
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)

    def test_with_output_to_a_pipe_rows_print_as_without_the_pager(self):
        names = item_names(30)
        with self.peer({"reply": {"items": [{"full": n} for n in names]}}):
            out = self.run_kq("-pause", "file")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.decode(), "".join(n + "\n" for n in names))


if __name__ == "__main__":
    unittest.main()

"""kq -pause and the terminal: a list that fits ends at once, the terminal's
mode comes back (also after Ctrl-C), and with no terminal there is no pager."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pager_tmux import KQ, PEER, STATUS, PagerSession, item_names  # noqa: E402

sys.path.insert(0, os.path.dirname(PEER))
import kestrin_peer as kp  # noqa: E402


class TerminalTest(unittest.TestCase):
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

    def test_with_output_to_a_pipe_rows_print_as_without_the_pager(self):
        names = item_names(30)
        work = tempfile.mkdtemp(prefix="kqp", dir="/tmp")
        window_dir = tempfile.mkdtemp(prefix="kw", dir="/tmp")
        try:
            os.chmod(window_dir, 0o700)
            env = dict(os.environ, KESTRIN_WINDOW_DIR=window_dir)
            with kp.Peer({"reply": {"items": [{"full": n} for n in names]}}, window_dir=window_dir):
                out = subprocess.run([KQ, "-pause", "file"], env=env, cwd=work, capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.decode(), "".join(n + "\n" for n in names))
        finally:
            shutil.rmtree(work, ignore_errors=True)
            shutil.rmtree(window_dir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

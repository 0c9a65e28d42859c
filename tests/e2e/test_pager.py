"""kq -pause as a person uses it: paging, scrolling sideways and ending,
in a tmux pane of 80 x 25."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pager_tmux import PagerSession, item_names, wait_for  # noqa: E402


class PagingTest(unittest.TestCase):
    def test_pages_through_a_hundred_items(self):
        names = item_names(100)
        with PagerSession(names, before=10) as s:
            # The page needs the whole window: the ten lines printed before kq
            # moved up out of the window intact, and the page took rows 0 to
            # 23 with the status line on row 24.
            s.wait_page(0)
            self.assertEqual(s.history(), ["before %d" % i for i in range(10)])
            self.assertEqual(s.line_mode(), (False, False))
            scrolled = s.value("history_size")

            steps = [
                (["Down"], 1),
                (["Up"], 0),
                (["Up"], 0),  # at the top already: nothing changes
                (["PageDown"], 24),
                (["PageUp"], 0),
                (["End"], 76),
                (["Down"], 76),
                (["Home"], 0),
                (["End"] + ["Up"] * 6, 70),
                (["Space"], 76),  # 70 + 24 is clamped to the last page
            ]
            for keys, top in steps:
                with self.subTest(keys=keys):
                    s.keys(*keys)
                    s.wait_page(top)
            # Redraws replace the page in place: nothing scrolled off the top.
            self.assertEqual(s.value("history_size"), scrolled)
            self.assertTrue(s.running())

            s.keys("Enter")  # at the last page: the end
            self.assertEqual(s.wait_exit(), 0)
            screen = s.screen()
            self.assertEqual(screen[:24], s.page(76))
            self.assertEqual(screen[24], "")
            self.assertEqual(s.cursor(), (0, 24))
            self.assertEqual(s.line_mode(), (True, True))

    def test_enter_and_space_step_until_the_last_page(self):
        # 25 items on 24 page rows: one step to the last page, then the end.
        with PagerSession(item_names(25)) as s:
            s.wait_page(0)
            s.keys("Enter")
            s.wait_page(1)
            s.keys("Space")
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(s.screen()[:24], s.page(1))

    def test_other_keys_page_down(self):
        with PagerSession(item_names(100)) as s:
            s.wait_page(0)
            s.keys("x")
            s.wait_page(24)
            s.keys("F5")
            s.wait_page(48)
            s.keys("M-a")  # Alt with a key
            s.wait_page(72)
            s.keys("Escape")
            self.assertEqual(s.wait_exit(), 0)


class SidewaysTest(unittest.TestCase):
    def test_left_and_right_scroll_a_list_with_a_wide_line(self):
        wide = "/data/" + "".join("%03d-" % i for i in range(36)) + "end.txt"  # 157 cells
        names = item_names(10, {3: wide})
        with PagerSession(names, before=2) as s:
            # Ten items fit in height, but the wide line keeps the pager open.
            s.wait_page(0, first_row=2)
            for keys, offset in [
                (["Right"], 5),
                (["Right"], 10),
                (["Left"], 5),
                (["Left", "Left"], 0),
                (["Right"] * 20, len(wide) - 80),  # stops at the end of the widest line
                (["Left"], len(wide) - 85),
                (["Home"], len(wide) - 85),  # Home moves only up and down
            ]:
                with self.subTest(keys=keys):
                    s.keys(*keys)
                    s.wait_page(0, offset, first_row=2)
            s.keys("Enter")  # all items are on the page: Enter ends at once
            self.assertEqual(s.wait_exit(), 0)
            screen = s.screen()
            self.assertEqual(screen[2:12], s.page(0, len(wide) - 85))
            self.assertEqual(screen[12], "")
            self.assertEqual(s.cursor(), (0, 12))

    def test_right_does_nothing_without_a_wide_line(self):
        with PagerSession(item_names(40)) as s:
            s.wait_page(0)
            s.keys("Right", "Down")
            s.wait_page(1)  # the offset stayed 0
            s.keys("q")
            self.assertEqual(s.wait_exit(), 0)

    def test_double_width_names_stay_inside_the_window(self):
        wide = "/data/" + "\u4e2d" * 60  # 126 columns on screen
        names = item_names(30, {0: wide})
        with PagerSession(names) as s:
            expected_first = "/data/" + "\u4e2d" * 37  # 80 columns: 6 + 37 * 2 = 80

            def first_row_is(text):
                return lambda: s.screen()[0] == text and s.screen()[1] == names[1]
            wait_for(first_row_is(expected_first), "the double-width row cut at 80 columns")
            s.keys("Down")
            s.wait_page(1)
            s.keys("Escape")
            self.assertEqual(s.wait_exit(), 0)


class EndingTest(unittest.TestCase):
    def test_q_and_esc_end_from_any_position(self):
        cases = [
            ("q", [], 0),
            ("Q", ["PageDown"], 24),
            ("Escape", ["Down", "Down"], 2),
            ("Escape", ["End"], 76),
            ("q", ["End", "Up"], 75),
        ]
        for key, moves, top in cases:
            with self.subTest(key=key, moves=moves):
                with PagerSession(item_names(100)) as s:
                    s.wait_page(0)
                    for move in moves:
                        s.keys(move)
                    s.wait_page(top)
                    s.keys(key)
                    self.assertEqual(s.wait_exit(), 0)
                    # The last shown page stays; the status line is blanked.
                    screen = s.screen()
                    self.assertEqual(screen[:24], s.page(top))
                    self.assertEqual(screen[24], "")
                    self.assertEqual(s.cursor(), (0, 24))


if __name__ == "__main__":
    unittest.main()

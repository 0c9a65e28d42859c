/*
 * Checks the key handling of the pager without a terminal: pager_apply_key works only on its
 * arguments and the view passed in, so no list is rendered and no screen touched. One test runs a
 * table of independent single key presses, each from its own starting view. The other carries one
 * view through several keys, so that a step can depend on where the previous one left the top
 * item.
 */
#include "output/pager.h"

#include <gtest/gtest.h>

#include "platform/terminal.h"

namespace {

// One key press: the starting position and list, then the expected result and position. Rows are
// filled by position, so a field added or moved here shifts the values of every row in the table.
struct KeyCase {
  const char* name;
  int key;
  // Sets the largest top: items less the 24 of a page, but at least 0, so 25 items give 1 and 10
  // give 0.
  int64_t items;
  int64_t top;
  int offset;
  // Limits scrolling to the right: 98 cells on 80 leave 18, so Right from 15 gives 18, not 20.
  int widest;
  PagerKeyResult result;
  int64_t new_top;
  int new_offset;
};

// A window of 80 x 25: a page holds 24 items.
TEST(PagerApplyKey, MovesClampsAndEndsAsTheKeyTableSays) {
  // Q, Shift, Ctrl and Caps Lock appear as numbers because their constants are in the unnamed
  // namespace of pager.cpp and cannot be named here.
  const KeyCase cases[] = {
      // 100 items: the last page starts at 76.
      {"down", kKeyDown, 100, 0, 0, 80, PagerKeyMoves, 1, 0},
      {"down at the last page", kKeyDown, 100, 76, 0, 80, PagerKeyMoves, 76, 0},
      {"up", kKeyUp, 100, 5, 0, 80, PagerKeyMoves, 4, 0},
      {"up at the top", kKeyUp, 100, 0, 0, 80, PagerKeyMoves, 0, 0},
      {"page down", kKeyPageDown, 100, 0, 0, 80, PagerKeyMoves, 24, 0},
      {"page down clamped", kKeyPageDown, 100, 60, 0, 80, PagerKeyMoves, 76, 0},
      {"page up", kKeyPageUp, 100, 30, 0, 80, PagerKeyMoves, 6, 0},
      {"page up clamped", kKeyPageUp, 100, 10, 0, 80, PagerKeyMoves, 0, 0},
      {"home", kKeyHome, 100, 50, 7, 80, PagerKeyMoves, 0, 7},
      {"end", kKeyEnd, 100, 0, 0, 80, PagerKeyMoves, 76, 0},
      {"space pages down", kKeySpace, 100, 0, 0, 80, PagerKeyMoves, 24, 0},
      {"space at 70 clamped", kKeySpace, 100, 70, 0, 80, PagerKeyMoves, 76, 0},
      {"space at the last page", kKeySpace, 100, 76, 0, 80, PagerKeyEnds, 76, 0},
      {"enter steps", kKeyEnter, 100, 75, 0, 80, PagerKeyMoves, 76, 0},
      {"enter at the last page", kKeyEnter, 100, 76, 0, 80, PagerKeyEnds, 76, 0},
      {"esc", kKeyEscape, 100, 40, 0, 80, PagerKeyEnds, 40, 0},
      {"q", 81, 100, 0, 0, 80, PagerKeyEnds, 0, 0},
      {"other key pages down", kKeyOther, 100, 0, 0, 80, PagerKeyMoves, 24, 0},
      {"alt pages down", 18, 100, 0, 0, 80, PagerKeyMoves, 24, 0},
      {"a letter pages down", 'A', 100, 0, 0, 80, PagerKeyMoves, 24, 0},
      {"shift", 16, 100, 3, 0, 80, PagerKeyIgnored, 3, 0},
      {"ctrl", 17, 100, 3, 0, 80, PagerKeyIgnored, 3, 0},
      {"caps lock", 20, 100, 3, 0, 80, PagerKeyIgnored, 3, 0},
      {"code 0", 0, 100, 3, 0, 80, PagerKeyIgnored, 3, 0},
      // Left and Right, with a widest line of 98 cells on 80.
      {"right", kKeyRight, 100, 0, 0, 98, PagerKeyMoves, 0, 5},
      {"right stops at widest - width", kKeyRight, 100, 0, 15, 98, PagerKeyMoves, 0, 18},
      {"right without a wide line", kKeyRight, 100, 0, 0, 80, PagerKeyMoves, 0, 0},
      {"left", kKeyLeft, 100, 0, 12, 98, PagerKeyMoves, 0, 7},
      {"left stops at 0", kKeyLeft, 100, 0, 3, 98, PagerKeyMoves, 0, 0},
      // Exactly as many items as window rows: one more page row to go.
      {"25 items: enter", kKeyEnter, 25, 0, 0, 80, PagerKeyMoves, 1, 0},
      {"25 items: enter again", kKeyEnter, 25, 1, 0, 80, PagerKeyEnds, 1, 0},
      {"25 items: end", kKeyEnd, 25, 0, 0, 80, PagerKeyMoves, 1, 0},
      // A list that fits in height: Enter and Space end at once.
      {"fits: enter", kKeyEnter, 10, 0, 5, 120, PagerKeyEnds, 0, 5},
      {"fits: space", kKeySpace, 10, 0, 0, 120, PagerKeyEnds, 0, 0},
      {"fits: end", kKeyEnd, 10, 0, 0, 120, PagerKeyMoves, 0, 0},
      {"fits: page down", kKeyPageDown, 10, 0, 0, 120, PagerKeyMoves, 0, 0},
  };
  for (const KeyCase& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.name);
    PagerView view{c.top, c.offset};
    EXPECT_EQ(pager_apply_key(c.key, c.items, 25, 80, c.widest, &view), c.result);
    // Only a move stores a new top; rows that end or are ignored repeat their starting position.
    if (c.result == PagerKeyMoves) {
      EXPECT_EQ(view.top, c.new_top);
      EXPECT_EQ(view.horizontal_offset, c.new_offset);
    }
  }
}

TEST(PagerApplyKey, WorkedExampleSequence) {
  // Down, Page Down, End, then Space from 70 and Enter at the last page.
  PagerView view{0, 0};
  ASSERT_EQ(pager_apply_key(kKeyDown, 100, 25, 80, 80, &view), PagerKeyMoves);
  EXPECT_EQ(view.top, 1);
  // Back to 0, so that Page Down gives 24 and not 25.
  view.top = 0;
  ASSERT_EQ(pager_apply_key(kKeyPageDown, 100, 25, 80, 80, &view), PagerKeyMoves);
  EXPECT_EQ(view.top, 24);
  // End does not depend on the current top: 100 - 25 + 1 = 76.
  ASSERT_EQ(pager_apply_key(kKeyEnd, 100, 25, 80, 80, &view), PagerKeyMoves);
  EXPECT_EQ(view.top, 76);
  // From 70 a whole page would reach 94, so Space is clamped.
  view.top = 70;
  ASSERT_EQ(pager_apply_key(kKeySpace, 100, 25, 80, 80, &view), PagerKeyMoves);
  EXPECT_EQ(view.top, 76);
  // Ends only because Space left the top at 76; from 75 Enter would still move.
  EXPECT_EQ(pager_apply_key(kKeyEnter, 100, 25, 80, 80, &view), PagerKeyEnds);
}

}  // namespace

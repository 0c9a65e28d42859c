// Interactive pager.
#pragma once
#include <cstdint>

struct ResultListV2;

void run_pager(const ResultListV2* list);
bool pager_running();
// Called by render_rows for each line while the pager runs.
void pager_row_start();
void pager_row_flush();

// What a key does in the key loop.
enum PagerKeyResult {
  PagerKeyIgnored,  // a modifier or code 0: nothing, wait for the next key
  PagerKeyEnds,
  PagerKeyMoves,    // view holds the new position, which may be the old one
};

struct PagerView {
  int64_t top;            // item shown in the first page row
  int horizontal_offset;  // line cells scrolled out to the left
};

// Applies a virtual-key code to view, for a list of item_count items on a
// window of window_rows rows and width cells whose widest line so far is
// widest_row cells; top comes out clamped to the pages there are.
PagerKeyResult pager_apply_key(int key, int64_t item_count, int window_rows, int width, int widest_row,
                               PagerView* view);

// Interactive pager: one screen page of the result table at a time, drawn in
// place, scrolled with the keyboard.
#include "output/pager.h"

#include "base/console_writer.h"
#include "base/errors.h"
#include "base/run_options.h"
#include "ipc/reply.h"
#include "output/render.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/terminal.h"

namespace {

constexpr char kStatusLine[] = "ESC=Quit; Up,Down,Left,Right,Page Up,Page Down,Home,End=Scroll";
constexpr int kStatusLength = sizeof kStatusLine - 1;  // 62
constexpr char kBlank[kStatusLength + 1] =
    "                                                              ";
constexpr int kHorizontalStep = 5;

// Virtual-key codes the pager does not act on.
constexpr int kKeyShift = 16;
constexpr int kKeyControl = 17;
constexpr int kKeyCapsLock = 20;
constexpr int kKeyQ = 81;

bool running = false;
int page_rows = 0;          // rows of results on screen
int64_t top = 0;            // item in the first page row
int horizontal_offset = 0;  // line cells scrolled out to the left
int widest_row = 0;         // full length of the longest line rendered so far
int page_row = 0;           // page row the renderer is filling

// The bytes a row is drawn with.
char* draw_bytes = nullptr;
size_t draw_capacity = 0;

void draw_page(const ResultListV2* list) {
  page_row = 0;
  render_rows(list, static_cast<uint32_t>(top), static_cast<uint32_t>(console_info.window_rows - 1));
}

// Writes text at the start of the row under the page, cut to the window so
// that the bottom row never wraps and scrolls the screen.
void write_status_row(const char* text) {
  int n = kStatusLength < console_info.width ? kStatusLength : console_info.width;
  terminal_set_cursor(console_info.window_left, console_info.cursor_row + page_rows);
  stdout_write(text, static_cast<size_t>(n));
}

// Row buffers for the terminal's width; the old ones go.
void allocate_rows(int width) {
  checked_free(row_buffer);
  checked_free(draw_bytes);
  row_buffer = static_cast<Cell*>(checked_alloc(sizeof(Cell) * static_cast<size_t>(width)));
  draw_capacity = terminal_row_capacity(width, width);
  draw_bytes = static_cast<char*>(checked_alloc(draw_capacity));
}

void place_status_line() {
  int width = console_info.width;
  int status_length = kStatusLength < width ? kStatusLength : width;
  terminal_set_leave_position(console_info.window_left, console_info.cursor_row + page_rows, status_length);
  write_status_row(kStatusLine);
}

int64_t last_top(int64_t items) {
  int64_t most = items - (console_info.window_rows - 1);
  return most > 0 ? most : 0;
}

// After a new size, or a stop and continue (the screen may show anything by
// then): the screen is cleared and the page drawn from its top row again, at
// the size the terminal has now.
void redraw_from_scratch(int64_t items) {
  int width = 0, rows = 0;
  if (console_probe(&width, &rows) && rows >= 2 && width >= 1) {
    console_info.width = width;
    console_info.window_rows = rows;
    console_info.buffer_rows = rows;
    allocate_rows(width);
  }
  page_rows = console_info.window_rows - 1 < items ? console_info.window_rows - 1 : static_cast<int>(items);
  if (top > last_top(items)) top = last_top(items);
  int most = widest_row > console_info.width ? widest_row - console_info.width : 0;
  if (horizontal_offset > most) horizontal_offset = most;
  terminal_clear_window();
  console_info.cursor_row = 0;
  place_status_line();
}

// Waits for the next key that does something; false when it ends the pager.
bool next_view(const ResultListV2* list) {
  for (;;) {
    if (terminal_take_changes() != 0) {
      redraw_from_scratch(list->item_count);
      return true;
    }
    int key = terminal_read_key();
    if (key == kKeyNone) {
      sleep_ms(1);
      continue;
    }
    PagerView view{top, horizontal_offset};
    PagerKeyResult result = pager_apply_key(key, list->item_count, console_info.window_rows,
                                            console_info.width, widest_row, &view);
    if (result == PagerKeyEnds) return false;
    if (result == PagerKeyIgnored) {
      sleep_ms(1);
      continue;
    }
    // Only a change is drawn; otherwise the next key is read at once.
    if (view.top != top || view.horizontal_offset != horizontal_offset) {
      top = view.top;
      horizontal_offset = view.horizontal_offset;
      return true;
    }
  }
}

}  // namespace

PagerKeyResult pager_apply_key(int key, int64_t item_count, int window_rows, int width, int widest_row_so_far,
                               PagerView* view) {
  const int64_t page = window_rows - 1;
  int64_t max_top = item_count - page;
  if (max_top < 0) max_top = 0;
  int64_t t = view->top;
  switch (key) {
    case kKeyEscape:
    case kKeyQ:
      return PagerKeyEnds;
    case kKeyEnter:
      if (t == max_top) return PagerKeyEnds;
      t += 1;
      break;
    case kKeySpace:
      if (t == max_top) return PagerKeyEnds;
      t += page;
      break;
    case kKeyDown: t += 1; break;
    case kKeyUp: t -= 1; break;
    case kKeyPageUp: t -= page; break;
    case kKeyHome: t = 0; break;
    case kKeyEnd: t = item_count - window_rows + 1; break;
    case kKeyRight: {
      int offset = view->horizontal_offset + kHorizontalStep;
      int most = widest_row_so_far > width ? widest_row_so_far - width : 0;
      view->horizontal_offset = offset < most ? offset : most;
      break;
    }
    case kKeyLeft: {
      int offset = view->horizontal_offset - kHorizontalStep;
      view->horizontal_offset = offset > 0 ? offset : 0;
      break;
    }
    case kKeyShift:
    case kKeyControl:
    case kKeyCapsLock:
    case 0:
      return PagerKeyIgnored;
    default:  // Page Down and every other key
      t += page;
      break;
  }
  if (t > max_top) t = max_top;
  if (t < 0) t = 0;
  view->top = t;
  return PagerKeyMoves;
}

void run_pager(const ResultListV2* list) {
  if (!terminal_keys_begin()) {
    // No terminal for keys after all: the rows print as without the pager,
    // each with its line end.
    render_rows(list, 0, list->item_count);
    return;
  }
  ConsoleInfo& console = console_info;
  console.cursor_row = terminal_cursor_row(console.buffer_rows);

  const int64_t items = list->item_count;
  page_rows = console.window_rows - 1 < items ? console.window_rows - 1 : static_cast<int>(items);

  // Make room at the bottom: line breaks written on the last row scroll the
  // screen one row each, so what stands above the cursor moves up intact
  // instead of being drawn over.
  int scroll = console.cursor_row + page_rows + 1 - console.buffer_rows;
  if (scroll > 0) {
    terminal_set_cursor(console.window_left, console.buffer_rows - 1);
    for (int i = 0; i < scroll; i++) stdout_write("\r\n", 2);
    console.cursor_row = console.buffer_rows - page_rows - 1;
  }

  allocate_rows(console.width);
  place_status_line();

  running = true;
  top = 0;
  horizontal_offset = 0;
  widest_row = 0;
  for (;;) {
    draw_page(list);
    if (widest_row <= console.width && items < console.window_rows) break;  // it all fits
    if (!next_view(list)) break;
  }
  running = false;

  write_status_row(kBlank);
  terminal_set_cursor(console.window_left, console.cursor_row + page_rows);
  checked_free(row_buffer);
  row_buffer = nullptr;
  checked_free(draw_bytes);
  draw_bytes = nullptr;
  stdout_flush();
  terminal_restore();
}

bool pager_running() { return running; }

void pager_row_start() { row_cursor = -horizontal_offset; }

void pager_row_flush() {
  if (!running) return;
  const int width = console_info.width;
  // The cut part still counts in row_cursor: that is the line's full length.
  if (row_cursor != 0) {
    int full = horizontal_offset + row_cursor;
    if (full > widest_row) widest_row = full;
  }
  for (int c = row_cursor > 0 ? row_cursor : 0; c < width; c++) {
    row_buffer[c].ch = u' ';
    row_buffer[c].attribute = console_info.current_attribute;
  }
  terminal_draw_row(row_buffer, width, console_info.window_left, console_info.cursor_row + page_row, width,
                    console_info.default_attribute, draw_bytes, draw_capacity);
  page_row++;
}

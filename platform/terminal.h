// The controlling terminal while the pager runs: keys read from it, rows of
// cells drawn at their place on it, and its settings put back on every way out.
#pragma once
#include <cstddef>
#include <cstdint>

// Virtual-key codes of the key events.
constexpr int kKeyEnter = 13;
constexpr int kKeyEscape = 27;
constexpr int kKeySpace = 32;
constexpr int kKeyPageUp = 33;
constexpr int kKeyPageDown = 34;
constexpr int kKeyEnd = 35;
constexpr int kKeyHome = 36;
constexpr int kKeyLeft = 37;
constexpr int kKeyUp = 38;
constexpr int kKeyRight = 39;
constexpr int kKeyDown = 40;
// Any other byte or sequence: a code that no pager key uses.
constexpr int kKeyOther = 0xFF;

// Results of terminal_decode_key besides a key code.
constexpr int kKeyNone = -1;        // bytes consumed that are no key press
constexpr int kKeyIncomplete = -2;  // the bytes so far may start a longer sequence

// One cell of a row: a UTF-16 unit and its text attribute.
struct TerminalCell {
  char16_t ch;
  uint16_t attribute;
};

// True when the controlling terminal can be opened for keys. It is opened on
// the first call and kept open.
bool terminal_keys_available();
// Non-canonical mode without echo on the key terminal, and handlers for
// SIGINT, SIGTERM, SIGHUP and SIGQUIT that restore it before the signal ends
// the process, and for SIGTSTP, SIGCONT and SIGWINCH (see
// terminal_take_changes). False when there is no terminal for keys.
bool terminal_keys_begin();
// The terminal's settings as they were before terminal_keys_begin; the
// handlers go too. Safe at any time and more than once.
void terminal_restore();

// What happened to the terminal since the last call, while key mode was on:
// kTerminalResized (a new size: read it again) and kTerminalContinued (the
// process was stopped, with Ctrl-Z or otherwise, and goes on; key mode is
// set again, and what the screen shows is unknown). On a stop through Ctrl-Z
// the terminal's settings go back as they were before key mode, so that the
// shell has its terminal as it left it.
constexpr int kTerminalResized = 1;
constexpr int kTerminalContinued = 2;
int terminal_take_changes();

// The next key press as a virtual-key code, or kKeyNone when none is waiting.
// Does not block, except up to 50 ms after an Esc byte to tell a lone Esc
// from the start of a sequence.
int terminal_read_key();
// Asks the terminal for the cursor's row and waits about 100 ms for the
// answer: the row counted from 0, within 0 .. rows - 1; rows - 1 without an
// answer or without key mode. Keys typed before the answer are kept.
int terminal_cursor_row(int rows);

// Cursor to a cell, both counted from 0, through the buffered standard output.
void terminal_set_cursor(int column, int row);
// Blanks the visible window in the terminal's own colours and puts the cursor
// at its top left cell.
void terminal_clear_window();
// Bytes terminal_format_row may need for count cells on columns columns.
size_t terminal_row_capacity(int count, int columns);
// Draws count cells at (column, row) through the buffered standard output:
// the attribute runs as colours (unless colours are off), never more than
// columns display columns, what the cells leave of them filled with spaces,
// and the colour reset at the end. scratch holds terminal_row_capacity bytes.
void terminal_draw_row(const TerminalCell* cells, int count, int column, int row, int columns,
                       uint16_t default_attribute, char* scratch, size_t capacity);
// Where a signal that ends the process leaves the cursor: the start of
// blank_cells cells at (column, row), which are blanked first.
void terminal_set_leave_position(int column, int row, int blank_cells);

// Decodes the key at the start of bytes into *used bytes. With more_may_follow,
// bytes that could start a longer sequence give kKeyIncomplete; without it
// they are taken as they stand (a lone ESC is the Esc key).
int terminal_decode_key(const unsigned char* bytes, size_t n, bool more_may_follow, size_t* used);
// The bytes that draw a row (see terminal_draw_row) into out; returns their
// number, at most capacity.
size_t terminal_format_row(const TerminalCell* cells, int count, int column, int row, int columns,
                           uint16_t default_attribute, bool colours, char* out, size_t capacity);

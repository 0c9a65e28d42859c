// The console while the pager runs: key events from the console input, rows
// of cells written at their place with WriteConsoleOutputW, and the input
// mode put back on every way out (Ctrl-C and Ctrl-Break included).
#include <windows.h>

#include <cstdint>

#include "platform/console.h"
#include "platform/terminal.h"

namespace {

bool keys_active = false;
DWORD saved_input_mode = 0;
DWORD saved_output_mode = 0;
bool output_mode_saved = false;
int changes = 0;  // kTerminalResized once the console's buffer has a new size

struct LeavePosition {
  bool set;
  int column, row, blank_cells;
};
LeavePosition leave{false, 0, 0, 0};

HANDLE input_handle() { return GetStdHandle(STD_INPUT_HANDLE); }
HANDLE output_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

// The visible window's top-left cell of the screen buffer.
COORD window_origin() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output_handle(), &info)) return COORD{0, 0};
  return COORD{info.srWindow.Left, info.srWindow.Top};
}

void move_cursor(int column, int row) {
  COORD origin = window_origin();
  SetConsoleCursorPosition(output_handle(), COORD{static_cast<SHORT>(origin.X + column),
                                                  static_cast<SHORT>(origin.Y + row)});
}

void go_to_leave_position() {
  if (!leave.set) return;
  leave.set = false;
  move_cursor(leave.column, leave.row);
  char blank[80];
  for (char& c : blank) c = ' ';
  DWORD written;
  WriteFile(output_handle(), blank, static_cast<DWORD>(leave.blank_cells), &written, nullptr);
  move_cursor(leave.column, leave.row);
}

void restore_modes() {
  if (keys_active) SetConsoleMode(input_handle(), saved_input_mode);
  keys_active = false;
  if (output_mode_saved) SetConsoleMode(output_handle(), saved_output_mode);
  output_mode_saved = false;
}

BOOL WINAPI on_console_break(DWORD) {
  go_to_leave_position();
  restore_modes();
  // The default handler then ends the process.
  return FALSE;
}

bool shows_as_question_mark(char16_t u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); }

}  // namespace

bool terminal_keys_available() {
  DWORD mode;
  return GetConsoleMode(input_handle(), &mode) != 0;
}

bool terminal_keys_begin() {
  if (keys_active) return true;
  if (!GetConsoleMode(input_handle(), &saved_input_mode)) return false;
  // Keys one at a time, without echo, and size changes; Ctrl-C still ends
  // the process.
  if (!SetConsoleMode(input_handle(), ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT)) return false;
  keys_active = true;
  // A text that reaches the last column leaves the cursor there: with the
  // wrap on, the status line on the bottom row of a narrow console would
  // move the cursor down a row and scroll the page up.
  if (GetConsoleMode(output_handle(), &saved_output_mode)) {
    output_mode_saved = true;
    SetConsoleMode(output_handle(), saved_output_mode & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
  }
  SetConsoleCtrlHandler(on_console_break, TRUE);
  return true;
}

void terminal_restore() {
  if (keys_active) {
    restore_modes();
    SetConsoleCtrlHandler(on_console_break, FALSE);
  }
  leave.set = false;
}

int terminal_read_key() {
  if (!keys_active) return kKeyNone;
  for (;;) {
    // A peek, not a count of waiting events: a console that takes its input
    // from a terminal may only read the terminal for a pending read or peek,
    // and count nothing until then.
    INPUT_RECORD record;
    DWORD read = 0;
    if (!PeekConsoleInputW(input_handle(), &record, 1, &read) || read == 0) return kKeyNone;
    if (!ReadConsoleInputW(input_handle(), &record, 1, &read) || read == 0) return kKeyNone;
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) changes |= kTerminalResized;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
      return record.Event.KeyEvent.wVirtualKeyCode;
  }
}

// A console process is never stopped and continued.
int terminal_take_changes() {
  int taken = changes;
  changes = 0;
  return taken;
}

int terminal_cursor_row(int rows) {
  int last = rows > 0 ? rows - 1 : 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output_handle(), &info)) return last;
  int row = info.dwCursorPosition.Y - info.srWindow.Top;
  return row < 0 ? 0 : row > last ? last : row;
}

void terminal_set_cursor(int column, int row) {
  stdout_flush();
  move_cursor(column, row);
}

// A console takes no escape sequences unless asked to: its cells are filled.
void terminal_clear_window() {
  stdout_flush();
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE out = output_handle();
  if (!GetConsoleScreenBufferInfo(out, &info)) return;
  DWORD width = static_cast<DWORD>(info.srWindow.Right - info.srWindow.Left + 1);
  for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; row++) {
    COORD start{info.srWindow.Left, row};
    DWORD written = 0;
    FillConsoleOutputCharacterW(out, L' ', width, start, &written);
    FillConsoleOutputAttribute(out, info.wAttributes, width, start, &written);
  }
  SetConsoleCursorPosition(out, COORD{info.srWindow.Left, info.srWindow.Top});
}

size_t terminal_row_capacity(int, int columns) {
  size_t cols = columns > 0 ? static_cast<size_t>(columns) : 0;
  return alignof(CHAR_INFO) + cols * sizeof(CHAR_INFO);
}

void terminal_draw_row(const TerminalCell* cells, int count, int column, int row, int columns,
                       uint16_t default_attribute, char* scratch, size_t capacity) {
  if (columns <= 0) return;
  uintptr_t at = reinterpret_cast<uintptr_t>(scratch);
  size_t skew = (alignof(CHAR_INFO) - at % alignof(CHAR_INFO)) % alignof(CHAR_INFO);
  if (capacity < skew + static_cast<size_t>(columns) * sizeof(CHAR_INFO)) return;
  CHAR_INFO* out = reinterpret_cast<CHAR_INFO*>(scratch + skew);
  uint16_t fill = count > 0 ? cells[count - 1].attribute : default_attribute;
  for (int i = 0; i < columns; i++) {
    char16_t ch = i < count ? cells[i].ch : u' ';
    out[i].Char.UnicodeChar = shows_as_question_mark(ch) ? L'?' : static_cast<wchar_t>(ch);
    out[i].Attributes = i < count ? cells[i].attribute : fill;
  }
  stdout_flush();
  COORD origin = window_origin();
  SMALL_RECT target{static_cast<SHORT>(origin.X + column), static_cast<SHORT>(origin.Y + row),
                    static_cast<SHORT>(origin.X + column + columns - 1),
                    static_cast<SHORT>(origin.Y + row)};
  WriteConsoleOutputW(output_handle(), out, COORD{static_cast<SHORT>(columns), 1}, COORD{0, 0},
                      &target);
}

void terminal_set_leave_position(int column, int row, int blank_cells) {
  leave = LeavePosition{true, column, row, blank_cells < 0 ? 0 : blank_cells > 80 ? 80 : blank_cells};
}

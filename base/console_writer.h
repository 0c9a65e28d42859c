// Console writer: every text KQ prints to standard output in console mode.
// Text goes to the pager's row buffer while the pager runs, else to a
// terminal as it is (with colours), else, redirected, in the console's
// charset with LF line ends and no colour.
#pragma once
#include <cstdint>

#include "platform/terminal.h"

struct ConsoleInfo {
  int output_handle;          // file descriptor of standard output
  int redirected;             // 1 when standard output is not a terminal
  int width;                  // cells
  int window_rows;
  int buffer_rows;
  int window_left;
  int cursor_row;
  uint16_t default_attribute;
  uint16_t current_attribute;
};

extern ConsoleInfo console_info;

// One cell of the pager's row buffer, as the terminal layer draws it.
using Cell = TerminalCell;

extern Cell* row_buffer;           // nullptr unless the pager runs
extern int row_cursor;             // next cell; may be <0 or >= width
extern int column_color_active;
extern uint16_t active_column_color;

// Fills console_info from the terminal, or with the redirected defaults.
void probe_console();
// Writes a terminated text.
void write_text(const char16_t* text);
// Writes the first n units of text (the same sinks as write_text).
void write_text_n(const char16_t* text, int n);
// A text from the reply (a name, a path, another field): on a terminal its
// CR and LF show as '?' like every other control character; redirected
// output keeps them.
void write_field(const char16_t* text);
void write_field_n(const char16_t* text, int n);
// A field text of at most n units that has a NUL at n: written up to its
// first NUL, as write_field would. Returns the units written. Redirected
// UTF-8 output finds the NUL in the conversion, without a walk of its own.
int write_field_to_nul(const char16_t* text, int n);
// Writes a text with highlight markup without its markers.
void write_marked(const char16_t* text);
// Cells the marked text occupies when written by write_marked.
int display_length(const char16_t* text);
// The attribute of the text written from now on (on a terminal, or in the
// pager's cells).
void set_text_attribute(uint16_t attribute);

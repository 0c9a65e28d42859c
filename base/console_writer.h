// Console writer: every text KQ prints to standard output in console mode.
#pragma once
#include <cstdint>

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

// One cell of the pager's row buffer.
struct Cell {
  char16_t ch;
  uint16_t attribute;
};

extern Cell* row_buffer;           // nullptr unless the pager runs
extern int row_cursor;             // next cell; may be <0 or >= width
extern int column_color_active;
extern uint16_t active_column_color;

void probe_console();
void write_text(const char16_t* text);
// Writes the first n units of text (the same sinks as write_text).
void write_text_n(const char16_t* text, int n);
// A text from the reply (a name, a path, another field): on a terminal its
// CR and LF show as '?' like every other control character; redirected
// output keeps them.
void write_field(const char16_t* text);
void write_field_n(const char16_t* text, int n);
void write_repeated(int count, char16_t ch);
// Writes a text with highlight markup without its markers.
void write_marked(const char16_t* text);
// Cells the marked text occupies when written by write_marked.
int display_length(const char16_t* text);
void set_text_attribute(uint16_t attribute);

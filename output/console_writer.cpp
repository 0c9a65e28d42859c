// Placeholder until this unit is written.
#include "output/console_writer.h"
// Holds the shared console state, with no row buffer set at start; the writing functions do
// nothing and display_length returns 0 for every text.
ConsoleInfo console_info{1, 1, 80, 25, 25, 0, 0, 7, 7};
Cell* row_buffer = nullptr;
int row_cursor = 0;
int column_color_active = 0;
uint16_t active_column_color = 0;
void probe_console() {}
void write_text(const char16_t*) {}
void write_text_n(const char16_t*, int) {}
void write_repeated(int, char16_t) {}
void write_marked(const char16_t*) {}
int display_length(const char16_t*) { return 0; }
void set_text_attribute(uint16_t) {}

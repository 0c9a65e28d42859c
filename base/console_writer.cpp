// Console writer: the pager's row buffer, the terminal, or redirected bytes in
// the locale's charset.
#include "base/console_writer.h"

#include "base/errors.h"
#include "base/run_options.h"
#include "platform/console.h"
#include "platform/text.h"

ConsoleInfo console_info{1, 1, 80, 25, 25, 0, 0, 7, 7};
Cell* row_buffer = nullptr;
int row_cursor = 0;
int column_color_active = 0;
uint16_t active_column_color = 0;

namespace {

// Cells from row_cursor on; those left of cell 0 or past the last are cut,
// but the cursor moves by the whole length.
void row_put(const char16_t* text, int n) {
  int width = console_info.width;
  int i = row_cursor < 0 ? -row_cursor : 0;
  for (; i < n; i++) {
    int c = row_cursor + i;
    if (c >= width) break;
    row_buffer[c].ch = text[i];
    row_buffer[c].attribute = console_info.current_attribute;
  }
  row_cursor += n;
}

// Redirected UTF-8 texts of up to this many units are converted straight
// into the output buffer: they surely fit the stack block (at most three
// bytes a unit) that the other charsets go through.
constexpr int kConvertedInPlace = 4096 / 3;

// Most texts fit the stack; a longer one gets a block of its converted size.
// In UTF-8 a text that surely fits goes straight into the output buffer
// instead, with the same bytes.
void redirected_write(const char16_t* text, int n) {
  char local[4096];
  static_assert(kConvertedInPlace * 3 <= sizeof local);
  if (n <= kConvertedInPlace && console_charset_is_utf8()) {
    stdout_write_utf16_as_utf8(text, static_cast<size_t>(n));
    return;
  }
  size_t needed = utf16_to_console_charset(text, static_cast<size_t>(n), local, sizeof local);
  if (needed == 0) return;
  if (needed <= sizeof local) {
    stdout_write(local, needed);
    return;
  }
  char* block = static_cast<char*>(checked_alloc(needed));
  utf16_to_console_charset(text, static_cast<size_t>(n), block, needed);
  stdout_write(block, needed);
  checked_free(block);
}

uint16_t normal_attribute() {
  return column_color_active == 1 ? active_column_color : console_info.default_attribute;
}

// Without a row buffer the normal colour is the one fixed at the start of the
// text; with one it is worked out at each switch back.
void marked_switch(bool on, uint16_t normal) {
  set_text_attribute(on ? static_cast<uint16_t>(run_options.highlight_color)
                        : (row_buffer ? normal_attribute() : normal));
}

}  // namespace

void probe_console() {
  console_info = ConsoleInfo{1, 1, 80, 25, 25, 0, 0, 7, 7};
  int width = 0, rows = 0;
  if (!console_probe(&width, &rows)) return;
  console_info.redirected = 0;
  console_info.width = width;
  console_info.window_rows = rows;
  console_info.buffer_rows = rows;
  console_info.window_left = 0;
  // Asking the terminal takes a round trip; the pager, the one reader of the
  // cursor row, asks when it starts. Until then it is the last row.
  console_info.cursor_row = rows - 1;
}

void write_text(const char16_t* text) { write_text_n(text, static_cast<int>(text_length(text))); }

void write_text_n(const char16_t* text, int n) {
  if (n <= 0) return;
  if (row_buffer) {
    row_put(text, n);
  } else if (console_info.redirected) {
    redirected_write(text, n);
  } else {
    console_write_utf16(text, static_cast<size_t>(n));
  }
}

void write_field(const char16_t* text) { write_field_n(text, static_cast<int>(text_length(text))); }

void write_field_n(const char16_t* text, int n) {
  // The pager draws every control character as '?' itself.
  if (n > 0 && !row_buffer && !console_info.redirected) {
    console_write_field_utf16(text, static_cast<size_t>(n));
    return;
  }
  write_text_n(text, n);
}

int write_field_to_nul(const char16_t* text, int n) {
  if (n <= 0) return 0;
  if (!row_buffer && console_info.redirected && n <= kConvertedInPlace && console_charset_is_utf8())
    return static_cast<int>(stdout_write_utf16_as_utf8_to_nul(text, static_cast<size_t>(n)));
  int units = static_cast<int>(text_length(text));
  write_field_n(text, units);
  return units;
}

void write_marked(const char16_t* text) {
  bool highlighted = false;
  uint16_t normal = normal_attribute();
  const char16_t* p = text;
  while (*p) {
    const char16_t* star = p;
    while (*star && *star != u'*') star++;
    if (!*star) {
      write_field_n(p, static_cast<int>(star - p));
      break;
    }
    if (star[1] == u'*') {
      // "**" is one literal star and switches nothing.
      write_field_n(p, static_cast<int>(star - p + 1));
      p = star + 2;
      continue;
    }
    write_field_n(p, static_cast<int>(star - p));
    p = star + 1;
    highlighted = !highlighted;
    marked_switch(highlighted, normal);
  }
  // An unpaired marker would leave the highlight on for whatever follows:
  // the text ends in the normal colour.
  if (highlighted) marked_switch(false, normal);
}

int display_length(const char16_t* text) {
  int n = 0;
  for (const char16_t* p = text; *p; p++) {
    if (*p == u'*') {
      if (p[1] == u'*') {
        n++;
        p++;
      }
      continue;
    }
    n++;
  }
  return n;
}

void set_text_attribute(uint16_t attribute) {
  console_info.current_attribute = attribute;
  // The pager's rows carry their attributes in their cells.
  if (!row_buffer) console_set_attribute(attribute, console_info.default_attribute);
}

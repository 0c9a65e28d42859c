// Column model: the sixteen column identifiers, their fixed properties and the
// ordered list of shown columns (held in run_options.columns).
#pragma once
#include <cstdint>

enum ColumnId : int32_t {
  Filename = 0,
  Name = 1,
  Path = 2,
  HighlightedFilename = 3,
  HighlightedName = 4,
  HighlightedPath = 5,
  Extension = 6,
  Size = 7,
  DateCreated = 8,
  DateModified = 9,
  DateAccessed = 10,
  Attributes = 11,
  FileListFilename = 12,
  RunCount = 13,
  DateRun = 14,
  DateRecentlyChanged = 15,
};

constexpr int kColumnCount = 16;

// Shown columns, left to right; each ColumnId at most once.
struct ColumnList {
  int32_t count;
  int32_t ids[kColumnCount];
};

extern const char16_t* const display_names[kColumnCount];
extern const int32_t default_widths[kColumnCount];
extern const int32_t right_aligned[kColumnCount];

// Index of the first entry equal to id in run_options.columns, or -1.
int column_find(int32_t id);
// Removes every entry equal to id; the others close up in order.
void column_remove(int32_t id);
// Removes id, then appends it at the end.
void column_add(int32_t id);
// Parses the parameter and stores it as the width of id, clamped to 0..200.
void set_column_width(int32_t id, const char16_t* parameter);
// Parses the parameter, stores its low 16 bits as the colour of id and marks it set.
void set_column_color(int32_t id, const char16_t* parameter);
// After the walk: ensure a name column, then switch to the highlighted variants
// when highlighting is on.
void finish_columns();
// Highlighted variants back to their plain columns (exports carry no markup).
void plain_columns();

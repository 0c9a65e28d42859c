/*
 * Keeps the ordered list of shown columns in run_options.columns, together with the width and
 * colour stored per column id. Adding goes through removal, so a column named again moves to the
 * end instead of appearing twice. Once the list is built, finish_columns guarantees a name column
 * and swaps in the highlighted variants; plain_columns swaps them back.
 */
#include "base/columns.h"

#include "base/run_options.h"
#include "base/bounded_text.h"

// Indexed by ColumnId, as are the two tables below, so the order must follow the enum.
const char16_t* const display_names[kColumnCount] = {
    u"Filename",      u"Name",          u"Path",          u"Filename",
    u"Name",          u"Path",          u"Extension",     u"Size",
    u"Date Created",  u"Date Modified", u"Date Accessed", u"Attributes",
    u"File List Filename", u"Run Count", u"Date Run",     u"Date Recently Changed",
};

const int32_t default_widths[kColumnCount] = {47, 30, 47, 47, 30, 47, 4, 14,
                                              16, 16, 16, 4,  30, 6, 16, 16};

const int32_t right_aligned[kColumnCount] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0};

int column_find(int32_t id) {
  const ColumnList& list = run_options.columns;
  for (int i = 0; i < list.count; i++)
    if (list.ids[i] == id) return i;
  return -1;
}

void column_remove(int32_t id) {
  ColumnList& list = run_options.columns;
  // Compacts in place: kept never passes i, so no entry is overwritten before it is read.
  int kept = 0;
  for (int i = 0; i < list.count; i++)
    if (list.ids[i] != id) list.ids[kept++] = list.ids[i];
  list.count = kept;
}

void column_add(int32_t id) {
  if (id < 0 || id >= kColumnCount) return;
  // With ids unique, removing this one leaves at most 15 entries, so the append fits the array.
  column_remove(id);
  ColumnList& list = run_options.columns;
  list.ids[list.count++] = id;
}

void set_column_width(int32_t id, const char16_t* parameter) {
  int32_t width = parse_number(parameter);
  if (width < 0) width = 0;
  if (width > 200) width = 200;
  run_options.column_widths[id] = width;
}

void set_column_color(int32_t id, const char16_t* parameter) {
  run_options.column_colors[id] = static_cast<uint16_t>(parse_number(parameter));
  run_options.column_color_set[id] = 1;
}

static void replace_column(int32_t from, int32_t to) {
  ColumnList& list = run_options.columns;
  for (int i = 0; i < list.count; i++)
    if (list.ids[i] == from) list.ids[i] = to;
}

void finish_columns() {
  if (column_find(Filename) < 0 && column_find(Name) < 0 && column_find(Path) < 0)
    column_add(Filename);
  // Runs after the fallback above so that an added Filename is highlighted too: {Size} becomes
  // {Size, HighlightedFilename}.
  if (run_options.highlight == 1) {
    replace_column(Filename, HighlightedFilename);
    replace_column(Path, HighlightedPath);
    replace_column(Name, HighlightedName);
  }
}

void plain_columns() {
  replace_column(HighlightedFilename, Filename);
  replace_column(HighlightedPath, Path);
  replace_column(HighlightedName, Name);
}

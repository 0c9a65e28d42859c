/*
 * Checks the column list, the stored widths and colours, and the switch between plain and
 * highlighted columns. The tests work on the global run_options, so each resets it before building
 * a list, either through column_add or by writing the ids directly, and then compares a copy of
 * the list with the expected order.
 */
#include "base/columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_options.h"

namespace {

std::vector<int32_t> shown() {
  const ColumnList& list = run_options.columns;
  return std::vector<int32_t>(list.ids, list.ids + list.count);
}

// Writes the list directly, past column_add, so a test can set up duplicates that column_add would
// not leave. The caller keeps within kColumnCount ids.
void show(std::initializer_list<int32_t> ids) {
  run_options.columns.count = 0;
  for (int32_t id : ids) run_options.columns.ids[run_options.columns.count++] = id;
}

TEST(Columns, AddMovesToTheEndAndRemoveTakesEveryCopy) {
  run_options_reset();
  column_add(Size);
  column_add(Name);
  column_add(Size);
  EXPECT_EQ(shown(), (std::vector<int32_t>{Name, Size}));
  EXPECT_EQ(column_find(Size), 1);
  EXPECT_EQ(column_find(Path), -1);

  column_add(-1);
  column_add(kColumnCount);
  EXPECT_EQ(shown(), (std::vector<int32_t>{Name, Size}));

  // Fills the list to its capacity. Size and Name are already in it and are moved, not doubled, so
  // the count ends at 16 with 15, added first, at index 0.
  for (int32_t id = kColumnCount - 1; id >= 0; id--) column_add(id);
  EXPECT_EQ(run_options.columns.count, kColumnCount);
  EXPECT_EQ(column_find(15), 0);

  show({Size, Name, Size, Path, Size});
  column_remove(Size);
  EXPECT_EQ(shown(), (std::vector<int32_t>{Name, Path}));
  column_remove(Size);
  EXPECT_EQ(shown(), (std::vector<int32_t>{Name, Path}));
}

TEST(Columns, WidthsAreClampedAndColoursAreNot) {
  // The same text feeds both setters: "65537" is clamped to width 200 but keeps its low 16 bits,
  // 1, as colour; "4294967295" parses as -1, giving width 0 and colour 65535.
  const struct {
    const char16_t* text;
    int32_t width;
    uint16_t color;
  } rows[] = {
      {u"500", 200, 500}, {u"200", 200, 200},   {u"0", 0, 0},          {u"4294967295", 0, 65535},
      {u"0x20", 32, 32},  {u"abc", 0, 0},       {u"65537", 200, 1},    {u"300", 200, 300},
  };
  for (const auto& row : rows) {
    std::u16string text = row.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    run_options_reset();
    set_column_width(Size, row.text);
    set_column_color(Size, row.text);
    EXPECT_EQ(run_options.column_widths[Size], row.width);
    EXPECT_EQ(run_options.column_colors[Size], row.color);
    EXPECT_EQ(run_options.column_color_set[Size], 1);
    // Only the column named changes.
    EXPECT_EQ(run_options.column_widths[Name], default_widths[Name]);
    EXPECT_EQ(run_options.column_color_set[Name], 0);
  }
}

TEST(Columns, FinishEnsuresANameColumnThenHighlights) {
  const struct {
    std::vector<int32_t> before;
    int32_t highlight;
    std::vector<int32_t> after;
  } rows[] = {
      {{}, 0, {Filename}},
      {{Name}, 0, {Name}},
      {{Size}, 0, {Size, Filename}},
      {{Size}, 1, {Size, HighlightedFilename}},
      {{Path, Name}, 1, {HighlightedPath, HighlightedName}},
      {{Filename, Size, Name, Path}, 1, {HighlightedFilename, Size, HighlightedName, HighlightedPath}},
      // Only 0, 1 and 2 count as name columns.
      {{HighlightedName}, 0, {HighlightedName, Filename}},
      {{Name}, 2, {Name}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.before));
    run_options_reset();
    for (int32_t id : row.before) column_add(id);
    run_options.highlight = row.highlight;
    finish_columns();
    EXPECT_EQ(shown(), row.after);
  }
}

TEST(Columns, PlainColumnsDropTheHighlightInPlace) {
  run_options_reset();
  // Name is here in both forms; the replacement does not merge them, so it ends up listed twice.
  show({HighlightedPath, Size, HighlightedFilename, HighlightedName, Name});
  plain_columns();
  EXPECT_EQ(shown(), (std::vector<int32_t>{Path, Size, Filename, Name, Name}));
}

}  // namespace

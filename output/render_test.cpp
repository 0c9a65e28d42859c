/*
 * Checks render_rows cell by cell. The fixture points the global row_buffer at an array of its
 * own, so what the renderer writes lands there as characters and attributes. A test sets columns
 * and options, builds a list with make_result_list and calls render, which captures one run and
 * returns its text; attributes() then reads the colours of that same run. Columns, options and
 * console state are globals, so they have to be set before render is called.
 */
#include "output/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/columns.h"
#include "base/console_writer.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "output/export.h"
#include "tests/support/render_rows.h"
#include "tests/support/result_list.h"

namespace {

// As a size or a run date this number means that there is no value: the cell is empty, or "<DIR>"
// for the size of a folder.
constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;
// Both the length of the capture array and the console width; text() and attributes() stop reading
// here even if row_cursor has gone further.
constexpr int kCells = 600;

std::string spaces(size_t n) { return std::string(n, ' '); }

// Captures what the renderer writes in a row buffer wide enough for every
// line of a test, so that each cell's character and attribute can be read.
class RenderTest : public ::testing::Test {
 protected:
  // Redirected output is the starting state, so a test that wants colours must clear the flag
  // itself. With 7 as both default and current attribute, an uncoloured cell reads as '7' in
  // attributes().
  void SetUp() override {
    run_options_reset();
    saved_console = console_info;
    console_info.width = kCells;
    console_info.redirected = 1;
    console_info.default_attribute = 7;
    console_info.current_attribute = 7;
    column_color_active = 0;
  }
  // row_buffer points into this object while capturing, so it must be cleared before the fixture
  // is destroyed.
  void TearDown() override {
    row_buffer = nullptr;
    row_cursor = 0;
    console_info = saved_console;
  }
  void start_capture() {
    // The filler makes a gap visible: a cell that the cursor passed without writing reads as '~'
    // in text().
    for (Cell& c : cells) c = Cell{u'~', 0xFFFF};
    row_buffer = cells;
    row_cursor = 0;
  }
  // The text written since start_capture; attributes as one letter per cell
  // ('0' + attribute for attributes below 10, 'A' + attribute - 10 above).
  std::string text() const {
    std::string out;
    for (int i = 0; i < row_cursor && i < kCells; i++)
      out += cells[i].ch < 0x80 ? static_cast<char>(cells[i].ch) : '?';
    return out;
  }
  std::string attributes() const {
    std::string out;
    for (int i = 0; i < row_cursor && i < kCells; i++) {
      uint16_t a = cells[i].attribute;
      // For example 0 gives '0', 7 gives '7', 10 gives 'A' and 12 gives 'C'.
      out += a < 10 ? static_cast<char>('0' + a) : static_cast<char>('A' + a - 10);
    }
    return out;
  }
  std::string render(const TestList& t, uint32_t first = 0, uint32_t count = 100) {
    start_capture();
    render_rows(&t.list, first, count);
    std::string out = text();
    // Only the buffer pointer is cleared. The cells and row_cursor stay as they are, so
    // attributes() still describes this run after the return.
    row_buffer = nullptr;
    return out;
  }
  Cell cells[kCells];
  ConsoleInfo saved_console;
};

constexpr uint32_t kNameSizePath = kFieldName | kFieldPath | kFieldSize;
const std::u16string kLongName = u"a-name-of-exactly-forty-characters-1.txt";

TEST_F(RenderTest, WorkedExampleCellForCell) {
  // The cell positions checked below hold only for a name of exactly 40 characters, 10 more than
  // its column's width.
  ASSERT_EQ(kLongName.size(), 40u);
  use_columns({{Name, 30}, {Size, 14}, {Path, 47}});
  TestList t = make_result_list(kNameSizePath, {file_item(u"a.txt", u"/Data", 1536),
                                                file_item(kLongName, u"/Data", 1536)});
  std::string lines = render(t);
  // Name fills cells 0 to 29 and its separator is cell 30. Size is right-aligned in cells 31 to
  // 44, so its five characters start at 40, and Path starts at 46 after another separator.
  std::string short_line = "a.txt" + spaces(25) + " " + spaces(9) + "1,536" + " " + "/Data\r\n";
  // The name runs 10 cells over. Size has 14 - 5 = 9 cells of fill and gives them all up, which
  // leaves one cell of the push, so Path starts at 47 instead of 46.
  std::string long_line = "a-name-of-exactly-forty-characters-1.txt 1,536 /Data\r\n";
  EXPECT_EQ(lines, short_line + long_line);
  EXPECT_EQ(short_line.substr(40, 5), "1,536");
  EXPECT_EQ(short_line.find("/Data"), 46u);
  EXPECT_EQ(long_line.substr(41, 5), "1,536");
  EXPECT_EQ(long_line.find("/Data"), 47u);

  run_options.digit_grouping = 0;
  run_options.size_leading_zero = 1;
  std::string zeros = render(t, 0, 1);
  // Of the 26 spaces 25 are Name's fill and one is the separator; the zeros then take the place of
  // Size's fill, up to its 14 cells.
  EXPECT_EQ(zeros, "a.txt" + spaces(26) + "00000000001536" + " /Data\r\n");
  EXPECT_EQ(zeros.substr(31, 14), "00000000001536");
}

TEST_F(RenderTest, FillCharacters) {
  use_columns({{Size, 8}, {RunCount, 6}, {Name, 0}});
  TestItem f = file_item(u"f", u"/", 1536);
  f.numbers[kFieldRunCount] = 42;
  TestItem dir = file_item(u"d", u"/", kAllOnes);
  dir.flags = kItemV2Folder;
  // A file of unknown size: its empty Size cell must not read as 0 bytes.
  TestItem unknown = file_item(u"u", u"/", kAllOnes);
  TestList t = make_result_list(kNameSizePath | kFieldRunCount, {f, dir, unknown});
  // Digit grouping overrides both leading-zero options, so the first two rows give the same lines.
  // Without grouping each option affects its own column only. A size cell without a number keeps
  // its spaces even when size_zero is set, while a run count of 0 is filled up to "000000".
  struct Row {
    int grouping, size_zero, count_zero;
    const char* lines;
  } rows[] = {
      {1, 0, 0, "   1,536     42 f\n<DIR>         0 d\n              0 u\n"},
      {1, 1, 1, "   1,536     42 f\n<DIR>         0 d\n              0 u\n"},
      {0, 1, 0, "00001536     42 f\n<DIR>         0 d\n              0 u\n"},
      {0, 0, 1, "    1536 000042 f\n<DIR>    000000 d\n         000000 u\n"},
      {0, 1, 1, "00001536 000042 f\n<DIR>    000000 d\n         000000 u\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    run_options.digit_grouping = row.grouping;
    run_options.size_leading_zero = row.size_zero;
    run_options.run_count_leading_zero = row.count_zero;
    std::string lines = render(t);
    std::string expected;
    // The table writes line ends as '\n' for short rows; the renderer ends a line with CR LF.
    for (const char* p = row.lines; *p; p++) expected += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    EXPECT_EQ(lines, expected);
  }
}

// "<DIR>" needs both the folder flag and an unknown size: a folder with a size of 4096 shows the
// number, and a file of unknown size shows blanks. "<DIR>" is left-aligned, numbers are
// right-aligned.
TEST_F(RenderTest, SizeCells) {
  TestItem folder = file_item(u"d", u"/x", kAllOnes);
  folder.flags = kItemV2Folder;
  TestItem unknown = file_item(u"u", u"/x", kAllOnes);
  TestItem sized_folder = file_item(u"s", u"/x", 4096);
  sized_folder.flags = kItemV2Folder;
  TestList t = make_result_list(kNameSizePath, {folder, unknown, sized_folder});
  use_columns({{Size, 14}, {Name, 3}});
  EXPECT_EQ(render(t), "<DIR>" + spaces(9) + " d\r\n" + spaces(14) + " u\r\n" + spaces(9) +
                           "4,096 s\r\n");
  // Last column: no trailing spaces behind "<DIR>"; right-aligned fill still
  // comes in front of a value, even of an empty one.
  use_columns({{Name, 3}, {Size, 14}});
  EXPECT_EQ(render(t), "d   <DIR>\r\nu   " + spaces(14) + "\r\ns   " + spaces(9) + "4,096\r\n");
}

// The width of 47 adds nothing here, because a left-aligned last column gets no fill.
TEST_F(RenderTest, SingleDefaultColumnHasNoSpaces) {
  use_columns({{Filename, 47}});
  TestList t = make_result_list(kFieldFullPath, {file_item(u"a.txt", u"/Data", 1)});
  EXPECT_EQ(render(t), "/Data/a.txt\r\n");
  run_decisions.row_end = RowEndNul;
  // The explicit length of 12 keeps the NUL, which replaces CR LF as the row end, in the expected
  // string.
  EXPECT_EQ(render(t), std::string("/Data/a.txt\0", 12));
}

TEST_F(RenderTest, MissingFieldLeavesOnlyItsSeparator) {
  use_columns({{Name, 6}, {Size, 14}, {Path, 10}, {Extension, 4}});
  // The three spaces after "a.txt" are one of fill and the separators on both sides of the absent
  // Size. Path is not the last column, so it gets its five cells of fill, and then comes the
  // separator before Extension.
  TestList t = make_result_list(kFieldName | kFieldPath, {file_item(u"a.txt", u"/Data", 1536)});
  // Size and Extension are absent: Path moves left by Size's width.
  EXPECT_EQ(render(t), "a.txt   /Data      \r\n");
  TestList none = make_result_list(0, {file_item(u"a.txt", u"/Data", 1536)});
  // With no field at all, four columns still leave their three separators.
  EXPECT_EQ(render(none), "   \r\n");
}

TEST_F(RenderTest, OverLongValuesPushAndLaterColumnsTakeBack) {
  use_columns({{Name, 3}, {Extension, 4}, {Size, 14}, {RunCount, 2}, {Path, 1}});
  TestItem item = file_item(u"abcdef", u"p", 1536);
  item.texts[kFieldExtension] = u"ab";
  item.numbers[kFieldRunCount] = 12345;
  TestList t = make_result_list(kNameSizePath | kFieldExtension | kFieldRunCount, {item});
  // Name pushes 3 cells; Extension takes 2 back, Size the last one; RunCount's
  // value is longer than its width, gets no fill and pushes Path by 4.
  std::string line = render(t);
  // Without the push Size would cover cells 9 to 22 (3 + 1 + 4 + 1 = 9). It starts at 10 instead
  // and drops one of its 9 fill cells, so its last digit is still in cell 22.
  EXPECT_EQ(line, "abcdef ab " + spaces(8) + "1,536 12,345 p\r\n");
  EXPECT_EQ(line.find("1,536"), 18u);  // ends at cell 22, as if nothing had been pushed
}

// A width of 0 leaves no fill that a later column could take back, and separators are not given up
// for that, so one space stays between values.
TEST_F(RenderTest, WidthZeroGivesSingleSpaces) {
  use_columns({{Name, 0}, {Size, 0}, {Attributes, 0}, {Extension, 0}, {Path, 0}});
  TestItem item = file_item(u"a.txt", u"/Data", 1536);
  item.numbers[kFieldAttributes] = 0x21;
  TestList t = make_result_list(kNameSizePath | kFieldAttributes | kFieldExtension, {item});
  EXPECT_EQ(render(t), "a.txt 1,536 RA txt /Data\r\n");
}

TEST_F(RenderTest, FormattedColumns) {
  run_options.date_format = 3;
  use_columns({{DateModified, 16}, {Attributes, 4}, {DateRun, 4}, {RunCount, 6}, {Name, 1}});
  TestItem item = file_item(u"n", u"/", 0);
  // Counted in units of 100 ns since 1601 in UTC. Date format 3 shows it in 20 characters, 4 more
  // than the column's width.
  item.numbers[kFieldDateModified] = 132078014440000000ull;
  item.numbers[kFieldDateRun] = kAllOnes;
  item.numbers[kFieldAttributes] = 0x26;
  item.numbers[kFieldRunCount] = 1234567;
  TestList t = make_result_list(
      kFieldName | kFieldDateModified | kFieldDateRun | kFieldAttributes | kFieldRunCount, {item});
  // The long date pushes 4 cells; Attributes takes 1 back, the empty DateRun 3.
  EXPECT_EQ(render(t), "2019-07-17T01:44:04Z HSA" + spaces(3) + "1,234,567 n\r\n");
}

TEST_F(RenderTest, RowRange) {
  use_columns({{Name, 0}});
  TestList t = make_result_list(kFieldName, {file_item(u"0", u"/", 0), file_item(u"1", u"/", 0),
                                             file_item(u"2", u"/", 0)});
  // The range is cut at the end of the list, and a first at or past the end gives nothing. In the
  // last row first + count would wrap to 0 in 32 bits, yet the rows from 1 on must still appear.
  struct Row {
    uint32_t first, count;
    const char* lines;
  } rows[] = {
      {0, 3, "0\r\n1\r\n2\r\n"}, {1, 5, "1\r\n2\r\n"},         {2, 1, "2\r\n"},
      {0, 0, ""},                {3, 1, ""},                   {7, 1, ""},
      {1, 0xFFFFFFFF, "1\r\n2\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + "+" + std::to_string(row.count));
    EXPECT_EQ(render(t, row.first, row.count), row.lines);
  }
}

// In the pager's cells too a text of the reply ends at its first NUL, and a
// line break in it shows as '?', whether it is gathered (short) or written as
// it lies (long).
TEST_F(RenderTest, ReplyTextsInThePagerEndAtTheirFirstNul) {
  using namespace std::string_literals;
  console_info.redirected = 0;
  use_columns({{Name, 8}, {Path, 0}});
  const std::u16string long_name = std::u16string(40, u'n') + u"\r\n"s;
  // The s suffix keeps the units behind the NUL; a plain literal would be cut there before the
  // list was built.
  TestList t = make_result_list(kNameSizePath, {file_item(u"a\nb\0cd"s, u"/p", 1),
                                                file_item(long_name + u"\0tail"s, u"/p", 1)});
  EXPECT_EQ(render(t), "a?b" + spaces(5) + " /p\r\n" + std::string(40, 'n') + "\r\n /p\r\n");
}

TEST_F(RenderTest, ColumnColoursOnlyOnAConsole) {
  use_columns({{Name, 8}, {Size, 6}, {Path, 3}});
  run_options.column_colors[Name] = 12;
  run_options.column_color_set[Name] = 1;
  run_options.column_colors[Path] = 0;  // attribute 0 is applied when set
  run_options.column_color_set[Path] = 1;
  run_options.column_colors[Size] = 14;  // not set: not applied
  TestList t = make_result_list(kNameSizePath, {file_item(u"a.txt", u"/p", 5)});
  const std::string line = "a.txt" + spaces(3) + " " + spaces(5) + "5" + " /p\r\n";
  // On a console the colour covers Name's 8 cells with its fill. The next 8 cells, a separator,
  // Size's 6 and another separator, stay at 7, then come the 2 cells of Path and the line end.
  // Redirected output leaves all 20 cells at 7.
  struct Row {
    int redirected;
    std::string attributes;
  } rows[] = {
      {0, std::string(8, 'C') + std::string(8, '7') + "00" + "77"},
      {1, std::string(20, '7')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.redirected);
    console_info.redirected = row.redirected;
    EXPECT_EQ(render(t), line);
    EXPECT_EQ(attributes(), row.attributes);
    // A coloured last column must not leak into what is written after the row.
    EXPECT_EQ(console_info.current_attribute, 7);
    EXPECT_EQ(column_color_active, 0);
  }
}

TEST_F(RenderTest, HighlightedColumns) {
  run_options.highlight_color = 10;
  console_info.redirected = 0;
  use_columns({{HighlightedName, 14}, {Extension, 3}});
  // A single '*' switches the highlight on or off and takes no cell, while "**" shows one '*'. So
  // "a**b*c*" shows "a*bc" with only the c highlighted. After a highlight the column's own colour
  // comes back, or the default one, and the fill has that colour too.
  struct Row {
    const char16_t* marked;
    int name_colour;  // -1: none
    std::string shown;
    std::string attributes;  // of the name cells, its fill included
  } rows[] = {
      {u"re*port*.txt", -1, "report.txt", "77AAAA7777" + std::string(4, '7')},
      {u"re*port*.txt", 12, "report.txt", "CCAAAACCCC" + std::string(4, 'C')},
      {u"a**b*c*", -1, "a*bc", "777A" + std::string(10, '7')},
      // Unpaired markup: the highlight ends with its column all the same.
      {u"ab*cd", -1, "abcd", "77AA" + std::string(10, '7')},
      {u"ab*cd", 12, "abcd", "CCAA" + std::string(10, 'C')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    run_options.column_color_set[HighlightedName] = row.name_colour >= 0;
    // For -1 this stores 0xFFFF, which has no effect because the set flag above is 0.
    run_options.column_colors[HighlightedName] = static_cast<uint16_t>(row.name_colour);
    TestItem item;
    item.texts[kFieldHighlightedName] = row.marked;
    item.texts[kFieldExtension] = u"txt";
    TestList t = make_result_list(kFieldHighlightedName | kFieldExtension, {item});
    EXPECT_EQ(render(t), row.shown + spaces(14 - row.shown.size()) + " txt\r\n");
    // The last six cells are the separator, "txt" and CR LF, all in the default colour.
    EXPECT_EQ(attributes(), row.attributes + "777777");
    EXPECT_EQ(console_info.current_attribute, 7);
  }
}

TEST_F(RenderTest, ExportModesHandEachItemToTheExportRow) {
  use_columns({{Name, 30}, {Size, 14}});
  TestList t = make_result_list(kNameSizePath, {file_item(u"a.txt", u"/p", 1536),
                                                file_item(u"b,c.txt", u"/p", 7)});
  std::string table = render(t);
  // Relies on the export modes having consecutive values from OutputCsv to OutputM3u8.
  for (int mode = OutputCsv; mode <= OutputM3u8; mode++) {
    SCOPED_TRACE(mode);
    run_options.output_mode = mode;
    std::string rendered = render(t);
    // render cleared row_buffer, so the direct calls need a capture of their own.
    start_capture();
    write_export_row(&t.list, 0);
    write_export_row(&t.list, 1);
    std::string direct = text();
    row_buffer = nullptr;
    EXPECT_EQ(rendered, direct);
    if (mode == OutputCsv) {
      // Shows that the mode takes effect at all; the comparison above would also hold if both
      // sides wrote table rows.
      EXPECT_NE(rendered, table);
    }
  }
}

}  // namespace

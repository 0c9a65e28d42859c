/*
 * Drives the console writer into its three sinks and checks what arrives: cells in a row buffer,
 * bytes in a redirected file, and escape sequences on a pseudo-terminal. The fixture first puts
 * the writer's globals and the environment into a known state. Row buffer tests then point
 * row_buffer at a local array, while the capture helpers replace standard output, probe it, run a
 * function and return the bytes.
 */
#include "base/console_writer.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "tests/support/stdout_capture.h"

namespace {

class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    console_reset_for_tests();
    run_options_reset();
    console_info = ConsoleInfo{1, 1, 80, 25, 25, 0, 0, 7, 7};
    row_buffer = nullptr;
    row_cursor = 0;
    column_color_active = 0;
    active_column_color = 0;
    setenv("LC_ALL", "C", 1);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
  }
  void TearDown() override {
    // A test may leave this pointing at an array on its own stack, which is gone by now.
    row_buffer = nullptr;
    console_reset_for_tests();
  }
};

// Standard output into a temporary file while fn runs; returns what arrived.
std::string capture_redirected(void (*fn)()) {
  Redirect r = redirect_to_file(1);
  // Probing comes after the redirection, since it settles console_info.redirected from what
  // standard output is at that moment.
  probe_console();
  fn();
  // Bytes still held in the output buffer must reach the file before standard output is put back.
  stdout_flush();
  return restore(r);
}

// Standard output on a raw pseudo-terminal while fn runs.
std::string capture_terminal(void (*fn)()) {
  Pty p = open_pty_stdout(100, 30);
  probe_console();
  fn();
  return close_pty(p);
}

struct Row {
  std::u16string text;
  std::vector<uint16_t> attributes;
};

Row row_of(const Cell* cells, int n) {
  Row r;
  for (int i = 0; i < n; i++) {
    r.text += cells[i].ch;
    r.attributes.push_back(cells[i].attribute);
  }
  return r;
}

std::string show(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST_F(Writer, DisplayLengthCountsWhatWriteMarkedShows) {
  struct Case {
    const char16_t* text;
    int length;
  };
  // A single star takes no cell and a pair takes one: "***" is a pair and then a lone marker,
  // hence 1.
  const Case cases[] = {
      {u"a*b*c", 3}, {u"x**y", 3}, {u"*", 0},  {u"re*port*.txt", 10}, {u"***", 1},
      {u"", 0},      {u"a*", 1},   {u"****", 2}, {u"*a*", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text));
    EXPECT_EQ(display_length(c.text), c.length);
  }
}

TEST_F(Writer, MarkersSwitchTheHighlightInTheRowBuffer) {
  struct Case {
    const char16_t* text;
    const char16_t* shown;
    std::vector<uint16_t> attributes;
  };
  const Case cases[] = {
      {u"re*port*.txt", u"report.txt", {7, 7, 10, 10, 10, 10, 7, 7, 7, 7}},
      {u"x**y", u"x*y", {7, 7, 7}},                    // a literal star, no switch
      {u"a***b*c", u"a*bc", {7, 7, 10, 7}},            // a literal star, then a switch
      {u"*lead*x", u"leadx", {10, 10, 10, 10, 7}},     // on before the first character
      {u"a*b", u"ab", {7, 10}},                        // odd: on to the end
      {u"**", u"*", {7}},
  };
  Cell cells[40];
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text));
    // Dots mark untouched cells, so a write past the expected end shows up in cells[n].
    for (Cell& cell : cells) cell = Cell{u'.', 0};
    console_info.width = 40;
    console_info.current_attribute = 7;
    row_buffer = cells;
    row_cursor = 0;
    write_marked(c.text);
    int n = display_length(c.text);
    EXPECT_EQ(row_cursor, n);
    Row r = row_of(cells, n);
    EXPECT_EQ(r.text, c.shown);
    EXPECT_EQ(r.attributes, c.attributes);
    EXPECT_EQ(cells[n].ch, u'.');
    // An unpaired marker does not leave the highlight on after the text.
    EXPECT_EQ(console_info.current_attribute, 7);
  }
}

TEST_F(Writer, ColumnColourIsTheNormalColourBetweenHighlights) {
  Cell cells[10];
  console_info.width = 10;
  row_buffer = cells;
  column_color_active = 1;
  // 12 is the normal colour here, so the text after the second marker must return to it and not to
  // the default 7.
  active_column_color = 12;
  console_info.current_attribute = 12;
  run_options.highlight_color = 0x1E;
  write_marked(u"a*b*c");
  Row r = row_of(cells, 3);
  EXPECT_EQ(r.text, u"abc");
  EXPECT_EQ(r.attributes, (std::vector<uint16_t>{12, 0x1E, 12}));
}

TEST_F(Writer, RowBufferCutsAtBothEdgesButAdvancesByTheWholeLength) {
  // Two cells more than the width set below, to show that nothing is written past the edge.
  Cell cells[12];
  for (Cell& c : cells) c = Cell{u'.', 0};
  console_info.width = 10;
  console_info.current_attribute = 7;
  row_buffer = cells;

  // With the cursor at -3 the first three units fall outside and "def" lands in cells 0 to 2; the
  // cursor still ends at -3 + 6 = 3.
  row_cursor = -3;
  write_text(u"abcdef");  // "abc" left of cell 0
  EXPECT_EQ(row_cursor, 3);
  row_cursor = 7;
  write_text(u"xyz12");  // "12" past the last cell
  EXPECT_EQ(row_cursor, 12);
  row_cursor = 3;
  write_text(u"  ");
  EXPECT_EQ(row_cursor, 5);
  row_cursor = 5;
  write_text_n(u"ABCDEFG", 2);
  EXPECT_EQ(row_cursor, 7);
  EXPECT_EQ(row_of(cells, 12).text, u"def  ABxyz..");

  for (Cell& c : cells) c = Cell{u'.', 0};
  row_cursor = -2;
  // The markers take no cells: "ab" falls at -2 and -1, "cd" is highlighted in 0 and 1, and "e"
  // lands in 2 in the normal colour.
  write_marked(u"ab*cd*e");
  EXPECT_EQ(row_cursor, 3);
  row_cursor = 8;
  write_text(u"00000");
  EXPECT_EQ(row_cursor, 13);
  Row r = row_of(cells, 12);
  EXPECT_EQ(r.text, u"cde.....00..");
  EXPECT_EQ(r.attributes[0], 10);
  EXPECT_EQ(r.attributes[2], 7);

  // A row wholly off either edge touches nothing.
  for (Cell& c : cells) c = Cell{u'.', 0};
  row_cursor = -20;
  write_text(u"gone");
  row_cursor = 10;
  write_text(u"gone");
  EXPECT_EQ(row_of(cells, 12).text, u"............");
  EXPECT_EQ(row_cursor, 14);
}

TEST_F(Writer, RedirectedOutputIsPlainBytesWithoutMarkersOrColour) {
  std::string out = capture_redirected([] {
    EXPECT_EQ(console_info.redirected, 1);
    EXPECT_EQ(console_info.width, 80);
    write_marked(u"re*port*.txt");
    write_text(u"   00");
    set_text_attribute(12);
    // The lone surrogate U+DCFF carries the raw byte 0xFF and is written back as that byte; CR LF
    // shrinks to LF.
    write_text(u"caf\u00E9 \xDCFF\x1b\r\n");
    write_marked(u"a*b");
    write_text(u"\r\n");
  });
  // The name's own invalid byte and the ESC arrive as they were.
  EXPECT_EQ(out, "report.txt   00caf\xC3\xA9 \xFF\x1b\nab\n");
}

TEST_F(Writer, TerminalOutputIsColouredAndSafe) {
  std::string out = capture_terminal([] {
    EXPECT_EQ(console_info.redirected, 0);
    EXPECT_EQ(console_info.width, 100);
    EXPECT_EQ(console_info.window_rows, 30);
    write_marked(u"re*port*.txt");
    write_text(u" \x1b]0;x\a\r\n");
    write_marked(u"odd*tail");
    write_text(u"  ");
  });
  EXPECT_EQ(out, "re\x1b[92;49mport\x1b[0m.txt ?]0;x?\nodd\x1b[92;49mtail\x1b[0m  ");
}

TEST_F(Writer, LongTextsPassWholeAndTheirBlockFailureIsErrorThree) {
  // Static so that the lambda can reach it without a capture: capture_redirected takes a plain
  // function pointer.
  static std::u16string long_text;
  long_text = std::u16string(5000, u'\u00E9');  // 10,000 bytes: more than the stack holds
  std::string out = capture_redirected([] { write_text(long_text.c_str()); });
  EXPECT_EQ(out.size(), 10000u);
  EXPECT_EQ(out.substr(0, 4), "\xC3\xA9\xC3\xA9");
  EXPECT_EXIT(
      {
        probe_console();
        heap_fail_nth(1);
        write_text(long_text.c_str());
      },
      ::testing::ExitedWithCode(3), "^Error 3: Out of memory.\n$");
}

}  // namespace

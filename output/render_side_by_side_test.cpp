// Rows for redirected output: texts of the reply as they reach the file, and
// long lists made by several threads at once against the same rows made part
// by part on one thread. POSIX only: standard output is pointed at a file
// through its descriptor.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/columns.h"
#include "base/console_writer.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "output/render.h"
#include "platform/console.h"
#include "platform/text.h"
#include "tests/support/render_rows.h"
#include "tests/support/result_list.h"
#include "tests/support/stdout_capture.h"

namespace {

constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;
constexpr uint32_t kNameSizePath = kFieldName | kFieldPath | kFieldSize;

class RenderRedirected : public ::testing::Test {
 protected:
  void SetUp() override {
    run_options_reset();
    saved_console = console_info;
    saved_decisions = run_decisions;
    console_info.redirected = 1;
  }
  void TearDown() override {
    console_info = saved_console;
    run_decisions = saved_decisions;
  }
  ConsoleInfo saved_console;
  RunDecisions saved_decisions;
};

// A file whose attributes vary with its size.
TestItem file(const std::u16string& name, const std::u16string& path, uint64_t size) {
  TestItem item = file_item(name, path, size);
  item.numbers[kFieldAttributes] = size % 3 ? 0x20 : 0x21;
  return item;
}

// A text of the reply ends at its first NUL, whatever length the reply gives
// it, and the cells after it are filled from where it ended; short texts are
// gathered with the cells around them, long ones written as they lie.
TEST_F(RenderRedirected, ReplyTextsEndAtTheirFirstNul) {
  using namespace std::string_literals;
  struct Row {
    std::u16string name;
    std::string shown;  // UTF-8, before the fill
    size_t units;       // cells it takes
  };
  const std::string long_ascii(40, 'n');
  const Row rows[] = {
      {u"plain"s, "plain", 5},
      {u"ab\0cd"s, "ab", 2},
      {u"\0hidden"s, "", 0},
      {u"caf\u00E9\0x"s, "caf\xC3\xA9", 4},
      {u"a\r\nb\0c"s, "a\nb", 4},
      {u"short\0"s + std::u16string(40, u'x'), "short", 5},
      {std::u16string(40, u'n') + u"\0tail"s, long_ascii, 40},
      {std::u16string(40, u'n') + u"\u00E9\0tail"s, long_ascii + "\xC3\xA9", 41},
  };
  use_columns({{Name, 20}, {Path, 0}});
  std::vector<TestItem> items;
  std::string expected;
  for (const Row& row : rows) {
    items.push_back(file(row.name, u"/p", 1));
    expected += row.shown + std::string(row.units < 20 ? 20 - row.units : 0, ' ') + " /p\n";
  }
  TestList t = make_result_list(kNameSizePath, items);
  ASSERT_EQ(t.list.item_count, items.size());
  // UTF-8 is converted straight into the output buffer, another charset
  // through its converter.
  for (const char* charset : {"UTF-8", "ISO-8859-1"}) {
    SCOPED_TRACE(charset);
    std::string want;
    for (size_t i = 0; i < expected.size(); i++) {
      bool e_acute = charset[0] == 'I' && expected.compare(i, 2, "\xC3\xA9") == 0;
      want += e_acute ? '\xE9' : expected[i];
      i += e_acute;
    }
    console_charset_use(charset);
    Redirect out = redirect_to_file(1);
    render_rows(&t.list, 0, t.list.item_count);
    stdout_flush();
    EXPECT_EQ(restore(out), want);
  }
  console_charset_use(nullptr);
}

// A long list for redirected output is made by several threads at once: the
// bytes must be those of the same rows made one part at a time on this thread.
TEST_F(RenderRedirected, LongListsGiveTheBytesOfRowsMadeOneByOne) {
  std::vector<TestItem> items;
  const std::u16string odd[] = {u"caf\u00E9", u"line\r\nbreak", u"cr\r", u"\xDC80" u"byte", u"\xD83D\xDE00",
                                std::u16string(300, u'n'), u"", std::u16string(u"nul\0inside", 10)};
  for (uint32_t i = 0; i < 3 * 4096 + 123; i++) {
    std::u16string name = u"file-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + odd[i % 8];
    items.push_back(file(name, u"/data/folder-" + std::u16string(1 + i % 40, u'x'), i % 7 ? i * 977 : kAllOnes));
  }
  TestList t = make_result_list(kNameSizePath | kFieldFullPath | kFieldAttributes, items);
  ASSERT_EQ(t.list.item_count, items.size());
  const std::vector<std::pair<int32_t, int32_t>> layouts[] = {
      {{Filename, 0}},
      {{Size, 12}, {Name, 20}, {Attributes, 3}, {Path, 30}},
  };
  for (const auto& layout : layouts) {
    for (RowEnd end : {RowEndLine, RowEndNul}) {
      SCOPED_TRACE(layout.size() * 10 + end);
      use_columns(layout);
      run_decisions.row_end = end;
      Redirect one_by_one = redirect_to_file(1);
      for (uint32_t first = 0; first < t.list.item_count; first += 4096) render_rows(&t.list, first, 4096);
      stdout_flush();
      std::string expected = restore(one_by_one);
      Redirect side_by_side = redirect_to_file(1);
      render_rows(&t.list, 0, t.list.item_count);
      stdout_flush();
      EXPECT_EQ(restore(side_by_side), expected);
    }
  }
}

}  // namespace

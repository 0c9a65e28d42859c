/*
 * Checks how the search and filter texts are composed: the spaces between words, the cut at the
 * buffer's end and the merge of both texts. Each test starts with freshly reserved buffers and
 * appends words. It terminates the search text before reading it as a C string or merging, since
 * appending writes no terminator.
 */
#include "base/search_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the range up to search_pos, because there may be no terminator yet.
std::u16string search_so_far() { return std::u16string(search_text, search_pos); }

class SearchText : public ::testing::Test {
 protected:
  void SetUp() override { search_buffers_reserve(); }
  void TearDown() override { search_buffers_free(); }
};

TEST_F(SearchText, WordsJoinWithSingleSpaces) {
  search_append(u"");  // at the start: nothing, not even a space
  EXPECT_EQ(search_so_far(), u"");
  search_append(u"report");
  search_append(u"regex:\"a b\"");
  search_append(u"");  // an empty word adds only the separating space
  search_append(u"x");
  EXPECT_EQ(search_so_far(), u"report regex:\"a b\"  x");
  search_terminate();
  EXPECT_EQ(std::u16string(search_text), u"report regex:\"a b\"  x");
}

// The first word fills units 0 to 39999 and the space lands at 40000, which leaves room for 25534
// units of the second word.
TEST_F(SearchText, SearchTextStopsAt65535UnitsWithRoomForTheTerminator) {
  std::u16string word(40000, u'w');
  search_append(word.c_str());
  search_append(word.c_str());
  search_append(word.c_str());  // nothing left: not even its space
  EXPECT_EQ(search_pos - search_text, kSearchCapacity - 1);
  EXPECT_EQ(search_text[40000], u' ');
  search_terminate();
  EXPECT_EQ(std::u16string(search_text).size(), 65535u);
}

TEST_F(SearchText, FilterTextMergesInFront) {
  struct Case {
    std::u16string filter;
    std::u16string search;
    std::u16string merged;
  };
  const Case cases[] = {
      {u"folder:", u"abc", u"<folder:><abc>"},
      {u"folder:", u"", u"<folder:><>"},
      {u"\"/home/a/\" file:", u"x y", u"<\"/home/a/\" file:><x y>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.merged.begin(), c.merged.end()));
    // The previous case's merge left search_text on a heap block; reserving again without freeing
    // would lose it.
    search_buffers_free();
    search_buffers_reserve();
    size_t start = 0;
    while (start < c.filter.size()) {
      size_t space = c.filter.find(u' ', start);
      if (space == std::u16string::npos) space = c.filter.size();
      // Appends word by word, as the spaces must come from filter_append: the third case makes two
      // calls.
      filter_append(c.filter.substr(start, space - start).c_str());
      start = space + 1;
    }
    EXPECT_EQ(std::u16string(filter_text), c.filter);
    search_append(c.search.c_str());
    search_terminate();
    merge_filter_text();
    EXPECT_EQ(std::u16string(search_text), c.merged);
  }
}

TEST_F(SearchText, MergedTextIsCutToTheBuffer) {
  std::u16string big(65000, u'f');
  filter_append(big.c_str());
  // 65000 units, a space and 534 more make 65535.
  filter_append(big.c_str());  // FilterText is full at 65535 units
  EXPECT_EQ(std::u16string(filter_text).size(), 65535u);
  search_append(u"abc");
  search_terminate();
  merge_filter_text();
  std::u16string merged(search_text);
  EXPECT_EQ(merged.size(), 65535u);
  // The opening bracket takes one unit, so 65534 units of the filter fit and the closing brackets
  // and "abc" are dropped.
  EXPECT_EQ(merged.substr(0, 2), u"<f");
}

}  // namespace

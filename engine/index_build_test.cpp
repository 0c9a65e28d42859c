#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>

#include "engine/index_build.h"
#include "tests/support/test_index.h"
#include "ipc/protocol.h"

namespace {

std::vector<std::u16string> paths_in_entry_order(const Index& index) {
  std::vector<std::u16string> out;
  for (uint32_t e = 0; e < index.count; ++e) out.push_back(full_path_of(index, e));
  return out;
}

TEST(IndexBuild, EntriesStandInFullPathOrderByPathThenName) {
  // "a b" and "a0" sort around the folder "a" by name, but the entries inside
  // "a" come after every entry of x; case and diacritics tie on the folded
  // text and are then told apart as they are.
  IndexPtr index = test_index(u"/r", {{u"x/a b"}, {u"x/a/c"}, {u"x/a0"}, {u"x/A"}, {u"x/B"}, {u"x/b"},
                                      {u"x/\u00e9"}, {u"x/e"}, {u"x/a", kAttrFolder}});
  std::vector<std::u16string> expected = {u"/r/x",    u"/r/x/A", u"/r/x/a", u"/r/x/a b",     u"/r/x/a0",
                                          u"/r/x/B",  u"/r/x/b", u"/r/x/e", u"/r/x/\u00e9", u"/r/x/a/c"};
  EXPECT_EQ(paths_in_entry_order(*index), expected);
  // Parent links survive the renumbering.
  for (uint32_t e = 0; e < index->count; ++e) {
    uint32_t p = index->parent[e];
    if (p & kBaseParent) continue;
    ASSERT_LT(p, index->count);
    EXPECT_TRUE(index_is_folder(*index, p));
  }
  EXPECT_EQ(index_folded_name(*index, 8), u"e");  // é folded
  EXPECT_EQ(index_name(*index, 8), u"\u00e9");
}

TEST(IndexBuild, PartsOfSeveralSourcesMixByPathAndKeepTheirFileLists) {
  std::vector<Index> parts;
  parts.push_back(test_part(u"/r", {{u"x/m", kAttrNormal, 5}}));
  Index list = test_part(u"/r/x", {{u"z", kAttrNormal, 7}, {u"k", kAttrNormal, 9}, {u"m", kAttrNormal, 5}},
                         /*file_list=*/1);
  list.available_fields = kFieldSize;
  parts.push_back(std::move(list));
  parts[0].available_fields = 0;
  IndexPtr index = index_finish(std::move(parts));

  std::vector<std::u16string> expected = {u"/r/x", u"/r/x/k", u"/r/x/m", u"/r/x/m", u"/r/x/z"};
  ASSERT_EQ(paths_in_entry_order(*index), expected);
  // The two copies of /r/x/m keep the order of their sources.
  EXPECT_EQ(index_file_list_name(*index, 2), u"");
  EXPECT_EQ(index_file_list_name(*index, 3), u"/lists/list1.kfl");
  EXPECT_EQ(index->size[4], 7u);
  EXPECT_EQ(index->available_fields & (kFieldSize | kFieldDateModified), kFieldSize);
  EXPECT_EQ(index->available_fields & kAlwaysAvailableFields, kAlwaysAvailableFields);

  std::vector<uint32_t> found;
  index_find_full_path(*index, u"/r/x/m", &found);
  EXPECT_EQ(found, (std::vector<uint32_t>{2, 3}));
}

TEST(IndexBuild, FindFullPathIsExact) {
  IndexPtr index = test_index(u"/r", {{u"x/a b"}, {u"x/a/c"}, {u"x/a0"}, {u"x/A"}, {u"x/\u00e9"}, {u"y"}});
  struct Case {
    std::u16string path;
    bool found;
  } cases[] = {
      {u"/r/x/a/c", true}, {u"/r/x/\u00e9", true}, {u"/r/x/A", true}, {u"/r/x", true}, {u"/r/y", true},
      {u"/r/x/a b", true}, {u"/r/x/e", false},     {u"/r/X/a/c", false}, {u"/r/x/a/", false},
      {u"/r/x/a/c/d", false}, {u"", false}, {u"y", false}, {u"/r", false}, {u"/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.path));
    std::vector<uint32_t> found;
    index_find_full_path(*index, c.path, &found);
    ASSERT_EQ(found.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(full_path_of(*index, found[0]), c.path);
    }
  }
}

TEST(IndexBuild, EntriesOfTheRootHaveAnEmptyPath) {
  IndexPtr index = test_index(u"", {{u"etc/passwd"}, {u"vmlinuz"}});
  PathBuffer buf;
  index_full_path(*index, 0, false, &buf);
  EXPECT_EQ(buf.text, u"/etc");
  EXPECT_EQ(buf.path_length, 0u);
  index_full_path(*index, 2, false, &buf);
  EXPECT_EQ(buf.text, u"/etc/passwd");
  EXPECT_EQ(buf.path_length, 4u);
}

TEST(IndexBuild, ReadyOrdersSortByTheirKeyWithTiesInEntryOrderAndNoValueLast) {
  IndexPtr index = test_index(u"/r", {{u"b", kAttrNormal, 30, 200},
                                      {u"a", kAttrNormal, 10, kNoValue},
                                      {u"C", kAttrNormal, 10, 100},
                                      {u"d", kAttrFolder, 0, 100}});
  // Entry order: a b C d.
  EXPECT_EQ(index->name_order, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(index->size_order, (std::vector<uint32_t>{0, 2, 1, 3}));  // the folder has no size
  EXPECT_EQ(index->date_modified_order, (std::vector<uint32_t>{2, 3, 1, 0}));
}

// Names that end exactly where a sort key ends (8 and 16 units) against
// longer ones, whose folded and case-folded orders differ (a folded
// "\u00f1" is an "n", which comes before "o"); each name twice, in two
// folders, and in two cases, so that some neighbours tie.
TEST(IndexBuild, NameOrderAndItsTiesAcrossNamesThatEndWhereTheKeyEnds) {
  const std::u16string names[] = {u"Calendar",          u"calendar \u00f1b",        u"calendar o",
                                  u"CALENDAR",          u"IMG_2019_0312_00",         u"img_2019_0312_00b",
                                  u"IMG_2019_0312_00\u00f1", u"IMG_2019_0312_00o", u"img_2019_0312_00"};
  std::vector<TestRow> rows;
  for (const char16_t* folder : {u"x/", u"y/"})
    for (const std::u16string& name : names) rows.push_back({folder + name});
  IndexPtr index = test_index(u"/r", rows);
  ASSERT_EQ(index->name_order.size(), index->count);
  for (size_t k = 1; k < index->count; ++k) {
    uint32_t x = index->name_order[k - 1], y = index->name_order[k];
    SCOPED_TRACE(utf8(std::u16string(index_name(*index, x))) + " / " + utf8(std::u16string(index_name(*index, y))));
    int c = compare_texts_ignoring_case(index_folded_name(*index, x), index_name(*index, x),
                                        index_folded_name(*index, y), index_name(*index, y));
    EXPECT_TRUE(c < 0 || (c == 0 && x < y)) << k;
    EXPECT_EQ((index->name_order_ties[k / 64] >> (k % 64)) & 1, c == 0 ? 1u : 0u) << k;
  }
}

// So many names that share their first 16 units that their run is keyed
// again and sorted on all cores, with runs of equal and of case-different
// names inside it; and so many of one name in four cases, in folders of
// their own, that their run after the first key is large but only wants
// ordering by case.
TEST(IndexBuild, NameOrderOfManyNamesThatShareALongBeginning) {
  std::vector<TestRow> rows;
  for (int i = 0; i < 40000; ++i) {
    std::u16string name = i % 3 == 0 ? u"img_2019_0312_00" : u"IMG_2019_0312_00";
    for (int k : {(i * 7919) % 1000 / 100, (i * 7919) % 100 / 10, (i * 7919) % 10}) name.push_back(u'0' + k);
    if (i % 7 == 0) name += u".JPG";
    rows.push_back({(i % 2 ? u"x/" : u"y/") + name});
  }
  const char16_t* cases[] = {u"ReadMe.txt", u"README.TXT", u"readme.txt", u"ReadMe.TXT"};
  for (int i = 0; i < 20000; ++i) {
    std::string number = std::to_string((i / 4 * 7919) % 5000);
    std::u16string path = u"d";
    path.append(number.begin(), number.end()).append(u"/").append(cases[i % 4]);
    rows.push_back({path});
  }
  IndexPtr index = test_index(u"/r", rows);
  ASSERT_EQ(index->name_order.size(), index->count);
  size_t ties = 0;
  for (size_t k = 1; k < index->count; ++k) {
    uint32_t x = index->name_order[k - 1], y = index->name_order[k];
    int c = compare_texts_ignoring_case(index_folded_name(*index, x), index_name(*index, x),
                                        index_folded_name(*index, y), index_name(*index, y));
    ASSERT_TRUE(c < 0 || (c == 0 && x < y)) << k;
    ASSERT_EQ((index->name_order_ties[k / 64] >> (k % 64)) & 1, c == 0 ? 1u : 0u) << k;
    ties += c == 0;
  }
  EXPECT_GT(ties, 10000u);  // the same name in other folders and cases
}

// Texts are compared a word of units at a time: a difference at any place
// in a word or after it, a unit above 0xFF, and one text the beginning of
// the other, as unit-by-unit comparison orders them.
TEST(IndexBuild, CompareTextsAsUnitByUnit) {
  const std::u16string texts[] = {u"",          u"a",         u"abcd",       u"abce",      u"abcdefgh",
                                  u"abcdefgi",  u"abcdefghi", u"abc\u0100", u"ab\u0100c", u"\u0100bcd",
                                  u"abcdefg",   u"bbcd",      u"abcdefgh/x", u"abcdefgh x"};
  for (const std::u16string& a : texts)
    for (const std::u16string& b : texts) {
      SCOPED_TRACE(utf8(a) + " / " + utf8(b));
      int want = a.compare(b);
      int got = compare_texts(a, a, b, b);
      EXPECT_EQ(got < 0, want < 0);
      EXPECT_EQ(got == 0, want == 0);
      // Equal folded texts are told apart by the raw ones.
      int raw = compare_texts(u"same", a, u"same", b);
      EXPECT_EQ(raw < 0, want < 0);
      EXPECT_EQ(raw == 0, want == 0);
    }
}

TEST(IndexBuild, Extensions) {
  IndexPtr index = test_index(u"/r", {{u"a.txt"}, {u".bashrc"}, {u"noext"}, {u"a.b.C"}, {u"trailing."},
                                      {u"dir.d", kAttrFolder}});
  struct Case {
    const char16_t* name;
    const char16_t* extension;
  } cases[] = {{u".bashrc", u"bashrc"}, {u"a.b.C", u"C"},      {u"a.txt", u"txt"},
               {u"dir.d", u""},         {u"noext", u""},       {u"trailing.", u""}};
  ASSERT_EQ(index->count, 6u);
  for (uint32_t e = 0; e < index->count; ++e) {
    SCOPED_TRACE(utf8(std::u16string(cases[e].name)));
    EXPECT_EQ(index_name(*index, e), cases[e].name);
    EXPECT_EQ(index_extension(*index, e), cases[e].extension);
  }
}

// Enough entries for the parallel sort and merge to take part.
std::vector<TestRow> large_rows() {
  std::vector<TestRow> rows;
  for (int i = 0; i < 60000; ++i) {
    int folder = (i * 7919) % 97;
    char16_t path[] = {u'f', static_cast<char16_t>(u'A' + folder % 26), static_cast<char16_t>(u'a' + folder / 26),
                       u'/', u'n', static_cast<char16_t>(u'a' + (i * 31) % 26),
                       static_cast<char16_t>(u'A' + (i * 17) % 26), 0};
    // Sizes over several bytes, many the same; dates over many bytes, some
    // missing (kNoValue goes last).
    uint64_t size = (uint64_t{static_cast<uint32_t>(i) * 2654435761u} % 5000) << ((i % 5) * 8);
    uint64_t modified = i % 11 == 0 ? kNoValue : 0x01D0000000000000ull + (uint64_t{static_cast<uint32_t>(i) * 40503u} << 20);
    rows.push_back({path, kAttrNormal, size, modified});
  }
  return rows;
}

TEST(IndexBuild, LargeIndexIsOrderedLikeTheSmallOne) {
  IndexPtr index = test_index(u"/r", large_rows());
  PathBuffer a, b;
  for (uint32_t e = 1; e < index->count; ++e) {
    index_full_path(*index, e - 1, true, &a);
    index_full_path(*index, e, true, &b);
    std::u16string_view pa(a.text.data(), a.path_length), pb(b.text.data(), b.path_length);
    int c = pa.compare(pb);
    if (c == 0) c = index_folded_name(*index, e - 1).compare(index_folded_name(*index, e));
    if (c == 0) c = index_name(*index, e - 1).compare(index_name(*index, e));
    ASSERT_LE(c, 0) << e;
  }
  for (size_t k = 1; k < index->name_order.size(); ++k) {
    uint32_t x = index->name_order[k - 1], y = index->name_order[k];
    int c = compare_texts_ignoring_case(index_folded_name(*index, x), index_name(*index, x),
                                        index_folded_name(*index, y), index_name(*index, y));
    ASSERT_TRUE(c < 0 || (c == 0 && x < y)) << k;
  }
  for (auto [order, ties, key] : {std::tuple{&index->size_order, &index->size_order_ties, &index->size},
                                  std::tuple{&index->date_modified_order, &index->date_modified_order_ties,
                                             &index->date_modified}}) {
    ASSERT_EQ(order->size(), index->count);
    for (size_t k = 1; k < order->size(); ++k) {
      uint32_t x = (*order)[k - 1], y = (*order)[k];
      ASSERT_TRUE((*key)[x] < (*key)[y] || ((*key)[x] == (*key)[y] && x < y)) << k;
      ASSERT_EQ(((*ties)[k / 64] >> (k % 64)) & 1, (*key)[x] == (*key)[y] ? 1u : 0u) << k;
    }
  }
}

TEST(IndexBuild, OrdersMadeOnceServedAreTheOrdersMadeAtOnce) {
  std::vector<TestRow> rows = large_rows();
  IndexPtr at_once = test_index(u"/r", rows);
  std::vector<Index> parts;
  parts.push_back(test_part(u"/r", rows));
  IndexPtr later = index_finish(std::move(parts), nullptr, /*orders_later=*/true);
  ASSERT_TRUE(index_orders_ready(*at_once));
  ASSERT_FALSE(index_orders_ready(*later));
  EXPECT_TRUE(later->name_order.empty());
  // Two that need them at once: one makes them, the other waits for it.
  std::thread other([&] { index_make_orders(*later); });
  index_make_orders(*later);
  other.join();
  ASSERT_TRUE(index_orders_ready(*later));
  EXPECT_EQ(later->name_order, at_once->name_order);
  EXPECT_EQ(later->name_order_ties, at_once->name_order_ties);
  EXPECT_EQ(later->size_order, at_once->size_order);
  EXPECT_EQ(later->size_order_ties, at_once->size_order_ties);
  EXPECT_EQ(later->date_modified_order, at_once->date_modified_order);
  EXPECT_EQ(later->date_modified_order_ties, at_once->date_modified_order_ties);
}

}  // namespace

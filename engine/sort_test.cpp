#include "engine/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/fold.h"
#include "engine/index_build.h"
#include "tests/support/test_index.h"
#include "ipc/protocol.h"

namespace {

// A reference of the sort rule, written plainly: a stable sort of the matches
// in entry (full path) order, by the key, entries without a value last.
struct RefKey {
  bool has;
  uint64_t number;
  std::u16string_view folded, raw;
  bool text;
};

RefKey ref_key(const Index& x, uint32_t sort_id, uint32_t e) {
  switch ((sort_id + 1) / 2) {
    case 1: return {true, 0, index_folded_name(x, e), index_name(x, e), true};
    case 2: return {true, e, {}, {}, false};
    case 3: return {x.size[e] != kNoValue, x.size[e], {}, {}, false};
    case 4: case 5: {
      std::u16string_view raw = index_extension(x, e), f = index_folded_name(x, e);
      return {!raw.empty(), 0, f.substr(f.size() - raw.size()), raw, true};
    }
    case 6: return {x.date_created[e] != kNoValue, x.date_created[e], {}, {}, false};
    case 7: return {x.date_modified[e] != kNoValue, x.date_modified[e], {}, {}, false};
    case 8: return {true, x.attributes[e], {}, {}, false};
    case 9: {
      std::u16string_view l = index_file_list_name(x, e);
      return {!l.empty(), 0, l, l, true};
    }
    case 10: return {true, index_run_count(x, e), {}, {}, false};
    case 11: return {x.date_changed[e] != kNoValue, x.date_changed[e], {}, {}, false};
    case 12: return {x.date_accessed[e] != kNoValue, x.date_accessed[e], {}, {}, false};
    default: return {index_date_run(x, e) != kNoValue, index_date_run(x, e), {}, {}, false};
  }
}

// Texts ignoring case: by their full fold, then by their case fold alone, so
// that texts which differ only in case are equal (a tie).
int ref_compare_texts(std::u16string_view raw_a, std::u16string_view raw_b) {
  std::u16string fa, fb, ca, cb;
  fold_text(raw_a, &fa);
  fold_text(raw_b, &fb);
  if (fa != fb) return fa < fb ? -1 : 1;
  fold_text_mode(raw_a, kFoldCase, &ca);
  fold_text_mode(raw_b, kFoldCase, &cb);
  return ca == cb ? 0 : ca < cb ? -1 : 1;
}

std::vector<uint32_t> reference(const Index& x, uint32_t sort_id, std::vector<uint32_t> m, uint32_t offset,
                                uint32_t limit) {
  bool ascending = sort_id & 1;
  std::stable_sort(m.begin(), m.end(), [&](uint32_t a, uint32_t b) {
    RefKey ka = ref_key(x, sort_id, a), kb = ref_key(x, sort_id, b);
    if (ka.has != kb.has) return ka.has;
    if (!ka.has) return false;
    int c = ka.text ? ref_compare_texts(ka.raw, kb.raw)
                    : (ka.number < kb.number ? -1 : ka.number > kb.number ? 1 : 0);
    return ascending ? c < 0 : c > 0;
  });
  if (offset >= m.size()) return {};
  m.erase(m.begin(), m.begin() + offset);
  if (limit < m.size()) m.resize(limit);
  return m;
}

// About 7,000 entries: many ties, folders without sizes, dates missing here
// and there, names differing only in case, two file lists and a walk. With
// orders_later, its ready orders are not made.
IndexPtr varied_index(bool orders_later = false) {
  std::mt19937 random(12345);
  const char16_t* stems[] = {u"report", u"Report", u"notes", u"\u00e9t\u00e9", u"ete", u"zeta", u"alpha"};
  const char16_t* extensions[] = {u".txt", u".TXT", u".md", u"", u".tar.gz", u".c"};
  auto rows_for = [&](int count, int folders) {
    std::vector<TestRow> rows;
    for (int i = 0; i < count; ++i) {
      TestRow r;
      r.path = u"d";
      r.path.push_back(static_cast<char16_t>(u'a' + random() % folders));
      r.path.append(u"/").append(stems[random() % 7]);
      r.path.push_back(static_cast<char16_t>(u'0' + random() % 3));
      r.path.append(extensions[random() % 6]);
      if (random() % 10 == 0) r.attributes = kAttrFolder;
      else r.attributes = (random() % 3 == 0) ? kAttrReadOnly : kAttrNormal;
      r.size = random() % 20;
      r.modified = random() % 8 == 0 ? kNoValue : 1000 + random() % 50;
      r.created = random() % 4 == 0 ? kNoValue : 2000 + random() % 50;
      r.accessed = random() % 2 == 0 ? kNoValue : random() % 5;
      r.changed = 5000 + random() % 3;
      rows.push_back(r);
    }
    return rows;
  };
  std::vector<Index> parts;
  parts.push_back(test_part(u"/w", rows_for(5000, 9)));
  parts.push_back(test_part(u"/l", rows_for(1000, 3), /*file_list=*/1));
  parts.push_back(test_part(u"/k", rows_for(1000, 3), /*file_list=*/2));
  IndexPtr index = index_finish(std::move(parts), nullptr, orders_later);
  for (uint32_t e = 0; e < index->count; e += 7) {
    index->run_count[e].store(random() % 4);
    if (e % 3 == 0) index->date_run[e].store(random() % 6);
  }
  return index;
}

// sort_matches against the reference for every sort and window, over all
// entries and thinner sets of matches, the thinnest first.
void sort_every_window(const Index& index) {
  const uint32_t n = index.count;
  std::vector<uint32_t> all(n), some, tenth, few;
  for (uint32_t e = 0; e < n; ++e) {
    all[e] = e;
    if (e % 3 == 1) some.push_back(e);
    if (e % 10 == 3) tenth.push_back(e);
    if (e % 500 == 0) few.push_back(e);
  }
  struct Window {
    uint32_t offset, limit;
  } windows[] = {{0, 0xFFFFFFFFu}, {0, 10}, {5, 3}, {1000, 0xFFFFFFFFu}, {n - 2, 10}, {n + 5, 1}, {0, 0}};
  // all: the ready orders are walked; tenth and few: the matches are sorted.
  for (const std::vector<uint32_t>* matches : {&few, &tenth, &some, &all}) {
    for (uint32_t sort_id = 1; sort_id <= 26; ++sort_id) {
      for (const Window& w : windows) {
        SCOPED_TRACE(testing::Message() << "matches " << matches->size() << " sort " << sort_id << " offset "
                                        << w.offset << " limit " << w.limit);
        std::vector<uint32_t> got = *matches;
        sort_matches(index, sort_id, &got, w.offset, w.limit);
        ASSERT_EQ(got, reference(index, sort_id, *matches, w.offset, w.limit));
      }
    }
  }
}

TEST(Sort, EverySortIdMatchesTheReferenceOverEveryWindow) {
  // Served before its ready orders are made, an index sorts a query's few
  // matches itself, to the same order, and makes the orders for many.
  for (bool orders_later : {false, true}) {
    SCOPED_TRACE(orders_later ? "ready orders not made" : "ready orders made");
    IndexPtr index = varied_index(orders_later);
    ASSERT_EQ(index_orders_ready(*index), !orders_later);
    sort_every_window(*index);
    EXPECT_TRUE(index_orders_ready(*index));
  }
}

TEST(Sort, UnknownSortIdsSortByName) {
  IndexPtr index = test_index(u"/r", {{u"b", kAttrNormal, 1}, {u"A", kAttrNormal, 2}, {u"c/a", kAttrNormal, 3}});
  for (uint32_t id : {0u, 27u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(sort_id_used(id), 1u);
    std::vector<uint32_t> got = {0, 1, 2, 3}, expected = got;
    sort_matches(*index, id, &got, 0, 0xFFFFFFFFu);
    sort_matches(*index, 1, &expected, 0, 0xFFFFFFFFu);
    EXPECT_EQ(got, expected);
  }
  for (uint32_t id : {1u, 14u, 26u}) EXPECT_EQ(sort_id_used(id), id);
}

TEST(Sort, TextsThatDifferOnlyInCaseTieInBothDirections) {
  // Entry order: a b c, a/README a/z.TXT, b/readme b/y.txt, c/Readme.
  IndexPtr index = test_index(u"/r", {{u"a/README"}, {u"a/z.TXT"}, {u"b/readme"}, {u"b/y.txt"}, {u"c/Readme"}});
  struct Case {
    uint32_t sort_id;
    std::vector<uint32_t> matches, expected;
  } cases[] = {{1, {3, 5, 7}, {3, 5, 7}}, {2, {3, 5, 7}, {3, 5, 7}}, {7, {4, 6}, {4, 6}}, {8, {4, 6}, {4, 6}},
               {2, {0, 1, 2, 3, 4, 5, 6, 7}, {4, 6, 3, 5, 7, 2, 1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sort " << c.sort_id << " of " << c.matches.size());
    std::vector<uint32_t> got = c.matches;
    sort_matches(*index, c.sort_id, &got, 0, 0xFFFFFFFFu);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Sort, DescendingKeepsTiesAndMissingValuesInPathOrder) {
  // Entry order: a b c d e; sizes 5 5 9 - 5 (d a folder).
  IndexPtr index = test_index(u"/r", {{u"a", kAttrNormal, 5}, {u"b", kAttrNormal, 5}, {u"c", kAttrNormal, 9},
                                      {u"d", kAttrFolder}, {u"e", kAttrNormal, 5}});
  std::vector<uint32_t> got = {0, 1, 2, 3, 4};
  sort_matches(*index, 6, &got, 0, 0xFFFFFFFFu);
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 0, 1, 4, 3}));
  got = {0, 1, 2, 3, 4};
  sort_matches(*index, 5, &got, 0, 0xFFFFFFFFu);
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 4, 2, 3}));
}

}  // namespace

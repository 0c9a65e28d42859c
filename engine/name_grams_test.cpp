#include "engine/name_grams.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/index_change.h"
#include "engine/search.h"
#include "ipc/protocol.h"
#include "tests/support/test_index.h"

namespace {

std::vector<uint32_t> collect(const Index& index, std::u16string_view query, uint32_t flags, bool grams) {
  search_use_name_grams(grams);
  std::string error;
  Search* s = search_compile(query, flags, &error);
  EXPECT_NE(s, nullptr) << error;
  std::vector<uint32_t> matches;
  search_collect(index, s, &matches);
  search_free(s);
  search_use_name_grams(true);
  return matches;
}

size_t entries_in(const std::vector<EntryRange>& ranges) {
  size_t n = 0;
  for (const EntryRange& r : ranges) n += r.end - r.first;
  return n;
}

// Names made of pieces that fold (capitals, accents, a letter beyond the
// byte image's ASCII, a surrogate pair), short names and words at a name's
// end, in folders of different sizes so that words meet block edges; one
// word in a thousand names.
std::vector<TestRow> mixed_rows(uint32_t seed, int count) {
  const std::u16string pieces[] = {u"quokka", u"Report", u"img",    u"Café", u"naïve", u"ΑΒΓ",   u"日本語",
                                   u"\U0001F3B5", u"x",  u"ab",     u".jpg", u".JPG",  u".tar.gz", u" ",
                                   u"-",      u"2024",   u"QUOKKA", u"é",    u"kka",   u"quo"};
  std::mt19937 random(seed);
  std::vector<TestRow> rows;
  for (int k = 0; k < count; ++k) {
    std::u16string name;
    for (size_t n = 1 + random() % 4; n > 0; --n) name += pieces[random() % std::size(pieces)];
    if (k % 997 == 0) name += k % 2 ? u"Wombat" : u".wombat";  // a rare word
    if (k % 2) name += u"." + std::u16string(1, u'a' + k % 26);
    rows.push_back({u"f" + std::u16string(1, u'a' + random() % 7) + u"/" + name});
  }
  return rows;
}

// The filter may only leave out entries that cannot match: over query forms
// it narrows and forms it leaves to the scan, under every match flag, the
// filtered search finds exactly what the full scan finds, and for a
// rare word it reads only a few blocks.
TEST(NameGrams, FilteredSearchFindsWhatTheFullScanFinds) {
  // More than 1,024 blocks: the filter is made in several runs of blocks.
  IndexPtr index = test_index(u"/t", mixed_rows(3, 70000));
  // Asking about grams not yet made makes no record of them.
  EXPECT_EQ(name_grams_bytes(*index), 0u);
  EXPECT_EQ(index->name_grams.find(), nullptr);
  search_prepare(*index);
  ASSERT_GT(name_grams_bytes(*index), 0u);

  std::vector<std::u16string> queries = {
      u"wombat", u"wombat|日本", u"wombat|okapi", u"quokka", u"QuOkKa", u"kka", u"ka", u"q", u"report 2024", u"quokka|café", u"quokka|x", u"!quokka",
      u"quokka !img", u"ΑΒγ", u"αβγ", u"日本語", u"本語", u"\U0001F3B5", u"cafe", u"naive", u"kka.jpg",
      u"ext:jpg", u"ext:gz;jpg", u"ext:wombat", u"*.jpg", u"quo*kka", u"regex:kka$", u"ft/quokka", u"fa/", u"file: quokka",
      u"nowhere-such", u"z.jpg"};
  // And pieces of real names, of every length, wherever they lie.
  std::mt19937 random(5);
  for (int q = 0; q < 40; ++q) {
    std::u16string name(index_name(*index, random() % index->count));
    size_t at = random() % name.size();
    queries.push_back(name.substr(at, 1 + random() % 6));
  }
  for (uint32_t flags : {0u, kSearchMatchCase, kSearchMatchWholeWord, kSearchMatchDiacritics, kSearchMatchPath}) {
    for (const std::u16string& query : queries) {
      SCOPED_TRACE(utf8(query) + " flags " + std::to_string(flags));
      std::vector<uint32_t> scanned = collect(*index, query, flags, false);
      EXPECT_EQ(collect(*index, query, flags, true), scanned);
    }
  }

  std::vector<EntryRange> ranges;
  ASSERT_TRUE(name_grams_candidates(*index, index->name_grams.get(), {u"wombat"}, &ranges));
  EXPECT_LE(entries_in(ranges), (index->count / 997 + 1) * kNameGramBlock);
  ASSERT_TRUE(name_grams_candidates(*index, index->name_grams.get(), {u"nowhere"}, &ranges));
  EXPECT_EQ(entries_in(ranges), 0u);
  // A needle shorter than a gram cannot be narrowed.
  EXPECT_FALSE(name_grams_candidates(*index, index->name_grams.get(), {u"quokka", u"ab"}, &ranges));
}

// Every new index gets its own filter: after a change, an added, a removed
// and a renamed file are found, or not, through the filter of the index the
// change made, while the old index's filter still answers for the old names.
TEST(NameGrams, LiveChangesAreFoundThroughTheNewFilter) {
  std::vector<TestRow> rows = mixed_rows(9, 3000);
  rows.push_back({u"fb/zebra-one.txt"});
  rows.push_back({u"fc/zebra-two.txt"});
  IndexPtr before = test_index(u"/t", rows);
  search_prepare(*before);

  std::vector<IndexChange> changes(3);
  changes[0].kind = ChangeKind::kUpsert;
  changes[0].path = u"/t/fa/zebra-new.txt";
  changes[1].kind = ChangeKind::kRemove;
  changes[1].path = u"/t/fb/zebra-one.txt";
  changes[2].kind = ChangeKind::kMove;
  changes[2].path = u"/t/fc/zebra-two.txt";
  changes[2].to = u"/t/fd/okapi-two.txt";
  IndexPtr after = index_apply_changes(*before, std::move(changes));
  search_prepare(*after);
  ASSERT_GT(name_grams_bytes(*after), 0u);

  auto found = [](const Index& index, std::u16string_view query) {
    std::vector<std::u16string> paths;
    for (uint32_t e : collect(index, query, 0, true)) paths.push_back(full_path_of(index, e));
    return paths;
  };
  using Paths = std::vector<std::u16string>;
  EXPECT_EQ(found(*after, u"zebra"), (Paths{u"/t/fa/zebra-new.txt"}));
  EXPECT_EQ(found(*after, u"okapi"), (Paths{u"/t/fd/okapi-two.txt"}));
  EXPECT_EQ(found(*after, u"zebra-one"), Paths{});
  EXPECT_EQ(found(*before, u"zebra"), (Paths{u"/t/fb/zebra-one.txt", u"/t/fc/zebra-two.txt"}));
  EXPECT_EQ(found(*before, u"okapi"), Paths{});
}

}  // namespace

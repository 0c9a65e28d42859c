/*
 * Tests the gates that decode query and run-count records, the two reply encoders, whole query
 * answers and probe answers, by calling the functions directly with no window or message loop.
 * Records are built byte by byte as a client would lay them out, and replies are read back through
 * raw offsets. For version 2 lists, read_v2 walks the block and checks its layout on the way, so a
 * test that reads through it also proves there are no gaps and no trailing bytes. Several tests
 * share small_index, whose entry numbers 0, 1 and 2 they rely on. The table-driven tests name the
 * running case with SCOPED_TRACE.
 */
#include "engine/server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/search.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/test_index.h"
#include "ipc/protocol.h"

namespace {

// Lays out the header words in host byte order, then the text as 16-bit units directly behind
// them. Seven words and "abc" give 28 + 8 = 36 bytes. With terminator false the record ends on the
// last unit of the text, which is how the refused cases are made.
std::vector<uint8_t> query_record(uint32_t version, const std::vector<uint32_t>& header, std::u16string text,
                                  bool terminator = true) {
  // The buffer is sized for the header alone first, so that its size then marks where the text
  // begins.
  std::vector<uint8_t> r(header.size() * 4);
  std::memcpy(r.data(), header.data(), r.size());
  if (terminator) text.push_back(0);
  size_t at = r.size();
  r.resize(at + 2 * text.size());
  std::memcpy(r.data() + at, text.data(), 2 * text.size());
  (void)version;
  return r;
}

// Copies the bytes instead of casting the pointer, because strings of odd length leave later
// fields on addresses that are not multiples of four.
uint32_t u32_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t u64_at(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Reads up to the first zero unit and has no bound of its own, so the offset passed in must point
// at a terminated text inside the block.
std::u16string text_at(const uint8_t* p) {
  std::u16string s;
  for (;; p += 2) {
    char16_t c;
    std::memcpy(&c, p, 2);
    if (c == 0) return s;
    s.push_back(c);
  }
}

// One item of a ResultListV2, read field by field as a client would.
struct Item {
  // Both maps are keyed by the field's mask bit, not its bit number. A field missing from the
  // reply has no entry, so at() throws and fails the test, while operator[] would quietly give an
  // empty text or 0.
  uint32_t flags = 0;
  std::map<uint32_t, std::u16string> texts;
  std::map<uint32_t, uint64_t> numbers;
};

// Decodes a version 2 list: a header, a table of fixed-size records (flags, then the offset of the
// item's data), then the data. The fields of an item have no offsets of their own, so each is
// found by stepping over those before it. The checks are EXPECT rather than ASSERT because a fatal
// gtest assertion needs a function that returns void.
std::vector<Item> read_v2(const ReplyBlock& block) {
  const uint8_t* b = block.data.get();
  uint32_t count = u32_at(b + kListV2ItemCount), mask = u32_at(b + kListV2FieldMask);
  EXPECT_EQ(kListV2Items + kListV2ItemSize * static_cast<size_t>(count) <= block.size, true);
  std::vector<Item> items;
  // Where the next item's data must start: the end of the record table at first, then the end of
  // the item before. With two records of 8 bytes behind a 20-byte header that is 36.
  size_t expected_data = kListV2Items + kListV2ItemSize * static_cast<size_t>(count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* rec = b + kListV2Items + kListV2ItemSize * k;
    Item item;
    item.flags = u32_at(rec);
    size_t at = u32_at(rec + 4);
    EXPECT_EQ(at, expected_data) << "item data follow each other without gaps";
    // Ascending bit order is the layout itself; reading the fields in another order would take the
    // bytes of one for another. A mask of 0 leaves at unmoved, so such an item takes no data.
    for (int bit = 0; bit < 16; ++bit) {
      uint32_t f = 1u << bit;
      if (!(mask & f)) continue;
      switch (field_encoding(bit)) {
        case FieldEncoding::String: {
          // The length counts 16-bit units and leaves out the terminator.
          uint32_t len = u32_at(b + at);
          std::u16string s(len, u'\0');
          std::memcpy(s.data(), b + at + 4, 2 * len);
          // Both bytes of the terminator must be zero, hence the OR of the two.
          EXPECT_EQ(b[at + 4 + 2 * len] | b[at + 5 + 2 * len], 0);
          item.texts[f] = s;
          // Four bytes of length, the units and two bytes of terminator: "sub" takes 2 * 3 + 6 =
          // 12.
          at += 2 * len + 6;
          break;
        }
        case FieldEncoding::U64: item.numbers[f] = u64_at(b + at); at += 8; break;
        case FieldEncoding::U32: item.numbers[f] = u32_at(b + at); at += 4; break;
      }
    }
    expected_data = at;
    items.push_back(item);
  }
  // The last item must end exactly at the end of the block; for an empty list this means that the
  // block ends with its record table.
  EXPECT_EQ(expected_data, block.size);
  return items;
}

// The shortest records accepted are the header and one zero unit: 28 + 2 = 30 bytes for version 2
// and 20 + 2 = 22 for version 1. The cases stand on both sides of these limits, with 29 and 21
// bytes refused. An empty version 1 record sent under the version 2 id fails too, as its 22 bytes
// are fewer than 30.
TEST(QueryDecode, OneGateForEveryRecord) {
  // The words in record order: reply window, reply id, flags, offset, max results, fields, sort.
  // Their values differ from one another, so two fields swapped in decoding would show.
  const uint32_t v2[] = {0x1234, 1, 5, 7, 100, 0x14, 3};
  const uint32_t v1[] = {0x1234, 0, 1, 0, 0xFFFFFFFFu};
  auto v2_record = [&](std::u16string text, bool term = true) {
    return query_record(2, std::vector<uint32_t>(v2, v2 + 7), text, term);
  };
  auto v1_record = [&](std::u16string text, bool term = true) {
    return query_record(1, std::vector<uint32_t>(v1, v1 + 5), text, term);
  };
  // 28 + 6 + 1 = 35 bytes: an odd size is no reason to refuse a record whose terminator came
  // earlier.
  std::vector<uint8_t> odd = v2_record(u"ab");
  odd.push_back(0x41);  // a stray byte after the terminator
  // 28 + 4 + 1 = 33 bytes. The last zero byte is half a unit, so a search for the terminator must
  // stop before it and not read the byte beyond the record.
  std::vector<uint8_t> half = v2_record(u"ab", false);
  half.push_back(0);  // only half a terminator
  std::vector<uint8_t> after = v2_record(u"ab");
  after.push_back('z');
  after.push_back(0);
  struct Case {
    const char* what;
    uint64_t id;
    std::vector<uint8_t> record;
    bool ok;
    std::u16string text;
  } cases[] = {
      {"v2 abc", kCopyDataQueryV2, v2_record(u"abc"), true, u"abc"},
      {"v2 empty text (30 bytes)", kCopyDataQueryV2, v2_record(u""), true, u""},
      {"v1 empty text (22 bytes)", kCopyDataQueryV1, v1_record(u""), true, u""},
      {"v1 text", kCopyDataQueryV1, v1_record(u"x y"), true, u"x y"},
      {"v2 stray byte after the terminator", kCopyDataQueryV2, odd, true, u"ab"},
      {"v2 text after the terminator is not read", kCopyDataQueryV2, after, true, u"ab"},
      {"v2 no terminator", kCopyDataQueryV2, v2_record(u"abcd", false), false, u""},
      {"v2 half a terminator", kCopyDataQueryV2, half, false, u""},
      {"v2 header only", kCopyDataQueryV2, v2_record(u"", false), false, u""},
      {"v2 too short for its header", kCopyDataQueryV2, std::vector<uint8_t>(29, 0), false, u""},
      {"v1 too short", kCopyDataQueryV1, std::vector<uint8_t>(21, 0), false, u""},
      {"v1 record sent as v2", kCopyDataQueryV2, v1_record(u""), false, u""},
      {"empty", kCopyDataQueryV2, {}, false, u""},
      {"not a query id", 5, v2_record(u"abc"), false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Query q;
    // data() of an empty vector may be null, so the empty case passes a real pointer. It then
    // tests size 0 by itself; the null pointer has its own check at the end.
    const void* data = c.record.empty() ? "" : static_cast<const void*>(c.record.data());
    ASSERT_EQ(query_decode(c.id, data, static_cast<uint32_t>(c.record.size()), &q), c.ok);
    // What a refused record leaves in q is not checked, so no caller should count on it.
    if (!c.ok) continue;
    EXPECT_EQ(q.text, c.text);
    EXPECT_EQ(q.reply_window, 0x1234u);
    if (c.id == kCopyDataQueryV2) {
      EXPECT_EQ(q.version, 2u);
      EXPECT_EQ(q.reply_id, 1u);
      EXPECT_EQ(q.flags, 5u);
      EXPECT_EQ(q.offset, 7u);
      EXPECT_EQ(q.max_results, 100u);
      EXPECT_EQ(q.fields, 0x14u);
      EXPECT_EQ(q.sort, 3u);
    } else {
      EXPECT_EQ(q.version, 1u);
      EXPECT_EQ(q.max_results, 0xFFFFFFFFu);
    }
  }
  Query q;
  // 36 bytes would be enough for a record, so it is the null pointer that must cause the refusal.
  EXPECT_FALSE(query_decode(kCopyDataQueryV2, nullptr, 36, &q));
}

// A set record carries a 4-byte count before the name, while get and increment records begin with
// the name. An empty name is accepted as long as its terminator is there: 4 + 2 = 6 bytes for a
// set. The 4-byte set record has a count but no terminator, and is refused.
TEST(RunCountDecode, NamesAndCounts) {
  auto record = [](std::vector<uint8_t> prefix, std::u16string name, bool term) {
    if (term) name.push_back(0);
    size_t at = prefix.size();
    prefix.resize(at + 2 * name.size());
    std::memcpy(prefix.data() + at, name.data(), 2 * name.size());
    return prefix;
  };
  struct Case {
    const char* what;
    uint64_t id;
    std::vector<uint8_t> record;
    bool ok;
    uint32_t count;
    std::u16string name;
  } cases[] = {
      {"get", kCopyDataGetRunCount, record({}, u"/a/b", true), true, 0, u"/a/b"},
      {"increment", kCopyDataIncRunCount, record({}, u"/x", true), true, 0, u"/x"},
      {"set", kCopyDataSetRunCount, record({0x10, 0, 0, 0}, u"/a", true), true, 16, u"/a"},
      {"set of the empty name", kCopyDataSetRunCount, record({1, 0, 0, 0}, u"", true), true, 1, u""},
      {"get unterminated", kCopyDataGetRunCount, record({}, u"/a/b", false), false, 0, u""},
      {"set without a name", kCopyDataSetRunCount, {7, 0, 0, 0}, false, 0, u""},
      {"set too short for the count", kCopyDataSetRunCount, {7, 0, 0}, false, 0, u""},
      {"other id", kCopyDataQueryV2, record({}, u"/a", true), false, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunCountCommand command;
    ASSERT_EQ(run_count_decode(c.id, c.record.data(), static_cast<uint32_t>(c.record.size()), &command), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(command.id, c.id);
    // Get and increment carry no count, so the field must keep its default of 0. The set case
    // reads 10 00 00 00 as 16, least significant byte first.
    EXPECT_EQ(command.count, c.count);
    EXPECT_EQ(command.name, c.name);
  }
}

// The numbers of a row are the size and the dates modified, created, accessed and recently
// changed. Each date differs, so that a reply with two of them mixed up fails.
IndexPtr small_index() {
  IndexPtr index = test_index(u"/data", {{u"report.txt", kAttrNormal, 1234, 111, 222, 333, 444},
                                         {u"sub", kAttrFolder, 0, 555, 666},
                                         {u"sub/*star*", kAttrHidden, 5, kNoValue, kNoValue}});
  // Entry 1 is the folder sub. The other entries keep no run data, which lets the tests see both a
  // recorded run and the values of an entry that was never run.
  index->run_count[1].store(7);
  index->date_run[1].store(999);
  return index;
}

TEST(ReplyV2, EveryFieldInAscendingBitOrder) {
  IndexPtr index = small_index();  // entries: report.txt, sub, sub/*star*
  std::string error;
  Search* search = search_compile(u"star", 0, &error);
  ASSERT_NE(search, nullptr);
  // The items are deliberately out of entry order. The encoder must keep the order given, and copy
  // the total 3, the offset 4 and the sort 13 into the header without acting on them: offset 4
  // still yields three items.
  ReplyBlock block = encode_reply_v2(*index, search, {2, 0, 1}, 3, 4, 0xFFFF, 13);
  const uint8_t* b = block.data.get();
  EXPECT_EQ(u32_at(b + kListV2TotalCount), 3u);
  EXPECT_EQ(u32_at(b + kListV2ItemCount), 3u);
  EXPECT_EQ(u32_at(b + kListV2Offset), 4u);
  EXPECT_EQ(u32_at(b + kListV2FieldMask), 0xFFFFu);
  EXPECT_EQ(u32_at(b + kListV2Sort), 13u);
  std::vector<Item> items = read_v2(block);
  ASSERT_EQ(items.size(), 3u);

  const Item& star = items[0];
  EXPECT_EQ(star.flags, 0u);
  EXPECT_EQ(star.texts.at(kFieldName), u"*star*");
  EXPECT_EQ(star.texts.at(kFieldPath), u"/data/sub");
  EXPECT_EQ(star.texts.at(kFieldFullPath), u"/data/sub/*star*");
  EXPECT_EQ(star.texts.at(kFieldExtension), u"");
  EXPECT_EQ(star.numbers.at(kFieldSize), 5u);
  // A missing date is sent as kNoValue; the field is not dropped, since its place in the data is
  // fixed by the mask.
  EXPECT_EQ(star.numbers.at(kFieldDateModified), kNoValue);
  EXPECT_EQ(star.numbers.at(kFieldAttributes), kAttrHidden);
  std::u16string marked;
  // The expected marks come from search_highlight itself, so this checks that the encoder passes
  // the right entry, search and field, not how the marks look.
  search_highlight(*index, search, 2, kFieldHighlightedName, &marked);
  EXPECT_EQ(star.texts.at(kFieldHighlightedName), marked);
  search_highlight(*index, search, 2, kFieldHighlightedFullPath, &marked);
  EXPECT_EQ(star.texts.at(kFieldHighlightedFullPath), marked);

  const Item& report = items[1];
  EXPECT_EQ(report.texts.at(kFieldExtension), u"txt");
  EXPECT_EQ(report.numbers.at(kFieldSize), 1234u);
  EXPECT_EQ(report.numbers.at(kFieldDateModified), 111u);
  EXPECT_EQ(report.numbers.at(kFieldDateCreated), 222u);
  EXPECT_EQ(report.numbers.at(kFieldDateAccessed), 333u);
  EXPECT_EQ(report.numbers.at(kFieldDateRecentlyChanged), 444u);
  EXPECT_EQ(report.numbers.at(kFieldAttributes), kAttrNormal);
  EXPECT_EQ(report.numbers.at(kFieldRunCount), 0u);
  // An entry never run has a run count of 0 but no date, and the two are told apart in the reply.
  EXPECT_EQ(report.numbers.at(kFieldDateRun), kNoValue);
  EXPECT_EQ(report.texts.at(kFieldFileListName), u"");

  const Item& sub = items[2];
  EXPECT_EQ(sub.flags, kItemV2Folder);
  // The row gives this folder size 0, yet the reply must say that it has no size.
  EXPECT_EQ(sub.numbers.at(kFieldSize), kNoValue);
  EXPECT_EQ(sub.numbers.at(kFieldRunCount), 7u);
  EXPECT_EQ(sub.numbers.at(kFieldDateRun), 999u);
  search_free(search);
}

TEST(ReplyV2, OnlyTheFieldsOfTheMask) {
  IndexPtr index = small_index();
  // Name, full path and size: the size of report.txt lies 26 + 38 bytes into its data.
  ReplyBlock block = encode_reply_v2(*index, nullptr, {0}, 1, 0, kFieldName | kFieldFullPath | kFieldSize, 1);
  const uint8_t* b = block.data.get();
  // The second word of a record is the offset of its data, counted from the start of the block.
  uint32_t data = u32_at(b + kListV2Items + 4);
  EXPECT_EQ(data, kListV2Items + kListV2ItemSize);
  EXPECT_EQ(u64_at(b + data + (2 * 10 + 6) + (2 * 16 + 6)), 1234u);
  EXPECT_EQ(block.size, data + 26 + 38 + 8);
  // No fields at all: the items carry only their flags.
  ReplyBlock bare = encode_reply_v2(*index, nullptr, {0, 1}, 2, 0, 0, 1);
  // Two records of flags and offset still follow the header, so a client can tell folders from
  // files without asking for a field.
  EXPECT_EQ(bare.size, kListV2Items + 2 * kListV2ItemSize);
  EXPECT_EQ(u32_at(bare.data.get() + kListV2Items + kListV2ItemSize), kItemV2Folder);
}

// Two items laid out by hand, one field of each encoding among them: the
// names as a length, the units and a terminator, sizes and dates in 8 bytes,
// attributes and run count in 4, each item's data right after the last.
TEST(ReplyV2, BytesOfTwoItemsAsWrittenByHand) {
  IndexPtr index = small_index();
  const uint32_t mask = kFieldName | kFieldSize | kFieldDateModified | kFieldAttributes | kFieldRunCount |
                        kFieldDateRun;
  ReplyBlock block = encode_reply_v2(*index, nullptr, {0, 1}, 2, 0, mask, 1);
  // The offsets follow from the sizes: data start at 20 + 2 * 8 = 36, and report.txt takes 26 + 8
  // + 8 + 4 + 4 + 8 = 58 bytes, which puts sub at 94. Spelling out the bytes also pins the byte
  // order, which read_v2 cannot do as it reads in host order.
  EXPECT_EQ(std::vector<uint8_t>(block.data.get(), block.data.get() + block.size),
            hex_bytes("02000000 02000000 00000000 510D0000 01000000"  // total, items, offset, mask, sort
                      "00000000 24000000 01000000 5E000000"           // report.txt at 36, the folder sub at 94
                      "0A000000 7200 6500 7000 6F00 7200 7400 2E00 7400 7800 7400 0000"
                      "D204000000000000 6F00000000000000 80000000 00000000 FFFFFFFFFFFFFFFF"
                      "03000000 7300 7500 6200 0000"
                      "FFFFFFFFFFFFFFFF 2B02000000000000 10000000 07000000 E703000000000000"));
}

TEST(ReplyV1, HeaderCountsAndNamesWithPaths) {
  IndexPtr index = small_index();
  // The 3 is the total and the 1 the folders among them, so the header must derive 3 - 1 = 2
  // files. The reply's own counts come from the two items passed: one folder and one file.
  ReplyBlock block = encode_reply_v1(*index, {1, 2}, 3, 1, 0);
  const uint8_t* b = block.data.get();
  EXPECT_EQ(u32_at(b + kListV1TotalFolders), 1u);
  EXPECT_EQ(u32_at(b + kListV1TotalFiles), 2u);
  EXPECT_EQ(u32_at(b + kListV1TotalCount), 3u);
  EXPECT_EQ(u32_at(b + kListV1ReplyFolders), 1u);
  EXPECT_EQ(u32_at(b + kListV1ReplyFiles), 1u);
  EXPECT_EQ(u32_at(b + kListV1ItemCount), 2u);
  EXPECT_EQ(u32_at(b + kListV1Offset), 0u);
  const uint8_t* item = b + kListV1Items;
  EXPECT_EQ(u32_at(item), 0u);
  // Unlike version 2, a record here holds the offsets of its name and path, each a terminated text
  // without a length.
  EXPECT_EQ(text_at(b + u32_at(item + 4)), u"sub");
  EXPECT_EQ(text_at(b + u32_at(item + 8)), u"/data");
  item += kListV1ItemSize;
  EXPECT_EQ(text_at(b + u32_at(item + 4)), u"*star*");
  EXPECT_EQ(text_at(b + u32_at(item + 8)), u"/data/sub");
}

TEST(ReplyV2, ManyItemsAcrossEncoderThreads) {
  std::vector<TestRow> rows;
  // The four remainders have no common factors and repeat together only after 23 * 5 * 7 * 26 =
  // 20930 rows, so the 20000 paths are all different. Row 27, for example, is fe/gc/nbbbbbbb.
  for (int i = 0; i < 20000; ++i) {
    std::u16string path = u"f";
    path.push_back(static_cast<char16_t>(u'a' + i % 23));
    path += u"/g";
    path.push_back(static_cast<char16_t>(u'a' + i % 5));
    path += u"/n";
    path += std::u16string(1 + i % 7, static_cast<char16_t>(u'a' + i % 26));
    rows.push_back({path, kAttrNormal, static_cast<uint64_t>(i)});
  }
  IndexPtr index = test_index(u"/base", rows);
  std::vector<uint32_t> items;
  // Every second entry, so that an item's place in the reply differs from its entry number and a
  // mix-up of the two shows.
  for (uint32_t e = 0; e < index->count; e += 2) items.push_back(e);
  ReplyBlock block = encode_reply_v2(*index, nullptr, items, index->count, 0, kFieldPath | kFieldFullPath | kFieldSize, 1);
  std::vector<Item> read = read_v2(block);
  ASSERT_EQ(read.size(), items.size());
  PathBuffer buf;
  for (size_t k = 0; k < items.size(); ++k) {
    index_full_path(*index, items[k], false, &buf);
    ASSERT_EQ(read[k].texts[kFieldFullPath], buf.text) << k;
    ASSERT_EQ(read[k].texts[kFieldPath], buf.text.substr(0, buf.path_length)) << k;
    ASSERT_EQ(read[k].numbers[kFieldSize], index->size[items[k]]) << k;
  }
}

TEST(QueryAnswer, WindowTotalsAndFieldsTheIndexCanSupply) {
  // A file-list index has no date accessed: it is left out of the reply.
  std::vector<Index> parts;
  Index list = test_part(u"/l", {{u"a1"}, {u"a2"}, {u"b1"}, {u"a3"}}, /*file_list=*/1);
  // Set before the part is moved into the index, so that the finished index knows what its source
  // can supply.
  list.available_fields = kFieldSize;
  parts.push_back(std::move(list));
  IndexPtr index = index_finish(std::move(parts));
  Query q;
  q.text = u"a";
  q.offset = 1;
  q.max_results = 1;
  // Name survives although available_fields holds size alone; date accessed and the unknown bit
  // 0x10000 must vanish from the reply's mask, or a client would look for data that are not there.
  q.fields = kFieldName | kFieldSize | kFieldDateAccessed | 0x10000;
  q.sort = 2;
  q.reply_id = 1;
  ReplyBlock block = query_answer(*index, q);
  const uint8_t* b = block.data.get();
  // The total counts the matches before the window is cut: a1, a2 and a3, though one item is
  // returned.
  EXPECT_EQ(u32_at(b + kListV2TotalCount), 3u);
  EXPECT_EQ(u32_at(b + kListV2FieldMask), kFieldName | kFieldSize);
  EXPECT_EQ(u32_at(b + kListV2Sort), 2u);
  EXPECT_EQ(u32_at(b + kListV2Offset), 1u);
  std::vector<Item> items = read_v2(block);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].texts[kFieldName], u"a2");  // a3 a2 a1, from offset 1

  struct Case {
    const char* what;
    std::u16string text;
    uint32_t offset, max_results;
    uint32_t total, items;
  } cases[] = {
      {"count only", u"", 0, 0, 4, 0},
      {"offset past the end", u"", 9, 0xFFFFFFFFu, 4, 0},
      {"unparsable search matches nothing", u"<a", 0, 0xFFFFFFFFu, 0, 0},
      {"no limit", u"1", 0, 0xFFFFFFFFu, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Query v2;
    v2.text = c.text;
    v2.offset = c.offset;
    v2.max_results = c.max_results;
    v2.fields = kFieldFullPath;
    ReplyBlock r = query_answer(*index, v2);
    EXPECT_EQ(u32_at(r.data.get() + kListV2TotalCount), c.total);
    EXPECT_EQ(u32_at(r.data.get() + kListV2ItemCount), c.items);
    Query v1 = v2;
    v1.version = 1;
    // The version 1 reply is checked for its total alone, which must agree with version 2 whatever
    // the window.
    v1.offset = 0;
    ReplyBlock r1 = query_answer(*index, v1);
    EXPECT_EQ(u32_at(r1.data.get() + kListV1TotalCount), c.total);
  }
}

// The version probes answer without an index, while probe 401 tells whether one is loaded. Probe
// 411 takes a field code in lparam and answers from the index, or from the pending fields while
// index is null. Unknown probes and codes, negative ones included, give 0.
TEST(Probes, Answers) {
  // The cases hold plain pointers into walked and listed, so both must live until the loop is
  // done.
  IndexPtr walked = small_index();
  std::vector<Index> parts;
  Index list = test_part(u"/l", {{u"a"}}, 1);
  list.available_fields = kFieldDateModified;
  parts.push_back(std::move(list));
  IndexPtr listed = index_finish(std::move(parts));
  struct Case {
    const char* what;
    const Index* index;
    uint32_t pending;
    uint64_t probe;
    int64_t lparam;
    int64_t answer;
  } cases[] = {
      {"version major", nullptr, 0, 0, 0, 1},
      {"version minor", nullptr, 0, 1, 0, 0},
      {"not loaded", nullptr, 0, 401, 0, 0},
      {"loaded", walked.get(), 0, 401, 0, 1},
      {"walk: size", walked.get(), 0, 411, 1, 1},
      {"walk: date created", walked.get(), 0, 411, 3, 1},
      {"walk: date modified", walked.get(), 0, 411, 4, 1},
      {"walk: attributes", walked.get(), 0, 411, 6, 1},
      {"no such field code", walked.get(), 0, 411, 2, 0},
      {"negative field code", walked.get(), 0, 411, -1, 0},
      {"list: date modified", listed.get(), 0, 411, 4, 1},
      {"list: no size", listed.get(), 0, 411, 1, 0},
      {"before the index: pending fields", nullptr, kFieldSize, 411, 1, 1},
      {"before the index: not pending", nullptr, kFieldSize, 411, 6, 0},
      {"unknown probe", walked.get(), 0, 402, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(probe_answer(c.index, c.pending, c.probe, c.lparam), c.answer);
  }
}

}  // namespace

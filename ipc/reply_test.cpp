/*
 * Builds version-1 and version-2 replies byte by byte, spoils chosen fields and checks how many
 * leading items survive and what gets written. Decoder and field tests hand a Block to
 * decode_result_list_v2, then check the item count or the fields found by column. The ReplyProc
 * tests send a block through reply_window_proc as a copy-data message and read the row buffer back
 * as text. That fixture works on global state (options, row buffer, console width, message queue),
 * so SetUp must point the output at its cells before a dispatch, and each dispatch takes at most
 * one queued message to learn whether the run ends.
 */
#include "ipc/reply.h"
#include "output/results.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/console_writer.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "platform/files.h"
#include "platform/messaging.h"
#include "tests/support/hex_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Shifting out the low byte first gives little-endian bytes on any host: 28 becomes 1C 00 00 00.
void put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(Bytes* b, uint64_t v) {
  for (int i = 0; i < 8; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_units(Bytes* b, const std::u16string& text) {
  for (char16_t c : text) {
    b->push_back(static_cast<uint8_t>(c));
    b->push_back(static_cast<uint8_t>(c >> 8));
  }
  b->push_back(0);
  b->push_back(0);
}
// The length counts units without the terminator, so "abc" is stored as length 3 but takes 4 + 6 +
// 2 = 12 bytes.
void put_string(Bytes* b, const std::u16string& text) {
  put32(b, static_cast<uint32_t>(text.size()));
  put_units(b, text);
}
// Overwrites in place and never grows the block: the four bytes from at on must already exist.
void set32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A block in a heap allocation of exactly its size, so that the sanitizers
// catch any read past its end.
struct Block {
  explicit Block(const Bytes& bytes) : size(static_cast<uint32_t>(bytes.size())) {
    // An empty block still asks for one byte, since malloc(0) may return null; size stays 0, which
    // is what the decoder is told.
    data = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  }
  ~Block() { free(data); }
  // The destructor frees data, so a copied Block would free the same allocation twice.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* data;
  uint32_t size;
};

// A ResultListV2 of items with name (0x0001), full path (0x0004) and size (0x0010).
constexpr uint32_t kMask = kFieldName | kFieldFullPath | kFieldSize;

// The fields must follow in ascending order of their mask bits, name, full path, size, because the
// data carries no tags to tell them apart.
Bytes item_data(const std::u16string& name, const std::u16string& full, uint64_t size) {
  Bytes d;
  put_string(&d, name);
  put_string(&d, full);
  put64(&d, size);
  return d;
}

// total is independent of the number of items, and flags goes into every record. The header words
// are total, item count, offset, mask and sort.
Bytes list_v2(uint32_t mask, const std::vector<Bytes>& datas, uint32_t total = 0, uint32_t flags = 0) {
  Bytes b;
  put32(&b, total);
  put32(&b, static_cast<uint32_t>(datas.size()));
  put32(&b, 0);
  put32(&b, mask);
  put32(&b, 1);
  // Data offsets count from the start of the block and begin behind the last record. Two items of
  // 38 bytes get 20 + 2 * 8 = 36 and 36 + 38 = 74.
  uint32_t at = kListV2Items + kListV2ItemSize * static_cast<uint32_t>(datas.size());
  for (const Bytes& d : datas) {
    put32(&b, flags);
    put32(&b, at);
    at += static_cast<uint32_t>(d.size());
  }
  for (const Bytes& d : datas) b.insert(b.end(), d.begin(), d.end());
  return b;
}

// An absent field reads as a marker text, so a failed expectation prints it instead of
// dereferencing null.
std::u16string text_at(const uint8_t* field) { return field ? std::u16string(field_text(field)) : u"<none>"; }

// Reads every field of every item the gate let through, as a consumer does.
std::string read_everything(const ResultListV2& list) {
  std::string out;
  for (uint32_t i = 0; i < list.item_count; i++) {
    for (int32_t id = 0; id < kColumnCount; id++) {
      const uint8_t* f = find_item_field(&list, i, id);
      if (!f) continue;
      // The column's mask has one bit set, and counting its trailing zeros gives the bit's number:
      // 0x0010 for the size gives 4.
      int bit = __builtin_ctz(column_field_bit[id]);
      if (field_encoding(bit) == FieldEncoding::String) out += std::to_string(std::u16string(field_text(f)).size());
      else if (field_encoding(bit) == FieldEncoding::U64) out += std::to_string(field_u64(f));
      else out += std::to_string(field_u32(f));
      out += ',';
    }
    out += item_is_folder(&list, i) ? "D;" : "F;";
  }
  return out;
}

// Only a block too short for its 20-byte header fails to decode. Damage further on still decodes,
// but the list ends before the first item that does not hold up.
TEST(DecodeResultListV2, ChecksEveryPartAgainstTheBlock) {
  // This item takes 12 + 18 + 8 = 38 bytes. In a list of two, the data offsets sit at bytes 24 and
  // 32, and the data itself at 36 and 74.
  const Bytes good = item_data(u"abc", u"/d/abc", 5);
  // Two rows need their numbers. Records cut to 20 + 8 + 5 = 33 bytes leave the first record
  // whole, but its data would start at 36, so no item is left. A length of 0x80000000 units
  // doubles to 2^32 bytes, which is 0 in 32 bits, so a check in 32-bit arithmetic would accept it.
  struct Row {
    const char* name;
    Bytes block;
    bool decodes;
    uint32_t items;
  } rows[] = {
      {"empty block", {}, false, 0},
      {"header cut", Bytes(19, 0), false, 0},
      {"header only, no items", list_v2(kMask, {}), true, 0},
      {"three sound items", list_v2(kMask, {good, good, good}), true, 3},
      {"item count beyond the records", [&] { Bytes b = list_v2(kMask, {good}); set32(&b, 4, 0xFFFFFFFF); return b; }(), true, 1},
      {"last item's data cut by one byte", [&] { Bytes b = list_v2(kMask, {good, good}); b.pop_back(); return b; }(), true, 1},
      {"records cut inside the second", [&] { Bytes b = list_v2(kMask, {good, good}); b.resize(20 + 8 + 5); return b; }(), true, 0},
      {"data offset past the end", [&] { Bytes b = list_v2(kMask, {good, good}); set32(&b, 24, 0xFFFFFFF0); return b; }(), true, 0},
      {"odd data offset", [&] { Bytes b = list_v2(kMask, {good, good}); set32(&b, 32, 37); return b; }(), true, 1},
      {"string length runs past the end", [&] { Bytes b = list_v2(kMask, {good, good}); set32(&b, 20 + 16 + good.size(), 1000); return b; }(), true, 1},
      {"string length that wraps 32 bits", [&] { Bytes b = list_v2(kMask, {good}); set32(&b, 28, 0x80000000); return b; }(), true, 0},
      {"terminator missing", [&] { Bytes b = list_v2(kMask, {good, good}); b[28 + 4 + 6] = 'x'; return b; }(), true, 0},
      {"number cut", [&] { Bytes d = good; d.erase(d.end() - 4, d.end()); return list_v2(kMask, {good, d}); }(), true, 1},
      {"bad item first drops the good ones after it", [&] { Bytes b = list_v2(kMask, {good, good, good}); set32(&b, 24, 1); return b; }(), true, 0},
      {"mask bits above 0x8000 ignored", list_v2(kMask | 0xFFFF0000u, {good}), true, 1},
      {"no fields at all", [&] { Bytes b = list_v2(0, {{}, {}}); return b; }(), true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Block block(row.block);
    ResultListV2 list{};
    ASSERT_EQ(decode_result_list_v2(block.data, block.size, &list), row.decodes);
    if (!row.decodes) continue;
    EXPECT_EQ(list.item_count, row.items);
    read_everything(list);  // under the sanitizers: nothing read outside the block
  }
}

// A long list is checked in ranges side by side: the first bad item still
// ends it, in whichever range it lies and whatever lies in later ranges.
TEST(DecodeResultListV2, LongListEndsAtItsFirstBadItem) {
  constexpr uint32_t kItems = 300000;
  const Bytes good = item_data(u"a", u"/a", 1);
  // Built once and copied for each row: with 26 bytes of data and an 8-byte record per item, the
  // block is about 10 MB.
  const Bytes sound = list_v2(kMask, std::vector<Bytes>(kItems, good));
  struct Row {
    // The indices may come in any order, and the lowest one is the expected count: {200000,
    // 100001} leaves items 0 to 100000, which is 100001 of them.
    std::vector<uint32_t> bad;
    uint32_t items;
  } rows[] = {
      {{}, kItems}, {{0}, 0}, {{65535}, 65535}, {{150000}, 150000}, {{kItems - 1}, kItems - 1},
      {{200000, 100001}, 100001}, {{299000, 5}, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.items);
    Bytes b = sound;
    for (uint32_t i : row.bad) set32(&b, 20 + 8 * i + 4, 1);  // an odd data offset
    Block block(b);
    ResultListV2 list{};
    ASSERT_TRUE(decode_result_list_v2(block.data, block.size, &list));
    EXPECT_EQ(list.item_count, row.items);
  }
}

TEST(DecodeResultListV2, MisalignedBlockKeepsNoTextItems) {
  Bytes bytes = list_v2(kMask, {item_data(u"a", u"/a", 1)});
  // One byte in front moves the list to an odd address, so even offsets within it lead to odd
  // addresses, where 16-bit text cannot be read in place. The header must still decode.
  Bytes shifted = {0};
  shifted.insert(shifted.end(), bytes.begin(), bytes.end());
  Block block(shifted);
  ResultListV2 list{};
  ASSERT_TRUE(decode_result_list_v2(block.data + 1, block.size - 1, &list));
  EXPECT_EQ(list.item_count, 0u);
}

TEST(FindItemField, WalksOneItemsFields) {
  // Name of 3 units and full path of 10: the size lies 12 + 26 = 38 bytes on.
  Block block(list_v2(kMask, {item_data(u"abc", u"/x/y/z/abc", 77), item_data(u"", u"", 0xFFFFFFFFFFFFFFFFull)}, 9, kItemV2Folder));
  ResultListV2 list{};
  ASSERT_TRUE(decode_result_list_v2(block.data, block.size, &list));
  EXPECT_EQ(list.total_count, 9u);
  // The first item's data starts behind the 20-byte header and two 8-byte records, at byte 36.
  const uint8_t* data = block.data + 20 + 16;
  EXPECT_EQ(find_item_field(&list, 0, Size), data + 38);
  EXPECT_EQ(field_u64(find_item_field(&list, 0, Size)), 77u);
  EXPECT_EQ(text_at(find_item_field(&list, 0, Name)), u"abc");
  EXPECT_EQ(text_at(find_item_field(&list, 0, Filename)), u"/x/y/z/abc");
  // The second item's size sits at an odd multiple of 2: read without alignment.
  EXPECT_EQ(field_u64(find_item_field(&list, 1, Size)), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(item_is_folder(&list, 1));
  // The first four columns are not in kMask, and the ids -1 and 16 must give null as well rather
  // than index a table out of range.
  for (int32_t id : std::vector<int32_t>{Path, Extension, DateModified, HighlightedFilename, -1, 16}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(find_item_field(&list, 0, id), nullptr);
  }
  EXPECT_EQ(find_item_field(&list, 2, Name), nullptr);  // past the items
  // The one-walk table gives the same places, absent fields included.
  for (uint32_t index : {0u, 1u, 2u}) {
    // Left uninitialised on purpose of the comparison below: find_item_fields has to write every
    // entry, also for index 2, which lies past the two items.
    const uint8_t* fields[kColumnCount];
    find_item_fields(&list, index, fields);
    for (int32_t id = 0; id < kColumnCount; id++) EXPECT_EQ(fields[id], find_item_field(&list, index, id)) << index << " " << id;
  }
}

// One item with every field, laid out by hand: the fields in ascending bit
// order, texts as a length, the units and a terminator, sizes and dates in 8
// bytes, attributes and run count in 4. Each column finds its own field.
TEST(FindItemField, ReadsEveryFieldOfAHandWrittenItem) {
  // Written without the list_v2 helpers, so a mistake in the layout shared by helper and decoder
  // would still show. Each value is distinct, so a column that picks its neighbour's field fails.
  const Bytes bytes = hex_bytes(
      "01000000 01000000 00000000 FFFF0000 01000000"  // total, items, offset, mask, sort
      "00000000 1C000000"                             // flags, data at 28
      "01000000 6E00 0000"                            // name "n"
      "01000000 7000 0000"                            // path "p"
      "01000000 6600 0000"                            // full path "f"
      "01000000 6500 0000"                            // extension "e"
      "1100000000000000 2200000000000000"             // size, date created
      "3300000000000000 4400000000000000"             // date modified, date accessed
      "55000000"                                      // attributes
      "01000000 6C00 0000"                            // file list name "l"
      "66000000"                                      // run count
      "7700000000000000 8800000000000000"             // date run, date recently changed
      "01000000 4E00 0000"                            // highlighted name "N"
      "01000000 5000 0000"                            // highlighted path "P"
      "01000000 4600 0000");                          // highlighted full path "F"
  Block block(bytes);
  ResultListV2 list{};
  ASSERT_TRUE(decode_result_list_v2(block.data, block.size, &list));
  ASSERT_EQ(list.item_count, 1u);
  struct Row {
    int32_t column;
    const char16_t* text;  // nullptr: a number
    uint64_t number;
    int width;             // bytes of the number
  } rows[] = {
      {Filename, u"f", 0, 0},          {Name, u"n", 0, 0},
      {Path, u"p", 0, 0},              {HighlightedFilename, u"F", 0, 0},
      {HighlightedName, u"N", 0, 0},   {HighlightedPath, u"P", 0, 0},
      {Extension, u"e", 0, 0},         {Size, nullptr, 0x11, 8},
      {DateCreated, nullptr, 0x22, 8}, {DateModified, nullptr, 0x33, 8},
      {DateAccessed, nullptr, 0x44, 8}, {Attributes, nullptr, 0x55, 4},
      {FileListFilename, u"l", 0, 0},  {RunCount, nullptr, 0x66, 4},
      {DateRun, nullptr, 0x77, 8},     {DateRecentlyChanged, nullptr, 0x88, 8},
  };
  const uint8_t* fields[kColumnCount];
  find_item_fields(&list, 0, fields);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.column);
    const uint8_t* f = find_item_field(&list, 0, row.column);
    ASSERT_NE(f, nullptr);
    // Compares addresses, not values: the one-walk table and the single look-up must agree on the
    // same place in the block.
    EXPECT_EQ(fields[row.column], f);
    if (row.text) EXPECT_EQ(text_at(f), row.text);
    else if (row.width == 8) EXPECT_EQ(field_u64(f), row.number);
    else EXPECT_EQ(field_u32(f), row.number);
  }
}

// A version-1 list: header, 12-byte records {flags, name, path}, then texts.
struct ItemV1 {
  std::u16string name, path;
  uint32_t flags;
};

// Seven header words make 28 bytes, with the total third and the item count sixth. Three records
// of 12 bytes put the first text at 28 + 36 = 64.
Bytes list_v1(const std::vector<ItemV1>& items, uint32_t total) {
  Bytes b;
  for (uint32_t v : {0u, 0u, total, 0u, 0u, static_cast<uint32_t>(items.size()), 0u}) put32(&b, v);
  uint32_t at = kListV1Items + kListV1ItemSize * static_cast<uint32_t>(items.size());
  Bytes texts;
  for (const ItemV1& item : items) {
    put32(&b, item.flags);
    // Each offset is taken before its text is appended, so it points at the text's first unit.
    // Swapping the two steps would make it point just behind the text.
    put32(&b, at + static_cast<uint32_t>(texts.size()));
    put_units(&texts, item.name);
    put32(&b, at + static_cast<uint32_t>(texts.size()));
    put_units(&texts, item.path);
  }
  b.insert(b.end(), texts.begin(), texts.end());
  return b;
}

// Redirects what the window procedure writes into cells and restores the shared console state
// afterwards.
class ReplyProc : public ::testing::Test {
 protected:
  void SetUp() override {
    run_options_reset();
    row_buffer = cells;
    row_cursor = 0;
    saved_width = console_info.width;
    // Matches the number of cells; the width of the previous state is kept so that TearDown can
    // put it back.
    console_info.width = 400;
  }
  void TearDown() override {
    row_buffer = nullptr;
    row_cursor = 0;
    console_info.width = saved_width;
    // Empties the queue up to a quit message, so that one left by a failed test does not end a run
    // in the next.
    Message m;
    while (message_peek() && message_get(&m) != 0) {
    }
  }
  // Dispatches the block with the copy-data id and returns what was written,
  // LF for each CR LF; quit tells whether the run's pump would end.
  std::string dispatch(uint64_t id, const Bytes& bytes, int64_t* result = nullptr, bool* quit = nullptr) {
    // The block has to outlive the call, because the message carries only a pointer to it.
    Block block(bytes);
    CopyData copy{id, block.size, block.data};
    row_cursor = 0;
    int64_t r = reply_window_proc(1, WM_COPYDATA, 0, reinterpret_cast<int64_t>(&copy));
    if (result) *result = r;
    Message m;
    // message_get returns 0 for a quit. Peeking first matters when the procedure posted nothing,
    // as for a foreign copy-data id.
    bool q = message_peek() && message_get(&m) == 0;
    if (quit) *quit = q;
    std::string out;
    for (int i = 0; i < row_cursor && i < 400; i++) {
      char16_t c = cells[i].ch;
      if (c == u'\r') continue;
      // The system's separator reads as '/', so that one expectation fits every system.
      if (c == kPathSeparator[0]) c = u'/';
      // Anything outside ASCII shows as '?', while a NUL is kept, so rows ended by NUL can be
      // compared by length.
      out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
  }
  Cell cells[400];
  int saved_width = 80;
};

TEST_F(ReplyProc, VersionOneSortsByPathThenNameOnlyForSortId3) {
  // Folded, "A" and "a" are equal paths, so the names decide: x comes before y, giving a/x, A/y,
  // b/x. Other sort ids keep the order of the reply.
  std::vector<ItemV1> items = {{u"x", u"b", 0}, {u"y", u"A", 0}, {u"x", u"a", 0}};
  struct Row {
    int32_t sort;
    std::string expected;
  } rows[] = {
      {3, "a/x\nA/y\nb/x\n"},
      {4, "b/x\nA/y\na/x\n"},
      {1, "b/x\nA/y\na/x\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sort);
    run_options.sort = row.sort;
    int64_t result = 0;
    bool quit = false;
    EXPECT_EQ(dispatch(kCopyDataReplyV1, list_v1(items, 3), &result, &quit), row.expected);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(quit);
  }
}

// -0 ends the rows of either version with NUL.
TEST_F(ReplyProc, VersionOneRowsEndWithTheRowEndOfTheRun) {
  std::vector<ItemV1> items = {{u"x", u"a", 0}, {u"y", u"b", 0}};
  run_decisions.row_end = RowEndNul;
  EXPECT_EQ(dispatch(kCopyDataReplyV1, list_v1(items, 2)), std::string("a/x\0b/y\0", 8));
}

TEST_F(ReplyProc, VersionOneFoldsOnlyAsciiLettersWhenSorting) {
  run_options.sort = 3;
  // U+00C4 (A with diaeresis) is not folded to U+00E4 and sorts after 'z'.
  std::vector<ItemV1> items = {{u"1", u"\u00e4", 0}, {u"b", u"z", 0}, {u"2", u"\u00c4", 0}, {u"a", u"Z", 0}};
  // Both accented paths print as '?', so the names tell them apart: 2 belongs to U+00C4, which
  // sorts before U+00E4.
  EXPECT_EQ(dispatch(kCopyDataReplyV1, list_v1(items, 4)), "Z/a\nz/b\n?/2\n?/1\n");
}

TEST_F(ReplyProc, VersionOneNameAloneAndHostileRecords) {
  Bytes alone = list_v1({{u"D:", u"", kItemV1NameAlone}}, 1);
  set32(&alone, kListV1Items + 8, 0xFFFFFFF0);  // path offset of no use: never read
  EXPECT_EQ(dispatch(kCopyDataReplyV1, alone), "D:\n");

  // The second record starts at 28 + 12 = 40, with its name offset at 44 and its path offset at
  // 48. The path offset 29 lies inside the block and is refused for being odd.
  std::vector<ItemV1> three = {{u"a", u"p", 0}, {u"b", u"p", 0}, {u"c", u"p", 0}};
  struct Row {
    const char* name;
    std::function<void(Bytes*)> spoil;
    std::string expected;
  } rows[] = {
      {"sound", [](Bytes*) {}, "p/a\np/b\np/c\n"},
      {"item count beyond the records", [](Bytes* b) { set32(b, kListV1ItemCount, 0x7FFFFFFF); }, "p/a\np/b\np/c\n"},
      {"second name past the end", [](Bytes* b) { set32(b, kListV1Items + 12 + 4, 0xFFFFFFFF); }, "p/a\n"},
      {"second path odd", [](Bytes* b) { set32(b, kListV1Items + 12 + 8, 29); }, "p/a\n"},
      {"last text unterminated", [](Bytes* b) { b->back() = 'x'; }, "p/a\np/b\n"},
      {"header cut", [](Bytes* b) { b->resize(27); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes b = list_v1(three, 3);
    row.spoil(&b);
    bool quit = false;
    EXPECT_EQ(dispatch(kCopyDataReplyV1, b, nullptr, &quit), row.expected);
    // The run has to end even when the header is cut and nothing is written; otherwise the message
    // pump would go on waiting.
    EXPECT_TRUE(quit);
  }
}

TEST_F(ReplyProc, CountOnlyPrintsTheTotalOfEitherVersion) {
  run_options.get_result_count = 1;
  // The total is above 2147483647, so printing it as a signed 32-bit number would fail, and it
  // differs from the single item in the list.
  EXPECT_EQ(dispatch(kCopyDataReplyV1, list_v1({{u"a", u"p", 0}}, 4000000000u)), "4000000000\n");
  EXPECT_EQ(dispatch(kCopyDataReplyV2, list_v2(kMask, {item_data(u"a", u"/a", 1)}, 12)), "12\n");
}

TEST_F(ReplyProc, VersionTwoIsRenderedAndEndsTheRun) {
  bool quit = false;
  // An empty list writes no row but still posts the quit.
  EXPECT_EQ(dispatch(kCopyDataReplyV2, list_v2(kMask, {}, 0), nullptr, &quit), "");
  EXPECT_TRUE(quit);
  column_add(Filename);
  std::string out = dispatch(kCopyDataReplyV2, list_v2(kMask, {item_data(u"n", u"/d/n", 1), item_data(u"m", u"/d/m", 1)}, 2),
                             nullptr, &quit);
  EXPECT_NE(out.find("/d/n"), std::string::npos);
  EXPECT_NE(out.find("/d/m"), std::string::npos);
  EXPECT_TRUE(quit);
}

TEST_F(ReplyProc, OtherMessagesGoToTheDefaultProcedure) {
  // Both start at the opposite of what is expected, so the checks prove that dispatch set them.
  int64_t result = 7;
  bool quit = true;
  EXPECT_EQ(dispatch(5, list_v2(kMask, {}, 3), &result, &quit), "");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(quit);
  EXPECT_EQ(reply_window_proc(1, WM_USER, 0, 0), 0);
  EXPECT_FALSE(message_peek());
}

}  // namespace

/*
 * Builds a small index in memory, turns it into the bytes of a saved index and loads them back,
 * sound or damaged, without a file on disk. file_bytes joins the pieces of an image into one
 * vector and load reads from such a vector, so a test can change bytes between the two. The damage
 * cases find their targets through the section table of the sound bytes, which ties them to the
 * header offsets and section numbers in index_file.cpp.
 */
#include "engine/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/index_build.h"
#include "tests/support/test_index.h"

namespace {

IndexPtr sample_index(bool orders_later = false) {
  std::vector<Index> parts;
  parts.push_back(test_part(u"/home/ana", {
                                              {u"Docs", kAttrFolder, 0, 5},
                                              {u"Docs/Report 2024.pdf", kAttrNormal, 2 << 20, 7, 3},
                                              {u"Docs/caf\u00e9.TXT", kAttrReadOnly, 3, 9},
                                              {u".hidden", kAttrHidden, 5},
                                              {u"Docs/deep/er/x", kAttrSymlink, 1},
                                          }));
  parts.push_back(test_part(u"/mnt/lists", {{u"one", kAttrNormal, 9}, {u"two/three"}}, 1));
  return index_finish(std::move(parts), nullptr, orders_later);
}

const std::vector<std::string> kSources = index_file_sources({"/home/ana"}, {"/lists/list1.kfl"});

std::vector<uint8_t> file_bytes(const Index& index, const std::vector<std::string>& sources = kSources) {
  IndexFileImage image;
  index_file_image(index, sources, &image);
  std::vector<uint8_t> bytes;
  // The pieces point into the index and into image.header, so they are copied while both still
  // live; the returned bytes depend on neither.
  for (const FilePiece& p : image.pieces) {
    const uint8_t* b = static_cast<const uint8_t*>(p.data);
    bytes.insert(bytes.end(), b, b + p.size);
  }
  // The loader refuses a file whose length differs from the size stored at byte 16, so the pieces,
  // zero padding included, must add up to it.
  EXPECT_EQ(bytes.size(), image.size);
  return bytes;
}

IndexFileResult load(const std::vector<uint8_t>& bytes, IndexFileLoaded* out, bool verify = true,
                     std::string* why = nullptr) {
  IndexFileReader reader{bytes.size(), [&bytes](uint64_t offset, void* to, size_t n) {
                           // Comparing n with what is left after offset avoids computing offset +
                           // n, which could wrap for a huge offset. The loader calls this from
                           // several threads at once, so it must only read bytes.
                           if (offset > bytes.size() || n > bytes.size() - offset) return false;
                           if (n) std::memcpy(to, bytes.data() + offset, n);
                           return true;
                         }};
  std::string error;
  IndexFileResult r = index_file_load(reader, verify, out, &error);
  if (why) *why = error;
  return r;
}

uint64_t get64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
// Overwrites in place, so the length stays what byte 16 says and the load gets past the size check
// to the one a case aims at.
void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }
void put64(std::vector<uint8_t>* b, size_t at, uint64_t v) { std::memcpy(b->data() + at, &v, 8); }

// Byte offset of section s (see the layout in index_file.cpp: the table
// starts at 48, 16 bytes per section).
size_t section_at(const std::vector<uint8_t>& b, int s) { return static_cast<size_t>(get64(b, 48 + 16 * s)); }
// Must match the Section enum in index_file.cpp. Section 7, for example, has its offset stored at
// byte 48 + 16 * 7 = 160 of the file and its length at 168.
constexpr int kNameAt = 6, kParent = 7, kNameOrder = 15;

TEST(IndexFile, LoadsWhatWasSavedArrayForArray) {
  for (IndexPtr index : {sample_index(), index_finish({})}) {
    IndexFileLoaded loaded;
    ASSERT_EQ(load(file_bytes(*index), &loaded), IndexFileResult::loaded);
    const Index& a = *index;
    const Index& b = *loaded.index;
    EXPECT_EQ(loaded.sources, kSources);
    EXPECT_EQ(b.count, a.count);
    EXPECT_EQ(b.available_fields, a.available_fields);
    EXPECT_EQ(b.names, a.names);
    EXPECT_EQ(b.folded, a.folded);
    EXPECT_EQ(b.name_at, a.name_at);
    EXPECT_EQ(b.parent, a.parent);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.date_created, a.date_created);
    EXPECT_EQ(b.date_modified, a.date_modified);
    EXPECT_EQ(b.date_accessed, a.date_accessed);
    EXPECT_EQ(b.date_changed, a.date_changed);
    EXPECT_EQ(b.attributes, a.attributes);
    EXPECT_EQ(b.file_list, a.file_list);
    EXPECT_EQ(b.file_lists, a.file_lists);
    EXPECT_EQ(b.name_order, a.name_order);
    EXPECT_EQ(b.size_order, a.size_order);
    EXPECT_EQ(b.date_modified_order, a.date_modified_order);
    EXPECT_EQ(b.name_order_ties, a.name_order_ties);
    EXPECT_EQ(b.size_order_ties, a.size_order_ties);
    EXPECT_EQ(b.date_modified_order_ties, a.date_modified_order_ties);
    ASSERT_EQ(b.bases.size(), a.bases.size());
    for (size_t k = 0; k < a.bases.size(); ++k) {
      EXPECT_EQ(b.bases[k].path, a.bases[k].path);
      // The folded path is not in the file: the loader folds the stored path again and must arrive
      // at what the builder made.
      EXPECT_EQ(b.bases[k].folded, a.bases[k].folded);
    }
    for (uint32_t i = 0; i < b.count; ++i) {
      EXPECT_EQ(full_path_of(b, i), full_path_of(a, i));
      EXPECT_EQ(index_run_count(b, i), 0u);
      EXPECT_EQ(index_date_run(b, i), kNoValue);
    }
  }
}

TEST(IndexFile, AnIndexServedBeforeItsOrdersIsSavedWithThemWhole) {
  IndexPtr later = sample_index(/*orders_later=*/true);
  // index_file_image completes the orders inside the index it is given, though it takes it as
  // const, before it lays out the sections. The check that they are ready therefore has to follow
  // this line.
  EXPECT_EQ(file_bytes(*later), file_bytes(*sample_index()));
  EXPECT_TRUE(index_orders_ready(*later));
}

TEST(IndexFile, TheChecksumTellsContentsApart) {
  IndexFileImage a, b, c, d;
  // Each temporary index dies at the end of its statement and leaves the image's pieces dangling,
  // so only the checksums are used below.
  index_file_image(*sample_index(), kSources, &a);
  index_file_image(*sample_index(), kSources, &b);
  index_file_image(*test_index(u"/home/ana", {{u"x"}}), kSources, &c);
  index_file_image(*sample_index(), index_file_sources({"/elsewhere"}, {}), &d);
  EXPECT_EQ(a.checksum, b.checksum);
  EXPECT_NE(a.checksum, c.checksum);
  EXPECT_NE(a.checksum, d.checksum);
  IndexFileLoaded loaded;
  ASSERT_EQ(load(file_bytes(*sample_index()), &loaded), IndexFileResult::loaded);
  EXPECT_EQ(loaded.checksum, a.checksum);
  // The same sources named in another order are the same sources.
  EXPECT_EQ(index_file_sources({"/b", "/a"}, {"/l2", "/l1"}), index_file_sources({"/a", "/b"}, {"/l1", "/l2"}));
  EXPECT_NE(index_file_sources({"/a"}, {}), index_file_sources({}, {"/a"}));
  EXPECT_NE(index_file_sources({"/a"}, {}, {"x"}), index_file_sources({"/a"}, {}));
  EXPECT_EQ(index_file_sources({"/a"}, {}, {"x", "/a/y"}), index_file_sources({"/a"}, {}, {"/a/y", "x"}));
}

TEST(IndexFile, DamageIsFoundBeforeAnythingIsUsed) {
  IndexPtr good_index = sample_index();
  const std::vector<uint8_t> good = file_bytes(*good_index);
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>*);
    IndexFileResult result;
    bool verify;  // false: the checksum passes, the structure must be caught
  };
  // Of the verified cases only the changed name gets as far as the checksum; the others fail on
  // size, magic or version first. The unverified ones aim at structure: offset 1001 is no multiple
  // of 8, and a name count of 2^63 is compared with the file size divided by the element size,
  // since multiplying it by a 2-byte element would wrap to 0. Entry 1 with parent 6 and entry 2
  // with parent 2 both break the rule that a parent's number is below its entry's.
  const Case cases[] = {
      {"empty", [](std::vector<uint8_t>* b) { b->clear(); }, IndexFileResult::damaged, true},
      {"truncated in the header", [](std::vector<uint8_t>* b) { b->resize(40); }, IndexFileResult::damaged, true},
      {"truncated in the table", [](std::vector<uint8_t>* b) { b->resize(100); }, IndexFileResult::damaged, true},
      {"truncated by one byte", [](std::vector<uint8_t>* b) { b->pop_back(); }, IndexFileResult::damaged, true},
      {"longer than it says", [](std::vector<uint8_t>* b) { b->push_back(0); }, IndexFileResult::damaged, true},
      {"another magic", [](std::vector<uint8_t>* b) { (*b)[0] ^= 1; }, IndexFileResult::damaged, true},
      {"another version", [](std::vector<uint8_t>* b) { put32(b, 8, kIndexFileVersion + 1); },
       IndexFileResult::other_version, true},
      {"a name changed", [](std::vector<uint8_t>* b) { (*b)[section_at(*b, 4)] ^= 0x20; },
       IndexFileResult::damaged, true},
      {"a section past the end",
       [](std::vector<uint8_t>* b) { put64(b, 48 + 16 * kParent, b->size() - 8); }, IndexFileResult::damaged,
       false},
      {"a section offset not aligned", [](std::vector<uint8_t>* b) { put64(b, 48 + 16 * kParent, 1001); },
       IndexFileResult::damaged, false},
      {"a length that overflows", [](std::vector<uint8_t>* b) { put64(b, 48 + 16 * kParent + 8, ~uint64_t{0}); },
       IndexFileResult::damaged, false},
      {"a huge name count", [](std::vector<uint8_t>* b) { put64(b, 40, uint64_t{1} << 63); },
       IndexFileResult::damaged, false},
      {"an entry count that does not fit the arrays", [](std::vector<uint8_t>* b) { put32(b, 32, 1000); },
       IndexFileResult::damaged, false},
      {"a name offset past the names",
       [](std::vector<uint8_t>* b) { put32(b, section_at(*b, kNameAt) + 4, 0x7FFFFFFF); },
       IndexFileResult::damaged, false},
      {"a parent that points forward", [](std::vector<uint8_t>* b) { put32(b, section_at(*b, kParent) + 4, 6); },
       IndexFileResult::damaged, false},
      {"a parent that is its own", [](std::vector<uint8_t>* b) { put32(b, section_at(*b, kParent) + 8, 2); },
       IndexFileResult::damaged, false},
      {"a base that does not exist",
       [](std::vector<uint8_t>* b) { put32(b, section_at(*b, kParent), kBaseParent | 9); },
       IndexFileResult::damaged, false},
      {"an order with a repeat", [](std::vector<uint8_t>* b) { put32(b, section_at(*b, kNameOrder), 1); },
       IndexFileResult::damaged, false},
      {"an order out of range", [](std::vector<uint8_t>* b) { put32(b, section_at(*b, kNameOrder), 99); },
       IndexFileResult::damaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(&bytes);
    IndexFileLoaded loaded;
    std::string why;
    EXPECT_EQ(load(bytes, &loaded, c.verify, &why), c.result);
    EXPECT_FALSE(why.empty());
    // The loader sets index last, once its checks have passed, whereas sources may already be
    // filled when a later check fails.
    EXPECT_EQ(loaded.index, nullptr);
  }
  // Random bytes, and random bytes behind a sound header.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes = round % 2 ? good : std::vector<uint8_t>(random() % 2000);
    // Odd rounds spare the first 48 bytes, so the magic, version, size, stored checksum and counts
    // stay right and the damage falls on the section table or beyond it.
    size_t from = round % 2 ? 48 + random() % (bytes.size() - 48) : 0;
    // The bound is drawn again at each step, so a run covers 1 to 64 bytes, or fewer where the
    // vector ends first.
    for (size_t k = from; k < bytes.size() && k < from + 1 + random() % 64; ++k) bytes[k] = random();
    IndexFileLoaded loaded;
    // Only damage to the padding between sections, which nothing reads, may load.
    if (load(bytes, &loaded) == IndexFileResult::loaded) {
      EXPECT_EQ(loaded.index->names, good_index->names);
    }
    // The result is ignored: with the checksum skipped, a changed size or date can still make a
    // well-formed index that loads.
    load(bytes, &loaded, false);  // must not crash either way
  }
}

}  // namespace

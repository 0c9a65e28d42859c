/*
 * Feeds file list bytes to parse_file_list, mostly as literals, and compares what comes out field
 * by field. Most tests pass the part through index_finish first, so their expected rows stand in
 * entry order, not in the order of the list. The last test goes through a real file with
 * read_file_list and looks at the part as it is, before any finishing.
 */
#include "engine/file_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "engine/index_build.h"
#include "tests/support/test_index.h"
#include "ipc/protocol.h"

namespace {

// The list name given here is the one expect_entries looks for on each entry, so the two must
// change together.
IndexPtr list_index(const std::string& bytes) {
  std::vector<Index> parts;
  parts.push_back(parse_file_list(bytes, u"/lists/a.kfl"));
  return index_finish(std::move(parts));
}

struct Expected {
  std::u16string full_path;
  uint64_t size, modified, created;
  uint32_t attributes;
};

// A wrong count ends this helper before expected is indexed past its end, but the calling test
// goes on. The accessed and changed dates have no column in a list, so they must be kNoValue
// throughout.
void expect_entries(const Index& index, const std::vector<Expected>& expected) {
  ASSERT_EQ(index.count, expected.size());
  for (uint32_t e = 0; e < index.count; ++e) {
    SCOPED_TRACE(utf8(expected[e].full_path));
    EXPECT_EQ(full_path_of(index, e), expected[e].full_path);
    EXPECT_EQ(index.size[e], expected[e].size);
    EXPECT_EQ(index.date_modified[e], expected[e].modified);
    EXPECT_EQ(index.date_created[e], expected[e].created);
    EXPECT_EQ(index.attributes[e], expected[e].attributes);
    EXPECT_EQ(index.date_accessed[e], kNoValue);
    EXPECT_EQ(index.date_changed[e], kNoValue);
    EXPECT_EQ(index_file_list_name(index, e), u"/lists/a.kfl");
  }
}

// "/data" is second in the list but comes out first: its folder is the base "", which sorts before
// "/data", the folder of the others. An empty size reads as kNoValue, while a written 0 stays 0.
TEST(FileList, ReadsTheLayoutKqExports) {
  IndexPtr index = list_index(
      "Filename,Size,Date Modified,Date Created,Attributes\r\n"
      "\"/data/a,b.txt\",1234567,132078014440000000,131959953300000000,32\r\n"
      "\"/data\",,132077412000000000,131858784000000000,16\r\n"
      "\"/data/say \"\"hi\"\".txt\",0,,,0\r\n"
      "\"/data/two\r\nlines\",7,1,2,128\r\n");
  expect_entries(*index, {
                             {u"/data", kNoValue, 132077412000000000, 131858784000000000, 16},
                             {u"/data/a,b.txt", 1234567, 132078014440000000, 131959953300000000, 32},
                             {u"/data/say \"hi\".txt", 0, kNoValue, kNoValue, 0},
                             {u"/data/two\r\nlines", 7, 1, 2, 128},
                         });
  EXPECT_EQ(index->available_fields & (kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes),
            kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes);
}

// One value in one row is enough to make a field available, here the 5 of the second row. Empty
// attributes leave 0 in the entry, so only the missing bit tells them from a written 0.
TEST(FileList, FieldsNoEntryHasAreNotAvailable) {
  IndexPtr index = list_index("Filename,Size,Date Modified,Date Created,Attributes\n\"/x/a\",,,,\n/x/b,,5,,\n");
  expect_entries(*index, {{u"/x/a", kNoValue, kNoValue, kNoValue, 0}, {u"/x/b", kNoValue, 5, kNoValue, 0}});
  EXPECT_EQ(index->available_fields & (kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes),
            kFieldDateModified);
}

// "/" keeps its one slash and so has an empty name, while "/x/f/" loses its last slash and stays.
// Twenty nines exceed 64 bits and are refused before the multiplication can wrap.
TEST(FileList, OddInput) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Expected> entries;
  } cases[] = {
      {"columns named in another order", "Attributes,filename,SIZE\n16,/x/d,\n0,/x/f,9\n",
       {{u"/x/d", kNoValue, kNoValue, kNoValue, 16}, {u"/x/f", 9, kNoValue, kNoValue, 0}}},
      {"no header: the fixed order", "/x/f,3,4,5,32",
       {{u"/x/f", 3, 4, 5, 32}}},
      {"byte order mark, blank lines, a last line without its end",
       "\xEF\xBB\xBF" "Filename,Size\r\n\r\n/x/f,1\r\n\n/x/g,2",
       {{u"/x/f", 1, kNoValue, kNoValue, 0}, {u"/x/g", 2, kNoValue, kNoValue, 0}}},
      {"numbers that do not read are no value", "Filename,Size,Date Modified\n/x/f,12a,-3\n/x/g,99999999999999999999,\n",
       {{u"/x/f", kNoValue, kNoValue, kNoValue, 0}, {u"/x/g", kNoValue, kNoValue, kNoValue, 0}}},
      {"rows without a name are left out", "Filename,Size\n,5\n\"\",6\n/,7\n/x/f/,8\n",
       {{u"/x/f", 8, kNoValue, kNoValue, 0}}},
      {"a name with no folder", "Filename\nloose\n", {{u"/loose", kNoValue, kNoValue, kNoValue, 0}}},
      {"an unclosed quote runs to the end", "Filename,Size\n\"/x/f,1\n", {{u"/x/f,1\n", kNoValue, kNoValue, kNoValue, 0}}},
      {"not valid UTF-8 is carried byte for byte", "Filename\n/x/\xff\xfe\n",
       {{u"/x/\xdcff\xdcfe", kNoValue, kNoValue, kNoValue, 0}}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_entries(*list_index(c.bytes), c.entries);
  }
}

TEST(FileList, ReadFromAFile) {
  char name[] = "/tmp/kq-list-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const char text[] = "Filename,Size\n/x/f,1\n";
  // The terminating NUL is left out, as it would be read as one more record with a name.
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  Index part;
  std::string error;
  ASSERT_TRUE(read_file_list(name, &part, &error));
  ASSERT_EQ(part.count, 1u);
  ASSERT_EQ(part.file_lists.size(), 1u);
  EXPECT_EQ(utf8(part.file_lists[0]), name);
  // With the file gone, the same path must now fail and give a reason.
  unlink(name);
  EXPECT_FALSE(read_file_list(name, &part, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

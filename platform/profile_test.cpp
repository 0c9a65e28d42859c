/*
 * Exercises reading and writing of profile files on real files, with a fresh temporary directory
 * for each test. Table tests put a text into the file, go through two small wrappers around the
 * profile functions, and compare either the value read or the whole file byte for byte, so that a
 * disturbed neighbouring line shows as well. Further tests look at refused input, the file's
 * permissions and the names left in the directory. The last two feed the functions generated bytes
 * and one very long line.
 */
#include "platform/profile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_files.h"

namespace {

// A fresh directory for one settings file.
struct ProfileDir : TempDir {
  ProfileDir() : TempDir("kqprof") {}
  std::string file() const { return path + "/kq.ini"; }
  // Names in the directory, to see that no temporary file stays behind.
  std::vector<std::string> names() const {
    // Names come in the directory's own order, unsorted, which is enough while one name is
    // expected.
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    return out;
  }
};

std::string read_key(const std::string& path, const char* section, const char* key,
                      size_t capacity = 260) {
  // Filling the buffer with 'x' means the terminator has to come from profile_read. The returned
  // count must then agree with strlen, also when nothing was found.
  std::vector<char> out(capacity, 'x');
  size_t n = profile_read(path.c_str(), section, key, out.data(), capacity);
  EXPECT_EQ(n, strlen(out.data()));
  return out.data();
}

// The entries hold bare pointers, so the strings behind them must outlive the call; the literals
// used here do.
bool write_keys(const std::string& path, std::vector<ProfileEntry> entries) {
  return profile_write(path.c_str(), "KQ", entries.data(), entries.size());
}

TEST(ProfileRead, FindsTheKeyOfTheSection) {
  using namespace std::string_literals;
  // content is a std::string because one row has a zero byte inside, which a plain C string would
  // end at. That row expects the value to stop there: "1".
  struct Row {
    std::string content;
    const char* key;
    const char* value;
  } rows[] = {
      {"[KQ]\nsort=5\n", "sort", "5"},
      {"[kq]\nSORT=5\n", "sort", "5"},
      {"  [ KQ ]  \n\t sort \t=\t 5 \t\n", "sort", "5"},
      {"[KQ]\r\nsort=5\r\n", "sort", "5"},
      {"[KQ]\nsort=5", "sort", "5"},
      {"[KQ]\ninstance=\" a b \"\n", "instance", " a b "},
      {"[KQ]\ninstance=\"\"x\"\"\n", "instance", "\"x\""},
      {"[KQ]\ninstance=\"x\n", "instance", "\"x"},
      {"[KQ]\ninstance=a=b\n", "instance", "a=b"},
      {"[KQ]\ninstance=\n", "instance", ""},
      {"[KQ]\n;sort=9\nsort=1\n", "sort", "1"},
      {"sort=9\n[KQ]\nsort=1\n", "sort", "1"},
      {"[Other]\nsort=9\n[KQ]\nsort=1\n", "sort", "1"},
      {"[KQ]\nsort=1\nsort=2\n", "sort", "1"},
      {"[KQ]\nx=1\n[Other]\nsort=9\n[KQ]\nsort=2\n", "sort", "2"},
      {"[KQ]\nsorting=9\nsor=8\n", "sort", ""},
      {"[KQ]\nsort\n", "sort", ""},
      {"[KQ\nsort=3\n", "sort", "3"},
      {"[KQ]\nsort=1\0 2\n"s, "sort", "1"},
      {"", "sort", ""},
  };
  ProfileDir dir;
  // An expected "" covers both a missing key and an empty value, which read_key cannot tell apart.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    write_file(dir.file(), row.content);
    EXPECT_EQ(read_key(dir.file(), "KQ", row.key), row.value);
  }
}

TEST(ProfileRead, CutsTheValueToTheBufferAndToleratesNoFile) {
  ProfileDir dir;
  EXPECT_EQ(read_key(dir.file(), "KQ", "sort"), "");
  write_file(dir.file(), "[KQ]\ninstance=" + std::string(1000, 'v') + "\n");
  // The default capacity of 260 leaves 259 bytes for the value and one for the terminator; a
  // capacity of 4 below leaves three.
  EXPECT_EQ(read_key(dir.file(), "KQ", "instance"), std::string(259, 'v'));
  EXPECT_EQ(read_key(dir.file(), "KQ", "instance", 4), "vvv");
  EXPECT_EQ(read_key(dir.path, "KQ", "instance"), "");  // a folder, not a file
}

TEST(ProfileWrite, CreatesTheFileAndTheSection) {
  ProfileDir dir;
  ASSERT_TRUE(write_keys(dir.file(), {{"sort", "1"}, {"instance", ""}}));
  EXPECT_EQ(read_file(dir.file()), "[KQ]\nsort=1\ninstance=\n");

  // The old text has no final line end, so one must be added after "x=1" before the new section
  // can start on its own line.
  write_file(dir.file(), "[Other]\nx=1");
  ASSERT_TRUE(write_keys(dir.file(), {{"sort", "2"}}));
  EXPECT_EQ(read_file(dir.file()), "[Other]\nx=1\n[KQ]\nsort=2\n");
}

TEST(ProfileWrite, ReplacesInPlaceAndKeepsEveryOtherLine) {
  struct Row {
    const char* before;
    const char* after;
  } rows[] = {
      // Replaced where it stands, whatever the case of its name.
      {"[KQ]\nSort = 9\nx=1\n", "[KQ]\nsort=1\nx=1\n"},
      // CR LF of a replaced line stays; other lines are not touched.
      {"; c\r\n[KQ]\r\nsort=9\r\nx = 1 \r\n", "; c\r\n[KQ]\r\nsort=1\r\nx = 1 \r\n"},
      // A new key goes after the last content line of the section.
      {"[KQ]\nx=1\n\n; next\n[Other]\ny=2\n", "[KQ]\nx=1\nsort=1\n\n; next\n[Other]\ny=2\n"},
      {"[KQ]\n[Other]\n", "[KQ]\nsort=1\n[Other]\n"},
      {"[KQ]\nx=1", "[KQ]\nx=1\nsort=1\n"},
      // Only the section of the name counts, and the first of its keys.
      {"[Other]\nsort=9\n[KQ]\nsort=8\nsort=7\n", "[Other]\nsort=9\n[KQ]\nsort=1\nsort=7\n"},
      {"[KQ]\nx=1\n[KQ]\nsort=9\n", "[KQ]\nx=1\n[KQ]\nsort=1\n"},
  };
  ProfileDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before);
    write_file(dir.file(), row.before);
    // ASSERT ends the test at the first refused write, since comparing the file afterwards would
    // mean nothing.
    ASSERT_TRUE(write_keys(dir.file(), {{"sort", "1"}}));
    EXPECT_EQ(read_file(dir.file()), row.after);
  }
}

TEST(ProfileWrite, SeveralKeysInOneReplacement) {
  ProfileDir dir;
  write_file(dir.file(), "[KQ]\nb=old\n; keep\n[Z]\nz=1\n");
  ASSERT_TRUE(write_keys(dir.file(), {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  // b is replaced where it stands. a and c are new and follow the last content line, now "b=2", in
  // the order given, which puts them ahead of the "; keep" comment.
  EXPECT_EQ(read_file(dir.file()), "[KQ]\nb=2\na=1\nc=3\n; keep\n[Z]\nz=1\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kq.ini"});
}

TEST(ProfileWrite, ValuesReadBackAsWritten) {
  // Outer blanks and enclosing quotes would be lost on reading if written bare, so these values
  // come back only if the writer protects them. The last one ends in 0xFF, which is not valid
  // UTF-8.
  const char* values[] = {"", " lead", "trail\t", "\"q\"", "\"", "a \"b\" c", "x=y", "; not a comment",
                          "[KQ]", "\xC3\xA9\xFF"};
  ProfileDir dir;
  for (const char* value : values) {
    SCOPED_TRACE(value);
    // The file is kept between rounds, so each value after the first also replaces the one before
    // it.
    ASSERT_TRUE(write_keys(dir.file(), {{"instance", value}}));
    EXPECT_EQ(read_key(dir.file(), "KQ", "instance"), value);
  }
}

TEST(ProfileWrite, RefusesWhatTheFileCannotHoldAndKeepsTheOldFile) {
  ProfileDir dir;
  const std::string old = "[KQ]\nsort=5\n";
  write_file(dir.file(), old);
  // The first entry is valid by itself. Had it been written before the second was refused, the
  // comparison with the old text would find "sort=1".
  EXPECT_FALSE(write_keys(dir.file(), {{"sort", "1"}, {"instance", "a\nb"}}));
  EXPECT_FALSE(write_keys(dir.file(), {{"instance", "a\rb"}}));
  EXPECT_FALSE(write_keys(dir.file(), {{"a=b", "1"}}));
  EXPECT_FALSE(write_keys(dir.file(), {{"", "1"}}));
  // A ']' would end the section name early; the name is refused even with no entries to write.
  EXPECT_FALSE(profile_write(dir.file().c_str(), "K]Q", nullptr, 0));
  EXPECT_EQ(read_file(dir.file()), old);

  // Nowhere to write, or the old file cannot be read: nothing changes.
  EXPECT_FALSE(write_keys(dir.path + "/missing/kq.ini", {{"sort", "1"}}));
  EXPECT_FALSE(write_keys(dir.path, {{"sort", "1"}}));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kq.ini"});
}

TEST(ProfileWrite, KeepsThePermissionsOfTheOldFile) {
  ProfileDir dir;
  write_file(dir.file(), "[KQ]\n");
  // Set explicitly, so the umask plays no part in the mode expected after the write.
  chmod(dir.file().c_str(), 0640);
  ASSERT_TRUE(write_keys(dir.file(), {{"sort", "1"}}));
  struct stat st;
  ASSERT_EQ(stat(dir.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Whatever bytes the file holds, a written key reads back as written, and the
// read never runs past the data.
TEST(ProfileWrite, AnyOldContentThenReadBack) {
  const char alphabet[] = "[]=;\"\r\n\t KQkqsortab\0\xFF";
  // The fixed seed gives the same 300 contents in every run, so a failing round can be repeated.
  std::mt19937 random(7);
  ProfileDir dir;
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    std::string content;
    size_t size = random() % 200;
    // Subtracting 1 drops just the literal's closing terminator; the zero byte written inside the
    // alphabet can still be drawn.
    for (size_t i = 0; i < size; i++) content += alphabet[random() % (sizeof alphabet - 1)];
    write_file(dir.file(), content);
    // The value is not compared, as the content is arbitrary; the length check inside read_key is
    // what counts.
    read_key(dir.file(), "KQ", "sort");
    ASSERT_TRUE(write_keys(dir.file(), {{"sort", "12"}, {"a", " x "}, {"b", ""}}));
    EXPECT_EQ(read_key(dir.file(), "KQ", "sort"), "12");
    EXPECT_EQ(read_key(dir.file(), "KQ", "a"), " x ");
    EXPECT_EQ(read_key(dir.file(), "KQ", "b"), "");
  }
}

TEST(ProfileWrite, HugeFileKeepsItsLines) {
  ProfileDir dir;
  // One line of 3 << 20 = 3145728 bytes without a '='. It is still a content line, so the new key
  // goes after it.
  std::string big = "[KQ]\n" + std::string(3 << 20, 'z') + "\n[Other]\nkeep=1\n";
  write_file(dir.file(), big);
  EXPECT_EQ(read_key(dir.file(), "Other", "keep"), "1");
  ASSERT_TRUE(write_keys(dir.file(), {{"sort", "3"}}));
  EXPECT_EQ(read_file(dir.file()),
            "[KQ]\n" + std::string(3 << 20, 'z') + "\nsort=3\n[Other]\nkeep=1\n");
}

}  // namespace

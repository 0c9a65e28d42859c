/*
 * Runs the POSIX file and path functions against the real file system and compares what they leave
 * behind. Path cases are mostly tables: an ASCII name is widened to UTF-16, passed through the
 * function, and narrowed again for comparison. File cases work in a temporary folder of their own
 * and check results by a separate route, such as reading the content back, stat or a folder
 * listing. The working directory is shared by the whole process, so the test that changes it also
 * puts it back.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_files.h"

namespace {

// Widens char by char, which is right for ASCII only: a byte from 0x80 up is not decoded as UTF-8.
std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Keeps only the low byte of each unit, so tests with units outside ASCII compare UTF-16 strings
// directly.
std::string ascii(const char16_t* text) {
  std::string s;
  for (; *text; text++) s += static_cast<char>(*text);
  return s;
}

// A trailing separator is judged on the text before folding: "/a/b/../" ends in '/' and gives
// "/a/", while "/a/b/.." gives "/a". Going above the root stays at the root, and names such as
// ".b" or "..." are ordinary components.
TEST(FullPath, FoldsAbsoluteNames) {
  struct Row {
    const char* name;
    const char* full;
  } rows[] = {
      {"/a/b/c", "/a/b/c"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/b/", "/a/b/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/", "/"},
      {"//", "/"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char16_t out[260];
    ASSERT_TRUE(full_path(utf16(row.name).c_str(), out));
    EXPECT_EQ(ascii(out), row.full);
  }
}

TEST(FullPath, JoinsRelativeNamesToTheCurrentDirectory) {
  TempDir dir("kqfiles");
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  char cwd[PATH_MAX];
  // Asked again after chdir, because full_path joins onto what getcwd reports, and that can differ
  // from dir.path when a link lies on the way.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  std::string parent = here.substr(0, here.rfind('/'));
  struct Row {
    const char* name;
    std::string full;
  } rows[] = {
      {"docs", here + "/docs"},
      {"docs/", here + "/docs/"},
      {".", here},
      {"./a/../b", here + "/b"},
      {"../x", parent + "/x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char16_t out[260];
    ASSERT_TRUE(full_path(utf16(row.name).c_str(), out));
    EXPECT_EQ(ascii(out), row.full);
  }
  ASSERT_EQ(chdir(saved), 0);
}

TEST(FullPath, FailsBeyond259UnitsAndForTheEmptyName) {
  char16_t out[260];
  EXPECT_FALSE(full_path(u"", out));
  // A failing call still leaves an empty, terminated text in out.
  EXPECT_EQ(out[0], 0);

  std::u16string exact = u"/" + std::u16string(258, u'x');  // 259 units
  ASSERT_TRUE(full_path(exact.c_str(), out));
  EXPECT_EQ(std::u16string(out), exact);
  EXPECT_FALSE(full_path((exact + u"y").c_str(), out));

  // Only the folded result counts: a long name that folds short is fine.
  std::u16string folding = u"/";
  // Each round adds 7 units, so the name reaches 1 + 2100 + 3 = 2104 units. That is past the
  // 1024-unit stack buffer in full_path, so this also takes its heap branch.
  for (int i = 0; i < 300; i++) folding += u"abc/../";
  folding += u"end";
  ASSERT_TRUE(full_path(folding.c_str(), out));
  EXPECT_EQ(std::u16string(out), u"/end");
}

TEST(FullPath, KeepsUnitsOutsideAscii) {
  // Folding compares units only with '/' and '.', so a surrogate pair and a lone surrogate must
  // both come through unchanged.
  const char16_t name[] = u"/d\u00e9j\u00e0/\u65e5\U0001F600/\xDCFF";
  char16_t out[260];
  ASSERT_TRUE(full_path(name, out));
  EXPECT_EQ(std::u16string(out), std::u16string(name));
}

TEST(RemoveFileSpec, DropsTheLastComponent) {
  struct Row {
    const char* path;
    const char* rest;
  } rows[] = {
      {"/a/b/c", "/a/b"}, {"/a/b/", "/a/b"}, {"/a", "/"}, {"/", "/"}, {"abc", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::u16string path = utf16(row.path);
    char16_t buffer[260];
    // The extra unit is the terminating zero; remove_file_spec scans up to it and shortens the
    // text in place.
    std::copy(path.c_str(), path.c_str() + path.size() + 1, buffer);
    remove_file_spec(buffer);
    EXPECT_EQ(ascii(buffer), row.rest);
  }
}

TEST(FileCreate, CreatesTruncatesAndWrites) {
  TempDir dir("kqfiles");
  std::string path = dir.path + "/out.txt";
  {
    FILE* f = fopen(path.c_str(), "wb");
    fputs("old content that must go", f);
    fclose(f);
  }
  int fd = file_create(utf16(path).c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_file(path), "");
  // The carriage return must survive: bytes are written as given, with no line-end translation.
  EXPECT_TRUE(file_write_all(fd, "a\r\nb", 4));
  EXPECT_TRUE(file_close(fd));
  EXPECT_EQ(read_file(path), "a\r\nb");

  EXPECT_LT(file_create(utf16(dir.path + "/missing/out.txt").c_str()), 0);
  EXPECT_LT(file_create(u""), 0);
}

TEST(FileCreate, NamesReachTheSystemAsUtf8WithRawBytesKept) {
  TempDir dir("kqfiles");
  // U+00E9, then a lone surrogate that stands for the raw byte 0xFF.
  std::u16string name = utf16(dir.path) + u"/\u00e9\xDCFF.txt";
  int fd = file_create(name.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(file_close(fd));
  struct stat st;
  // The name is checked as raw bytes: U+00E9 becomes C3 A9, and U+DCFF becomes the single byte FF.
  EXPECT_EQ(stat((dir.path + "/\xC3\xA9\xFF.txt").c_str(), &st), 0);
}

TEST(FileWriteAll, ReportsAFailingWrite) {
  EXPECT_FALSE(file_write_all(-1, "x", 1));
  // This device opens for writing but refuses every write for lack of space, which gives a failure
  // on a valid descriptor.
  int fd = file_create(u"/dev/full");
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(file_write_all(fd, "x", 1));
  file_close(fd);
}

TEST(FileDelete, MissingIsGoneAndAFolderCannotBeDeleted) {
  TempDir dir("kqfiles");
  std::string path = dir.path + "/kq.ini";
  fclose(fopen(path.c_str(), "wb"));
  EXPECT_TRUE(file_delete(path.c_str()));
  EXPECT_EQ(read_file(path), "<missing>");
  EXPECT_TRUE(file_delete(path.c_str()));
  EXPECT_TRUE(file_delete((dir.path + "/no/such/kq.ini").c_str()));
  // unlink refuses a folder with an error other than ENOENT or ENOTDIR, so this counts as a
  // failure.
  EXPECT_FALSE(file_delete(dir.path.c_str()));
}

TEST(ExecutableSibling, IsBesideTheRunningProgram) {
  char out[260];
  ASSERT_TRUE(executable_sibling("kq.ini", out));
  std::string sibling = out;
  ASSERT_GT(sibling.size(), 7u);
  EXPECT_EQ(sibling.substr(sibling.size() - 7), "/kq.ini");
  // Cutting the 6 characters of "kq.ini" keeps the separator. The check relies on the test program
  // being named files_test.
  std::string self = sibling.substr(0, sibling.size() - 6) + "files_test";
  EXPECT_EQ(access(self.c_str(), X_OK), 0) << self;

  std::string long_name(300, 'x');
  EXPECT_FALSE(executable_sibling(long_name.c_str(), out));
}


// Names in the folder other than the ones given: a temporary left behind.
std::vector<std::string> other_names(const std::string& dir, std::vector<std::string> expected) {
  std::vector<std::string> others;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

TEST(FileReplace, NewContentWholeOrTheOldFileUntouched) {
  TempDir dir("kqfiles");
  std::string path = dir.path + "/counts";
  ASSERT_TRUE(file_replace_with(path.c_str(), 0600, /*durable=*/true, "first"));
  EXPECT_EQ(read_file(path), "first");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(file_replace_with(path.c_str(), 0600, /*durable=*/false, "second, longer"));
  EXPECT_EQ(read_file(path), "second, longer");

  // A writer that fails half-way: the old content stays, no temporary is left.
  auto failing = [](int fd, void*) { return file_write_all(fd, "half", 4) && false; };
  // The writer puts four bytes into the temporary before reporting failure, so there is a partly
  // written file to remove.
  EXPECT_FALSE(file_replace(path.c_str(), 0600, true, failing, nullptr));
  EXPECT_EQ(read_file(path), "second, longer");
  EXPECT_EQ(other_names(dir.path, {"counts"}), std::vector<std::string>{});

  // No folder to put the new file in: nothing is made.
  EXPECT_FALSE(file_replace_with((dir.path + "/no/such").c_str(), 0600, false, "x"));
  EXPECT_EQ(other_names(dir.path, {"counts"}), std::vector<std::string>{});
}

TEST(FileReadAll, WholeFileMissingOrFailed) {
  TempDir dir("kqfiles");
  std::string path = dir.path + "/list";
  // Larger than three 65536-byte reads (196608), so the content has to be gathered over four.
  std::string big(200000, 'x');
  ASSERT_TRUE(file_replace_with(path.c_str(), 0600, false, big));
  std::string bytes, error;
  EXPECT_EQ(file_read_all(path.c_str(), &bytes, &error), FileReadOk);
  EXPECT_EQ(bytes, big);
  EXPECT_EQ(file_read_all((dir.path + "/none").c_str(), &bytes, &error), FileReadMissing);
  EXPECT_FALSE(error.empty());
  error.clear();
  // A folder opens for reading on Linux but the read itself fails, so this reaches the error
  // branch inside the read loop.
  EXPECT_EQ(file_read_all(dir.path.c_str(), &bytes, &error), FileReadFailed);  // a folder
  EXPECT_FALSE(error.empty());
}

TEST(FolderCreateAll, MakesEveryMissingFolderAndRefusesAFile) {
  TempDir dir("kqfiles");
  std::string deep = dir.path + "/a/b/c";
  EXPECT_TRUE(folder_create_all(deep.c_str(), 0700));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(folder_create_all(deep.c_str(), 0700));
  std::string file = dir.path + "/a/file";
  ASSERT_TRUE(file_replace_with(file.c_str(), 0600, false, ""));
  // Every prefix exists here, so nothing is created; the final check that the path is a folder
  // refuses it. In the next case mkdir fails instead, since a file stands where a folder is
  // needed.
  EXPECT_FALSE(folder_create_all(file.c_str(), 0700));
  EXPECT_FALSE(folder_create_all((file + "/below").c_str(), 0700));
}

}  // namespace

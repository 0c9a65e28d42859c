#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/stored_file.h"
#include "platform/system_path_win32.h"
#include "tests/support/temp_files.h"

namespace {

// The names in folder (UTF-8), sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW record;
  HANDLE h = FindFirstFileW(path_join(system_path(folder.c_str()), L"*").c_str(), &record);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = record.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8_of_wide(name.c_str(), name.size()));
  } while (FindNextFileW(h, &record));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

bool replace(const std::string& path, const std::string& a, const std::string& b, std::string* error) {
  FilePiece pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  return stored_file_replace(path.c_str(), pieces, 2, error);
}

std::string read_at(int fd, uint64_t offset, size_t n) {
  std::string got(n, '\0');
  return stored_file_read_at(fd, offset, got.data(), n) ? got : "<fails>";
}

// The saved index's whole round, under a name outside the BMP in a folder
// past the classic path limit: written, written again, read back at offsets.
// While the file is open for reading a save fails and leaves the file whole.
TEST(StoredFileWin32, ReplacesAndReadsBackInALongPath) {
  TempDir temp("kqsf");
  std::string folder = temp.path + "\\" + std::string(150, 'f');
  ASSERT_TRUE(CreateDirectoryW(system_path(folder.c_str()).c_str(), nullptr));
  folder += "\\" + std::string(150, 'g');
  ASSERT_TRUE(CreateDirectoryW(system_path(folder.c_str()).c_str(), nullptr));
  std::string path = folder + "\\index \xF0\x9F\x98\x80";
  std::string error;
  ASSERT_TRUE(replace(path, "first ", "file", &error)) << error;

  uint64_t size = 0;
  bool missing = true;
  int fd = stored_file_open(path.c_str(), &size, &missing, &error);
  ASSERT_NE(fd, -1) << error;
  EXPECT_EQ(size, 10u);
  EXPECT_FALSE(replace(path, "second", "", &error));
  EXPECT_EQ(read_at(fd, 6, 4), "file");
  stored_file_close(fd);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"index \xF0\x9F\x98\x80"});

  ASSERT_TRUE(replace(path, "second", std::string(100000, 's'), &error)) << error;
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"index \xF0\x9F\x98\x80"});
  fd = stored_file_open(path.c_str(), &size, &missing, &error);
  ASSERT_NE(fd, -1) << error;
  EXPECT_EQ(size, 100006u);
  EXPECT_EQ(read_at(fd, 3, 4), "onds");
  EXPECT_EQ(read_at(fd, 100000, 6), "ssssss");
  EXPECT_EQ(read_at(fd, 100004, 3), "<fails>");  // past the end
  stored_file_close(fd);

  std::string moved = folder + "\\index.bad";
  ASSERT_TRUE(stored_file_rename(path.c_str(), moved.c_str(), &error)) << error;
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"index.bad"});
}

TEST(StoredFileWin32, MissingFoldersAndFailuresAreTold) {
  TempDir temp("kqsf");
  std::string error;
  uint64_t size;
  bool missing = false;
  for (const std::string& path : {temp.path + "\\none", temp.path + "\\no\\none"}) {
    EXPECT_EQ(stored_file_open(path.c_str(), &size, &missing, &error), -1);
    EXPECT_TRUE(missing) << path;
  }
  EXPECT_EQ(stored_file_open(temp.path.c_str(), &size, &missing, &error), -1);  // a folder
  EXPECT_FALSE(missing);
  EXPECT_FALSE(error.empty());

  // Into a folder that is not there: nothing made, the reason told.
  error.clear();
  EXPECT_FALSE(replace(temp.path + "\\no\\index", "a", "b", &error));
  EXPECT_NE(error.find("no"), std::string::npos) << error;
  EXPECT_FALSE(stored_file_rename((temp.path + "\\none").c_str(), (temp.path + "\\other").c_str(), &error));
  EXPECT_TRUE(names_in(temp.path).empty());
}

// One holder at a time, also within one process; the lock file is made when
// missing.
TEST(StoredFileWin32, TheLockHasOneHolder) {
  TempDir temp("kqsf");
  std::string lock = temp.path + "\\index.lock";
  bool held = true;
  std::string error;
  ASSERT_TRUE(stored_file_lock(lock.c_str(), &held, &error)) << error;
  EXPECT_FALSE(held);
  EXPECT_FALSE(stored_file_lock(lock.c_str(), &held, &error));
  EXPECT_TRUE(held);
  EXPECT_FALSE(stored_file_lock((temp.path + "\\no\\index.lock").c_str(), &held, &error));
  EXPECT_FALSE(held);
  EXPECT_FALSE(error.empty());
}

}  // namespace

/*
 * Runs the stored file functions against a real temporary folder: replacing, opening, reading at
 * an offset and locking. After a replacement, successful or failed, the tests check both the
 * content at the path and the folder's listing, so a leftover temporary file would show. Failures
 * are provoked with a file size limit, missing folders and a folder in place of a file.
 */
#include "platform/stored_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_files.h"

namespace {

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory iteration has no set order, so the names are sorted for comparison.
  std::sort(names.begin(), names.end());
  return names;
}

bool replace(const std::string& path, const std::string& a, const std::string& b, std::string* error) {
  // The pieces point into a and b, which outlive the call. An empty b makes a piece of size 0.
  FilePiece pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  return stored_file_replace(path.c_str(), pieces, 2, error);
}

TEST(StoredFile, ReplacesWholeAndPrivateLeavingNothingBeside) {
  TempDir dir("kq-stored");
  std::string path = dir.path + "/index";
  std::string error;
  ASSERT_TRUE(replace(path, "first ", "file", &error)) << error;
  // Shorter than the "first file" it replaces, so any old bytes left over would show.
  ASSERT_TRUE(replace(path, "second", "", &error)) << error;
  EXPECT_EQ(read_file(path), "second");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"index"});

  uint64_t size = 0;
  // Starts as true to show that a successful open clears it.
  bool missing = true;
  int fd = stored_file_open(path.c_str(), &size, &missing, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(size, 6u);
  char got[3] = {};
  EXPECT_TRUE(stored_file_read_at(fd, 3, got, 3));
  EXPECT_EQ(std::string(got, 3), "ond");
  // Offset 4 of 6 leaves two bytes where three are asked for.
  EXPECT_FALSE(stored_file_read_at(fd, 4, got, 3));  // past the end
  stored_file_close(fd);
  EXPECT_EQ(stored_file_open((dir.path + "/none").c_str(), &size, &missing, &error), -1);
  EXPECT_TRUE(missing);
  EXPECT_EQ(stored_file_open(dir.path.c_str(), &size, &missing, &error), -1);  // a folder
  EXPECT_FALSE(missing);
}

TEST(StoredFile, AFailedWriteLeavesTheOldFileAndNoNewOne) {
  TempDir dir("kq-stored");
  std::string path = dir.path + "/index";
  std::string error;
  ASSERT_TRUE(replace(path, "old", "", &error));
  // A file size limit fails the write as a full disk does.
  struct rlimit saved_limit;
  getrlimit(RLIMIT_FSIZE, &saved_limit);
  // Going over the limit raises SIGXFSZ, which would end the process; when ignored, write returns
  // an error instead.
  auto saved_signal = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {4096, saved_limit.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  std::string big(10000, 'x');
  bool ok = replace(path, big, big, &error);
  // Limit and signal are restored before the checks, so that reporting a failure is not itself
  // limited.
  setrlimit(RLIMIT_FSIZE, &saved_limit);
  signal(SIGXFSZ, saved_signal);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"index"});
  // A folder that is not there.
  EXPECT_FALSE(replace(dir.path + "/no/index", "x", "", &error));
}

TEST(StoredFile, OneHolderOfALockAtATime) {
  TempDir dir("kq-stored");
  std::string lock = dir.path + "/index.lock";
  std::string error;
  bool held = true;
  EXPECT_TRUE(stored_file_lock(lock.c_str(), &held, &error)) << error;
  EXPECT_FALSE(held);
  // flock ties the lock to the open file, not the process, so a second open conflicts even within
  // one test.
  EXPECT_FALSE(stored_file_lock(lock.c_str(), &held, &error));  // another open file: another holder
  EXPECT_TRUE(held);
  EXPECT_FALSE(stored_file_lock((dir.path + "/no/lock").c_str(), &held, &error));
  EXPECT_FALSE(held);
  EXPECT_FALSE(error.empty());
}

}  // namespace

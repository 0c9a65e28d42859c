/*
 * Tests the run-count store through its public calls, against real files in temporary folders. The
 * store is one process-wide state with no handle passed around, so each test that counts first
 * calls run_counts_load on a path in its own folder, which also drops what an earlier test left in
 * memory. From there a test changes counts, saves or lets a due write happen, and checks the
 * result in memory, in the file's text or in an index.
 */
#include "engine/run_counts.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/test_index.h"
#include "ipc/protocol.h"

namespace {

// Lives as long as the test that declares it: the destructor removes the folder with whatever the
// store wrote into it.
struct TempFolder {
  std::string path;
  TempFolder() {
    // An array, not a pointer to a literal, since mkdtemp writes the chosen name over the X's in
    // place.
    char name[] = "/tmp/kq-runs-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Sorted, as readdir promises no order. Names starting with a dot are left out, "." and ".." among
// them; a folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that does not exist reads as "", which lets a test check that nothing was written yet.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RunCounts, FileOfEachInstance) {
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate what getenv returned; afterwards the old
  // pointers are only tested for null.
  std::string saved_data = old_data ? old_data : "", saved_home = old_home ? old_home : "";
  setenv("HOME", "/home/u", 1);
  // Only an absolute data folder counts: unset, empty and relative ones fall back to HOME. An
  // instance name is lowercased and escaped into one path component, so "Work 1/x" ends as
  // "work%201%2Fx" and its slash opens no folder.
  struct Case {
    const char* data;  // nullptr: unset
    std::string instance, file;
  } cases[] = {
      {"/x/data", "", "/x/data/kestrin/run-counts"},
      {nullptr, "", "/home/u/.local/share/kestrin/run-counts"},
      {"relative", "", "/home/u/.local/share/kestrin/run-counts"},
      {"", "", "/home/u/.local/share/kestrin/run-counts"},
      {"/x", "Work 1/x", "/x/kestrin/run-counts-work%201%2Fx"},
      {"/x", "..", "/x/kestrin/run-counts-.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.data) setenv("XDG_DATA_HOME", c.data, 1);
    else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(run_counts_default_file(c.instance), c.file);
  }
  if (old_data) setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

TEST(RunCounts, KeptAcrossLoadsWithAnyName) {
  TempFolder t;
  std::string file = t.path + "/deep/er/run-counts";
  std::string error;
  ASSERT_TRUE(run_counts_load(file, &error));  // missing: empty
  const std::u16string names[] = {u"/a/plain", u"/a/tab\there", u"/a/line\nend\r", u"/a/back\\slash",
                                  u"/a/not utf-8 \xdcff", u"/a/\u00e9t\u00e9"};
  // The names get 3 to 8 in order; the increment below then takes names[0] from 3 to 4.
  uint32_t count = 3;
  for (const std::u16string& n : names) run_counts_set(n, count++, nullptr);
  run_counts_increment(names[0], 4242, nullptr);
  run_counts_increment(u"/a/new", 99, nullptr);
  EXPECT_EQ(run_counts_get(names[0]), 4u);
  EXPECT_EQ(run_counts_get(u"/a/new"), 1u);
  EXPECT_EQ(run_counts_get(u"/a/unknown"), 0u);

  ASSERT_TRUE(run_counts_save());
  EXPECT_EQ(names_in(t.path + "/deep/er"), std::vector<std::string>{"run-counts"})
      << "the temporary file is renamed into place";
  std::string text = read_all(file);
  // A line is count, date run, path, parted by tabs.
  EXPECT_NE(text.find("4\t4242\t/a/plain\n"), std::string::npos) << text;
  // The lone surrogate U+DCFF stands for the byte 0xFF, which is no valid UTF-8, and goes back to
  // the file as that byte.
  EXPECT_NE(text.find("\t/a/not utf-8 \xff\n"), std::string::npos) << text;

  // Loading a missing file empties the memory, so the counts checked after the next load can only
  // come from the disk.
  ASSERT_TRUE(run_counts_load(t.path + "/other", &error));
  EXPECT_EQ(run_counts_get(names[0]), 0u);
  ASSERT_TRUE(run_counts_load(file, &error));
  count = 3;
  for (const std::u16string& n : names) {
    SCOPED_TRACE(utf8(n));
    EXPECT_EQ(run_counts_get(n), n == names[0] ? 4u : count);
    ++count;
  }
}

// However many changes come, the file is written about once a second; the
// last changes reach it with the next due write or the final save.
TEST(RunCounts, ChangesAreWrittenAtMostAboutOnceASecond) {
  TempFolder t;
  std::string file = t.path + "/run-counts";
  std::string error;
  ASSERT_TRUE(run_counts_load(file, &error));
  // Milliseconds handed in by the test, so it needs no sleeping; only the differences from t0
  // matter.
  const uint64_t t0 = 1'000'000'000;
  for (int i = 0; i < 3000; i++) run_counts_increment(u"/busy", 1, nullptr);
  EXPECT_EQ(read_all(file), "") << "no write per change";
  run_counts_save_due(t0);
  EXPECT_NE(read_all(file).find("3000\t1\t/busy\n"), std::string::npos);
  run_counts_set(u"/busy", 7, nullptr);
  run_counts_save_due(t0 + 500);
  EXPECT_EQ(read_all(file).find("7\t1\t/busy\n"), std::string::npos) << "half a second after the last write";
  run_counts_save_due(t0 + 1000);
  EXPECT_NE(read_all(file).find("7\t1\t/busy\n"), std::string::npos);
  // Not due yet at t0 + 1000, but run_counts_save does not wait for the interval.
  run_counts_set(u"/busy", 8, nullptr);
  ASSERT_TRUE(run_counts_save());
  EXPECT_NE(read_all(file).find("8\t1\t/busy\n"), std::string::npos);
  EXPECT_EQ(names_in(t.path), std::vector<std::string>{"run-counts"});
}

TEST(RunCounts, CountsReachTheEntriesOfTheIndex) {
  TempFolder t;
  std::string error;
  ASSERT_TRUE(run_counts_load(t.path + "/run-counts", &error));
  // Set before the file is indexed: kept, and found by the index built later.
  run_counts_set(u"/r/d/f", 5, nullptr);
  // Entries are numbered 0 for d, 1 for d/f and 2 for d/g.
  IndexPtr index = test_index(u"/r", {{u"d/f"}, {u"d/g"}});
  run_counts_apply(*index);
  EXPECT_EQ(index_run_count(*index, 1), 5u);
  // A count that was set, never incremented, has no date run.
  EXPECT_EQ(index_date_run(*index, 1), kNoValue);
  // Given the index, a change reaches its entry at once, with no second run_counts_apply.
  run_counts_increment(u"/r/d/g", 777, index.get());
  EXPECT_EQ(index_run_count(*index, 2), 1u);
  EXPECT_EQ(index_date_run(*index, 2), 777u);
  run_counts_set(u"/r/d/g", 9, index.get());
  EXPECT_EQ(index_run_count(*index, 2), 9u);
  EXPECT_EQ(index_date_run(*index, 2), 777u);  // set keeps the date run
  EXPECT_EQ(index_run_count(*index, 0), 0u);   // the folder d
}

TEST(RunCounts, AMoveTakesTheCountsOfAllBelowAndNoNeighbour) {
  TempFolder t;
  std::string error;
  ASSERT_TRUE(run_counts_load(t.path + "/run-counts", &error));
  run_counts_set(u"/r/d", 1, nullptr);
  run_counts_set(u"/r/d/f", 2, nullptr);
  run_counts_set(u"/r/d/e/g", 3, nullptr);
  // Begins with the characters of "/r/d" but does not lie below it: a move that compared bare
  // prefixes would take it along.
  run_counts_set(u"/r/dd", 4, nullptr);
  run_counts_move(u"/r/d", u"/r/x/y");
  EXPECT_EQ(run_counts_get(u"/r/x/y"), 1u);
  EXPECT_EQ(run_counts_get(u"/r/x/y/f"), 2u);
  EXPECT_EQ(run_counts_get(u"/r/x/y/e/g"), 3u);
  EXPECT_EQ(run_counts_get(u"/r/d/f"), 0u);
  EXPECT_EQ(run_counts_get(u"/r/dd"), 4u);
  // No run_counts_save comes before this load, so the counts are found again only if the move or
  // the load wrote them out.
  ASSERT_TRUE(run_counts_load(t.path + "/run-counts", &error));  // and saved so
  EXPECT_EQ(run_counts_get(u"/r/x/y/e/g"), 3u);
}

TEST(RunCounts, AFileThatCannotBeReadIsNeverOverwritten) {
  TempFolder t;
  std::string file = t.path + "/run-counts";
  // Unlike a missing file, which loads as empty with success, this one exists and cannot be read,
  // so the load must fail.
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);  // a folder where the file should be
  std::string error;
  EXPECT_FALSE(run_counts_load(file, &error));
  EXPECT_FALSE(error.empty());
  run_counts_set(u"/x", 1, nullptr);
  EXPECT_EQ(run_counts_get(u"/x"), 1u);  // counted in memory all the same
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(names_in(t.path), std::vector<std::string>{"run-counts"});
}

TEST(RunCounts, FileTimeNowIsNow) {
  uint64_t now = file_time_now();
  uint64_t unix_now = static_cast<uint64_t>(time(nullptr));
  // The file time counts ticks of 100 ns: less the offset to the Unix epoch and divided by
  // 10000000 it gives Unix seconds. The tolerance covers a second that turns between the two clock
  // reads.
  EXPECT_NEAR(static_cast<double>((now - 116444736000000000ull) / 10000000), static_cast<double>(unix_now), 2.0);
}

}  // namespace

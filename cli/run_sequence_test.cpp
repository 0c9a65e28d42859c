/*
 * Checks two rules of the run: forcing a sort direction moves only ids 1 to 26, and a run without
 * its command line ends with exit code 3. The direction cases go through the global run_options,
 * reset for each row. The failing run goes through gtest's EXPECT_EXIT, so that the ending process
 * is a child and not the test itself.
 */
#include "cli/run_sequence.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/run_options.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace {

TEST(SortDirection, ForcedOnlyWithinTheSortIds) {
  struct Row {
    int32_t sort;
    int32_t ascending;   // after sort_force_ascending
    int32_t descending;  // after sort_force_descending
  };
  const Row rows[] = {
      {1, 1, 2},   {2, 1, 2},   {5, 5, 6},   {6, 5, 6},    {9, 9, 10},
      {25, 25, 26}, {26, 25, 26}, {0, 0, 0},   {27, 27, 27}, {28, 28, 28},
      {-1, -1, -1}, {-2, -2, -2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sort);
    run_options_reset();
    run_options.sort = row.sort;
    sort_force_ascending();
    EXPECT_EQ(run_options.sort, row.ascending);
    // Set again, since the ascending call may have moved the id.
    run_options.sort = row.sort;
    sort_force_descending();
    EXPECT_EQ(run_options.sort, row.descending);
  }
}

// Without its command line the run cannot tell what it was asked: it must not
// go on as an empty search.
TEST(RunSequenceDeathTest, NoBlockForTheCommandLineIsErrorThree) {
  char windows[] = "/tmp/kwrsXXXXXX";
  ASSERT_NE(mkdtemp(windows), nullptr);
  setenv("KESTRIN_WINDOW_DIR", windows, 1);
  settings_use_path("/nonexistent-kq-folder/kq.ini");
  char* argv[] = {const_cast<char*>("kq"), const_cast<char*>("-size"), nullptr};
  // The failing allocation is armed inside the statement, so it hits the child's copy of the
  // command line.
  EXPECT_EXIT(
      {
        heap_fail_nth(1);
        process_init(2, argv);
        run_sequence();
      },
      testing::ExitedWithCode(3), "^Error 3: Out of memory.\r?\n$");
  settings_use_path(nullptr);
  rmdir(windows);
}

}  // namespace

#include "cli/run_sequence.h"

#include <gtest/gtest.h>

#include "cli/run_options.h"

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
    run_options.sort = row.sort;
    sort_force_descending();
    EXPECT_EQ(run_options.sort, row.descending);
  }
}

}  // namespace

// Compares the RunOptions fields that the settings file keeps, one
// expectation per field, for the unit tests of the switches and the settings.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/run_options.h"

inline void expect_saved_options_equal(const RunOptions& want, const RunOptions& got) {
  EXPECT_EQ(got.sort, want.sort);
  EXPECT_EQ(got.sort_ascending, want.sort_ascending);
  EXPECT_EQ(std::u16string(got.instance), std::u16string(want.instance));
  EXPECT_EQ(got.highlight_color, want.highlight_color);
  EXPECT_EQ(got.highlight, want.highlight);
  EXPECT_EQ(got.match_whole_word, want.match_whole_word);
  EXPECT_EQ(got.match_path, want.match_path);
  EXPECT_EQ(got.match_case, want.match_case);
  EXPECT_EQ(got.match_diacritics, want.match_diacritics);
  EXPECT_EQ(std::vector<int32_t>(got.columns.ids, got.columns.ids + got.columns.count),
            std::vector<int32_t>(want.columns.ids, want.columns.ids + want.columns.count));
  EXPECT_EQ(got.size_leading_zero, want.size_leading_zero);
  EXPECT_EQ(got.run_count_leading_zero, want.run_count_leading_zero);
  EXPECT_EQ(got.digit_grouping, want.digit_grouping);
  EXPECT_EQ(got.offset, want.offset);
  EXPECT_EQ(got.max_results, want.max_results);
  EXPECT_EQ(got.timeout, want.timeout);
  for (int i = 0; i < kColumnCount; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.column_colors[i], want.column_colors[i]);
    EXPECT_EQ(got.column_color_set[i], want.column_color_set[i]);
    EXPECT_EQ(got.column_widths[i], want.column_widths[i]);
  }
  EXPECT_EQ(got.size_format, want.size_format);
  EXPECT_EQ(got.date_format, want.date_format);
  EXPECT_EQ(got.pause, want.pause);
  EXPECT_EQ(got.empty_search_help, want.empty_search_help);
  EXPECT_EQ(got.hide_empty_search_results, want.hide_empty_search_results);
}

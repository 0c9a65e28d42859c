// Compares the RunOptions fields that the settings file keeps, walking the
// table of saved fields, for the unit tests of the switches and the settings.
// Which fields the table holds, and under which keys, the golden settings
// files check on their own.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "base/saved_fields.h"

inline void expect_saved_options_equal(const RunOptions& want, const RunOptions& got) {
  for (const SavedField& field : saved_fields) {
    SCOPED_TRACE(field.key);
    switch (field.kind) {
      case SavedNumber:
        EXPECT_EQ(got.*field.number, want.*field.number);
        break;
      case SavedUnsigned:
        EXPECT_EQ(got.*field.unsigned_number, want.*field.unsigned_number);
        break;
      case SavedText:
        EXPECT_EQ(std::u16string(got.instance), std::u16string(want.instance));
        break;
      case SavedColumns:
        EXPECT_EQ(std::vector<int32_t>(got.columns.ids, got.columns.ids + got.columns.count),
                  std::vector<int32_t>(want.columns.ids, want.columns.ids + want.columns.count));
        break;
      case SavedColors:
        EXPECT_EQ(std::vector<uint16_t>(got.column_colors, got.column_colors + kColumnCount),
                  std::vector<uint16_t>(want.column_colors, want.column_colors + kColumnCount));
        EXPECT_EQ(std::vector<uint16_t>(got.column_color_set, got.column_color_set + kColumnCount),
                  std::vector<uint16_t>(want.column_color_set, want.column_color_set + kColumnCount));
        break;
      case SavedWidths:
        EXPECT_EQ(std::vector<int32_t>(got.column_widths, got.column_widths + kColumnCount),
                  std::vector<int32_t>(want.column_widths, want.column_widths + kColumnCount));
        break;
    }
  }
}

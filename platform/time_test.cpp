/*
 * Checks the date-order and file-time functions against fixed tables, then under a locale and
 * zones picked through the environment. What was read of the zone or the locale may outlast a
 * change of the environment, so a test that sets LC_ALL or TZ calls time_settings_changed before
 * it asks anything. It calls it again after unsetting the variable, or later tests in the same
 * process could inherit the answers.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(DateOrder, FromTheLocaleDateFormat) {
  struct Row {
    const char* format;
    int order;
  } rows[] = {
      {"%m/%d/%y", kDateOrderMonthFirst},
      {"%D", kDateOrderMonthFirst},
      {"%d.%m.%Y", kDateOrderDayFirst},
      {"%d/%m/%y", kDateOrderDayFirst},
      {"%e %b %Y", kDateOrderDayFirst},
      {"%Y-%m-%d", kDateOrderYearFirst},
      {"%F", kDateOrderYearFirst},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", kDateOrderYearFirst},
      {"%Ey %m %d", kDateOrderYearFirst},
      {"%-d.%-m.%Y", kDateOrderDayFirst},
      {"%b %e, %Y", kDateOrderMonthFirst},
      {"%a %d %b %Y", kDateOrderDayFirst},   // weekday name shows no field
      {"%%d %m/%d", kDateOrderMonthFirst},  // "%%d" is a literal
      {"", kDateOrderUnknown},
      {"%H:%M", kDateOrderUnknown},
      {"date %", kDateOrderUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(date_order_from_format(row.format), row.order);
  }
}

TEST(DateOrder, CLocaleIsMonthFirstAndReadOnce) {
  setenv("LC_ALL", "C", 1);
  time_settings_changed();
  EXPECT_EQ(locale_date_order(), kDateOrderMonthFirst);
  // The override differs from the C locale's answer, so the last expectation holds only if the
  // reset drops it and the locale is read again.
  date_order_override(kDateOrderYearFirst);
  EXPECT_EQ(locale_date_order(), kDateOrderYearFirst);
  time_settings_changed();
  EXPECT_EQ(locale_date_order(), kDateOrderMonthFirst);
  unsetenv("LC_ALL");
  time_settings_changed();
}

TEST(FileTime, ToSystemTimeAndBack) {
  struct Row {
    uint64_t file_time;
    SystemTime utc;
  } rows[] = {
      {0, {1601, 1, 1, 0, 0, 0}},
      {132078014440000000ull, {2019, 7, 17, 1, 44, 4}},
      {116444736000000000ull, {1970, 1, 1, 0, 0, 0}},
      {116444735990000000ull, {1969, 12, 31, 23, 59, 59}},
      {125963423999999999ull, {2000, 2, 29, 23, 59, 59}},
      {0x7FFFFFFFFFFFFFFFull, {30828, 9, 14, 2, 48, 5}},
  };
  setenv("TZ", "UTC", 1);
  time_settings_changed();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file_time);
    SystemTime t{}, local{};
    ASSERT_TRUE(file_time_to_system_time(row.file_time, &t));
    EXPECT_EQ(t.year, row.utc.year);
    EXPECT_EQ(t.month, row.utc.month);
    EXPECT_EQ(t.day, row.utc.day);
    EXPECT_EQ(t.hour, row.utc.hour);
    EXPECT_EQ(t.minute, row.utc.minute);
    EXPECT_EQ(t.second, row.utc.second);
    // Under TZ=UTC the local calendar time is the same.
    ASSERT_TRUE(file_time_to_local_system_time(row.file_time, &local));
    EXPECT_EQ(local.year, t.year);
    EXPECT_EQ(local.day, t.day);
    EXPECT_EQ(local.second, t.second);
  }
  SystemTime t{};
  // One past the last row of the table: the first value with the top bit set.
  EXPECT_FALSE(file_time_to_system_time(0x8000000000000000ull, &t));
  unsetenv("TZ");
  time_settings_changed();
}

TEST(FileTime, ShiftByTheCurrentOffset) {
  setenv("TZ", "Asia/Kolkata", 1);  // +5:30 all year
  time_settings_changed();
  uint64_t shifted = 0;
  ASSERT_TRUE(file_time_to_local_file_time(1000, &shifted));
  // 5.5 hours are 19800 seconds of 10,000,000 units each, so 1000 becomes 198,000,001,000.
  EXPECT_EQ(shifted, 1000 + 19800ull * 10000000);
  // The input itself is in range here; adding the offset carries it into the top bit.
  EXPECT_FALSE(file_time_to_local_file_time(0x7FFFFFFFFFFFFFFFull, &shifted));
  EXPECT_FALSE(file_time_to_local_file_time(0x8000000000000000ull, &shifted));
  setenv("TZ", "America/Sao_Paulo", 1);  // -3:00, no summer time since 2019
  time_settings_changed();
  // 1000 units are 0.1 ms after the start of 1601. Three hours earlier lies below zero, which
  // unsigned arithmetic wraps to a value with the top bit set.
  EXPECT_FALSE(file_time_to_local_file_time(1000, &shifted));
  unsetenv("TZ");
  time_settings_changed();
}

}  // namespace

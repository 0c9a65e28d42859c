/*
 * Checks the formatters against fixed texts, largely with tables of rows run through one loop.
 * What a formatter prints depends on process-wide state: run_options, the TZ variable and the
 * locale's date order. The fixture therefore resets the options and selects UTC before each test,
 * and a test then changes just the settings it is about. Results pass through one shared buffer
 * and are narrowed to std::string, so that a failure prints readable text. SCOPED_TRACE names the
 * row that failed.
 */
#include "output/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/console_writer.h"
#include "base/run_options.h"
#include "platform/time.h"

namespace {

// The no-value marker for sizes and dates, but an ordinary number to format_decimal and
// format_grouped. Tests of the largest real size use kAllOnes - 1 instead.
constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;
// The first file time that no conversion accepts; the value one below it still converts to a UTC
// date.
constexpr uint64_t kTopBit = 0x8000000000000000ull;
// 2019-07-17 01:44:04 UTC and 2019-01-15 12:00:00 UTC.
constexpr uint64_t kSummer = 132078014440000000ull;
// One date in July and one in January, so a zone with summer time must give them different
// offsets.
constexpr uint64_t kWinter = 131920272000000000ull;

// Anything outside ASCII becomes '?', so an unexpected character shows up as a mismatch instead of
// being cut to some other letter.
std::string narrow(const char16_t* text) {
  std::string out;
  for (; *text; text++) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

class FormatTest : public ::testing::Test {
 protected:
  // Starting from UTC keeps the machine's own zone from changing the expected texts.
  void SetUp() override {
    run_options_reset();
    use_zone("UTC");
  }
  void TearDown() override {
    // The time layer is told after the variable is gone, so the zone of one test does not carry
    // over to the next.
    unsetenv("TZ");
    time_settings_changed();
  }
  static void use_zone(const char* zone) {
    // The 1 makes setenv replace a zone that is already set. The notice has to follow it, since
    // the time layer keeps cached results that belong to the old zone.
    setenv("TZ", zone, 1);
    time_settings_changed();
  }
  std::string size(uint64_t bytes) {
    format_size(buffer, bytes);
    return narrow(buffer);
  }
  std::string date(uint64_t file_time) {
    format_date(buffer, file_time);
    return narrow(buffer);
  }
  // Overwritten by each call, which is why size() and date() return copies.
  char16_t buffer[kShortText];
};

TEST_F(FormatTest, DecimalAndGrouped) {
  // 999 and 1000 lie on either side of the first comma; the last row is the longest possible
  // output, 20 digits and 6 commas.
  struct Row {
    uint64_t value;
    const char* plain;
    const char* grouped;
  } rows[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {1000, "1000", "1,000"},
      {1234567, "1234567", "1,234,567"},
      {kAllOnes, "18446744073709551615", "18,446,744,073,709,551,615"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plain);
    format_decimal(buffer, row.value);
    EXPECT_EQ(narrow(buffer), row.plain);
    run_options.digit_grouping = 1;
    format_grouped(buffer, row.value);
    EXPECT_EQ(narrow(buffer), row.grouped);
    // Switched off again within the row, so both settings are checked on the same value and the
    // next row starts ungrouped.
    run_options.digit_grouping = 0;
    format_grouped(buffer, row.value);
    EXPECT_EQ(narrow(buffer), row.plain);
  }
}

TEST_F(FormatTest, AppendingStopsAt259Units) {
  // The units behind kShortText hold '#', so a write past the end of the buffer becomes visible.
  char16_t guarded[kShortText + 4];
  for (char16_t& c : guarded) c = u'#';
  format_decimal(guarded, 12);
  append_text(guarded, u"ab");
  append_decimal(guarded, 345);
  EXPECT_EQ(narrow(guarded), "12ab345");

  // 7 units are already in the buffer, so 259 - 7 = 252 of the 300 fit and the rest is dropped.
  std::u16string long_text(300, u'x');
  append_text(guarded, long_text.c_str());
  EXPECT_EQ(std::u16string(guarded), u"12ab345" + std::u16string(252, u'x'));
  // The terminator takes the last unit of the buffer, and the guard behind it is untouched.
  EXPECT_EQ(guarded[kShortText - 1], 0);
  EXPECT_EQ(guarded[kShortText], u'#');
  // Appending to a full buffer must change neither the length nor the guard.
  append_decimal(guarded, 9);
  append_text(guarded, u"y");
  EXPECT_EQ(std::u16string(guarded).size(), 259u);
  EXPECT_EQ(guarded[kShortText], u'#');
}

TEST_F(FormatTest, AutoSizes) {
  run_options.size_format = 0;
  // The rows come in pairs around each change of unit or of decimals. Digits are cut, not rounded:
  // 5366336 bytes are 5.117 MB and show as 5.11. A size of 1000 bytes is already given in KB, as
  // 100000 >> 10 = 97 hundredths.
  struct Row {
    uint64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0  B"},
      {999, "999  B"},
      {1000, "0.97 KB"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {10239, "9.99 KB"},
      {10240, "10.0 KB"},
      {12345, "12.0 KB"},
      {102399, "99.9 KB"},
      {102400, "100 KB"},
      {1023999, "999 KB"},
      {1024000, "0.97 MB"},
      {1048576, "1.00 MB"},
      {5366336, "5.11 MB"},
      {1048575999, "999 MB"},
      {1048576000, "0.97 GB"},
      {1073741824, "1.00 GB"},
      {1073741824000, "0.97 TB"},
      {1099511627776, "1.00 TB"},
      {1000 * (1ull << 40) - 1, "999 TB"},
      {1000 * (1ull << 40), "0.97 PB"},
      {5 * (1ull << 50), "5.00 PB"},
      // From 2^64 / 100 bytes on, v * 100 needs more than 64 bits.
      {184467440737095516ull, "163 PB"},
      {kAllOnes - 1, "16383 PB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(size(row.bytes), row.text);
  }
}

TEST_F(FormatTest, FixedUnitSizes) {
  // Formats 7 and -1 stand for unknown numbers and give plain bytes. In the fixed units any
  // remainder counts as a whole unit, so 1 byte is 1 KB, but 0 stays 0. 2047999999 bytes are one
  // short of 2000000 KB and round up to it.
  struct Row {
    int format;
    int grouping;
    uint64_t bytes;
    const char* text;
  } rows[] = {
      {1, 1, 1536, "1,536"},
      {1, 1, 1234567, "1,234,567"},
      {1, 0, 1234567, "1234567"},
      {7, 1, 1536, "1,536"},
      {-1, 1, 0, "0"},
      {2, 1, 0, "0 KB"},
      {2, 1, 1, "1 KB"},
      {2, 1, 1024, "1 KB"},
      {2, 1, 1025, "2 KB"},
      {2, 1, 1536, "2 KB"},
      {2, 1, 2047999999, "2,000,000 KB"},
      {2, 0, 2047999999, "2000000 KB"},
      {3, 1, 1048576, "1 MB"},
      {3, 1, 1048577, "2 MB"},
      {4, 1, 1073741824, "1 GB"},
      {4, 1, 1073741825, "2 GB"},
      // Rounding up must not wrap near the top of the range.
      {2, 1, kAllOnes - 1, "18,014,398,509,481,984 KB"},
      {4, 0, kAllOnes - 1, "17179869184 GB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.format) + " " + std::to_string(row.bytes));
    run_options.size_format = row.format;
    run_options.digit_grouping = row.grouping;
    EXPECT_EQ(size(row.bytes), row.text);
  }
}

TEST_F(FormatTest, AllOnesIsNoValueInEveryFormat) {
  // 7 here, and 9 in the date loop, reach the default branch, which must honour the marker as
  // well.
  for (int format : {0, 1, 2, 3, 4, 7}) {
    SCOPED_TRACE(format);
    run_options.size_format = format;
    EXPECT_EQ(size(kAllOnes), "");
  }
  for (int format : {0, 1, 2, 3, 9}) {
    SCOPED_TRACE(format);
    run_options.date_format = format;
    EXPECT_EQ(date(kAllOnes), "");
  }
}

TEST_F(FormatTest, LocalDatesFollowTheZoneRulesOfEachDate) {
  run_options.date_format = 1;
  // ISO local time shows seconds, so the two instants around a zone change can be told apart.
  struct Row {
    const char* zone;
    uint64_t file_time;
    const char* text;
  } rows[] = {
      {"Europe/Berlin", kSummer, "2019-07-17T03:44:04"},
      {"Europe/Berlin", kWinter, "2019-01-15T13:00:00"},
      // The change to summer time at 01:00 UTC, on both sides of it.
      {"Europe/Berlin", 131984675990000000ull, "2019-03-31T01:59:59"},
      {"Europe/Berlin", 131984676000000000ull, "2019-03-31T03:00:00"},
      // No summer time in Germany in 1979.
      {"Europe/Berlin", 119441520000000000ull, "1979-07-01T13:00:00"},
      {"Asia/Kolkata", kSummer, "2019-07-17T07:14:04"},
      {"Asia/Kolkata", kWinter, "2019-01-15T17:30:00"},
      // Southern hemisphere: summer time in January.
      {"Australia/Adelaide", kSummer, "2019-07-17T11:14:04"},
      {"Australia/Adelaide", kWinter, "2019-01-15T22:30:00"},
      {"America/New_York", kSummer, "2019-07-16T21:44:04"},
      {"UTC", 0, "1601-01-01T00:00:00"},
      {"UTC", 125963423990000000ull, "2000-02-29T23:59:59"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.text);
    use_zone(row.zone);
    // Twice: the second answer comes from what the first one cached.
    EXPECT_EQ(date(row.file_time), row.text);
    EXPECT_EQ(date(row.file_time), row.text);
  }
  // Many dates in one zone, in an order that revisits cached days.
  use_zone("Europe/Berlin");
  // Jumping between summer, winter and both sides of the change catches a cached offset that is
  // used for the wrong date.
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(date(131984676000000000ull), "2019-03-31T03:00:00");
    EXPECT_EQ(date(kWinter), "2019-01-15T13:00:00");
    EXPECT_EQ(date(131984675990000000ull), "2019-03-31T01:59:59");
    EXPECT_EQ(date(kSummer), "2019-07-17T03:44:04");
  }
}

TEST_F(FormatTest, RawAndUtcDates) {
  // A zone other than UTC, so a local offset wrongly applied to format 3 would show as 03:44
  // instead of 01:44.
  use_zone("Europe/Berlin");
  // Format 2 prints the number without converting it, so even kTopBit has a text there. The year
  // 30828 shows that a fifth digit is kept.
  struct Row {
    int format;
    uint64_t file_time;
    const char* text;
  } rows[] = {
      {2, kSummer, "132078014440000000"},
      {2, 0, "0"},
      {2, kTopBit, "9223372036854775808"},
      {3, kSummer, "2019-07-17T01:44:04Z"},
      {3, 0, "1601-01-01T00:00:00Z"},
      {3, kTopBit - 1, "30828-09-14T02:48:05Z"},
      // A file time with the top bit set converts in no step.
      {3, kTopBit, ""},
      {1, kTopBit, ""},
      {0, kTopBit, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.format) + " " + row.text);
    run_options.date_format = row.format;
    EXPECT_EQ(date(row.file_time), row.text);
  }
}

TEST_F(FormatTest, ShortDatesInTheLocaleOrder) {
  use_zone("Europe/Berlin");
  // An unknown order falls back to day first, and date formats 9 and -1 fall back to the short
  // date.
  struct Row {
    int order;
    int format;
    const char* text;
  } rows[] = {
      {kDateOrderMonthFirst, 0, "07/17/2019 03:44"},
      {kDateOrderDayFirst, 0, "17/07/2019 03:44"},
      {kDateOrderYearFirst, 0, "2019/07/17 03:44"},
      {kDateOrderUnknown, 0, "17/07/2019 03:44"},
      {kDateOrderYearFirst, 9, "2019/07/17 03:44"},
      {kDateOrderYearFirst, -1, "2019/07/17 03:44"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Fixes the order for the row, so the result does not depend on the locale of the machine.
    date_order_override(row.order);
    run_options.date_format = row.format;
    EXPECT_EQ(date(kSummer), row.text);
  }
  date_order_override(kDateOrderMonthFirst);
  run_options.date_format = 0;
  // The offset then was 53 minutes and 28 seconds; the short date has no seconds, so only the
  // minutes appear.
  EXPECT_EQ(date(0), "01/01/1601 00:53");  // local mean time of Berlin
}

TEST_F(FormatTest, FileTimeToLocal) {
  use_zone("Asia/Kolkata");
  CalendarTime t{};
  ASSERT_TRUE(file_time_to_local(kSummer, &t));
  EXPECT_EQ(t.year, 2019);
  EXPECT_EQ(t.month, 7);
  EXPECT_EQ(t.day, 17);
  EXPECT_EQ(t.hour, 7);
  EXPECT_EQ(t.minute, 14);
  EXPECT_EQ(t.second, 4);
  // Both the direct conversion and the way through a local file time must fail for this to be
  // false.
  EXPECT_FALSE(file_time_to_local(kTopBit, &t));
  EXPECT_FALSE(file_time_to_local(kAllOnes, &t));
}

TEST_F(FormatTest, Attributes) {
  // 0x26 is 0x20 + 0x04 + 0x02 and gives A, S and H, but in table order. 0x40 and 0x10000 have no
  // letter and leave the text empty; with all bits set, each letter appears once.
  struct Row {
    uint32_t bits;
    const char* text;
  } rows[] = {
      {0, ""},
      {0x26, "HSA"},
      {0x11, "RD"},
      {0x820, "AC"},
      {0x80, "N"},
      {0x40, ""},
      {0x10000, ""},
      {0x28000, "VX"},
      {0xFFFFFFFF, "RHSDAVXNTPLCOIE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bits);
    format_attributes(buffer, row.bits);
    EXPECT_EQ(narrow(buffer), row.text);
  }
}

TEST_F(FormatTest, WriteUnsignedGoesThroughTheWriter) {
  // Stands in for the console row: the writer puts its characters into these cells, where the test
  // can read them. The 11 expected characters fit well within the width of 40.
  Cell cells[40] = {};
  ConsoleInfo saved = console_info;
  console_info.width = 40;
  row_buffer = cells;
  row_cursor = 0;
  write_unsigned(0);
  write_unsigned(4294967295u);
  // The globals are put back before the check, so later tests do not write into a local array that
  // is gone.
  row_buffer = nullptr;
  console_info = saved;
  std::string shown;
  for (int i = 0; i < row_cursor; i++) shown += static_cast<char>(cells[i].ch);
  // The second number follows the first without a separator, so "0" and "4294967295" read as one
  // text.
  EXPECT_EQ(shown, "04294967295");
}

}  // namespace

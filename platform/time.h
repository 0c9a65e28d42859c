// Time and locale: file times, calendar times, the local time zone and the
// locale's short-date order.
#pragma once
#include <cstdint>

// Calendar time as the system keeps it: month 1..12, day 1..31, 24-hour clock.
struct SystemTime {
  int year, month, day, hour, minute, second;
};

// A file time (100-ns units since 1601-01-01 UTC) as UTC calendar time.
// False for a file time with the top bit set.
bool file_time_to_system_time(uint64_t file_time, SystemTime* utc);

// The file time as local calendar time, with the zone's rules for that date
// (TZ honoured). False for a file time with the top bit set.
bool file_time_to_local_system_time(uint64_t file_time, SystemTime* local);

// The file time shifted by the current offset of the local zone from UTC.
// False when the file time or the result has the top bit set.
bool file_time_to_local_file_time(uint64_t file_time, uint64_t* local_file_time);

constexpr int kDateOrderMonthFirst = 0;
constexpr int kDateOrderDayFirst = 1;
constexpr int kDateOrderYearFirst = 2;
constexpr int kDateOrderUnknown = -1;

// Order of day, month and year in the LC_TIME locale's date format, read once
// per process; kDateOrderUnknown when it cannot be told.
int locale_date_order();

// The order a date format (as nl_langinfo(D_FMT) gives it) shows, %D and %F
// expanded; kDateOrderUnknown when it shows no day, month or year first.
int date_order_from_format(const char* format);

// Forgets what was read of the zone and the locale, so that TZ and LC_* are
// read again (tests change them).
void time_settings_changed();

// Test hook: locale_date_order answers order from now on; kDateOrderUnknown
// makes it answer nothing, and time_settings_changed ends the override.
void date_order_override(int order);

// Time and locale through the system's calls.
#include <windows.h>

#include "platform/time.h"

namespace {

// Distinct from kDateOrderUnknown (-1), so a lookup that failed counts as read and is not
// repeated.
constexpr int kOrderNotRead = -2;
int date_order = kOrderNotRead;

FILETIME as_file_time(uint64_t file_time) {
  return FILETIME{static_cast<DWORD>(file_time), static_cast<DWORD>(file_time >> 32)};
}

// The weekday and the milliseconds are dropped, so 23:59:59.999 becomes 23:59:59.
void from_system(const SYSTEMTIME& s, SystemTime* t) {
  *t = SystemTime{s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond};
}

// UTC calendar time to local calendar time with the zone's rules for that date.
bool system_time_to_local(const SystemTime* utc, SystemTime* local) {
  // Checked while still an int: after the cast to WORD, 67555 would have wrapped to 2019 and
  // passed.
  if (utc->year < 1601 || utc->year > 30827) return false;
  SYSTEMTIME in{};
  in.wYear = static_cast<WORD>(utc->year);
  in.wMonth = static_cast<WORD>(utc->month);
  in.wDay = static_cast<WORD>(utc->day);
  in.wHour = static_cast<WORD>(utc->hour);
  in.wMinute = static_cast<WORD>(utc->minute);
  in.wSecond = static_cast<WORD>(utc->second);
  SYSTEMTIME out;
  // The null zone selects the system's active one.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &in, &out)) return false;
  from_system(out, local);
  return true;
}

}  // namespace

bool file_time_to_system_time(uint64_t file_time, SystemTime* utc) {
  if (file_time >> 63) return false;
  FILETIME ft = as_file_time(file_time);
  SYSTEMTIME s;
  if (!FileTimeToSystemTime(&ft, &s)) return false;
  from_system(s, utc);
  return true;
}

// Goes through UTC calendar time so that the offset is the one in force on that date, not the
// current one that file_time_to_local_file_time applies.
bool file_time_to_local_system_time(uint64_t file_time, SystemTime* local) {
  SystemTime utc;
  return file_time_to_system_time(file_time, &utc) && system_time_to_local(&utc, local);
}

bool file_time_to_local_file_time(uint64_t file_time, uint64_t* local_file_time) {
  if (file_time >> 63) return false;
  FILETIME ft = as_file_time(file_time);
  FILETIME local;
  if (!FileTimeToLocalFileTime(&ft, &local)) return false;
  // Widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
  uint64_t shifted = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
  if (shifted >> 63) return false;
  *local_file_time = shifted;
  return true;
}

int locale_date_order() {
  if (date_order == kOrderNotRead) {
    wchar_t answer[260];
    date_order = kDateOrderUnknown;
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDATE, answer, 260) > 0) {
      // The answer is a digit in the same numbering as the constants: "1" gives 1, day first.
      int order = answer[0] - L'0';
      if (order >= kDateOrderMonthFirst && order <= kDateOrderYearFirst) date_order = order;
    }
  }
  return date_order;
}

void time_settings_changed() { date_order = kOrderNotRead; }

// Any value but kOrderNotRead keeps the locale from being read, so kDateOrderUnknown sticks as an
// answer too.
void date_order_override(int order) { date_order = order; }

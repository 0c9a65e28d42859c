#include "platform/time.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/locale_info.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr uint64_t kTicksPerSecond = 10000000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void civil_from_days(int64_t z, SystemTime* t) {
  z += 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t->year = static_cast<int>(yoe + era * 400 + (m <= 2));
  t->month = m;
  t->day = d;
}

void calendar_from_unix(int64_t unix_time, SystemTime* t) {
  int64_t days = floor_div(unix_time, kSecondsPerDay);
  int64_t second_of_day = unix_time - days * kSecondsPerDay;
  civil_from_days(days, t);
  t->hour = static_cast<int>(second_of_day / 3600);
  t->minute = static_cast<int>(second_of_day / 60 % 60);
  t->second = static_cast<int>(second_of_day % 60);
}

// The zone's offset from UTC at a Unix time, straight from the C library.
bool offset_from_library(int64_t unix_time, int32_t* offset) {
  time_t t = static_cast<time_t>(unix_time);
  if (static_cast<int64_t>(t) != unix_time) return false;
  tm local{};
  if (!localtime_r(&t, &local)) return false;
  *offset = static_cast<int32_t>(local.tm_gmtoff);
  return true;
}

// Offsets by UTC day. A zone changes its offset at most once on a day in
// practice, so a day whose first and last second share an offset has it
// throughout; a day with a change (or a failed look-up) is marked split and
// asks the library for every time on it. Direct-mapped: a slot holds one day.
constexpr int kDaySlots = 8192;
constexpr int64_t kNoDay = INT64_MIN;
enum DayKind : int8_t { DayWhole, DaySplit };
struct DayOffset {
  int64_t day;
  int32_t offset;
  DayKind kind;
};
DayOffset day_offsets[kDaySlots];
bool day_offsets_ready = false;

bool have_current_offset = false;
int32_t current_offset = 0;

constexpr int kOrderNotRead = -100;
std::atomic<int> date_order{kOrderNotRead};  // the engine reads it from its query threads

void forget_day_offsets() {
  for (DayOffset& slot : day_offsets) slot.day = kNoDay;
  day_offsets_ready = true;
}

bool zone_offset(int64_t unix_time, int32_t* offset) {
  if (!day_offsets_ready) forget_day_offsets();
  int64_t day = floor_div(unix_time, kSecondsPerDay);
  DayOffset& slot = day_offsets[static_cast<uint64_t>(day) % kDaySlots];
  if (slot.day != day) {
    int32_t first = 0, last = 0;
    int64_t start = day * kSecondsPerDay;
    bool whole = offset_from_library(start, &first) &&
                 offset_from_library(start + kSecondsPerDay - 1, &last) && first == last;
    slot.day = day;
    slot.offset = first;
    slot.kind = whole ? DayWhole : DaySplit;
  }
  if (slot.kind == DaySplit) return offset_from_library(unix_time, offset);
  *offset = slot.offset;
  return true;
}

// Seconds since 1970-01-01 UTC of a file time without its top bit set.
int64_t unix_from_file_time(uint64_t file_time) {
  return static_cast<int64_t>(file_time / kTicksPerSecond) - kDaysFrom1601To1970 * kSecondsPerDay;
}

// A Unix time as local calendar time with the zone's offset at that time.
bool local_from_unix(int64_t unix_time, SystemTime* local) {
  int32_t offset = 0;
  if (!zone_offset(unix_time, &offset)) return false;
  calendar_from_unix(unix_time + offset, local);
  return true;
}

// Skips the flags, width and E/O modifier of a conversion; returns its letter.
const char* conversion_letter(const char* p) {
  while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' || *p == '+') p++;
  while (*p >= '0' && *p <= '9') p++;
  if (*p == 'E' || *p == 'O') p++;
  return p;
}

}  // namespace

bool file_time_to_system_time(uint64_t file_time, SystemTime* utc) {
  if (file_time >> 63) return false;
  calendar_from_unix(unix_from_file_time(file_time), utc);
  return true;
}

bool file_time_to_local_system_time(uint64_t file_time, SystemTime* local) {
  if (file_time >> 63) return false;
  return local_from_unix(unix_from_file_time(file_time), local);
}

bool file_time_to_local_file_time(uint64_t file_time, uint64_t* local_file_time) {
  if (file_time >> 63) return false;
  if (!have_current_offset) {
    if (!offset_from_library(static_cast<int64_t>(time(nullptr)), &current_offset)) current_offset = 0;
    have_current_offset = true;
  }
  int64_t shift = static_cast<int64_t>(current_offset) * static_cast<int64_t>(kTicksPerSecond);
  int64_t time = static_cast<int64_t>(file_time);
  if (shift > 0 && time > INT64_MAX - shift) return false;
  int64_t shifted = time + shift;
  if (shifted < 0) return false;
  *local_file_time = static_cast<uint64_t>(shifted);
  return true;
}

int date_order_from_format(const char* format) {
  for (const char* p = format; *p; p++) {
    if (*p != '%') continue;
    p = conversion_letter(p + 1);
    switch (*p) {
      case '\0':
        return kDateOrderUnknown;
      case 'd': case 'e':
        return kDateOrderDayFirst;
      case 'm': case 'b': case 'B': case 'h':
      case 'D':  // %m/%d/%y
        return kDateOrderMonthFirst;
      case 'y': case 'Y': case 'C': case 'G': case 'g':
      case 'F':  // %Y-%m-%d
        return kDateOrderYearFirst;
      default:  // "%%" and conversions that show no date field
        break;
    }
  }
  return kDateOrderUnknown;
}

int locale_date_order() {
  if (date_order == kOrderNotRead) {
    // A locale object of its own, so the process's locale stays as it is.
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!locale) locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    date_order = locale ? date_order_from_format(locale_info(locale, D_FMT)) : kDateOrderUnknown;
    if (locale) freelocale(locale);
  }
  return date_order;
}

void time_settings_changed() {
  tzset();
  forget_day_offsets();
  have_current_offset = false;
  date_order = kOrderNotRead;
}

void date_order_override(int order) { date_order = order; }

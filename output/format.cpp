/*
 * Turns numbers, sizes, file times and attribute bits into terminated UTF-16 text in a buffer the
 * caller owns. Grouping, size unit and date layout are read from run_options on each call, so a
 * changed option takes effect at once. Longer texts are built by small helpers that write at a
 * pointer and return the position behind their output, so one field starts where the last ended.
 * Digits are produced from the least significant end, which is why their count is worked out
 * first. Only appending checks for a full buffer; the other formatters rely on their output being
 * short.
 */
#include "output/format.h"

#include "base/console_writer.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "platform/time.h"

namespace {

constexpr int kMaxText = kShortText - 1;

// Stops at kMaxText even when no terminator was found, so append_text can put its own terminator
// at the returned index.
int buffer_length(const char16_t* buffer) {
  int n = 0;
  while (n < kMaxText && buffer[n]) n++;
  return n;
}

// Writes the decimal digits of value backwards, ending just before end;
// returns the first digit.
char16_t* digits_backwards(char16_t* end, uint64_t value) {
  // The digit is written before the test, so zero still yields "0".
  do {
    *--end = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

int digit_count(uint64_t value) {
  int n = 1;
  // The largest uint64_t has 20 digits. Once n is 20, limit has wrapped past 10^19, so n must be
  // tested before limit is compared.
  for (uint64_t limit = 10; n < 20 && value >= limit; limit *= 10) n++;
  return n;
}

// Writes value with at least width digits (leading zeros) at p; returns the
// position behind it.
char16_t* put_padded(char16_t* p, uint64_t value, int width) {
  // Shortcuts for the usual date fields. A value too large for its width falls through to the
  // general path, which writes it in full.
  if (width == 2 && value < 100) {
    p[0] = static_cast<char16_t>(u'0' + value / 10);
    p[1] = static_cast<char16_t>(u'0' + value % 10);
    return p + 2;
  }
  if (width == 4 && value < 10000) {
    p[0] = static_cast<char16_t>(u'0' + value / 1000);
    p[1] = static_cast<char16_t>(u'0' + value / 100 % 10);
    p[2] = static_cast<char16_t>(u'0' + value / 10 % 10);
    p[3] = static_cast<char16_t>(u'0' + value % 10);
    return p + 4;
  }
  int n = digit_count(value);
  for (int i = n; i < width; i++) *p++ = u'0';
  digits_backwards(p + n, value);
  return p + n;
}

char16_t* put_text(char16_t* p, const char16_t* text) {
  while (*text) *p++ = *text++;
  return p;
}

void format_size_auto(char16_t* buffer, uint64_t v) {
  // Each unit ends at 1000, not 1024, of itself, so at most three digits stand before the point:
  // 1023999 bytes are 999 KB, 1024000 are 0.97 MB. PB has no upper limit.
  if (v < 1000) {
    format_decimal(buffer, v);
    append_text(buffer, u"  B");
    return;
  }
  int shift;
  const char16_t* unit;
  if (v < 1024000ull) {
    shift = 10, unit = u" KB";
  } else if (v < 1048576000ull) {
    shift = 20, unit = u" MB";
  } else if (v < 1073741824000ull) {
    shift = 30, unit = u" GB";
  } else if ((v >> 40) < 1000) {
    shift = 40, unit = u" TB";
  } else {
    shift = 50, unit = u" PB";
  }
  // 128 bits: v * 100 passes 2^64 for sizes from 2^64 / 100 bytes on.
  uint64_t h = static_cast<uint64_t>((static_cast<unsigned __int128>(v) * 100) >> shift);
  // h is the size in hundredths of the unit, cut and not rounded: 1536 bytes give 153600 >> 10 =
  // 150, shown as 1.50 KB.
  char16_t* p = buffer;
  if (h == 0) {
    *p++ = u'0';
  } else if (h < 10) {
    p = put_padded(put_text(p, u"0.0"), h, 1);
  } else if (h < 100) {
    p = put_padded(put_text(p, u"0."), h, 2);
  } else {
    p = put_padded(p, h / 100, 1);
    // Keeps three significant digits: 12345 bytes give h = 1205 and "12.0", while h = 10000 gives
    // "100" without a point.
    if (h < 1000) {
      *p++ = u'.';
      p = put_padded(p, h % 100, 2);
    } else if (h < 10000) {
      *p++ = u'.';
      p = put_padded(p, h / 10 % 10, 1);
    }
  }
  *put_text(p, unit) = 0;
}

// Whole units of 2^shift bytes, any remainder counting as one more.
void format_size_unit(char16_t* buffer, uint64_t bytes, int shift, const char16_t* unit) {
  uint64_t mask = (uint64_t{1} << shift) - 1;
  // The remainder is added after the shift, because rounding up bytes first could wrap near 2^64.
  // 1025 bytes give 1 + 1 = 2 KB.
  format_grouped(buffer, (bytes >> shift) + ((bytes & mask) != 0));
  append_text(buffer, unit);
}

// "YYYY-MM-DDTHH:MM:SS", then the suffix.
void format_iso(char16_t* buffer, const CalendarTime& t, const char16_t* suffix) {
  char16_t* p = put_padded(buffer, t.year, 4);
  *p++ = u'-';
  p = put_padded(p, t.month, 2);
  *p++ = u'-';
  p = put_padded(p, t.day, 2);
  *p++ = u'T';
  p = put_padded(p, t.hour, 2);
  *p++ = u':';
  p = put_padded(p, t.minute, 2);
  *p++ = u':';
  p = put_padded(p, t.second, 2);
  *put_text(p, suffix) = 0;
}

// The short date in the locale's order, then "HH:MM".
void format_short(char16_t* buffer, const CalendarTime& t, int order) {
  int first, second, third;
  if (order == kDateOrderMonthFirst) {
    first = t.month, second = t.day, third = t.year;
  } else if (order == kDateOrderYearFirst) {
    first = t.year, second = t.month, third = t.day;
  } else {
    first = t.day, second = t.month, third = t.year;
  }
  // Width 2 serves the year too, wherever it stands: put_padded pads but never cuts, so 2019 keeps
  // its four digits.
  char16_t* p = put_padded(buffer, first, 2);
  *p++ = u'/';
  p = put_padded(p, second, 2);
  *p++ = u'/';
  p = put_padded(p, third, 2);
  *p++ = u' ';
  p = put_padded(p, t.hour, 2);
  *p++ = u':';
  p = put_padded(p, t.minute, 2);
  *p = 0;
}

}  // namespace

void format_decimal(char16_t* buffer, uint64_t value) {
  int n = digit_count(value);
  buffer[n] = 0;
  digits_backwards(buffer + n, value);
}

void format_grouped(char16_t* buffer, uint64_t value) {
  if (run_options.digit_grouping != 1) {
    format_decimal(buffer, value);
    return;
  }
  // From the least significant end: a comma before every fourth digit.
  int digits = digit_count(value);
  // 1234567 has 7 digits and (7 - 1) / 3 = 2 commas, so its terminator goes to index 9.
  char16_t* p = buffer + digits + (digits - 1) / 3;
  *p = 0;
  int in_group = 0;
  do {
    // The comma waits until another digit is due, so 999 gets none in front.
    if (in_group == 3) {
      *--p = u',';
      in_group = 0;
    }
    *--p = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
    in_group++;
  } while (value != 0);
}

void append_text(char16_t* buffer, const char16_t* text) {
  int n = buffer_length(buffer);
  while (n < kMaxText && *text) buffer[n++] = *text++;
  buffer[n] = 0;
}

void append_decimal(char16_t* buffer, uint64_t value) {
  // Room for the 20 digits of the largest value and the terminator.
  char16_t digits[21];
  format_decimal(digits, value);
  append_text(buffer, digits);
}

void format_size(char16_t* buffer, uint64_t bytes) {
  // Must come before the switch, or the marker would be printed as a huge size.
  if (bytes == kNoValue) {
    buffer[0] = 0;
    return;
  }
  switch (run_options.size_format) {
    case 0:
      format_size_auto(buffer, bytes);
      break;
    case 2:
      format_size_unit(buffer, bytes, 10, u" KB");
      break;
    case 3:
      format_size_unit(buffer, bytes, 20, u" MB");
      break;
    case 4:
      format_size_unit(buffer, bytes, 30, u" GB");
      break;
    // Format 1 and unknown numbers show the exact byte count.
    default:
      format_grouped(buffer, bytes);
      break;
  }
}

bool file_time_to_local(uint64_t file_time, CalendarTime* local) {
  // If the direct conversion fails, goes by way of a local file time; shifted is read only when
  // that step succeeded.
  if (file_time_to_local_system_time(file_time, local)) return true;
  uint64_t shifted = 0;
  return file_time_to_local_file_time(file_time, &shifted) && file_time_to_system_time(shifted, local);
}

void format_date(char16_t* buffer, uint64_t file_time) {
  // Set first, so a time that cannot be converted leaves an empty text.
  buffer[0] = 0;
  if (file_time == kNoValue) return;
  CalendarTime t;
  switch (run_options.date_format) {
    case 1:
      if (file_time_to_local(file_time, &t)) format_iso(buffer, t, u"");
      break;
    case 2:
      format_decimal(buffer, file_time);
      break;
    case 3: {
      SystemTime utc;
      if (file_time_to_system_time(file_time, &utc)) format_iso(buffer, utc, u"Z");
      break;
    }
    default: {
      int order = locale_date_order();
      if (file_time_to_local(file_time, &t)) format_short(buffer, t, order);
      break;
    }
  }
}

void format_attributes(char16_t* buffer, uint32_t attributes) {
  char16_t* p = buffer;
  // The letters follow the table's order, and bits without an entry are skipped.
  for (const AttributeLetter& a : kAttributeLetters)
    if (attributes & a.bit) *p++ = a.letter;
  *p = 0;
}

void write_unsigned(uint32_t value) {
  char16_t digits[21];
  format_decimal(digits, value);
  write_text(digits);
}

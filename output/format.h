// Value formatting: every formatter writes a terminated text of at most 259
// units into a caller-owned buffer of kShortText units.
#pragma once
#include <cstdint>

#include "platform/text.h"  // kShortText
#include "platform/time.h"

// A date and time of day, as the layer's time conversions give it.
using CalendarTime = SystemTime;

// The value in decimal digits, without separators.
void format_decimal(char16_t* buffer, uint64_t value);
// The value in decimal digits, with a comma before every group of three when
// the run groups digits.
void format_grouped(char16_t* buffer, uint64_t value);
// Appends text to the text in buffer, cut where the buffer is full.
void append_text(char16_t* buffer, const char16_t* text);
// Appends the value in decimal digits, cut where the buffer is full.
void append_decimal(char16_t* buffer, uint64_t value);
// A size in the run's size format (automatic unit, bytes, KB, MB or GB);
// empty for kNoValue.
void format_size(char16_t* buffer, uint64_t bytes);
// A file time in the run's date format (the locale's short date and time,
// ISO 8601 local or UTC, or the raw number); empty for kNoValue.
void format_date(char16_t* buffer, uint64_t file_time);
// The file time as local calendar time; false when it cannot be converted.
bool file_time_to_local(uint64_t file_time, CalendarTime* local);
// The letters of the attribute bits in kAttributeLetters' order; the empty
// text for no known bit.
void format_attributes(char16_t* buffer, uint32_t attributes);
// Writes the value in decimal digits through the console writer.
void write_unsigned(uint32_t value);

// Value formatting: every formatter writes a terminated text of at most 259
// units into a caller-owned buffer of 260 units.
#pragma once
#include <cstdint>

constexpr int kTextBuffer = 260;

struct CalendarTime {
  int year, month, day, hour, minute, second;
};

void format_decimal(char16_t* buffer, uint64_t value);
void format_grouped(char16_t* buffer, uint64_t value);
void append_text(char16_t* buffer, const char16_t* text);
void append_decimal(char16_t* buffer, uint64_t value);
void format_size(char16_t* buffer, uint64_t bytes);
void format_date(char16_t* buffer, uint64_t file_time);
bool file_time_to_local(uint64_t file_time, CalendarTime* local);
void format_attributes(char16_t* buffer, uint32_t attributes);
void write_unsigned(uint32_t value);

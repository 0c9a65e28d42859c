// Placeholder until this unit is written.
#include "output/format.h"
void format_decimal(char16_t* b, uint64_t) { b[0] = 0; }
void format_grouped(char16_t* b, uint64_t) { b[0] = 0; }
void append_text(char16_t*, const char16_t*) {}
void append_decimal(char16_t*, uint64_t) {}
void format_size(char16_t* b, uint64_t) { b[0] = 0; }
void format_date(char16_t* b, uint64_t) { b[0] = 0; }
bool file_time_to_local(uint64_t, CalendarTime*) { return false; }
void format_attributes(char16_t* b, uint32_t) { b[0] = 0; }
void write_unsigned(uint32_t) {}

// Number parsing and text operations bounded by their buffers: the shared
// text helpers of every client folder.
#pragma once
#include <cstdint>

#include "platform/text.h"  // kShortText

// Decimal, or hexadecimal after "0x"/"0X"; no sign; wraps at 32 bits.
int32_t parse_number(const char16_t* text);
// At most 259 units of source into a 260-unit destination, terminated.
void copy_bounded(char16_t* destination, const char16_t* source);
// Appends what fits within capacity units (terminator included).
void append_bounded(char16_t* destination, int capacity, const char16_t* source);
// Heap copy of text; allocation failure ends the run with Error 3.
char16_t* dup_text(const char16_t* text);

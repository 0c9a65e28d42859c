// Placeholder until this unit is written.
#include "platform/console.h"
bool console_probe(int*, int*) { return false; }
void stdout_write(const void*, size_t) {}
void stdout_flush() {}
void stderr_write(const void*, size_t) {}
void console_write_utf16(const char16_t*, size_t) {}
void console_set_attribute(uint16_t, uint16_t) {}

// Placeholder until this unit is written.
#include "platform/files.h"
int file_create(const char16_t*) { return -1; }
bool file_write_all(int, const void*, size_t) { return false; }
bool file_close(int) { return false; }
bool file_delete(const char*) { return false; }
bool full_path(const char16_t*, char16_t*) { return false; }
void remove_file_spec(char16_t*) {}
bool executable_sibling(const char*, char*) { return false; }

// Placeholder until this unit is written.
#include "settings/settings.h"
void settings_path(char* out) { out[0] = 0; }
void settings_load() {}
void settings_save() {}
void settings_clear() {}
bool settings_read_text(const char*, char16_t*) { return false; }
bool settings_write_number(const char*, int32_t) { return false; }
bool settings_write_text(const char*, const char16_t*) { return false; }

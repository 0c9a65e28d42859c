// The settings file kq.ini beside the executable.
#pragma once
#include <cstdint>

// Full path of the settings file (UTF-8 bytes), into a buffer of 260 bytes.
void settings_path(char* out);
// Test hook: the settings file is path instead of kq.ini beside the
// executable; nullptr goes back to the real place.
void settings_use_path(const char* path);
void settings_load();
// Writes every persisted field; Error 9 when a key cannot be written.
void settings_save();
// Deletes the settings file; Error 9 when it exists and cannot be deleted.
void settings_clear();
bool settings_read_text(const char* key, char16_t* out);
bool settings_write_number(const char* key, int32_t value);
bool settings_write_text(const char* key, const char16_t* text);

// The settings file: kq.ini beside the executable when that file exists (a
// copy kept in a folder of its own), else the user's $XDG_CONFIG_HOME/kq/kq.ini.
#pragma once
#include <cstdint>

constexpr int kSettingsPathBytes = 4096;

// Full path of the settings file (UTF-8 bytes), into a buffer of
// kSettingsPathBytes; empty when none can be formed.
void settings_path(char* out);
// Test hook: the settings file is path instead of the one looked up;
// nullptr goes back to the look-up.
void settings_use_path(const char* path);
void settings_load();
// Writes every persisted field, creating the folders above the file that are
// missing; Error 9 when a key cannot be written.
void settings_save();
// Deletes the settings file; Error 9 when it exists and cannot be deleted.
void settings_clear();

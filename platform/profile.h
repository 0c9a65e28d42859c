// Profile (INI) files: "[section]" lines, "key=value" lines, ';' comment lines
// and blank lines, LF line ends. Section and key names compare without regard
// to ASCII case; blanks around names and around '=' are ignored; a value runs
// to the end of its line, outer blanks trimmed and one pair of enclosing double
// quotes removed. The first matching key of any section of the name counts.
#pragma once
#include <cstddef>

struct ProfileEntry {
  const char* key;
  const char* value;
};

// Reads the value of key in section into out (capacity bytes, terminator
// included), cut to capacity - 1 bytes. Returns the number of bytes stored;
// 0 (and an empty out) when the file, section or key is missing.
size_t profile_read(const char* path, const char* section, const char* key, char* out,
                    size_t capacity);

// A profile file held in memory, for many reads from one reading of the file.
struct ProfileText {
  char* data;
  size_t size;
};
// Reads the whole file; a missing or unreadable file gives an empty text.
void profile_load(const char* path, ProfileText* text);
// As profile_read, from the text in memory.
size_t profile_find(const ProfileText* text, const char* section, const char* key, char* out,
                    size_t capacity);
void profile_release(ProfileText* text);

// Writes every entry into section in one atomic replacement of the file (a
// temporary file in the same directory renamed over it): a key that exists is
// replaced in place, a new one goes to the end of the section, the section and
// the file are created when missing, every other line stays as it was.
// False when nothing could be written; the old file is then left whole. A
// value holding CR or LF cannot be written.
bool profile_write(const char* path, const char* section, const ProfileEntry* entries,
                   size_t count);

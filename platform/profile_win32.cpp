// Profile files through the system's profile calls, with 8-bit text.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/profile.h"

namespace {

size_t read_into(const char* path, const char* section, const char* key, char* out, size_t capacity) {
  // With no capacity there is no room even for the terminator, so out is left untouched.
  if (capacity == 0) return 0;
  DWORD n = GetPrivateProfileStringA(section, key, "", out, static_cast<DWORD>(capacity), path);
  // The call returns the length without the terminator, at most capacity - 1, so this index stays
  // inside the buffer.
  out[n] = 0;
  return n;
}

bool has_line_end(const char* value) { return std::strpbrk(value, "\r\n") != nullptr; }

}  // namespace

size_t profile_read(const char* path, const char* section, const char* key, char* out,
                    size_t capacity) {
  return read_into(path, section, key, out, capacity);
}

// The system reads the file at every look-up, so the text held is its path.
void profile_load(const char* path, ProfileText* text) {
  // The copy takes n + 1 bytes because profile_find hands data on as a terminated path.
  size_t n = std::strlen(path);
  text->data = static_cast<char*>(std::malloc(n + 1));
  text->size = text->data ? n : 0;
  if (text->data) std::memcpy(text->data, path, n + 1);
}

size_t profile_find(const ProfileText* text, const char* section, const char* key, char* out,
                    size_t capacity) {
  // data is null after a failed allocation or a release; both read as an empty text.
  if (!text->data) {
    if (capacity > 0) out[0] = 0;
    return 0;
  }
  return read_into(text->data, section, key, out, capacity);
}

// Clearing the fields makes a second release harmless, since free accepts null.
void profile_release(ProfileText* text) {
  std::free(text->data);
  text->data = nullptr;
  text->size = 0;
}

bool profile_write(const char* path, const char* section, const ProfileEntry* entries,
                   size_t count) {
  // All values are checked before the first write, so a line end in the last entry stops the
  // earlier ones too.
  for (size_t i = 0; i < count; i++) {
    if (has_line_end(entries[i].value)) return false;
  }
  for (size_t i = 0; i < count; i++) {
    if (!WritePrivateProfileStringA(section, entries[i].key, entries[i].value, path)) return false;
  }
  return true;
}

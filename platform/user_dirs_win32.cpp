// The user's folders on Windows: the settings file is the one beside the
// program, as the system's own tools keep theirs. Paths are in the ANSI code
// page, as the profile calls expect.
#include <windows.h>

#include <cstring>

#include "platform/files.h"
#include "platform/user_dirs.h"

// The file name of relative beside the program.
bool user_config_file(const char* relative, char* out, size_t size) {
  const char* slash = std::strrchr(relative, '/');
  char path[260];
  if (!executable_sibling(slash ? slash + 1 : relative, path) || std::strlen(path) >= size) return false;
  std::memcpy(out, path, std::strlen(path) + 1);
  return true;
}

bool path_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool make_parent_folders(const char* path) {
  char folder[260];
  size_t n = std::strlen(path);
  if (n >= sizeof folder) return false;
  std::memcpy(folder, path, n + 1);
  for (size_t i = 3; i < n; i++) {
    if (folder[i] != '\\' && folder[i] != '/') continue;
    folder[i] = 0;
    if (!path_exists(folder) && !CreateDirectoryA(folder, nullptr)) return false;
    folder[i] = '\\';
  }
  return true;
}

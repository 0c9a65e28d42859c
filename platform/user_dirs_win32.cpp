// The user's folders on Windows: the settings file is the one beside the
// program, as the system's own tools keep theirs. Paths are in the ANSI code
// page, as the profile calls expect.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "platform/files.h"
#include "platform/system_path_win32.h"
#include "platform/user_dirs.h"

// The user's profile folder in UTF-8, as the engine's paths are:
// USERPROFILE when set and not empty, else the system's known folder.
const char* user_home_folder() {
  static const std::string home = [] {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(L"USERPROFILE", value, sizeof value / sizeof value[0]);
    if (n > 0 && n < sizeof value / sizeof value[0]) return utf8_of_wide(value, n);
    wchar_t* known = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known)))
      folder = utf8_of_wide(known, wcslen(known));
    CoTaskMemFree(known);
    return folder;
  }();
  return home.empty() ? nullptr : home.c_str();
}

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

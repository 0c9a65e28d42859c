// Files and paths through the system's calls. Handles are kept as int: the
// system guarantees that kernel handles fit in 32 bits, and INVALID_HANDLE_VALUE
// is -1.
#include <windows.h>
#include <shlwapi.h>

#include <cstring>

#include "platform/files.h"

namespace {

constexpr DWORD kPathUnits = 260;

HANDLE as_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

const char16_t kPathSeparator[2] = u"\\";

int file_create(const char16_t* name) {
  HANDLE h = CreateFileW(wide(name), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

bool file_write_all(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(as_handle(fd), p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    n -= written;
  }
  return true;
}

bool file_close(int fd) { return CloseHandle(as_handle(fd)) != 0; }

bool file_delete(const char* path) {
  return DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool full_path(const char16_t* name, char16_t* out) {
  DWORD n = GetFullPathNameW(wide(name), kPathUnits, reinterpret_cast<wchar_t*>(out), nullptr);
  return n > 0 && n < kPathUnits;
}

void remove_file_spec(char16_t* path) { PathRemoveFileSpecW(reinterpret_cast<wchar_t*>(path)); }

// The path is in the ANSI code page, as the profile and delete calls that use
// it expect.
bool executable_sibling(const char* file_name, char* out) {
  out[0] = 0;
  char exe[kPathUnits];
  DWORD n = GetModuleFileNameA(nullptr, exe, kPathUnits);
  if (n == 0 || n >= kPathUnits) return false;
  PathRemoveFileSpecA(exe);
  char joined[MAX_PATH];
  if (!PathCombineA(joined, exe, file_name) || std::strlen(joined) >= kPathUnits) return false;
  std::memcpy(out, joined, std::strlen(joined) + 1);
  return true;
}

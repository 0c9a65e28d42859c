// Files and paths through the system's calls. Handles are kept as int: the
// system guarantees that kernel handles fit in 32 bits, and INVALID_HANDLE_VALUE
// is -1.
#include <windows.h>
#include <shlwapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/files.h"
#include "platform/system_path_win32.h"

namespace {

constexpr DWORD kPathUnits = 260;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE as_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Sets errno from the system's last error and gives false.
bool failed() {
  errno = errno_of(GetLastError());
  return false;
}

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

// The paths below are the engine's: UTF-8, made wide and long-path safe.

bool folder_readable(const char* path, char* why, size_t capacity) {
  WIN32_FIND_DATAW record;
  std::wstring folder = system_path(path);
  HANDLE h = FindFirstFileExW(path_join(folder, L"*").c_str(), FindExInfoBasic, &record, FindExSearchNameMatch,
                              nullptr, 0);
  if (h != INVALID_HANDLE_VALUE) {
    FindClose(h);
    return true;
  }
  DWORD code = GetLastError();
  // Nothing found is an empty drive root (it has no "." entry).
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (code == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return true;
  std::snprintf(why, capacity, "%s", system_error_text(code).c_str());
  return false;
}

bool file_replace(const char* path, unsigned, bool durable, bool (*write)(int fd, void* context), void* context) {
  // A name of its own per attempt, made with CREATE_NEW: two writers of the
  // same file never share a temporary. Permissions come from the folder.
  std::wstring temporary;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
    temporary = system_path(file_temporary_name(path).c_str());
    h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return failed();
  }
  if (h == INVALID_HANDLE_VALUE) return failed();
  bool ok = write(static_cast<int>(reinterpret_cast<intptr_t>(h)), context);
  DWORD code = ok ? 0 : GetLastError();
  if (ok && durable && !FlushFileBuffers(h)) {
    ok = false;
    code = GetLastError();
  }
  if (!CloseHandle(h) && ok) {
    ok = false;
    code = GetLastError();
  }
  if (ok && !move_over(temporary, system_path(path), durable ? MOVEFILE_WRITE_THROUGH : 0)) {
    ok = false;
    code = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temporary.c_str());
    errno = code ? errno_of(code) : EIO;
  }
  return ok;
}

FileReadStatus file_read_all(const char* path, std::string* bytes, std::string* error) {
  bytes->clear();
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    *error = system_error_text(code);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileReadMissing : FileReadFailed;
  }
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      *error = system_error_text(GetLastError());
      CloseHandle(h);
      bytes->clear();
      return FileReadFailed;
    }
    if (n == 0) break;
    bytes->append(buffer, n);
  }
  CloseHandle(h);
  return FileReadOk;
}

bool folder_create_all(const char* path, unsigned) {
  std::wstring full = system_path(path);
  // The components after the root: "\\?\C:\" or "\\?\UNC\server\share\".
  size_t start = 4;
  if (full.compare(4, 4, L"UNC\\") == 0) {
    start = full.find(L'\\', 8);
    start = start == std::wstring::npos ? full.size() : full.find(L'\\', start + 1);
  } else {
    start = full.find(L'\\', 4);
  }
  // Each prefix that ends at a separator, from the top down; an existing one
  // is left as it is (and not asked to be made: that may be refused where
  // the user may not write).
  for (size_t i = start == std::wstring::npos ? full.size() : start + 1; i <= full.size(); ++i) {
    if (i < full.size() && full[i] != L'\\') continue;
    std::wstring part = full.substr(0, i);
    if (part.back() == L'\\') continue;
    if (GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(part.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return failed();
  }
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string current_folder() {
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::string();
  std::wstring here(needed, L'\0');
  DWORD n = GetCurrentDirectoryW(needed, here.data());
  return n > 0 && n < needed ? utf8_of_wide(here.c_str(), n) : std::string();
}

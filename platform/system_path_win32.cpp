// Paths and error codes for the Windows side of the layer.
#include "platform/system_path_win32.h"

#include <cerrno>

#include "platform/text.h"

// The first call, given no buffer, only counts the units; the second fills a string of that size.
// The cast holds because wchar_t is 16 bits wide on Windows.
std::wstring wide_of(const char* text) {
  size_t bytes = std::char_traits<char>::length(text);
  std::wstring wide(utf8_to_utf16(text, bytes, nullptr, 0), L'\0');
  utf8_to_utf16(text, bytes, reinterpret_cast<char16_t*>(wide.data()), wide.size());
  return wide;
}

std::wstring system_path(const char* path) {
  std::wstring wide = wide_of(path);
  if (wide.empty()) wide = L"\\";
  if (wide.size() == 2 && wide[1] == L':') wide += L'\\';  // a drive alone is its root, not its current folder
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // Called without a buffer, this counts the closing null; the second call's result does not. For
  // C:\a, needed is 5 and n is 4, so n >= needed means the path grew in between. Dots and forward
  // slashes must be resolved here, as the system takes a prefixed path literally.
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return wide;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) {
    if (full.size() > 2 && (full[2] == L'.' || full[2] == L'?')) return full;  // a device path as it is
    // The two leading backslashes give way to the prefix: \\server\share\f becomes
    // \\?\UNC\server\share\f.
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::wstring path_join(const std::wstring& folder, const wchar_t* name) {
  std::wstring joined = folder;
  if (joined.empty() || joined.back() != L'\\') joined += L'\\';
  return joined += name;
}

bool move_over(const std::wstring& from, const std::wstring& to, DWORD flags) {
  for (int attempt = 0;; attempt++) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | flags)) return true;
    DWORD code = GetLastError();
    // Attempts run from 0 to 10, so a busy target costs up to eleven tries and about half a second
    // of blocking. Other errors return at once, with the code left for the caller's GetLastError.
    if (attempt == 10 || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) return false;
    Sleep(50);
    SetLastError(code);
  }
}

std::string utf8_of_wide(const wchar_t* text, size_t units) {
  const char16_t* in = reinterpret_cast<const char16_t*>(text);
  std::string out(utf16_to_utf8(in, units, nullptr, 0), '\0');
  utf16_to_utf8(in, units, out.data(), out.size());
  return out;
}

std::string system_error_text(DWORD code) {
  // The system allocates this buffer, hence the cast of the pointer's address below and the
  // LocalFree at the end. When no message is found it stays null, which LocalFree accepts.
  wchar_t* words = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  while (n > 0 && (words[n - 1] == L'\r' || words[n - 1] == L'\n' || words[n - 1] == L' ')) n--;
  std::string text = n > 0 ? utf8_of_wide(words, n) : "error " + std::to_string(code);
  LocalFree(words);
  return text;
}

int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    // A file in use and a refused one become the same value, so callers who must tell them apart
    // need the original code.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

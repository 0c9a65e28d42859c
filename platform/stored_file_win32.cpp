// Stored files through the system's calls: a new file is written under a
// name of its own beside the old one, flushed, and moved over it; until it
// is flushed, it is marked to go when its handle closes. The system
// replaces no file that is open, so a save fails while the file is being
// read (the engine reads its saved index whole, once, at start). Handles are
// kept as int, as the system's kernel handles fit in 32 bits.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/daemon_win32.h"
#include "platform/files.h"
#include "platform/stored_file.h"
#include "platform/system_path_win32.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::mutex locks_mutex;
std::vector<HANDLE> held_locks;

HANDLE as_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
int as_fd(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

std::string reason(const char* what, const std::string& path, DWORD code) {
  return std::string(what) + " " + path + ": " + system_error_text(code);
}

bool write_pieces(HANDLE h, const FilePiece* pieces, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const char* p = static_cast<const char*>(pieces[k].data);
    size_t n = pieces[k].size;
    while (n > 0) {
      DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
      DWORD written = 0;
      if (!WriteFile(h, p, chunk, &written, nullptr)) return false;
      if (written == 0) {
        SetLastError(ERROR_DISK_FULL);
        return false;
      }
      p += written;
      n -= written;
    }
  }
  return true;
}

// Marks the file to go when its handle closes, or takes the mark off.
bool delete_on_close(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO disposition = {on};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

bool stored_file_replace(const char* path_text, const FilePiece* pieces, size_t count, std::string* error) {
  std::string path = path_text;
  std::string temporary = file_temporary_name(path);
  std::wstring wide_temporary = system_path(temporary.c_str());
  HANDLE h = CreateFileW(wide_temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = reason("cannot create", temporary, GetLastError());
    return false;
  }
  // Until its data is on disk the new file goes with its handle, so that a
  // save cut short, the process ended by force included, leaves nothing
  // behind. Where the mark cannot be had, it is a plain file as any other.
  bool marked = delete_on_close(h, true);
  auto fail = [&](const char* what, const std::string& name) {
    DWORD code = GetLastError();
    *error = reason(what, name, code);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(wide_temporary.c_str());
    SetLastError(code);
    return false;
  };
  if (!write_pieces(h, pieces, count)) return fail("cannot write", path);
  if (!FlushFileBuffers(h)) return fail("cannot sync", path);
  if (marked && !delete_on_close(h, false)) return fail("cannot keep", path);
  BOOL closed = CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  if (!closed) return fail("cannot close", path);
  if (!move_over(wide_temporary, system_path(path.c_str()), MOVEFILE_WRITE_THROUGH))
    return fail("cannot rename over", path);
  return true;
}

int stored_file_open(const char* path, uint64_t* size, bool* missing, std::string* error) {
  *missing = false;
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) *missing = true;
    else *error = reason("cannot open", path, code);
    return -1;
  }
  LARGE_INTEGER length;
  BY_HANDLE_FILE_INFORMATION info;
  DWORD code = 0;
  if (!GetFileInformationByHandle(h, &info) || !GetFileSizeEx(h, &length)) code = GetLastError();
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    code = ERROR_INVALID_PARAMETER;  // a folder is no stored file
  if (code != 0) {
    *error = reason("cannot read", path, code);
    CloseHandle(h);
    return -1;
  }
  *size = static_cast<uint64_t>(length.QuadPart);
  return as_fd(h);
}

bool stored_file_read_at(int fd, uint64_t offset, void* out, size_t n) {
  char* p = static_cast<char*>(out);
  while (n > 0) {
    // The offset goes with each read, so that threads reading at once do
    // not move each other's place.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(as_handle(fd), p, chunk, &got, &at) || got == 0) return false;
    p += got;
    n -= got;
    offset += got;
  }
  return true;
}

void stored_file_close(int fd) { CloseHandle(as_handle(fd)); }

bool stored_file_rename(const char* from, const char* to, std::string* error) {
  if (move_over(system_path(from), system_path(to), 0)) return true;
  *error = reason("cannot rename", from, GetLastError());
  return false;
}

bool stored_file_lock(const char* path, bool* held, std::string* error) {
  *held = false;
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = reason("cannot open", path, GetLastError());
    return false;
  }
  OVERLAPPED whole = {};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) *held = true;
    else *error = reason("cannot lock", path, code);
    CloseHandle(h);
    return false;
  }
  // The handle stays open: the lock lasts as long as the process.
  std::lock_guard<std::mutex> lock(locks_mutex);
  held_locks.push_back(h);
  return true;
}

void stored_file_release_locks() {
  std::lock_guard<std::mutex> lock(locks_mutex);
  for (HANDLE h : held_locks) CloseHandle(h);
  held_locks.clear();
}

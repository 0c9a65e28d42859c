// Folder reading through the system's find calls: one FindFirstFileExW
// listing per folder, whose records carry every detail an entry needs, so
// that no entry is opened. Folders are named by their full wide paths with
// the "\\?\" prefix, so that a deep tree meets no length limit. A junction or
// a symbolic link is listed as a link and never read through.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/folder_reader.h"
#include "platform/system_path_win32.h"

struct FolderReader {
  HANDLE find = INVALID_HANDLE_VALUE;  // none for a folder with nothing in it
  WIN32_FIND_DATAW record;
  bool record_pending = false;  // record holds an entry not handed out yet
  std::wstring path;
  uint64_t device = 0;
  std::string name;  // the entry handed out last
};

struct FolderAnchor {
  std::wstring path;
  uint64_t device;
};

namespace {

constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ull;

FolderError error_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return FolderVanished;
    default:
      return FolderFailed;
  }
}

bool fail(DWORD e, FolderError* error, std::string* message) {
  *error = error_of(e);
  *message = system_error_text(e);
  return false;
}

// A link stands for another name (a junction, a symbolic link); other
// reparse points (files kept elsewhere, deduplicated ones) are the files
// themselves. A reparse point whose tag the listing leaves out (0, which no
// reparse point has) counts as a link: not entering it is the side on which
// no walk can run in a loop.
bool is_link(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// The reparse tag of the entry at path (its find record keeps it); 0 when it
// cannot be had.
DWORD reparse_tag(const std::wstring& path) {
  WIN32_FIND_DATAW record;
  HANDLE h = FindFirstFileExW(path.c_str(), FindExInfoBasic, &record, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? record.dwReserved0 : 0;
}

// The serial number of the volume that holds path (a link at path not
// followed); 0 when it cannot be had.
uint64_t volume_of(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  uint64_t serial = GetFileInformationByHandle(h, &info) ? info.dwVolumeSerialNumber : 0;
  CloseHandle(h);
  return serial;
}

// A file time (100 ns units since 1601) as seconds and nanoseconds since
// 1970; 0 is a time the file system does not keep.
EntryTime time_of(const FILETIME& t) {
  EntryTime time;
  uint64_t units = uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
  if (units == 0) return time;
  int64_t since_1970 = static_cast<int64_t>(units - kUnixEpochIn100ns);
  int64_t seconds = since_1970 / 10000000;
  int64_t rest = since_1970 % 10000000;
  if (rest < 0) {
    rest += 10000000;
    seconds--;
  }
  time.known = true;
  time.seconds = seconds;
  time.nanoseconds = static_cast<uint32_t>(rest * 100);
  return time;
}

void fill_entry(DWORD attributes, DWORD tag, const FILETIME& created, const FILETIME& accessed,
                const FILETIME& written, uint64_t size, uint64_t device, FolderEntry* entry) {
  if (is_link(attributes, tag)) entry->kind = EntryLink;
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY) entry->kind = EntryFolder;
  else if (attributes & FILE_ATTRIBUTE_DEVICE) entry->kind = EntryOther;
  else entry->kind = EntryFile;
  entry->details = FolderOk;
  entry->attributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  entry->read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  entry->size_known = !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  entry->size = entry->size_known ? size : 0;
  entry->created = time_of(created);
  entry->modified = time_of(written);
  entry->accessed = time_of(accessed);
  // changed stays unknown: a listing gives no change time.
  entry->device = device;
}

// Opens the folder at path (system form). device: its volume when known
// already (0: ask).
FolderReader* reader_of(std::wstring path, bool follow_link, uint64_t device, FolderError* error,
                        std::string* message) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    fail(GetLastError(), error, message);
    return nullptr;
  }
  bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (!follow_link && reparse && is_link(attributes, reparse_tag(path)))) {
    fail(ERROR_DIRECTORY, error, message);
    return nullptr;
  }
  FolderReader* reader = new FolderReader;
  reader->find = FindFirstFileExW(path_join(path, L"*").c_str(), FindExInfoBasic, &reader->record,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (reader->find == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A drive's root has no "." entry: nothing found there is an empty root.
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_NO_MORE_FILES) {
      delete reader;
      fail(e, error, message);
      return nullptr;
    }
  } else {
    reader->record_pending = true;
  }
  reader->path = std::move(path);
  reader->device = device ? device : volume_of(reader->path);
  *error = FolderOk;
  return reader;
}

}  // namespace

// A listing here keeps its records in the system's find handle: nothing to
// keep between folders.
struct FolderScratch {};

FolderScratch* folder_scratch_new() { return new FolderScratch; }

void folder_scratch_free(FolderScratch* scratch) { delete scratch; }

FolderReader* folder_open(const char* path, bool follow_link, FolderError* error, std::string* message,
                          FolderScratch*) {
  return reader_of(system_path(path), follow_link, 0, error, message);
}

FolderReader* folder_open_at(const FolderAnchor* anchor, const char* name, FolderError* error,
                             std::string* message, FolderScratch*) {
  return reader_of(path_join(anchor->path, wide_of(name).c_str()), /*follow_link=*/false, anchor->device, error,
                   message);
}

FolderAnchor* folder_anchor(FolderReader* reader, std::string*) {
  return new FolderAnchor{reader->path, reader->device};
}

void folder_anchor_close(FolderAnchor* anchor) { delete anchor; }

bool folder_next(FolderReader* reader, FolderEntry* entry, FolderError* error, std::string* message) {
  *error = FolderOk;
  for (;;) {
    if (!reader->record_pending) {
      if (reader->find == INVALID_HANDLE_VALUE) return false;
      if (!FindNextFileW(reader->find, &reader->record)) {
        DWORD e = GetLastError();
        if (e != ERROR_NO_MORE_FILES) {
          *error = FolderFailed;
          *message = system_error_text(e);
        }
        return false;
      }
    }
    reader->record_pending = false;
    const WIN32_FIND_DATAW& r = reader->record;
    const wchar_t* n = r.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    *entry = FolderEntry();
    reader->name = utf8_of_wide(n, wcslen(n));
    entry->name = reader->name.c_str();
    DWORD tag = (r.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? r.dwReserved0 : 0;
    fill_entry(r.dwFileAttributes, tag, r.ftCreationTime, r.ftLastAccessTime, r.ftLastWriteTime,
               uint64_t{r.nFileSizeHigh} << 32 | r.nFileSizeLow, reader->device, entry);
    return true;
  }
}

// The listing tells everything here: the name and kind of what folder_next
// gives.
bool folder_entries_looked_at_apart() { return false; }

bool folder_next_name(FolderReader* reader, const char** name, FolderEntryKind* listed_kind, FolderError* error,
                      std::string* message) {
  FolderEntry entry;
  if (!folder_next(reader, &entry, error, message)) return false;
  *name = entry.name;
  *listed_kind = entry.kind;
  return true;
}

namespace {

// What folder_next tells of the entry at wide (a system path), on the
// volume device, with entry->name already set.
bool entry_of_system_path(const std::wstring& wide, uint64_t device, FolderEntry* entry, FolderError* error,
                          std::string* message) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return fail(GetLastError(), error, message);
  DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reparse_tag(wide) : 0;
  fill_entry(data.dwFileAttributes, tag, data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime,
             uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow, device, entry);
  *error = FolderOk;
  return true;
}

}  // namespace

bool folder_entry_at(const FolderAnchor* anchor, const char* name, FolderEntryKind listed_kind, FolderEntry* entry,
                     std::string* message) {
  *entry = FolderEntry();
  entry->name = name;
  FolderError error;
  if (entry_of_system_path(path_join(anchor->path, wide_of(name).c_str()), anchor->device, entry, &error, message))
    return true;
  if (error == FolderVanished) return false;
  *entry = FolderEntry();
  entry->name = name;
  entry->details = FolderFailed;
  entry->kind = listed_kind;
  return true;
}

void folder_close(FolderReader* reader) {
  if (!reader) return;
  if (reader->find != INVALID_HANDLE_VALUE) FindClose(reader->find);
  delete reader;
}

uint64_t folder_device(FolderReader* reader) { return reader->device; }

// The system makes up no file systems of names that are no files.
bool folder_on_virtual_file_system(FolderReader*) { return false; }

bool path_entry(const char* path, FolderEntry* entry, FolderError* error, std::string* message) {
  *entry = FolderEntry();
  const char* last = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') last = p + 1;
  entry->name = last;
  std::wstring wide = system_path(path);
  return entry_of_system_path(wide, volume_of(wide), entry, error, message);
}

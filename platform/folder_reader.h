// Reading the entries of a folder, each with what the file system tells of
// it, for a walk over many folders on several threads at once.
#pragma once
#include <cstdint>
#include <string>

enum FolderEntryKind { EntryFile, EntryFolder, EntryLink, EntryOther };  // EntryOther: a device, pipe or socket

// Why a folder or an entry could not be read.
enum FolderError {
  FolderOk,
  FolderVanished,  // gone, or no longer a folder, since it was listed
  FolderFailed,    // there but unreadable (permissions, I/O): worth a log line
};

// A time of an entry: seconds and nanoseconds since 1970-01-01 UTC.
struct EntryTime {
  bool known = false;
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

struct FolderEntry {
  const char* name = nullptr;  // bytes as the file system holds them; valid until the next read
  FolderEntryKind kind = EntryFile;
  // Whether the details below could be had. An entry that is listed but
  // cannot be looked at (in a folder without search permission) has only
  // its name and its kind as the listing gives it (a file when it gives
  // none).
  FolderError details = FolderOk;
  bool read_only = false;   // no write permission for anybody
  bool size_known = false;
  uint64_t size = 0;        // bytes
  bool allocated_known = false;
  uint64_t allocated = 0;   // bytes the file takes on disk (fewer than size in a sparse file)
  EntryTime created, modified, accessed, changed;  // created: unknown where the file system keeps none
  uint64_t device = 0;      // the file system that holds it (a folder on another one is a mount)
  // The entry's attribute bits as the system keeps them, where it keeps
  // them (Windows: FILE_ATTRIBUTE_*); 0 where it keeps none, and they are
  // made from the kind, the permissions and the name instead.
  uint32_t attributes = 0;
};

struct FolderReader;

// Memory that one thread keeps for the folders it reads one after another
// (the listing's buffer), so that opening a folder takes none of its own:
// given to folder_open or folder_open_at, it serves the one reader open on
// it at a time. Free it once its last reader is closed.
struct FolderScratch;
FolderScratch* folder_scratch_new();
void folder_scratch_free(FolderScratch* scratch);

// Opens the folder at path (bytes). follow_link: a symbolic link at path
// itself is followed; otherwise opening one fails as FolderVanished (it is
// no folder of the walk). Never follows links inside the folder and never
// triggers an automount. nullptr on failure, *error and *message (a
// system's text) then saying why. With scratch, the reader uses its memory.
FolderReader* folder_open(const char* path, bool follow_link, FolderError* error, std::string* message,
                          FolderScratch* scratch = nullptr);
// The next entry, skipping "." and ".." and entries that vanish between the
// listing and the look at them; false at the end. An entry that cannot be
// looked at comes with details FolderFailed and *message set. A failure of
// the listing itself ends it, with *error FolderFailed and *message set;
// *error is FolderOk at a normal end.
bool folder_next(FolderReader* reader, FolderEntry* entry, FolderError* error, std::string* message);
void folder_close(FolderReader* reader);
// The file system that holds the open folder, as FolderEntry::device tells it.
uint64_t folder_device(FolderReader* reader);
// True when the open folder lies on a virtual file system (proc, sysfs,
// devpts, cgroup, debugfs and the like): names the kernel makes up, which an
// index of files has no use for and whose reading can block or take long.
bool folder_on_virtual_file_system(FolderReader* reader);

// What folder_next tells of one path (absolute, bytes; "" is the root), a
// symbolic link at it not followed; entry->name points into path. False
// with *error (FolderVanished when nothing is there) and *message set.
bool path_entry(const char* path, FolderEntry* entry, FolderError* error, std::string* message);

// An open folder kept for the subfolders to be read later: they open by name
// relative to it, so that the depth of a tree is no limit (no path is longer
// than the system takes) and a folder replaced by a symbolic link meanwhile
// is not followed. One descriptor each; it outlives the reader it came from,
// which may share it: close the reader before the anchor.
struct FolderAnchor;
// The reader's folder as an anchor; nullptr when no descriptor is left
// (*message then says why).
FolderAnchor* folder_anchor(FolderReader* reader, std::string* message);
void folder_anchor_close(FolderAnchor* anchor);
// Opens the entry name of the anchor's folder, never following a symbolic
// link; as folder_open otherwise.
FolderReader* folder_open_at(const FolderAnchor* anchor, const char* name, FolderError* error,
                             std::string* message, FolderScratch* scratch = nullptr);

// Whether looking at a listed entry costs a call of its own, which workers
// may then share out: on Linux each entry is asked for by name; on Windows
// the listing already tells all, and looking again would cost more.
bool folder_entries_looked_at_apart();

// The listing alone, for a large folder whose entries are looked at on
// several threads: the next entry's name (valid until the next read) and the
// kind the listing tells of it (EntryFile when it tells none), skipping "."
// and ".."; false at the end, *error then as folder_next's.
bool folder_next_name(FolderReader* reader, const char** name, FolderEntryKind* listed_kind, FolderError* error,
                      std::string* message);
// What folder_next tells of entry name of the anchor's folder, a symbolic
// link not followed: false when it is gone (FolderVanished); an entry that
// cannot be looked at comes with details FolderFailed, *message set and the
// listed kind. entry->name points to name. Safe on several threads at once.
bool folder_entry_at(const FolderAnchor* anchor, const char* name, FolderEntryKind listed_kind, FolderEntry* entry,
                     std::string* message);

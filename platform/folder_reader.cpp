// Folder reading over POSIX: getdents64 into a buffer of the reader's own
// and one statx per entry, relative to the folder's descriptor. The first
// anchor of a folder takes over that descriptor instead of a copy of it.
#include "platform/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Most folders fit in one read; a large one takes a read per 64 KB of names
// (below the allocator's threshold for a mapping of its own).
constexpr size_t kListingBuffer = 64 * 1024;

struct FolderReader {
  int fd;
  bool fd_anchored;  // an anchor holds fd now and closes it
  size_t at = 0, end = 0;  // the unread records of buffer
  char* buffer;
  bool buffer_owned;  // else a scratch's
};

struct FolderScratch {
  char* buffer;
};

struct FolderAnchor {
  int fd;
};

namespace {

FolderError error_of(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP ? FolderVanished : FolderFailed; }

EntryTime time_of(const struct statx& st, unsigned mask, const struct statx_timestamp& t) {
  EntryTime time;
  if (!(st.stx_mask & mask)) return time;
  time.known = true;
  time.seconds = t.tv_sec;
  time.nanoseconds = t.tv_nsec;
  return time;
}

uint64_t device_of(const struct statx& st) { return (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor; }

// fstatfs types of proc, sysfs, devpts, cgroup, cgroup2, debugfs, tracefs,
// securityfs, pstore, bpf, configfs, fusectl, mqueue, binfmt_misc, efivarfs,
// selinuxfs, nsfs, autofs, rpc_pipefs and hugetlbfs.
constexpr uint32_t kVirtualTypes[] = {
    0x9fa0,     0x62656572, 0x1cd1,     0x27e0eb,   0x63677270, 0x64626720, 0x74726163,
    0x73636673, 0x6165676c, 0xcafe4a11, 0x62656570, 0x65735543, 0x19800202, 0x42494e4d,
    0xde5e81e4, 0xf97cff8c, 0x6e736673, 0x0187,     0x67596969, 0x958458f6,
};

FolderEntryKind kind_of_mode(unsigned mode) {
  if (S_ISREG(mode)) return EntryFile;
  if (S_ISDIR(mode)) return EntryFolder;
  if (S_ISLNK(mode)) return EntryLink;
  return EntryOther;
}

// A birth time of 0 is no birth time: a file system that keeps none may still
// report the field, as the epoch itself.
EntryTime birth_time_of(const struct statx& st) {
  EntryTime time = time_of(st, STATX_BTIME, st.stx_btime);
  if (st.stx_btime.tv_sec == 0 && st.stx_btime.tv_nsec == 0) time.known = false;
  return time;
}

FolderReader* reader_of(int at, const char* path, bool follow_link, FolderError* error, std::string* message,
                        FolderScratch* scratch) {
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    *error = error_of(errno);
    *message = std::strerror(errno);
    return nullptr;
  }
  *error = FolderOk;
  if (scratch) return new FolderReader{fd, false, 0, 0, scratch->buffer, false};
  char* buffer = static_cast<char*>(std::malloc(kListingBuffer));
  if (!buffer) {
    *error = FolderFailed;
    *message = std::strerror(ENOMEM);
    close(fd);
    return nullptr;
  }
  return new FolderReader{fd, false, 0, 0, buffer, true};
}

void fill_entry(const struct statx& st, FolderEntry* entry) {
  entry->kind = kind_of_mode(st.stx_mode);
  entry->read_only = (st.stx_mode & 0222) == 0;
  entry->size_known = (st.stx_mask & STATX_SIZE) != 0;
  entry->size = st.stx_size;
  entry->allocated_known = (st.stx_mask & STATX_BLOCKS) != 0;
  entry->allocated = st.stx_blocks * 512;
  entry->created = birth_time_of(st);
  entry->modified = time_of(st, STATX_MTIME, st.stx_mtime);
  entry->accessed = time_of(st, STATX_ATIME, st.stx_atime);
  entry->changed = time_of(st, STATX_CTIME, st.stx_ctime);
  entry->device = device_of(st);
}

}  // namespace

FolderScratch* folder_scratch_new() {
  char* buffer = static_cast<char*>(std::malloc(kListingBuffer));
  return buffer ? new FolderScratch{buffer} : nullptr;
}

void folder_scratch_free(FolderScratch* scratch) {
  if (!scratch) return;
  std::free(scratch->buffer);
  delete scratch;
}

FolderReader* folder_open(const char* path, bool follow_link, FolderError* error, std::string* message,
                          FolderScratch* scratch) {
  return reader_of(AT_FDCWD, path, follow_link, error, message, scratch);
}

FolderReader* folder_open_at(const FolderAnchor* anchor, const char* name, FolderError* error,
                             std::string* message, FolderScratch* scratch) {
  return reader_of(anchor->fd, name, /*follow_link=*/false, error, message, scratch);
}

FolderAnchor* folder_anchor(FolderReader* reader, std::string* message) {
  if (!reader->fd_anchored) {
    reader->fd_anchored = true;
    return new FolderAnchor{reader->fd};
  }
  int fd = fcntl(reader->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *message = std::strerror(errno);
    return nullptr;
  }
  return new FolderAnchor{fd};
}

void folder_anchor_close(FolderAnchor* anchor) {
  if (!anchor) return;
  close(anchor->fd);
  delete anchor;
}

namespace {

// What folder_next tells of name in the folder at fd; false when it is gone.
bool entry_in(int fd, const char* name, FolderEntryKind listed_kind, FolderEntry* entry, std::string* message) {
  struct statx st;
  *entry = FolderEntry();
  entry->name = name;
  if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    int e = errno;
    if (error_of(e) == FolderVanished) return false;
    entry->details = FolderFailed;
    *message = std::strerror(e);
    entry->kind = listed_kind;
    return true;
  }
  fill_entry(st, entry);
  return true;
}

}  // namespace

bool folder_entries_looked_at_apart() { return true; }

bool folder_next_name(FolderReader* reader, const char** name, FolderEntryKind* listed_kind, FolderError* error,
                      std::string* message) {
  *error = FolderOk;
  for (;;) {
    if (reader->at >= reader->end) {
      ssize_t got = getdents64(reader->fd, reader->buffer, kListingBuffer);
      if (got <= 0) {
        if (got < 0) {
          *error = FolderFailed;
          *message = std::strerror(errno);
        }
        return false;
      }
      reader->at = 0;
      reader->end = static_cast<size_t>(got);
    }
    const struct dirent64* d = reinterpret_cast<const struct dirent64*>(reader->buffer + reader->at);
    reader->at += d->d_reclen;
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    *name = n;
    *listed_kind = d->d_type == DT_DIR ? EntryFolder : d->d_type == DT_LNK ? EntryLink : EntryFile;
    return true;
  }
}

bool folder_entry_at(const FolderAnchor* anchor, const char* name, FolderEntryKind listed_kind, FolderEntry* entry,
                     std::string* message) {
  return entry_in(anchor->fd, name, listed_kind, entry, message);
}

bool folder_next(FolderReader* reader, FolderEntry* entry, FolderError* error, std::string* message) {
  const char* name;
  FolderEntryKind listed_kind;
  while (folder_next_name(reader, &name, &listed_kind, error, message))
    if (entry_in(reader->fd, name, listed_kind, entry, message)) return true;  // else gone since the listing
  return false;
}

void folder_close(FolderReader* reader) {
  if (!reader) return;
  if (!reader->fd_anchored) close(reader->fd);
  if (reader->buffer_owned) std::free(reader->buffer);
  delete reader;
}

uint64_t folder_device(FolderReader* reader) {
  struct statx st;
  if (statx(reader->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0) return 0;
  return device_of(st);
}

bool folder_on_virtual_file_system(FolderReader* reader) {
  struct statfs fs;
  if (fstatfs(reader->fd, &fs) != 0) return false;
  uint32_t type = static_cast<uint32_t>(fs.f_type);
  for (uint32_t t : kVirtualTypes)
    if (t == type) return true;
  return false;
}

bool path_entry(const char* path, FolderEntry* entry, FolderError* error, std::string* message) {
  struct statx st;
  std::memset(&st, 0, sizeof st);
  *entry = FolderEntry();
  const char* slash = std::strrchr(path, '/');
  entry->name = slash ? slash + 1 : path;
  if (statx(AT_FDCWD, path[0] ? path : "/", AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
            &st) != 0) {
    *error = error_of(errno);
    *message = std::strerror(errno);
    return false;
  }
  fill_entry(st, entry);
  *error = FolderOk;
  return true;
}

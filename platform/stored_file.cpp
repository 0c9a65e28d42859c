// Stored files over POSIX: O_TMPFILE where the file system has it, so that
// a save cut short leaves nothing behind, else a name of this process's own.
#include "platform/stored_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace {

// Takes its text from errno, so it must be called before close or unlink can change it.
std::string reason(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

// "index" gives ".", "/index" gives "/" and "/a/index" gives "/a". The root needs its own case
// because the part before its slash is empty.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than asked, so p and n move on by what was taken until the piece is
// done. An interrupted call is simply repeated.
bool write_pieces(int fd, const FilePiece* pieces, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const char* p = static_cast<const char*>(pieces[k].data);
    size_t n = pieces[k].size;
    while (n > 0) {
      ssize_t written = write(fd, p, n);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return false;
      // A write of 0 sets no errno; giving it one ends the loop and lets the caller report a
      // reason.
      if (written == 0) {
        errno = ENOSPC;
        return false;
      }
      p += written;
      n -= static_cast<size_t>(written);
    }
  }
  return true;
}

}  // namespace

bool stored_file_replace(const char* path_text, const FilePiece* pieces, size_t count, std::string* error) {
  std::string path = path_text;
  std::string folder = folder_of(path);
  std::string temporary = file_temporary_name(path);
  bool named = false;  // whether temporary exists and must go on failure
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    // O_EXCL refuses a name that already exists, so another writer's file is never opened here.
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = reason("cannot create", temporary);
      return false;
    }
    named = true;
  }
  // Cleanup for every failure once a file is open. errno is put back at the end because close and
  // unlink may overwrite it.
  auto fail = [&](const char* what, const std::string& name) {
    *error = reason(what, name);
    int saved = errno;
    if (fd >= 0) close(fd);
    if (named) unlink(temporary.c_str());
    errno = saved;
    return false;
  };
  if (!write_pieces(fd, pieces, count)) return fail("cannot write", path);
  // The data must be on disk before the rename, or a crash could leave path naming an incomplete
  // file.
  if (fsync(fd) != 0) return fail("cannot sync", path);
  if (!named) {
    // Give the synced unnamed file its temporary name, then the real one.
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // AT_SYMLINK_FOLLOW leads through the /proc link to the open file itself. linkat cannot
    // replace an existing name, hence the temporary one and the rename below.
    if (linkat(AT_FDCWD, self, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return fail("cannot link", temporary);
    named = true;
  }
  if (close(fd) != 0 && errno != EINTR) {
    // The descriptor is gone even when close reports an error, so fail must not close that number
    // again.
    fd = -1;
    return fail("cannot close", path);
  }
  fd = -1;
  if (rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename over", path);
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);  // the rename itself reaches the disk
    close(dir);
  }
  return true;
}

int stored_file_open(const char* path, uint64_t* size, bool* missing, std::string* error) {
  *missing = false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) *missing = true;
    else *error = reason("cannot open", path);
    return -1;
  }
  struct stat st;
  bool usable = fstat(fd, &st) == 0;
  // fstat succeeded here and set no errno, so one is supplied for the message.
  if (usable && !S_ISREG(st.st_mode)) {
    usable = false;
    errno = EINVAL;  // a folder or a device is no stored file
  }
  if (!usable) {
    *error = reason("cannot read", path);
    close(fd);
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

bool stored_file_read_at(int fd, uint64_t offset, void* out, size_t n) {
  char* p = static_cast<char*>(out);
  while (n > 0) {
    // pread takes its own offset and leaves the descriptor's position alone, which lets threads
    // share fd.
    ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // 0 means the file ended before n bytes came; out may by then be partly filled.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

void stored_file_close(int fd) { close(fd); }

bool stored_file_rename(const char* from, const char* to, std::string* error) {
  if (rename(from, to) == 0) return true;
  *error = reason("cannot rename", from);
  return false;
}

bool stored_file_lock(const char* path, bool* held, std::string* error) {
  *held = false;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = reason("cannot open", path);
    return false;
  }
  // LOCK_NB returns at once with EWOULDBLOCK instead of waiting for the holder.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) *held = true;
    else *error = reason("cannot lock", path);
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock lasts as long as the process
}

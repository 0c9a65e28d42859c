// Files and paths over POSIX: '/' is the separator, names are UTF-8 on the
// system side (lone surrogates U+DC80..U+DCFF carry raw bytes both ways).
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/heap.h"
#include "platform/text.h"

namespace {

// The UTF-8 form of a UTF-16 name: into stack_buffer when it fits, else a heap
// block the caller frees (heap_free of nullptr is harmless). nullptr when the
// heap has no room.
char* name_to_utf8(const char16_t* name, char* stack_buffer, size_t stack_size, char** heap_block) {
  *heap_block = nullptr;
  size_t units = text_length(name);
  size_t bytes = utf16_to_utf8(name, units, nullptr, 0);
  char* out = stack_buffer;
  if (bytes + 1 > stack_size) {
    out = static_cast<char*>(heap_alloc(bytes + 1));
    if (!out) return nullptr;
    *heap_block = out;
  }
  utf16_to_utf8(name, units, out, bytes);
  out[bytes] = 0;
  return out;
}

}  // namespace

const char16_t kPathSeparator[2] = u"/";

int file_create(const char16_t* name) {
  char stack_buffer[1024];
  char* heap_block;
  const char* path = name_to_utf8(name, stack_buffer, sizeof stack_buffer, &heap_block);
  if (!path) return -1;
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  heap_free(heap_block);
  return fd;
}

bool file_write_all(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t written = write(fd, p, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    p += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool file_close(int fd) {
  // On Linux the descriptor is gone even when close reports EINTR; a retry
  // could close a descriptor opened meanwhile.
  return close(fd) == 0 || errno == EINTR;
}

bool file_delete(const char* path) {
  if (unlink(path) == 0) return true;
  // A name that leads nowhere names no file: nothing is left to delete.
  return errno == ENOENT || errno == ENOTDIR;
}

bool full_path(const char16_t* name, char16_t* out) {
  out[0] = 0;
  size_t name_units = text_length(name);
  if (name_units == 0) return false;

  // The joined text, before folding: current directory, '/', name.
  char cwd[PATH_MAX];
  size_t cwd_units = 0;
  bool relative = name[0] != u'/';
  if (relative) {
    if (!getcwd(cwd, sizeof cwd) || cwd[0] != '/') return false;
    cwd_units = utf8_to_utf16(cwd, strlen(cwd), nullptr, 0);
  }
  size_t total = cwd_units + 1 + name_units;
  char16_t stack_buffer[1024];
  char16_t* joined = stack_buffer;
  if (total + 1 > sizeof stack_buffer / sizeof stack_buffer[0]) {
    joined = static_cast<char16_t*>(heap_alloc((total + 1) * sizeof(char16_t)));
    if (!joined) return false;
  }
  size_t length = 0;
  if (relative) {
    utf8_to_utf16(cwd, strlen(cwd), joined, cwd_units);
    length = cwd_units;
    joined[length++] = u'/';
  }
  memcpy(joined + length, name, name_units * sizeof(char16_t));
  length += name_units;

  // Fold in place: the written part never outruns the read part. Every
  // component written so far is preceded by its '/'.
  size_t written = 0;
  size_t i = 0;
  bool trailing = joined[length - 1] == u'/';
  while (i < length) {
    while (i < length && joined[i] == u'/') i++;
    size_t start = i;
    while (i < length && joined[i] != u'/') i++;
    size_t size = i - start;
    if (size == 0) break;
    if (size == 1 && joined[start] == u'.') continue;
    if (size == 2 && joined[start] == u'.' && joined[start + 1] == u'.') {
      while (written > 0 && joined[written - 1] != u'/') written--;
      if (written > 0) written--;  // the separator of the removed component
      continue;
    }
    joined[written++] = u'/';
    memmove(joined + written, joined + start, size * sizeof(char16_t));
    written += size;
  }
  if (written == 0 || trailing) joined[written++] = u'/';

  bool fits = written < size_t{kShortText};
  if (fits) {
    memcpy(out, joined, written * sizeof(char16_t));
    out[written] = 0;
  }
  if (joined != stack_buffer) heap_free(joined);
  return fits;
}

void remove_file_spec(char16_t* path) {
  size_t last = 0;
  bool found = false;
  for (size_t i = 0; path[i]; i++)
    if (path[i] == u'/') {
      last = i;
      found = true;
    }
  if (!found) {
    path[0] = 0;
    return;
  }
  // The root's own separator stays: "/a" gives "/".
  path[last == 0 ? 1 : last] = 0;
}

bool executable_sibling(const char* file_name, char* out) {
  out[0] = 0;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = 0;
  char* slash = strrchr(exe, '/');
  if (!slash) return false;
  slash[slash == exe ? 1 : 0] = 0;
  size_t dir = strlen(exe);
  bool separator = exe[dir - 1] != '/';
  size_t total = dir + (separator ? 1 : 0) + strlen(file_name);
  if (total >= size_t{kShortText}) return false;
  memcpy(out, exe, dir);
  if (separator) out[dir++] = '/';
  memcpy(out + dir, file_name, strlen(file_name) + 1);
  return true;
}

bool folder_readable(const char* path, char* why, size_t capacity) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  int error = dir ? 0 : errno;
  if (dir) {
    // Opening is not reading: a folder may open and still refuse its listing.
    errno = 0;
    if (!readdir(dir) && errno != 0) error = errno;
    closedir(dir);
  } else if (fd >= 0) {
    close(fd);
  }
  if (error != 0) snprintf(why, capacity, "%s", strerror(error));
  return error == 0;
}

bool file_replace(const char* path, unsigned permissions, bool durable, bool (*write)(int fd, void* context),
                  void* context) {
  // A name of its own per attempt, made with O_EXCL: two writers of the same
  // file never share a temporary, and no link planted under the name is
  // followed.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temporary = file_temporary_name(path);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return false;
  }
  if (fd < 0) return false;
  bool ok = write(fd, context);
  if (ok && durable) ok = fsync(fd) == 0;
  int saved = errno;
  if (!file_close(fd) && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temporary.c_str(), path) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

FileReadStatus file_read_all(const char* path, std::string* bytes, std::string* error) {
  bytes->clear();
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = strerror(errno);
    return errno == ENOENT ? FileReadMissing : FileReadFailed;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = strerror(errno);
      close(fd);
      bytes->clear();
      return FileReadFailed;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return FileReadOk;
}

bool folder_create_all(const char* path, unsigned permissions) {
  std::string p = path;
  struct stat st;
  // Each prefix that ends at a separator, from the top down; an existing one
  // is left as it is (and not asked to be made: that may be refused where
  // the user may not write).
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), permissions) != 0 && errno != EEXIST) return false;
    }
  }
  if (stat(p.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string current_folder() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

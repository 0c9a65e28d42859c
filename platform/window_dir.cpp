#include "platform/window_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool set_path(char* out, size_t capacity, const char* a, const char* b) {
  int n = snprintf(out, capacity, "%s%s", a, b);
  if (n < 0 || static_cast<size_t>(n) >= capacity) return false;
  // "/x/dir/" and "/x/dir" name the same directory; keep paths built on it tidy.
  while (n > 1 && out[n - 1] == '/') out[--n] = '\0';
  return true;
}

bool window_dir_path(char* out, size_t capacity, bool create) {
  const char* dir = getenv("KESTRIN_WINDOW_DIR");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  bool fits;
  if (dir && *dir) {
    fits = set_path(out, capacity, dir, "");
  } else if (runtime && *runtime) {
    fits = set_path(out, capacity, runtime, "/kestrin-windows");
  } else {
    char tail[48];
    snprintf(tail, sizeof tail, "/tmp/kestrin-windows-%u", static_cast<unsigned>(geteuid()));
    fits = set_path(out, capacity, tail, "");
  }
  if (!fits) return false;

  bool created = create && mkdir(out, 0700) == 0;
  // O_NOFOLLOW refuses a symlink in place of the directory, so another user
  // cannot point our windows at a directory of theirs.
  int fd = open(out, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  // A umask may have taken the owner's own bits from a directory made just now.
  if (ok && created && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) == 0) st.st_mode = S_IFDIR | 0700;
  ok = ok && (st.st_mode & 077) == 0;
  close(fd);
  return ok;
}

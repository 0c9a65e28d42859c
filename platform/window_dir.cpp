#include "platform/window_dir.h"

#include "platform/messaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

unsigned window_user() {
  static const unsigned user = static_cast<unsigned>(geteuid());
  return user;
}

static bool set_path(char* out, size_t capacity, const char* a, const char* b) {
  int n = snprintf(out, capacity, "%s%s", a, b);
  if (n < 0 || static_cast<size_t>(n) >= capacity) return false;
  // "/x/dir/" and "/x/dir" name the same directory; keep paths built on it tidy.
  while (n > 1 && out[n - 1] == '/') out[--n] = '\0';
  return true;
}

// Resolves the directory's path into out; false when it does not fit.
static bool resolve_path(char* out, size_t capacity) {
  const char* dir = getenv("KESTRIN_WINDOW_DIR");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (dir && *dir) return set_path(out, capacity, dir, "");
  if (runtime && *runtime) return set_path(out, capacity, runtime, "/kestrin-windows");
  char tail[48];
  snprintf(tail, sizeof tail, "/tmp/kestrin-windows-%u", window_user());
  return set_path(out, capacity, tail, "");
}

// Checks the directory at path (made when missing with create); on a fault
// writes what is wrong into why, when given.
static bool check_dir(const char* path, bool create, char* why, size_t why_capacity) {
  // lstat tells a symbolic link from the directory, so in the common case one
  // look at the path does; anything else is opened (and made, with create),
  // which names the fault.
  struct stat st{};
  bool made = false;
  int fd = -1;
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    made = create && mkdir(path, 0700) == 0;
    int create_error = create && !made ? errno : 0;
    // O_NOFOLLOW refuses a symlink in place of the directory, so another user
    // cannot point our windows at a directory of theirs.
    fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (why) {
        if (e == ELOOP) snprintf(why, why_capacity, "the window folder %s is a symbolic link", path);
        else if (e == ENOENT && create_error && create_error != EEXIST)
          snprintf(why, why_capacity, "cannot make the window folder %s: %s", path, strerror(create_error));
        else snprintf(why, why_capacity, "cannot open the window folder %s: %s", path, strerror(e));
      }
      return false;
    }
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
      close(fd);
      return false;
    }
  }
  bool ok = true;
  if (st.st_uid != window_user()) {
    if (why)
      snprintf(why, why_capacity, "the window folder %s belongs to user %u, not to this user (%u)", path,
               static_cast<unsigned>(st.st_uid), window_user());
    ok = false;
  }
  // A umask may have taken the owner's own bits from a directory made just now.
  if (ok && made && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) == 0) st.st_mode = S_IFDIR | 0700;
  if (ok && (st.st_mode & 077) != 0) {
    if (why)
      snprintf(why, why_capacity, "the window folder %s has mode %04o: group and others must have no access (chmod 700)",
               path, static_cast<unsigned>(st.st_mode & 07777));
    ok = false;
  }
  if (fd >= 0) close(fd);
  return ok;
}

bool window_dir_path(char* out, size_t capacity, bool create) {
  return resolve_path(out, capacity) && check_dir(out, create, nullptr, 0);
}

bool window_dir_problem(char* out, size_t capacity) {
  char path[4096];
  if (!resolve_path(path, sizeof path)) {
    snprintf(out, capacity, "the window folder's path is too long");
    return true;
  }
  return !check_dir(path, /*create=*/true, out, capacity);
}

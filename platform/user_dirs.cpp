// The user's own folders over POSIX.
#include "platform/user_dirs.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const char* home_folder() {
  const char* home = getenv("HOME");
  if (home && home[0]) return home;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir && pw->pw_dir[0] ? pw->pw_dir : nullptr;
}

// a + b + c into out; false when it does not fit.
bool join(char* out, size_t size, const char* a, const char* b, const char* c) {
  size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
  if (la + lb + lc >= size) return false;
  memcpy(out, a, la);
  memcpy(out + la, b, lb);
  memcpy(out + la + lb, c, lc + 1);
  return true;
}

}  // namespace

bool user_config_file(const char* relative, char* out, size_t size) {
  if (size > 0) out[0] = 0;
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0]) return join(out, size, config, "/", relative);
  const char* home = home_folder();
  if (!home) return false;
  if (join(out, size, home, "/.config/", relative)) return true;
  out[0] = 0;
  return false;
}

bool path_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool make_parent_folders(const char* path) {
  size_t n = strlen(path);
  char* folder = static_cast<char*>(malloc(n + 1));
  if (!folder) return false;
  memcpy(folder, path, n + 1);
  char* last = strrchr(folder, '/');
  bool ok = true;
  if (last && last != folder) {
    *last = 0;
    // Each prefix that ends at a separator, from the top down; an existing
    // one is left as it is.
    for (char* p = folder + 1;; p++) {
      if (*p != '/' && *p != 0) continue;
      char saved = *p;
      *p = 0;
      struct stat st;
      if (stat(folder, &st) != 0 && mkdir(folder, 0700) != 0 && errno != EEXIST) ok = false;
      *p = saved;
      if (!saved || !ok) break;
    }
    struct stat st;
    ok = ok && stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
  }
  free(folder);
  return ok;
}

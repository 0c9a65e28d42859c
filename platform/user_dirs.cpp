// The user's own folders over POSIX.
#include "platform/user_dirs.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace {

// a + b + c into out; false when it does not fit.
bool join(char* out, size_t size, const char* a, const char* b, const char* c) {
  size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
  // Equality fails too, as the terminator needs a byte: "/h", "/.config/" and "a" make 12
  // characters and need a size of 13.
  if (la + lb + lc >= size) return false;
  memcpy(out, a, la);
  memcpy(out + la, b, lb);
  memcpy(out + la + lb, c, lc + 1);
  return true;
}

}  // namespace

const char* user_home_folder() {
  const char* home = getenv("HOME");
  if (home && home[0]) return home;
  struct passwd* pw = getpwuid(getuid());
  // The string belongs to getpwuid's static storage, which a later call may overwrite.
  return pw && pw->pw_dir && pw->pw_dir[0] ? pw->pw_dir : nullptr;
}

bool user_config_file(const char* relative, char* out, size_t size) {
  // Leaves an empty string for the return without a home folder, which writes nothing else.
  if (size > 0) out[0] = 0;
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0]) return join(out, size, config, "/", relative);
  const char* home = user_home_folder();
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
  const char* last = strrchr(path, '/');
  // A bare name or a file directly under the root has no folder to create.
  if (!last || last == path) return true;
  // For "/a/b/c" this passes "/a/b".
  return folder_create_all(std::string(path, static_cast<size_t>(last - path)).c_str(), 0700);
}

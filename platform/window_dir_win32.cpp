// Windows are the system's own, found by their class: there is no window
// directory to make, to check or to name.
#include "platform/messaging.h"
#include "platform/window_dir.h"

bool window_dir_path(char* out, size_t capacity, bool) {
  if (capacity > 0) out[0] = 0;
  return false;
}

unsigned window_user() { return 0; }

bool window_dir_problem(char*, size_t) { return false; }

// Windows are the system's own, found by their class: there is no window
// directory to make, to check or to name.
#include "platform/messaging.h"
#include "platform/window_dir.h"

bool window_dir_path(char* out, size_t capacity, bool) {
  if (capacity > 0) out[0] = 0;
  return false;
}

int window_dir_open(char* out, size_t capacity) {
  window_dir_path(out, capacity, false);
  return -1;
}

bool window_dir_problem(char*, size_t) { return false; }

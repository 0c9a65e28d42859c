// Change notification is not built for this system: no watcher opens, so an
// engine that may go without one indexes once and answers from that.
#include "platform/watch.h"

#include <cerrno>

Watcher* watcher_open(WatchMechanism, int* error) {
  *error = ENOSYS;
  return nullptr;
}

// No watcher is ever open: the calls below have none to act on.
void watcher_close(Watcher*) {}
int watcher_add_folder(Watcher*, const std::string&) { return ENOSYS; }
void watcher_remove_folders(Watcher*, const std::string&) {}
void watcher_move_folders(Watcher*, const std::string&, const std::string&) {}
bool watcher_watches(Watcher*, const std::string&) { return false; }
void watcher_set_folder_limit(Watcher*, size_t) {}
size_t watcher_folder_count(Watcher*) { return 0; }
int watcher_add_file_system(Watcher*, const std::string&) { return ENOSYS; }
bool watcher_read(Watcher*, int, std::vector<WatchEvent>*) { return false; }

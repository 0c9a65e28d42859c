// Change notification from the kernel: one watch per folder, or one mark per
// file system that reports every change on it with its folder and name.
//
// A Watcher is used by one thread at a time, except watcher_add_folder,
// which the threads of a walk may call at once.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class WatchMechanism { kFolders, kFileSystems };

// What an event says happened (bits).
constexpr uint32_t kWatchCreated = 0x1;    // name made in folder
constexpr uint32_t kWatchRemoved = 0x2;    // name removed from folder
constexpr uint32_t kWatchChanged = 0x4;    // contents, size, dates or attributes of name
constexpr uint32_t kWatchMovedFrom = 0x8;  // name moved away from folder (cookie pairs it)
constexpr uint32_t kWatchMovedTo = 0x10;   // name moved into folder (cookie pairs it)
constexpr uint32_t kWatchRenamed = 0x20;   // from_folder/from_name is now folder/name
constexpr uint32_t kWatchFolderGone = 0x40;  // the watched folder itself was removed or moved
constexpr uint32_t kWatchUnmounted = 0x80;   // the file system of the folder was unmounted
constexpr uint32_t kWatchOverflow = 0x100;   // the kernel's queue overflowed: events were lost
constexpr uint32_t kWatchIsFolder = 0x200;   // the entry named is a folder

struct WatchEvent {
  uint32_t what = 0;
  std::string folder;  // absolute path of the folder that holds name ("" for the root)
  std::string name;    // "" when the event is about folder itself
  std::string from_folder, from_name;  // kWatchRenamed only
  uint32_t cookie = 0;
};

struct Watcher;

// Opens a watcher; nullptr with the system's error number in *error (EPERM
// for file-system marks without the right to them, ENOSYS where the system
// offers no change notification of the kind).
Watcher* watcher_open(WatchMechanism mechanism, int* error);
void watcher_close(Watcher* watcher);

// kFolders: watches one folder (absolute path, bytes). 0 on success or when
// it is watched already, else the error number: ENOSPC when the per-user
// limit of watches is reached, also when the limit set by
// watcher_set_folder_limit is.
int watcher_add_folder(Watcher* watcher, const std::string& folder);
// Stops watching the folder and every folder below it (paths as given).
void watcher_remove_folders(Watcher* watcher, const std::string& folder);
// A watched folder (and the folders below it) was moved: its events now
// name the new path.
void watcher_move_folders(Watcher* watcher, const std::string& from, const std::string& to);
// Whether the folder has a watch.
bool watcher_watches(Watcher* watcher, const std::string& folder);
// The most folders this watcher watches at once (0: no limit of its own).
void watcher_set_folder_limit(Watcher* watcher, size_t limit);
size_t watcher_folder_count(Watcher* watcher);

// kFileSystems: marks the file system that holds path, and reports the
// events of all of it. 0 or the error number.
int watcher_add_file_system(Watcher* watcher, const std::string& path);

// Waits up to timeout_ms for events and appends those read to *events.
// Returns false when the watcher can no longer be read.
bool watcher_read(Watcher* watcher, int timeout_ms, std::vector<WatchEvent>* events);

// Change notification on Linux: inotify for one watch per folder, fanotify
// with directory handles and names for one mark per file system. A
// fanotify event names its folder by a file handle, opened here and read
// back as a path; handles are remembered until a folder is renamed or
// removed, which may change what a handle's path is.
#include "platform/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/path_form.h"

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr uint64_t kFileSystemMask = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_MODIFY | FAN_ATTRIB | FAN_ONDIR;

struct MarkedFileSystem {
  fsid_t fsid;
  int fd;  // a folder on it, for opening handles
};

}  // namespace

struct Watcher {
  WatchMechanism mechanism;
  int fd = -1;
  std::vector<char> buffer = std::vector<char>(1 << 18);
  // kFolders
  std::mutex mutex;  // guards the two maps: walks add folders from many threads
  std::unordered_map<int, std::string> path_of_watch;
  std::unordered_map<std::string, int> watch_of_path;
  size_t limit = 0;
  // kFileSystems
  std::vector<MarkedFileSystem> file_systems;
  std::unordered_map<std::string, std::string> path_of_handle;  // fsid + handle bytes -> folder ("" unknown)
};

Watcher* watcher_open(WatchMechanism mechanism, int* error) {
  int fd;
  if (mechanism == WatchMechanism::kFolders) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  } else {
    // The queue is read by a thread that does nothing else, so it stays
    // short; without a bound, a burst of changes does not overflow it.
    unsigned flags = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME;
    fd = fanotify_init(flags | FAN_UNLIMITED_QUEUE, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0 && errno == EINVAL) fd = fanotify_init(flags, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  }
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  Watcher* w = new Watcher();
  w->mechanism = mechanism;
  w->fd = fd;
  return w;
}

void watcher_close(Watcher* watcher) {
  if (!watcher) return;
  close(watcher->fd);
  for (MarkedFileSystem& m : watcher->file_systems) close(m.fd);
  delete watcher;
}

int watcher_add_folder(Watcher* watcher, const std::string& folder) {
  std::lock_guard<std::mutex> lock(watcher->mutex);
  if (watcher->watch_of_path.count(folder)) return 0;
  if (watcher->limit != 0 && watcher->watch_of_path.size() >= watcher->limit) return ENOSPC;
  int wd = inotify_add_watch(watcher->fd, folder.empty() ? "/" : folder.c_str(), kFolderMask);
  if (wd < 0) return errno;
  auto known = watcher->path_of_watch.find(wd);
  if (known != watcher->path_of_watch.end()) watcher->watch_of_path.erase(known->second);
  watcher->path_of_watch[wd] = folder;
  watcher->watch_of_path[folder] = wd;
  return 0;
}

void watcher_remove_folders(Watcher* watcher, const std::string& folder) {
  std::lock_guard<std::mutex> lock(watcher->mutex);
  for (auto it = watcher->watch_of_path.begin(); it != watcher->watch_of_path.end();) {
    if (!path_at_or_below(it->first, folder)) {
      ++it;
      continue;
    }
    inotify_rm_watch(watcher->fd, it->second);
    watcher->path_of_watch.erase(it->second);
    it = watcher->watch_of_path.erase(it);
  }
}

void watcher_move_folders(Watcher* watcher, const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(watcher->mutex);
  std::vector<std::pair<std::string, int>> moved;
  for (auto it = watcher->watch_of_path.begin(); it != watcher->watch_of_path.end();) {
    if (!path_at_or_below(it->first, from)) {
      ++it;
      continue;
    }
    moved.push_back({to + it->first.substr(from.size()), it->second});
    it = watcher->watch_of_path.erase(it);
  }
  for (auto& [path, wd] : moved) {
    watcher->path_of_watch[wd] = path;
    watcher->watch_of_path[path] = wd;
  }
}

bool watcher_watches(Watcher* watcher, const std::string& folder) {
  std::lock_guard<std::mutex> lock(watcher->mutex);
  return watcher->watch_of_path.count(folder) != 0;
}

void watcher_set_folder_limit(Watcher* watcher, size_t limit) {
  std::lock_guard<std::mutex> lock(watcher->mutex);
  watcher->limit = limit;
}

size_t watcher_folder_count(Watcher* watcher) {
  std::lock_guard<std::mutex> lock(watcher->mutex);
  return watcher->watch_of_path.size();
}

int watcher_add_file_system(Watcher* watcher, const std::string& path) {
  const char* p = path.empty() ? "/" : path.c_str();
  int fd = open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  for (const MarkedFileSystem& m : watcher->file_systems)
    if (std::memcmp(&m.fsid, &fs.f_fsid, sizeof fs.f_fsid) == 0) {
      close(fd);
      return 0;
    }
  if (fanotify_mark(watcher->fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFileSystemMask, AT_FDCWD, p) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  watcher->file_systems.push_back({fs.f_fsid, fd});
  return 0;
}

namespace {

void read_folder_events(Watcher* w, const char* data, size_t size, std::vector<WatchEvent>* events) {
  // Moves of folders are paired here, so that the events after them in the
  // same read already name the new paths.
  std::unordered_map<uint32_t, size_t> moved_from;  // cookie -> event
  size_t first = events->size();
  for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
    const inotify_event* e = reinterpret_cast<const inotify_event*>(data + at);
    at += sizeof(inotify_event) + e->len;
    if (e->mask & IN_Q_OVERFLOW) {
      WatchEvent o;
      o.what = kWatchOverflow;
      events->push_back(o);
      continue;
    }
    std::unique_lock<std::mutex> lock(w->mutex);
    auto found = w->path_of_watch.find(e->wd);
    if (found == w->path_of_watch.end()) continue;
    std::string folder = found->second;
    if (e->mask & IN_IGNORED) {
      w->watch_of_path.erase(found->second);
      w->path_of_watch.erase(found);
      continue;
    }
    lock.unlock();
    WatchEvent out;
    out.folder = folder;
    if (e->len) out.name = e->name;
    out.cookie = e->cookie;
    if (e->mask & IN_ISDIR) out.what |= kWatchIsFolder;
    if (e->mask & IN_CREATE) out.what |= kWatchCreated;
    if (e->mask & IN_DELETE) out.what |= kWatchRemoved;
    if (e->mask & (IN_MODIFY | IN_ATTRIB)) out.what |= kWatchChanged;
    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) out.what |= kWatchFolderGone;
    if (e->mask & IN_UNMOUNT) out.what |= kWatchUnmounted;
    if (e->mask & IN_MOVED_FROM) {
      out.what |= kWatchMovedFrom;
      moved_from[e->cookie] = events->size();
    }
    if (e->mask & IN_MOVED_TO) {
      auto pair = moved_from.find(e->cookie);
      if (pair != moved_from.end()) {
        WatchEvent& from = (*events)[pair->second];
        out.what |= kWatchRenamed;
        out.from_folder = from.folder;
        out.from_name = from.name;
        from.what = 0;  // told by the rename
        moved_from.erase(pair);
        if (out.what & kWatchIsFolder) {
          std::string old_path = out.from_folder + "/" + out.from_name;
          watcher_move_folders(w, old_path, out.folder + "/" + out.name);
        }
      } else {
        out.what |= kWatchMovedTo;
      }
    }
    events->push_back(std::move(out));
  }
  // A folder moved away with no arrival in sight is no longer watched.
  for (auto& [cookie, k] : moved_from)
    if ((*events)[k].what & kWatchIsFolder)
      watcher_remove_folders(w, (*events)[k].folder + "/" + (*events)[k].name);
  size_t kept = first;
  for (size_t k = first; k < events->size(); ++k)
    if ((*events)[k].what != 0) {
      if (kept != k) (*events)[kept] = std::move((*events)[k]);
      ++kept;
    }
  events->resize(kept);
}

// The path of the folder a fanotify handle names; "" when it cannot be
// opened (gone) or has no path.
// fsid and handle point into the read buffer, where records need not be
// aligned: they are only ever copied from.
std::string handle_path(Watcher* w, const char* fsid, const char* handle, size_t handle_size) {
  constexpr size_t kFsidSize = sizeof(fanotify_event_info_fid::fsid);
  std::string key(fsid, kFsidSize);
  key.append(handle, handle_size);
  auto cached = w->path_of_handle.find(key);
  if (cached != w->path_of_handle.end()) return cached->second;
  int mount = -1;
  for (const MarkedFileSystem& m : w->file_systems)
    if (std::memcmp(&m.fsid, fsid, kFsidSize) == 0) mount = m.fd;
  std::string path;
  if (mount >= 0) {
    // The handle may sit unaligned in the buffer: open a copy.
    std::vector<char> copy(handle_size);
    std::memcpy(copy.data(), handle, handle_size);
    int fd = open_by_handle_at(mount, reinterpret_cast<file_handle*>(copy.data()), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, target, sizeof target);
      close(fd);
      if (n > 0 && static_cast<size_t>(n) < sizeof target && target[0] == '/') {
        path.assign(target, static_cast<size_t>(n));
        if (path == "/") path.clear();
        const std::string deleted = " (deleted)";
        if (path.size() >= deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
          path = std::string(1, '\0');
      } else {
        path = std::string(1, '\0');
      }
    } else {
      path = std::string(1, '\0');
    }
  } else {
    path = std::string(1, '\0');
  }
  if (w->path_of_handle.size() > 65536) w->path_of_handle.clear();
  w->path_of_handle[key] = path;
  return path;
}

void read_file_system_events(Watcher* w, const char* data, size_t size, std::vector<WatchEvent>* events) {
  for (size_t at = 0; at + sizeof(fanotify_event_metadata) <= size;) {
    // The records of an event need not leave the next one aligned: copied out.
    fanotify_event_metadata metadata;
    std::memcpy(&metadata, data + at, sizeof metadata);
    const fanotify_event_metadata* m = &metadata;
    if (m->event_len < sizeof *m || at + m->event_len > size) break;
    size_t end = at + m->event_len;
    if (m->fd >= 0) close(m->fd);
    if (m->mask & FAN_Q_OVERFLOW) {
      WatchEvent o;
      o.what = kWatchOverflow;
      events->push_back(o);
      at = end;
      continue;
    }
    WatchEvent out;
    bool named = false, unknown = false;
    for (size_t info = at + m->metadata_len; info + sizeof(fanotify_event_info_header) <= end;) {
      fanotify_event_info_header header_copy;
      std::memcpy(&header_copy, data + info, sizeof header_copy);
      const fanotify_event_info_header* h = &header_copy;
      if (h->len < sizeof *h || info + h->len > end) break;
      size_t next = info + h->len;
      if (h->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || h->info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ||
          h->info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME || h->info_type == FAN_EVENT_INFO_TYPE_DFID) {
        const char* fsid = data + info + offsetof(fanotify_event_info_fid, fsid);
        const char* handle = data + info + offsetof(fanotify_event_info_fid, handle);
        file_handle header;
        if (handle + sizeof header > data + next) break;
        std::memcpy(&header, handle, sizeof header);
        size_t handle_size = sizeof header + header.handle_bytes;
        if (handle + handle_size > data + next) break;
        std::string folder = handle_path(w, fsid, handle, handle_size);
        std::string name;
        if (h->info_type != FAN_EVENT_INFO_TYPE_DFID) {
          const char* n = handle + handle_size;
          name.assign(n, strnlen(n, static_cast<size_t>(data + next - n)));
          if (name == ".") name.clear();
        }
        if (folder.size() == 1 && folder[0] == '\0') unknown = true;
        if (h->info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME) {
          out.from_folder = folder;
          out.from_name = name;
        } else {
          out.folder = folder;
          out.name = name;
          named = true;
        }
      }
      info = next;
    }
    at = end;
    if (m->mask & FAN_ONDIR) {
      out.what |= kWatchIsFolder;
      // A folder renamed or removed changes the paths of handles below it.
      if (m->mask & (FAN_RENAME | FAN_DELETE)) w->path_of_handle.clear();
    }
    if (!named) continue;
    if (unknown) {
      // One side of the event is a folder that no longer has a path: what
      // is left is the other side, as a plain change.
      if (out.folder.size() == 1 && out.folder[0] == '\0') {
        if (!(m->mask & FAN_RENAME) || (out.from_folder.size() == 1 && out.from_folder[0] == '\0')) continue;
        out.folder = out.from_folder;
        out.name = out.from_name;
        out.what |= kWatchRemoved;
      } else {
        out.what |= kWatchCreated;
      }
      out.from_folder.clear();
      out.from_name.clear();
      events->push_back(std::move(out));
      continue;
    }
    if (m->mask & FAN_CREATE) out.what |= kWatchCreated;
    if (m->mask & FAN_DELETE) out.what |= kWatchRemoved;
    if (m->mask & (FAN_MODIFY | FAN_ATTRIB)) out.what |= kWatchChanged;
    if (m->mask & FAN_RENAME) out.what |= kWatchRenamed;
    events->push_back(std::move(out));
  }
}

}  // namespace

bool watcher_read(Watcher* watcher, int timeout_ms, std::vector<WatchEvent>* events) {
  struct pollfd p = {watcher->fd, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0) return errno == EINTR;
  if (r == 0) return true;
  if (p.revents & (POLLERR | POLLNVAL)) return false;
  for (;;) {
    ssize_t n = read(watcher->fd, watcher->buffer.data(), watcher->buffer.size());
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return true;
    if (watcher->mechanism == WatchMechanism::kFolders)
      read_folder_events(watcher, watcher->buffer.data(), static_cast<size_t>(n), events);
    else
      read_file_system_events(watcher, watcher->buffer.data(), static_cast<size_t>(n), events);
  }
}

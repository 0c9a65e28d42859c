// The live index. A reader thread drains the kernel's queue into one of our
// own at once, so that a burst of changes does not overflow the kernel's;
// the applier takes all that has come, turns it into one batch of changes
// and publishes the new index. Events say where to look, not what is there:
// each path named is looked at when its batch is made, so events that are
// merged, doubled or out of date still leave the index equal to the file
// system.
#include "engine/live.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/index_change.h"
#include "engine/log.h"
#include "engine/run_counts.h"
#include "engine/saved_index.h"
#include "engine/server.h"
#include "engine/text_convert.h"
#include "platform/folder_reader.h"
#include "platform/heap.h"
#include "platform/path_form.h"
#include "platform/watch.h"

namespace {

// Events held in our queue at the most; past it, the queue counts as
// overflowed and the folders are read again.
constexpr size_t kMaxQueuedEvents = size_t{1} << 20;

struct LiveState {
  Watcher* watcher = nullptr;
  WatchMechanism mechanism = WatchMechanism::kFolders;
  std::vector<std::string> bases;
  std::mutex index_mutex;

  std::mutex queue_mutex;  // guards queue, ready
  std::condition_variable queue_wake;
  std::vector<WatchEvent> queue;
  bool ready = false;  // an index is published

  std::mutex unwatched_mutex;        // guards unwatched, limit_logged
  std::set<std::string> unwatched;   // folders no watch could be put on (the limit)
  bool limit_logged = false;
  std::set<std::string> missing_bases;  // applier only
  bool overflow_logged = false;         // applier only
  bool drop_events = false;             // test hook: every read becomes an overflow
  int rescan_seconds = 60;
};

LiveState& live() {
  static LiveState* s = new LiveState();  // never destroyed: its threads run to the end
  return *s;
}

std::string join(const std::string& folder, const std::string& name) {
  return name.empty() ? folder : folder + "/" + name;
}

bool is_base(const std::string& path) {
  for (const std::string& b : live().bases)
    if (b == path) return true;
  return false;
}

bool indexed(const std::string& path) {
  for (const std::string& b : live().bases)
    if (path_at_or_below(path, b)) return !walk_excluded(b, path);
  return false;
}

void add_folder_watch(const std::string& folder) {
  LiveState& s = live();
  int error = watcher_add_folder(s.watcher, folder);
  std::lock_guard<std::mutex> lock(s.unwatched_mutex);
  if (error == 0) {
    if (!s.unwatched.empty()) s.unwatched.erase(folder);
    return;
  }
  if (error != ENOSPC) return;  // a folder that cannot be read is told by the walk
  s.unwatched.insert(folder);
  if (!s.limit_logged) {
    s.limit_logged = true;
    log_line("cannot watch folder %s: the limit of inotify watches is reached (%zu in use); raise the "
             "fs.inotify.max_user_watches setting. Folders without a watch are read again every %d s",
             folder.c_str(), watcher_folder_count(s.watcher), s.rescan_seconds);
  }
}

// Outermost folders only: a walk of a folder reads all below it.
std::vector<std::string> outermost(std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> kept;
  for (std::string& f : folders) {
    bool inside = false;
    for (const std::string& k : kept) inside = inside || path_at_or_below(f, k);
    if (!inside) kept.push_back(std::move(f));
  }
  return kept;
}

IndexChange reread_change(const std::vector<std::string>& folders) {
  IndexChange c;
  c.kind = ChangeKind::kReread;
  std::vector<std::string> unread;
  c.contents = walk_folders(folders, live_walk_hook(), &unread);
  for (const std::string& u : unread) c.unread.push_back(utf16_of(u));
  return c;
}

// Whether the index holds a walked entry at path (a folder one with
// folder_only).
bool indexed_entry(const Index& index, const std::string& path, bool folder_only = false) {
  std::vector<uint32_t> found;
  index_find_full_path(index, utf16_of(path), &found);
  for (uint32_t e : found)
    if (index.file_list[e] == 0 && (!folder_only || index_is_folder(index, e))) return true;
  return false;
}

// One batch of changes from the events read.
std::vector<IndexChange> changes_of(const Index& index, const std::vector<WatchEvent>& events) {
  LiveState& s = live();
  std::vector<IndexChange> changes;
  bool overflow = false;
  // Paths to look at, in the order of their last mention, and whether what
  // is there must be read whole (a folder made or moved in).
  std::vector<std::string> order;
  std::unordered_map<std::string, std::pair<size_t, bool>> look;
  std::vector<std::string> moved_to;  // places an indexed entry moved to
  // The moves in the order of the paths to look at: a path named before a
  // move of a folder above it is looked at where that folder went.
  struct Moved {
    size_t at;
    std::string from, to;
  };
  std::vector<Moved> moves;
  auto mark = [&](const std::string& path, bool whole) {
    auto [it, fresh] = look.try_emplace(path, order.size(), whole);
    if (!fresh) {
      order[it->second.first].clear();
      it->second.first = order.size();
      it->second.second = it->second.second || whole;
    }
    order.push_back(path);
  };
  auto touch_bases = [&](const std::string& path) {
    for (const std::string& b : s.bases)
      if (path_at_or_below(b, path) && b != path) mark(b, false);
  };
  for (const WatchEvent& e : events) {
    if (e.what & kWatchOverflow) {
      overflow = true;
      continue;
    }
    std::string path = join(e.folder, e.name);
    bool folder = (e.what & kWatchIsFolder) != 0;
    touch_bases(path);
    // What a folder holds is in its own dates: it changed too.
    constexpr uint32_t kNamesChanged = kWatchCreated | kWatchRemoved | kWatchMovedFrom | kWatchMovedTo | kWatchRenamed;
    if ((e.what & kNamesChanged) && !e.name.empty() && indexed(e.folder)) mark(e.folder, false);
    if (e.what & kWatchRenamed) {
      std::string from = join(e.from_folder, e.from_name);
      touch_bases(from);
      if (indexed(e.from_folder)) mark(e.from_folder, false);
      bool from_indexed = indexed(from), to_indexed = indexed(path);
      if (from_indexed && to_indexed) {
        IndexChange c;
        c.kind = ChangeKind::kMove;
        c.path = utf16_of(from);
        c.to = utf16_of(path);
        run_counts_move(c.path, c.to);
        changes.push_back(std::move(c));
        moves.push_back({order.size(), from, path});
        // What the index holds moves along; what it does not hold yet (a
        // folder made and moved before its batch) is read where it went, as
        // is a folder that got no watch on the way.
        bool known = indexed_entry(index, from);
        for (const std::string& m : moved_to) known = known || path_at_or_below(from, m);
        if (known) moved_to.push_back(path);
        bool unwatched = folder && s.mechanism == WatchMechanism::kFolders && !watcher_watches(s.watcher, path);
        // File-system events name their folder by its path of now, which
        // may be ahead of the moves still queued: what went on below a
        // moved folder meanwhile is read again where it went.
        bool ahead = s.mechanism == WatchMechanism::kFileSystems;
        mark(path, folder && (!known || unwatched || ahead));
      } else if (from_indexed) {
        mark(from, false);
      } else if (to_indexed) {
        mark(path, folder);
      }
      continue;
    }
    if (!indexed(path)) continue;
    if (e.what & kWatchUnmounted) {
      mark(path, true);
      continue;
    }
    mark(path, folder && (e.what & (kWatchCreated | kWatchMovedTo)));
  }

  if (overflow) {
    if (!s.overflow_logged) {
      s.overflow_logged = true;
      log_line("the change notification queue overflowed: the indexed folders are read again (if this recurs, "
               "raise the fs.inotify.max_queued_events setting)");
    }
    changes.push_back(reread_change(s.bases));
    return changes;
  }

  std::vector<std::string> rereads;
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k].empty()) continue;
    const bool whole = look[order[k]].second;
    std::string path = order[k];
    for (const Moved& m : moves)
      if (m.at > k && path_at_or_below(path, m.from)) path = m.to + path.substr(m.from.size());
    FolderEntry st;
    FolderError error;
    std::string message;
    if (!path_entry(path.c_str(), &st, &error, &message)) {
      if (error != FolderVanished) continue;  // there but not to be looked at: keep what is known
      if (is_base(path)) {
        if (s.missing_bases.insert(path).second) log_line("indexed folder %s is gone", path.c_str());
      } else {
        // Gone with its folder too: a move or removal of that folder tells.
        std::string parent = path.substr(0, path.rfind('/'));
        FolderEntry parent_entry;
        if (!is_base(parent) && !path_entry(parent.c_str(), &parent_entry, &error, &message)) continue;
      }
      IndexChange c;
      c.kind = ChangeKind::kRemove;
      c.path = utf16_of(path);
      changes.push_back(std::move(c));
      continue;
    }
    bool folder = st.kind == EntryFolder;
    if (is_base(path)) {
      bool back = folder && s.missing_bases.erase(path);
      if (back) log_line("indexed folder %s is back", path.c_str());
      if (folder && (back || whole)) rereads.push_back(path);
      continue;
    }
    IndexChange c;
    c.kind = ChangeKind::kUpsert;
    c.path = utf16_of(path);
    c.stat = entry_stat_of(st);
    changes.push_back(std::move(c));
    if (!folder) continue;
    bool moved = false;
    for (const std::string& m : moved_to) moved = moved || path_at_or_below(path, m);
    if (whole || (!moved && !indexed_entry(index, path, /*folder_only=*/true))) rereads.push_back(path);
  }
  if (!rereads.empty()) changes.push_back(reread_change(outermost(std::move(rereads))));
  return changes;
}

// Folders without a watch, and indexed folders that are gone, looked at
// again.
std::vector<IndexChange> periodic_changes() {
  LiveState& s = live();
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(s.unwatched_mutex);
    folders.assign(s.unwatched.begin(), s.unwatched.end());
    s.unwatched.clear();  // those that still get no watch are put back by the walk
  }
  for (auto it = s.missing_bases.begin(); it != s.missing_bases.end();) {
    FolderEntry st;
    FolderError error;
    std::string message;
    if (path_entry(it->c_str(), &st, &error, &message) && st.kind == EntryFolder) {
      log_line("indexed folder %s is back", it->c_str());
      folders.push_back(*it);
      it = s.missing_bases.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<IndexChange> changes;
  if (!folders.empty()) changes.push_back(reread_change(outermost(std::move(folders))));
  return changes;
}

void apply(std::vector<IndexChange> changes) {
  IndexPtr current = server_index();
  IndexPtr next = index_apply_changes(*current, std::move(changes));
  live_publish(next, false);
  current.reset();
}

void reader() {
  LiveState& s = live();
  std::vector<WatchEvent> events;
  for (;;) {
    events.clear();
    if (!watcher_read(s.watcher, 1000, &events)) {
      log_line("change notification stopped: changes are no longer seen");
      return;
    }
    if (events.empty()) continue;
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    if (s.drop_events || s.queue.size() + events.size() > kMaxQueuedEvents) {
      s.queue.clear();
      WatchEvent overflow;
      overflow.what = kWatchOverflow;
      s.queue.push_back(overflow);
    } else {
      for (WatchEvent& e : events) s.queue.push_back(std::move(e));
    }
    s.queue_wake.notify_one();
  }
}

void applier() {
  LiveState& s = live();
  {
    std::unique_lock<std::mutex> lock(s.queue_mutex);
    s.queue_wake.wait(lock, [&] { return s.ready; });
  }
  auto next_rescan = std::chrono::steady_clock::now() + std::chrono::seconds(s.rescan_seconds);
  std::vector<WatchEvent> events;
  size_t applied_since_trim = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.queue_mutex);
      s.queue_wake.wait_until(lock, next_rescan, [&] { return !s.queue.empty(); });
      events.swap(s.queue);
    }
    std::lock_guard<std::mutex> index_lock(s.index_mutex);
    IndexPtr index = server_index();
    std::vector<IndexChange> changes;
    if (!events.empty()) changes = changes_of(*index, events);
    events.clear();
    if (std::chrono::steady_clock::now() >= next_rescan) {
      for (IndexChange& c : periodic_changes()) changes.push_back(std::move(c));
      next_rescan = std::chrono::steady_clock::now() + std::chrono::seconds(s.rescan_seconds);
    }
    index.reset();
    if (changes.empty()) continue;
    applied_since_trim += changes.size();
    apply(std::move(changes));
    // Give freed index memory back once in a while, so that churn does not
    // keep the peaks.
    if (applied_since_trim > 10000) {
      heap_trim();
      applied_since_trim = 0;
    }
  }
}

int environment_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::atoi(v);
}

}  // namespace

bool watch_mode_parse(const std::string& text, WatchMode* mode) {
  if (text == "auto") *mode = WatchMode::kAuto;
  else if (text == "fanotify") *mode = WatchMode::kFanotify;
  else if (text == "inotify") *mode = WatchMode::kInotify;
  else if (text == "off") *mode = WatchMode::kOff;
  else return false;
  return true;
}

namespace {

// Why a watcher could not be had, in words for the user.
const char* watch_error_text(int e) {
  return e == ENOSYS ? "this system has no such change notification" : std::strerror(e);
}

}  // namespace

bool live_open(WatchMode mode, const std::vector<std::string>& folders, std::string* error) {
  LiveState& s = live();
  if (mode == WatchMode::kOff || folders.empty()) return true;
  s.bases = folders;
  s.drop_events = environment_number("KESTRIN_DROP_EVENTS", 0) != 0;
  s.rescan_seconds = std::max(1, environment_number("KESTRIN_RESCAN_SECONDS", 60));
  if (mode == WatchMode::kAuto || mode == WatchMode::kFanotify) {
    int e = 0;
    Watcher* w = watcher_open(WatchMechanism::kFileSystems, &e);
    std::string failed;
    for (size_t k = 0; w && k < folders.size(); ++k) {
      e = watcher_add_file_system(w, folders[k]);
      if (e != 0 && e != ENOENT && e != ENOTDIR) {
        failed = folders[k];
        watcher_close(w);
        w = nullptr;
      }
    }
    if (w) {
      s.watcher = w;
      s.mechanism = WatchMechanism::kFileSystems;
      log_line("watching changes with fanotify");
      return true;
    }
    if (mode == WatchMode::kFanotify) {
      *error = "cannot use fanotify";
      if (!failed.empty()) *error += " on " + failed;
      *error += std::string(": ") + watch_error_text(e);
      if (e == EPERM) *error += " (it needs CAP_SYS_ADMIN; --watch inotify works without)";
      return false;
    }
  }
  int e = 0;
  s.watcher = watcher_open(WatchMechanism::kFolders, &e);
  if (!s.watcher && e == ENOSYS && mode == WatchMode::kAuto) {
    // A system without change notification: the index stays as it was built.
    log_line("no change notification on this system: the index is not kept up to date");
    return true;
  }
  if (!s.watcher) {
    *error = std::string("cannot use inotify: ") + watch_error_text(e);
    return false;
  }
  s.mechanism = WatchMechanism::kFolders;
  int limit = environment_number("KESTRIN_WATCH_LIMIT", 0);
  if (limit > 0) watcher_set_folder_limit(s.watcher, static_cast<size_t>(limit));
  log_line("watching changes with inotify");
  return true;
}

void live_start() {
  if (!live().watcher) return;
  std::thread(reader).detach();
  std::thread(applier).detach();
}

WalkFolderHook live_walk_hook() {
  LiveState& s = live();
  if (!s.watcher || s.mechanism != WatchMechanism::kFolders) return {};
  return add_folder_watch;
}

void live_publish(const IndexPtr& index, bool loaded_from_file) {
  run_counts_apply(*index);
  server_set_index(index);
  run_counts_apply(*index);  // a count set while the index was being published
  if (!loaded_from_file) saved_index_note(index);  // in the background, at most once per interval
}

std::mutex& live_index_mutex() { return live().index_mutex; }

void live_index_ready() {
  LiveState& s = live();
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  s.ready = true;
  s.queue_wake.notify_one();
}

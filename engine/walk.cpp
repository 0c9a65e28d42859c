// The folder walk. Worker threads, one per core, read folders depth first
// from stacks of their own, handing work over through a shared stack when
// another worker runs dry; each folder is read with one listing and one
// statx per entry relative to it, and each subfolder met is opened by name
// relative to its parent's descriptor. A large folder met while others wait
// is listed whole and its entries are handed out in batches, to be looked
// at side by side. Each worker fills its own part; the parts are joined at
// the end, with parent links given as (worker, entry) pairs until then.
#include "engine/walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "engine/build_stages.h"
#include "engine/index_build.h"
#include "engine/log.h"
#include "platform/parallel.h"
#include "engine/text_convert.h"
#include "ipc/protocol.h"
#include "platform/files.h"
#include "platform/folder_reader.h"
#include "platform/path_form.h"
#include "platform/text.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600;

// Names of a large folder's entries, listed by the worker that read the
// folder and looked at by whichever worker takes them, so that one folder of
// tens of thousands of entries does not keep one worker busy long after the
// others have run out of work.
struct EntryBatch {
  std::string names;  // each followed by a 0
  std::vector<FolderEntryKind> kinds;  // per name, as the listing tells
};

// A folder still to be read. A base opens by its path; every other folder by
// its name in its parent, kept open for it, so that no path length limits the
// depth of the walk. With batch, it stands for those entries of the folder,
// which is held open in parent.
struct Folder {
  std::string path;  // bytes, no trailing '/', "" for the root: for the log
  uint64_t id;       // parent value for what it holds: base, or (worker + 1) << 32 | entry
  bool base;         // given by the user: a symbolic link to it is followed
  std::shared_ptr<FolderAnchor> parent;  // the open parent of a folder that is no base; a batch's folder
  bool mount;        // on another file system than its parent: its kind is checked
  uint64_t device;   // the file system that holds it (a base's is asked when it is opened)
  std::shared_ptr<const EntryBatch> batch = nullptr;
};

// A folder is shared out once a worker has read this many of its entries
// while others wait for work, in batches of this many names.
constexpr uint64_t kShareAfter = 2048;
constexpr size_t kBatchNames = 1024;

// Sorted, for binary search; set before a walk starts.
std::vector<std::string> excluded_names;
std::vector<std::string> excluded_paths;

std::atomic<uint64_t> entries_seen{0};
std::atomic<uint64_t> folders_seen{0};

bool excluded(const std::string& folder_path, const char* name, size_t len) {
  if (!excluded_names.empty() &&
      std::binary_search(excluded_names.begin(), excluded_names.end(), std::string(name, len)))
    return true;
  if (excluded_paths.empty()) return false;
  std::string path;
  path.reserve(folder_path.size() + 1 + len);
  path.append(folder_path).append("/").append(name, len);
  return std::binary_search(excluded_paths.begin(), excluded_paths.end(), path);
}

struct WalkShared {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<Folder> stack;
  const WalkFolderHook* before_read = nullptr;
  std::vector<std::string>* unread = nullptr;  // given folders that could not be opened
  unsigned busy = 0;  // workers holding folders of their own (they may still hand more over)
  std::atomic<unsigned> waiting{0};  // workers waiting for the stack to fill
  int64_t idle_ns = 0;  // their time spent waiting, all workers together (under mutex)
};

struct WalkChunk {
  Index part;
  std::vector<uint64_t> parent;  // parent value per entry, resolved at the join
};

// Records one entry of folder in the worker's chunk and puts a subfolder on
// found; anchor() gives the folder held open for its subfolders (nullptr
// when none can be had). False when the entry is left out.
template <typename Anchor>
bool add_entry(const Folder& folder, uint64_t device, const FolderEntry& entry, unsigned worker, WalkChunk* chunk,
               Anchor anchor, std::vector<Folder>* found) {
  const char* name = entry.name;
  size_t len = std::strlen(name);
  if (excluded(folder.path, name, len)) return false;
  char16_t name16[1024];
  size_t units = utf8_to_utf16(name, len, name16, sizeof name16 / sizeof name16[0]);
  if (units > sizeof name16 / sizeof name16[0]) return false;  // longer than any file system allows
  EntryStat e = entry_stat_of(entry);
  uint32_t id = part_add(&chunk->part, std::u16string_view(name16, units), 0, e.size, e.created, e.modified,
                         e.accessed, e.changed, e.attributes, 0);
  chunk->parent.push_back(folder.id);
  if (entry.kind == EntryFolder && entry.details == FolderOk) {
    if (const std::shared_ptr<FolderAnchor>& kept = anchor()) {
      std::string path;
      path.reserve(folder.path.size() + 1 + len);
      path.append(folder.path).append("/").append(name, len);
      found->push_back(
          {std::move(path), (uint64_t{worker} + 1) << 32 | id, false, kept, entry.device != device, entry.device});
    }
  }
  return true;
}

// Lists the rest of the folder reader reads into batches and puts them on
// the shared stack for the waiting workers; a listing that fails on the way
// leaves *error and *message set.
void share_rest(WalkShared* shared, const Folder& folder, uint64_t device, FolderReader* reader,
                const std::shared_ptr<FolderAnchor>& anchor, FolderError* error, std::string* message) {
  std::vector<Folder> batches;
  std::shared_ptr<EntryBatch> batch;
  const char* name;
  FolderEntryKind kind;
  while (folder_next_name(reader, &name, &kind, error, message)) {
    if (!batch || batch->kinds.size() == kBatchNames) {
      batch = std::make_shared<EntryBatch>();
      batches.push_back({folder.path, folder.id, false, anchor, false, device, batch});
    }
    batch->names.append(name).push_back('\0');
    batch->kinds.push_back(kind);
  }
  if (!batches.empty()) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    for (Folder& b : batches) shared->stack.push_back(std::move(b));
    shared->ready.notify_all();
  }
}

// Looks at the entries of a batch, in the folder held open for it.
void read_batch(const Folder& batch, unsigned worker, WalkChunk* chunk, std::vector<Folder>* found) {
  bool warned = false;
  uint64_t seen = 0;
  const char* name = batch.batch->names.data();
  for (FolderEntryKind kind : batch.batch->kinds) {
    FolderEntry entry;
    std::string message;
    bool there = folder_entry_at(batch.parent.get(), name, kind, &entry, &message);
    name += std::strlen(name) + 1;
    if (!there) continue;  // gone since the listing
    if (entry.details != FolderOk && !warned) {
      log_line("cannot read folder %s: %s", batch.path.empty() ? "/" : batch.path.c_str(), message.c_str());
      warned = true;
    }
    if (add_entry(batch, batch.device, entry, worker, chunk, [&]() -> const auto& { return batch.parent; }, found))
      seen++;
  }
  entries_seen.fetch_add(seen, std::memory_order_relaxed);
}

void read_folder(WalkShared* shared, const Folder& folder, unsigned worker, WalkChunk* chunk,
                 std::vector<Folder>* found, FolderScratch* scratch) {
  if (*shared->before_read) (*shared->before_read)(folder.path);
  const char* open_path = folder.path.empty() ? "/" : folder.path.c_str();
  FolderError error;
  std::string message;
  FolderReader* reader = folder.base ? folder_open(open_path, /*follow_link=*/true, &error, &message, scratch)
                                     : folder_open_at(folder.parent.get(), folder.path.c_str() + folder.path.rfind('/') + 1,
                                                      &error, &message, scratch);
  if (!reader) {
    if (folder.base && shared->unread) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->unread->push_back(folder.path);
      if (error == FolderVanished) return;  // gone since it was named: no news
    }
    if (folder.base || error != FolderVanished) log_line("cannot read folder %s: %s", open_path, message.c_str());
    return;
  }
  // Names the kernel makes up are no files: a mount of proc or sysfs below
  // the folders given is listed, not read.
  if (folder.mount && folder_on_virtual_file_system(reader)) {
    folder_close(reader);
    return;
  }
  uint64_t device = folder.base ? folder_device(reader) : folder.device;
  uint64_t seen = 0, listed = 0;
  bool warned = false;
  std::shared_ptr<FolderAnchor> anchor;  // this folder, for its subfolders, made at the first
  bool anchor_failed = false;
  auto anchor_now = [&]() -> const std::shared_ptr<FolderAnchor>& {
    if (!anchor && !anchor_failed) {
      std::string why;
      FolderAnchor* kept = folder_anchor(reader, &why);
      if (kept) anchor = std::shared_ptr<FolderAnchor>(kept, folder_anchor_close);
      anchor_failed = !kept;
      if (anchor_failed) log_line("cannot read the folders in %s: %s", open_path, why.c_str());
    }
    return anchor;
  };
  FolderEntry entry;
  while (folder_next(reader, &entry, &error, &message)) {
    if (entry.details != FolderOk) {
      // Listed but not to be looked at (a folder without search permission):
      // keep the name and what the listing tells, once warned.
      if (!warned) log_line("cannot read folder %s: %s", open_path, message.c_str());
      warned = true;
    }
    if (add_entry(folder, device, entry, worker, chunk, anchor_now, found)) seen++;
    // A large folder goes on on the workers that wait (not one whose
    // entries cannot be looked at: that is told once).
    if (++listed >= kShareAfter && !warned && folder_entries_looked_at_apart() &&
        shared->waiting.load(std::memory_order_relaxed) > 0 && anchor_now()) {
      share_rest(shared, folder, device, reader, anchor, &error, &message);
      break;
    }
  }
  if (error != FolderOk && !warned) log_line("cannot read folder %s: %s", open_path, message.c_str());
  folder_close(reader);
  entries_seen.fetch_add(seen, std::memory_order_relaxed);
  folders_seen.fetch_add(1, std::memory_order_relaxed);
}

// Each worker reads the folders it finds itself, newest first, and hands
// the oldest half of them (the largest subtrees) to the shared stack only
// while other workers wait for work: the lock is taken about once per
// handover instead of twice per folder.
void walk_worker(WalkShared* shared, unsigned worker, WalkChunk* chunk) {
  // One listing buffer for all the folders this worker reads: a buffer of
  // each folder's own would take the heap's lock twice per folder, with all
  // workers at it.
  FolderScratch* scratch = folder_scratch_new();
  std::vector<Folder> own;
  bool busy = false;
  for (;;) {
    if (own.empty()) {
      std::unique_lock<std::mutex> lock(shared->mutex);
      if (busy) --shared->busy;
      busy = false;
      if (shared->stack.empty() && shared->busy > 0) {
        auto idle_from = std::chrono::steady_clock::now();
        while (shared->stack.empty() && shared->busy > 0) {
          shared->waiting.fetch_add(1, std::memory_order_relaxed);
          shared->ready.wait(lock);
          shared->waiting.fetch_sub(1, std::memory_order_relaxed);
        }
        shared->idle_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - idle_from).count();
      }
      if (shared->stack.empty()) {
        shared->ready.notify_all();
        lock.unlock();
        folder_scratch_free(scratch);
        return;
      }
      own.push_back(std::move(shared->stack.back()));
      shared->stack.pop_back();
      ++shared->busy;
      busy = true;
    }
    Folder folder = std::move(own.back());
    own.pop_back();
    if (folder.batch) read_batch(folder, worker, chunk, &own);
    else read_folder(shared, folder, worker, chunk, &own, scratch);
    if (own.size() > 1 && shared->waiting.load(std::memory_order_relaxed) > 0) {
      size_t give = own.size() / 2;
      std::lock_guard<std::mutex> lock(shared->mutex);
      for (size_t k = 0; k < give; ++k) shared->stack.push_back(std::move(own[k]));
      own.erase(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(give));
      shared->ready.notify_all();
    }
  }
}

}  // namespace

uint64_t file_time_from_unix(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kLastSecond = static_cast<int64_t>((kNoValue - 1) / 10000000 - 1) - kUnixEpochInFileTimeSeconds;
  if (seconds < -kUnixEpochInFileTimeSeconds || seconds > kLastSecond) return kNoValue;
  uint64_t s = static_cast<uint64_t>(seconds + kUnixEpochInFileTimeSeconds);
  return s * 10000000 + nanoseconds / 100;
}

EntryStat entry_stat_of(const FolderEntry& entry) {
  // The system's own bits where it keeps them; else made from what the
  // entry tells.
  uint32_t a = entry.attributes;
  bool regular = entry.kind == EntryFile;
  if (a == 0) {
    if (entry.kind == EntryFolder) a |= kAttrFolder;
    if (entry.kind == EntryLink) a |= kAttrSymlink;
    if (entry.read_only) a |= kAttrReadOnly;
    if (entry.name[0] == '.') a |= kAttrHidden;
    if (regular && entry.allocated_known && entry.size_known && entry.allocated < entry.size) a |= kAttrSparse;
    if (regular && a == 0) a = kAttrNormal;
  }
  auto time_of = [](const EntryTime& t) { return t.known ? file_time_from_unix(t.seconds, t.nanoseconds) : kNoValue; };
  EntryStat e;
  e.attributes = a;
  e.size = (entry.kind == EntryFolder || !entry.size_known) ? kNoValue : entry.size;
  e.created = time_of(entry.created);
  e.modified = time_of(entry.modified);
  e.accessed = time_of(entry.accessed);
  e.changed = time_of(entry.changed);
  return e;
}

Index walk_folders(const std::vector<std::string>& folders, const WalkFolderHook& before_read,
                   std::vector<std::string>* unread, BuildStages* stages) {
  build_stage_start(stages);
  WalkShared shared;
  shared.before_read = &before_read;
  shared.unread = unread;
  Index result;
  for (size_t b = 0; b < folders.size(); ++b) {
    result.bases.push_back({utf16_of(folders[b]), {}});
    shared.stack.push_back({folders[b], kBaseParent | static_cast<uint32_t>(b), true, nullptr, false, 0});
  }
  unsigned workers = worker_count();
  std::vector<WalkChunk> chunks(workers);
  {
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(walk_worker, &shared, w, &chunks[w]);
    walk_worker(&shared, 0, &chunks[0]);
    for (auto& t : threads) t.join();
  }
  build_stage_done(stages, "walk: read folders");
  if (stages) stages->figures.push_back({"walk: workers idle (thread-seconds)", static_cast<double>(shared.idle_ns) * 1e-9});

  // Join the chunks: entry numbers of chunk w start at first[w], its name
  // units at unit_first[w]. The joined arrays are made first, side by side,
  // a thread each: making one clears its new pages, which is slow on one
  // thread (this holds the part twice for a moment, less than the build
  // holds later). Then one array at a time, the chunks' pieces are copied
  // side by side, each chunk's piece given back once copied.
  std::vector<uint32_t> first(workers + 1, 0), unit_first(workers + 1, 0);
  for (unsigned w = 0; w < workers; ++w) {
    first[w + 1] = first[w] + chunks[w].part.count;
    unit_first[w + 1] = unit_first[w] + static_cast<uint32_t>(chunks[w].part.names.size());
  }
  const uint32_t count = first[workers];
  Index joined = std::move(result);
  joined.count = count;
  build_side_by_side({
      [&] { joined.names.resize(unit_first[workers]); },
      [&] { joined.name_at.resize(size_t{count} + 1); },
      [&] { joined.parent.resize(count); },
      [&] { joined.size.resize(count); },
      [&] { joined.date_created.resize(count); },
      [&] { joined.date_modified.resize(count); },
      [&] { joined.date_accessed.resize(count); },
      [&] { joined.date_changed.resize(count); },
      [&] { joined.attributes.resize(count); },
      [&] { joined.file_list.resize(count); },
  });
  auto each_chunk = [&](auto copy) {
    parallel_for(workers, 1, [&](size_t b, size_t e) {
      for (size_t w = b; w < e; ++w) copy(chunks[w], first[w]);
    });
  };
  auto join = [&](auto member) {
    auto& to = joined.*member;
    each_chunk([&](WalkChunk& c, uint32_t at) {
      auto& from = c.part.*member;
      std::copy(from.begin(), from.end(), to.begin() + at);
      from = std::remove_reference_t<decltype(from)>();  // = {} would keep the memory
    });
  };
  each_chunk([&](WalkChunk& c, uint32_t at) {
    for (uint32_t k = 0; k < c.part.count; ++k) {
      uint64_t v = c.parent[k];
      joined.parent[at + k] = (v >> 32) == 0 ? static_cast<uint32_t>(v)
                                             : first[(v >> 32) - 1] + static_cast<uint32_t>(v & 0xFFFFFFFFu);
    }
    c.parent = std::vector<uint64_t>();
    c.part.parent = std::vector<uint32_t>();
  });
  joined.name_at[count] = unit_first[workers];
  each_chunk([&](WalkChunk& c, uint32_t at) {
    size_t w = static_cast<size_t>(&c - chunks.data());
    std::copy(c.part.names.begin(), c.part.names.end(), joined.names.begin() + unit_first[w]);
    for (uint32_t k = 0; k < c.part.count; ++k) joined.name_at[at + k] = unit_first[w] + c.part.name_at[k];
    c.part.names = std::vector<char16_t>();
    c.part.name_at = std::vector<uint32_t>();
  });
  join(&Index::size);
  join(&Index::date_created);
  join(&Index::date_modified);
  join(&Index::date_accessed);
  join(&Index::date_changed);
  join(&Index::attributes);
  join(&Index::file_list);
  // A walk supplies every field, whatever the file system holds.
  joined.available_fields = kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldDateAccessed |
                            kFieldAttributes | kFieldDateRecentlyChanged;
  build_stage_done(stages, "walk: join");
  return joined;
}

bool walk_excluded(const std::string& base, const std::string& path) {
  for (size_t slash = path.find('/', base.size()); slash != std::string::npos;) {
    size_t next = path.find('/', slash + 1);
    size_t end = next == std::string::npos ? path.size() : next;
    if (excluded(path.substr(0, slash), path.data() + slash + 1, end - slash - 1)) return true;
    slash = next;
  }
  return false;
}

void walk_set_excludes(const std::vector<std::string>& names, const std::vector<std::string>& paths) {
  excluded_names = names;
  excluded_paths = paths;
  std::sort(excluded_names.begin(), excluded_names.end());
  std::sort(excluded_paths.begin(), excluded_paths.end());
}

uint64_t walk_entries_seen() { return entries_seen.load(std::memory_order_relaxed); }
uint64_t walk_folders_seen() { return folders_seen.load(std::memory_order_relaxed); }

std::string absolute_path(const std::string& given) {
  std::string path = inside_path(given);
  std::string joined;
  if (!path_is_absolute(path)) {
    joined = inside_path(current_folder());
    joined.push_back('/');
  }
  joined.append(path);
  size_t drive = path_drive_length(joined);
  std::vector<std::string> parts;
  size_t i = drive;
  while (i <= joined.size()) {
    size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string part = joined.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out = joined.substr(0, drive);
  for (const std::string& p : parts) out.append("/").append(p);
  return out;
}

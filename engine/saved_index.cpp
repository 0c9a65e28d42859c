// Loading and saving the index file, and the background saver.
#include "engine/saved_index.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/index_file.h"
#include "engine/log.h"
#include "engine/run_counts.h"
#include "platform/files.h"
#include "platform/stored_file.h"

namespace {

// Changes pending are written at most this often, after a first save at once.
constexpr std::chrono::seconds kSaveInterval{180};

struct SavedIndex {
  std::mutex mutex;
  std::condition_variable wake;
  std::string file;                  // empty: no saved index
  std::vector<std::string> sources;  // what the index is built from
  IndexPtr pending;                  // published and not yet saved
  bool stopping = false;
  bool saved_once = false;  // whether this run wrote the file yet
  std::chrono::steady_clock::time_point last_save;
  uint64_t file_checksum = 0;  // of what the file holds, when known
  bool file_checksum_known = false;
  std::thread saver;
};
SavedIndex saved;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class SaveResult { same, saved, failed };

// Writes index unless the file holds the same already. Runs on the saver's
// thread, or at the end after it.
SaveResult save(const Index& index) {
  auto started = std::chrono::steady_clock::now();
  IndexFileImage image;
  index_file_image(index, saved.sources, &image);
  if (saved.file_checksum_known && image.checksum == saved.file_checksum) return SaveResult::same;
  log_line("saving the index to %s", saved.file.c_str());
  std::string error;
  if (!stored_file_replace(saved.file.c_str(), image.pieces.data(), image.pieces.size(), &error)) {
    log_line("cannot save the index: %s (the previous file stays)", error.c_str());
    return SaveResult::failed;
  }
  saved.file_checksum = image.checksum;
  saved.file_checksum_known = true;
  log_line("saved the index: %u entries, %llu bytes in %.3f s", index.count,
           static_cast<unsigned long long>(image.size), seconds_since(started));
  return SaveResult::saved;
}

void saver_loop() {
  std::unique_lock<std::mutex> lock(saved.mutex);
  for (;;) {
    saved.wake.wait(lock, [] { return saved.stopping || saved.pending; });
    if (saved.stopping) return;
    if (saved.saved_once &&
        saved.wake.wait_until(lock, saved.last_save + kSaveInterval, [] { return saved.stopping; }))
      return;
    IndexPtr index = std::move(saved.pending);
    saved.pending.reset();
    lock.unlock();
    SaveResult result = save(*index);
    if (result != SaveResult::failed) index.reset();  // let it go without the lock held
    lock.lock();
    if (result != SaveResult::same) {
      saved.saved_once = true;
      saved.last_save = std::chrono::steady_clock::now();
    }
    // A failed save is tried again after the interval, or at the end.
    if (index && !saved.pending) saved.pending = std::move(index);
    index.reset();
  }
}

// Moves a file that cannot be used out of the way, so that the next save
// does not destroy what may tell what went wrong.
void set_aside(const std::string& why) {
  std::string bad = saved.file + ".bad";
  std::string error;
  if (stored_file_rename(saved.file.c_str(), bad.c_str(), &error))
    log_line("the saved index %s cannot be used (%s): set aside as %s; building a fresh index", saved.file.c_str(),
             why.c_str(), bad.c_str());
  else
    log_line("the saved index %s cannot be used (%s), nor set aside (%s); building a fresh index",
             saved.file.c_str(), why.c_str(), error.c_str());
}

}  // namespace

std::string saved_index_default_file(const std::string& instance, const std::string& home) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string folder = cache && cache[0] == '/' ? std::string(cache) : home + "/.cache";
  // The run-count file's name says how the instance is spelled in a file name.
  std::string counts = run_counts_default_file(instance);
  std::string name = counts.substr(counts.rfind('/') + 1);
  name.replace(0, std::strlen("run-counts"), "index");
  return folder + "/kestrin/" + name;
}

void saved_index_open(const std::string& file, const std::vector<std::string>& sources) {
  saved.sources = sources;
  if (file.empty()) return;
  size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  std::string error;
  bool held = false;
  if (!folder.empty() && !folder_create_all(folder.c_str(), 0700)) {
    log_line("cannot keep a saved index: cannot create %s: %s", folder.c_str(), std::strerror(errno));
    return;
  }
  std::string lock_file = file + ".lock";
  if (!stored_file_lock(lock_file.c_str(), &held, &error)) {
    if (held)
      log_line("the saved index %s is in use by another engine: this one keeps no saved index", file.c_str());
    else
      log_line("cannot keep a saved index: %s", error.c_str());
    return;
  }
  saved.file = file;
}

IndexPtr saved_index_load() {
  if (saved.file.empty()) return nullptr;
  auto started = std::chrono::steady_clock::now();
  uint64_t size = 0;
  bool missing = false;
  std::string error;
  int fd = stored_file_open(saved.file.c_str(), &size, &missing, &error);
  if (fd < 0) {
    if (!missing) log_line("cannot load the saved index: %s; building a fresh index", error.c_str());
    return nullptr;
  }
  IndexFileReader reader{size, [fd](uint64_t offset, void* out, size_t n) {
                           return stored_file_read_at(fd, offset, out, n);
                         }};
  IndexFileLoaded loaded;
  IndexFileResult result = index_file_load(reader, true, &loaded, &error);
  stored_file_close(fd);
  if (result == IndexFileResult::loaded && loaded.sources != saved.sources) {
    result = IndexFileResult::other_version;
    error = "built from other folders or file lists";
  }
  if (result != IndexFileResult::loaded) {
    set_aside(error);
    return nullptr;
  }
  saved.file_checksum = loaded.checksum;
  saved.file_checksum_known = true;
  log_line("loaded the saved index %s: %u entries in %.3f s", saved.file.c_str(), loaded.index->count,
           seconds_since(started));
  return loaded.index;
}

void saved_index_note(IndexPtr index) {
  if (saved.file.empty()) return;
  std::lock_guard<std::mutex> lock(saved.mutex);
  saved.pending = std::move(index);
  saved.wake.notify_all();
}

void saved_index_start() {
  if (saved.file.empty()) return;
  saved.saver = std::thread(saver_loop);
}

void saved_index_finish() {
  if (saved.file.empty()) return;
  {
    std::lock_guard<std::mutex> lock(saved.mutex);
    saved.stopping = true;
    saved.wake.notify_all();
  }
  if (saved.saver.joinable()) saved.saver.join();
  IndexPtr index;
  {
    std::lock_guard<std::mutex> lock(saved.mutex);
    index = std::move(saved.pending);
  }
  if (index) save(*index);
}

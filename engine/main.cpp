// kestrin: the engine. Creates its window first, then builds the index in the
// background (answering "not loaded" meanwhile), and serves kq until SIGINT
// or SIGTERM. SIGHUP builds the index anew; queries running meanwhile keep
// the index they started with.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/config.h"
#include "engine/file_list.h"
#include "engine/index_build.h"
#include "engine/index_change.h"
#include "engine/index_file.h"
#include "engine/live.h"
#include "engine/log.h"
#include "engine/run_counts.h"
#include "engine/saved_index.h"
#include "engine/search.h"
#include "engine/server.h"
#include "engine/text_convert.h"
#include "engine/walk.h"
#include "ipc/protocol.h"
#include "platform/console.h"
#include "platform/daemon.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/messaging.h"
#include "platform/path_form.h"
#include "platform/process.h"
#include "platform/service_notify.h"
#include "platform/user_dirs.h"

namespace {

const char kUsage[] =
    "Usage: kestrin [options] [FOLDER...]\n"
    "Keeps an index of the names of every file and folder below the FOLDERs\n"
    "(the home folder when neither folders nor file lists are given) and\n"
    "answers the searches of kq.\n"
    "\n"
    "Options:\n"
    "  --exclude PATTERN leave out every file and folder of that name, or, for a\n"
    "                    pattern with a '/', that path and all below it;\n"
    "                    repeatable\n"
    "  --file-list FILE  also index the entries of a file list in the KFL\n"
    "                    layout (as kq -export-kfl writes it); repeatable\n"
    "  --instance NAME   serve the named instance (kq -instance NAME)\n"
    "  --index-file FILE keep the saved index in FILE instead of\n"
    "                    $XDG_CACHE_HOME/kestrin/ (~/.cache/kestrin/)\n"
    "  --no-index-file   keep no saved index: build it at every start\n"
    "  --watch MODE      how changes to the folders are followed: auto (the\n"
    "                    default: fanotify where allowed, else inotify),\n"
    "                    fanotify, inotify, or off (the index stays as built)\n"
    "  --daemon          go to the background once kq can reach the engine;\n"
    "                    the log then goes to $XDG_STATE_HOME/kestrin/\n"
    "                    (~/.local/state/kestrin/)\n"
    "  --help            print this text and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "With neither folders nor file lists, the folders and excludes come from\n"
    "$XDG_CONFIG_HOME/kestrin/kestrin.conf (~/.config/kestrin/kestrin.conf),\n"
    "lines of \"folder = PATH\" and \"exclude = PATTERN\"; without it, the home folder.\n"
    "SIGINT and SIGTERM end the engine, SIGHUP builds the index anew.\n"
    "The index is saved on a clean end and loaded at the next start with the\n"
    "same folders and file lists; a walk in the background then brings it up\n"
    "to date.\n"
    "Run counts are kept in $XDG_DATA_HOME/kestrin/ (~/.local/share/kestrin/).\n";

struct Options {
  std::vector<std::string> folders;
  std::vector<std::string> excludes;
  std::vector<std::string> file_lists;
  std::string instance;
  std::string index_file;  // --index-file, as given
  bool no_index_file = false;
  bool daemon = false;
  WatchMode watch = WatchMode::kAuto;
};

[[noreturn]] void usage_error(const char* format, const char* what) {
  std::fprintf(stderr, "kestrin: ");
  std::fprintf(stderr, format, what);
  std::fprintf(stderr, "\nTry 'kestrin --help' for more information.\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      o.folders.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    auto take_value = [&]() {
      if (has_value) return value;
      if (i + 1 >= argc) usage_error("option '%s' needs a value", a.c_str());
      return std::string(argv[++i]);
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--version" && !has_value) {
      std::fputs("kestrin " KQ_VERSION "\n", stdout);
      std::exit(0);
    } else if (a == "--daemon" && !has_value) {
      o.daemon = true;
    } else if (a == "--file-list") {
      std::string f = take_value();
      if (f.empty()) usage_error("option '%s' needs a file name", a.c_str());
      o.file_lists.push_back(f);
    } else if (a == "--instance") {
      o.instance = take_value();
    } else if (a == "--index-file") {
      o.index_file = take_value();
      if (o.index_file.empty()) usage_error("option '%s' needs a file name", a.c_str());
    } else if (a == "--no-index-file" && !has_value) {
      o.no_index_file = true;
    } else if (a == "--exclude") {
      std::string pattern = take_value();
      if (pattern.empty()) usage_error("option '%s' needs a pattern", a.c_str());
      o.excludes.push_back(pattern);
    } else if (a == "--watch") {
      std::string mode = take_value();
      if (!watch_mode_parse(mode, &o.watch))
        usage_error("option '--watch' takes auto, fanotify, inotify or off, not '%s'", mode.c_str());
    } else {
      usage_error("unknown option '%s'", argv[i]);
    }
  }
  if (o.no_index_file && !o.index_file.empty())
    usage_error("%s", "options '--index-file' and '--no-index-file' exclude each other");
  return o;
}

std::string home_folder() {
  const char* home = user_home_folder();
  return home ? home : "/";
}

// Absolute folders, without repeats and without folders inside another one
// given (they would be indexed twice).
std::vector<std::string> base_folders(const std::vector<std::string>& given) {
  std::vector<std::string> absolute;
  for (const std::string& f : given) absolute.push_back(absolute_path(f));
  std::vector<std::string> kept;
  for (size_t i = 0; i < absolute.size(); ++i) {
    bool inside = false;
    for (size_t j = 0; j < absolute.size() && !inside; ++j) {
      if (i == j) continue;
      const std::string& a = absolute[i];
      const std::string& b = absolute[j];
      inside = path_at_or_below(a, b) && (a != b || j < i);
    }
    if (!inside) kept.push_back(absolute[i]);
  }
  return kept;
}

// A pattern with a '/' is a path, anything else a name.
void set_excludes(const std::vector<std::string>& patterns) {
  std::vector<std::string> names, paths;
  for (const std::string& given : patterns) {
    std::string p = inside_path(given);
    if (p.find('/') == std::string::npos)
      names.push_back(p);
    else
      paths.push_back(absolute_path(p));
  }
  walk_set_excludes(names, paths);
}

std::string log_file(const std::string& instance) {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string folder = state && state[0] == '/' ? std::string(state) : home_folder() + "/.local/state";
  folder += "/kestrin";
  // The run-count file's name says how the instance is spelled in a file name.
  std::string counts = run_counts_default_file(instance);
  std::string name = counts.substr(counts.rfind('/') + 1);
  name.replace(0, std::strlen("run-counts"), "kestrin");
  folder_create_all(folder.c_str(), 0700);  // without it the log is discarded
  return folder + "/" + name + ".log";
}

// Detaches: the parent ends at once (without the layer's clean-up, which
// would remove the window the child goes on serving); the child leaves the
// terminal's session and logs to a file.
void become_daemon(const std::string& instance) {
  std::string error;
  if (!daemon_detach(log_file(instance), &error)) {
    log_line("cannot go to the background: %s", error.c_str());
    process_exit(1);
  }
  if (!error.empty()) log_line("%s", error.c_str());
}

// --- building the index in the background ---

std::mutex build_mutex;
std::condition_variable build_wanted;
bool rebuild_requested = false;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Makes index the one queries see, with the run counts, and saves it in the
// background.
void publish(const IndexPtr& index) {
  heap_trim();  // the walk's scratch goes back to the system before the search filter is made
  live_publish(index, false);
}

void build_index(const std::vector<std::string>& folders, const std::vector<std::string>& lists) {
  auto started = std::chrono::steady_clock::now();
  std::vector<Index> parts;
  uint32_t pending = folders.empty() ? 0 : (kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes);
  for (const std::string& list : lists) {
    Index part;
    std::string error;
    if (!read_file_list(list, &part, &error)) {
      log_line("cannot read file list %s: %s", outside_path(list).c_str(), error.c_str());
      continue;
    }
    pending |= part.available_fields;
    parts.push_back(std::move(part));
  }
  server_set_pending_fields(pending);
  if (!folders.empty()) parts.push_back(walk_folders(folders, live_walk_hook()));
  auto walked = std::chrono::steady_clock::now();
  // The index is served before its ready orders are made: until they are,
  // a query sorts its own matches.
  IndexPtr index = index_finish(std::move(parts), nullptr, /*orders_later=*/true);
  publish(index);
  auto done = std::chrono::steady_clock::now();
  log_line("indexed %u entries in %.3f s (walk %.3f s, build %.3f s)", index->count, seconds(started, done),
           seconds(started, walked), seconds(walked, done));
  // After the search filters that serving the index starts (this waits for
  // them), so that the scratch of the two does not add up.
  auto make_orders = [index] {
    search_prepare(*index);
    if (server_index() != index) return;  // replaced meanwhile: a change or a save that needs them makes them
    index_make_orders(*index);
    heap_trim();  // the orders' sort scratch
  };
  try {
    std::thread(make_orders).detach();
  } catch (const std::system_error&) {
    make_orders();  // no thread to be had: here, before the next build
  }
}

// Brings a loaded index up to date with what changed while the engine was
// not running: every folder is walked again and read into the index as a
// change, which changes only what differs. File lists are read again whole,
// by a build.
void reconcile(const Index& loaded, const std::vector<std::string>& folders, const std::vector<std::string>& lists) {
  if (!lists.empty()) {
    build_index(folders, lists);
    return;
  }
  auto started = std::chrono::steady_clock::now();
  std::vector<IndexChange> changes;
  for (const std::string& folder : folders) {
    IndexChange change;
    change.kind = ChangeKind::kReread;
    change.path = utf16_of(folder);
    change.contents = walk_folders({folder}, live_walk_hook());
    changes.push_back(std::move(change));
  }
  auto walked = std::chrono::steady_clock::now();
  IndexPtr index = index_apply_changes(loaded, std::move(changes));
  publish(index);
  auto done = std::chrono::steady_clock::now();
  log_line("brought the saved index up to date: %u entries in %.3f s (walk %.3f s, changes %.3f s)", index->count,
           seconds(started, done), seconds(started, walked), seconds(walked, done));
}

std::atomic<bool> first_index_ready{false};

// Until the first index is ready, one line on the terminal tells how far the
// walk has come.
void show_progress() {
  auto started = std::chrono::steady_clock::now();
  char text[160];
  do {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::snprintf(text, sizeof text, "kestrin: indexing: %llu entries, %llu folders, %.1f s",
                  static_cast<unsigned long long>(walk_entries_seen()),
                  static_cast<unsigned long long>(walk_folders_seen()), elapsed);
    log_progress(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (!first_index_ready.load());
  log_progress("");
}

// Serves the saved index at once when there is one; the first build then
// brings it up to date with what changed while the engine was not running.
void builder(std::vector<std::string> folders, std::vector<std::string> lists) {
  IndexPtr loaded = saved_index_load();
  if (loaded) {
    live_publish(loaded, true);
    first_index_ready.store(true);
    if (!service_notify("READY=1")) log_line("cannot tell the service manager that the index is ready");
  }
  for (;;) {
    {
      // Changes wait while the index is replaced as a whole.
      std::lock_guard<std::mutex> lock(live_index_mutex());
      if (loaded) reconcile(*loaded, folders, lists);
      else build_index(folders, lists);
    }
    live_index_ready();
    loaded.reset();
    heap_trim();  // the index this one replaced (the saved one, or the one built before)
    first_index_ready.store(true);
    // A service manager that waits for the engine learns that it serves now.
    if (!service_notify("READY=1")) log_line("cannot tell the service manager that the index is ready");
    std::unique_lock<std::mutex> lock(build_mutex);
    build_wanted.wait(lock, [] { return rebuild_requested; });
    rebuild_requested = false;
  }
}

std::atomic<bool> stop{false};

// Requests from outside are held back in every thread and taken here, so
// that no thread is interrupted at a bad moment; a stop wakes the window's
// loop from inside the process, so it works also when the window's files
// have been removed.
void signal_waiter() {
  for (;;) {
    if (daemon_wait() == DaemonRebuild) {
      log_line("building the index anew");
      service_notify("RELOADING=1");
      std::lock_guard<std::mutex> lock(build_mutex);
      rebuild_requested = true;
      build_wanted.notify_one();
      continue;
    }
    stop.store(true);
    message_wake();
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // One heap for all threads, so that what the walk's threads free can go
  // back to the system.
  heap_use_one_arena();
  process_raise_file_limit();  // every connection in delivery holds a descriptor
  Options options = parse_options(argc, argv);
  std::vector<std::string> lists;
  for (const std::string& l : options.file_lists) lists.push_back(absolute_path(l));
  // The same file list named twice is indexed once.
  std::vector<std::string> unique_lists;
  for (const std::string& l : lists)
    if (std::find(unique_lists.begin(), unique_lists.end(), l) == unique_lists.end()) unique_lists.push_back(l);
  lists = std::move(unique_lists);
  bool folders_named = !options.folders.empty();
  if (options.folders.empty() && lists.empty()) {
    // The configuration names what to index when the command line does not.
    EngineConfig config;
    std::string error;
    if (!read_engine_config(engine_config_file(home_folder()), home_folder(), &config, &error)) {
      std::fprintf(stderr, "kestrin: %s\n", error.c_str());
      return 2;
    }
    options.folders = config.folders;
    folders_named = !config.folders.empty();
    options.excludes.insert(options.excludes.end(), config.excludes.begin(), config.excludes.end());
    if (options.folders.empty()) options.folders.push_back(home_folder());
  }
  std::vector<std::string> folders = base_folders(options.folders);
  set_excludes(options.excludes);
  // A folder the user named that cannot be indexed is an error, told while
  // the user still sees the terminal: not an engine that serves an empty index.
  if (folders_named) {
    for (const std::string& f : folders) {
      char why[256];
      if (!folder_readable(f.empty() ? "/" : f.c_str(), why, sizeof why)) {
        std::fprintf(stderr, "kestrin: cannot index %s: %s\n", f.empty() ? "/" : outside_path(f).c_str(), why);
        return 1;
      }
    }
  }

  std::string watch_error;
  if (!live_open(options.watch, folders, &watch_error)) {
    std::fprintf(stderr, "kestrin: %s\n", watch_error.c_str());
    return 1;
  }

  daemon_hold_requests();

  char16_t class_name[kClassNameUnits + 1];
  engine_class_name(utf16_of(options.instance).c_str(), class_name);
  std::string class_text = utf8_of(class_name);
  // "Is one running?" and "create the window" under one lock, so that of two
  // engines started at the same instant only one serves.
  int start_lock = window_start_lock();
  windows_sweep_stale();
  if (window_find(class_name) != 0) {
    window_start_unlock(start_lock);
    std::fprintf(stderr, "kestrin: an engine of class %s is already running\n", class_text.c_str());
    return 1;
  }

  std::string error;
  std::string counts = run_counts_default_file(options.instance);
  if (!run_counts_load(counts, &error))
    log_line("cannot read run counts from %s: %s (they are not saved this time)", counts.c_str(), error.c_str());

  std::string index_file;
  if (!options.index_file.empty()) index_file = absolute_path(options.index_file);
  else if (!options.no_index_file) index_file = saved_index_default_file(options.instance, home_folder());
  saved_index_open(index_file, index_file_sources(folders, lists, options.excludes));

  WindowHandle window = server_create(class_name);
  window_start_unlock(start_lock);
  if (window == 0) {
    char why[512];
    if (window_dir_problem(why, sizeof why))
      std::fprintf(stderr, "kestrin: cannot create the window of class %s: %s\n", class_text.c_str(), why);
    else
      std::fprintf(stderr, "kestrin: cannot create the window of class %s\n", class_text.c_str());
    return 1;
  }
  if (options.daemon) become_daemon(options.instance);
  log_line("serving %s", class_text.c_str());

  std::thread(signal_waiter).detach();
  saved_index_start();
  std::thread progress;
  if (!options.daemon && stderr_is_terminal()) progress = std::thread(show_progress);
  live_start();
  std::thread(builder, folders, lists).detach();
  server_run(&stop);
  first_index_ready.store(true);
  if (progress.joinable()) progress.join();

  saved_index_finish();
  run_counts_save();
  log_line("stopped");
  window_destroy(window);
  process_exit(0);
}

// The log writes each line with one call, so lines of several threads never mix.
#include "engine/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "engine/walk.h"
#include "platform/process.h"
#include "platform/time.h"

namespace {
std::atomic<bool> quiet{false};
// The progress line shown now, redrawn under each log line.
std::mutex progress_mutex;
std::string progress;
}  // namespace

void log_progress(const char* text) {
  std::lock_guard<std::mutex> lock(progress_mutex);
  progress = text;
  // Back to the start of the line, the text, the rest of the line cleared.
  std::string out = "\r" + progress + "\x1b[K";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void log_set_quiet(bool q) { quiet.store(q); }

void log_line(const char* format, ...) {
  if (quiet.load()) return;
  char line[2048];
  // When (UTC, so lines of any zone and season compare) and which engine:
  // several may write one file, or one terminal.
  SystemTime t{};
  file_time_to_system_time(file_time_from_unix(static_cast<int64_t>(std::time(nullptr)), 0), &t);
  int n = std::snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02dZ kestrin[%u]: ", t.year, t.month, t.day,
                        t.hour, t.minute, t.second, process_id());
  if (n < 0) n = 0;
  va_list args;
  va_start(args, format);
  int m = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
  va_end(args);
  if (m < 0) m = 0;
  size_t len = static_cast<size_t>(n) + static_cast<size_t>(m);
  if (len > sizeof line - 2) len = sizeof line - 2;
  line[len++] = '\n';
  std::lock_guard<std::mutex> lock(progress_mutex);
  if (!progress.empty()) {
    std::string out = "\r\x1b[K" + std::string(line, len) + progress;
    std::fwrite(out.data(), 1, out.size(), stderr);
  } else {
    std::fwrite(line, 1, len, stderr);
  }
  std::fflush(stderr);
}

// The log writes each line with one call, so lines of several threads never mix.
#include "engine/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> quiet{false};
}

void log_set_quiet(bool q) { quiet.store(q); }

void log_line(const char* format, ...) {
  if (quiet.load()) return;
  char line[2048];
  int n = std::snprintf(line, sizeof line, "kestrin: ");
  va_list args;
  va_start(args, format);
  int m = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
  va_end(args);
  if (m < 0) m = 0;
  size_t len = static_cast<size_t>(n) + static_cast<size_t>(m);
  if (len > sizeof line - 2) len = sizeof line - 2;
  line[len++] = '\n';
  std::fwrite(line, 1, len, stderr);
  std::fflush(stderr);
}

/*
 * Provides the tick count and the sleep through POSIX clock_gettime and nanosleep.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

#include "platform/console.h"

uint32_t tick_count() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void sleep_ms(uint32_t milliseconds) {
  stdout_flush();
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep leaves the remaining time in wait, so the loop sleeps only the rest.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

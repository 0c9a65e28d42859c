// The worker count of the parallel helpers.
#include "platform/parallel.h"

unsigned worker_count() {
  static const unsigned count = [] {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1u : n;
  }();
  return count;
}

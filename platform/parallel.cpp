// The worker count of the parallel helpers, and the steps run side by side.
#include "platform/parallel.h"

unsigned worker_count() {
  static const unsigned count = [] {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1u : n;
  }();
  return count;
}

void build_side_by_side(std::initializer_list<std::function<void()>> steps) {
  const std::function<void()>* step = steps.begin();
  parallel_for(steps.size(), 1, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) step[k]();
  });
}

// Heap blocks from malloc, with a test hook that fails the nth allocation:
// the same on every system.
#include <cstdlib>

#include "platform/heap.h"

namespace {
long allocations_until_failure = 0;  // 0: never fail
}

void* heap_alloc(size_t bytes) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) return nullptr;
  // malloc(0) may answer nullptr, which would read as out of memory.
  return std::malloc(bytes ? bytes : 1);
}

void heap_free(void* block) { std::free(block); }

void heap_fail_nth(long n) { allocations_until_failure = n > 0 ? n : 0; }

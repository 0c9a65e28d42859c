// Heap blocks from malloc, with a test hook that fails the nth allocation;
// large blocks aligned to huge pages.
#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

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

void* heap_alloc_large(size_t bytes) {
  // Threads that fault in thousands of small pages side by side wait on each
  // other in the kernel; huge pages take that to a few faults.
  constexpr size_t kHuge = size_t{2} << 20;
  void* p = nullptr;
  if (bytes >= 4 * kHuge) {
    size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    p = std::aligned_alloc(kHuge, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
  }
  if (!p) p = std::malloc(bytes ? bytes : 1);
  return p;
}

void heap_free_large(void* block) { std::free(block); }

void heap_use_one_arena() { mallopt(M_ARENA_MAX, 1); }

void heap_trim() { malloc_trim(0); }

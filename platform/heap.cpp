// Large blocks aligned to huge pages, one arena and its trimming (the small
// blocks are in heap_checked.cpp).
#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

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

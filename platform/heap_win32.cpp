// Large blocks straight from the system's virtual memory, and the heap's
// trimming (the small blocks are in heap_checked.cpp).
#include <windows.h>
#include <malloc.h>

#include "platform/heap.h"

// Pages of their own, zeroed by the system when first touched, and given
// back whole when freed.
void* heap_alloc_large(size_t bytes) {
  return VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void heap_free_large(void* block) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

// The C runtime's heap is one heap for every thread already.
void heap_use_one_arena() {}

void heap_trim() { _heapmin(); }

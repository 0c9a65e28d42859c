// Large blocks (the small blocks are in heap_checked.cpp).
#include <cstdlib>

#include "platform/heap.h"

void* heap_alloc_large(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void heap_free_large(void* block) { std::free(block); }

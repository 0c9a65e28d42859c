// Placeholder until this unit is written.
#include "platform/heap.h"
#include <cstdlib>
void* heap_alloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void heap_free(void* block) { std::free(block); }
void heap_fail_nth(long) {}

// Heap blocks. A failed allocation returns nullptr; callers end the run.
#pragma once
#include <cstddef>

void* heap_alloc(size_t bytes);
void heap_free(void* block);
// Test hook: the nth allocation from now on (1 = the next one) fails; 0 turns it off.
void heap_fail_nth(long n);

// Heap blocks. A failed allocation returns nullptr; callers end the run.
#pragma once
#include <cstddef>

void* heap_alloc(size_t bytes);
void heap_free(void* block);
// Test hook: the nth allocation from now on (1 = the next one) fails; 0 turns it off.
void heap_fail_nth(long n);

// A block of bytes for a large buffer that several threads fill at once,
// given back with heap_free_large; nullptr on failure (never for the test
// hook). Where the system offers it, a block of several megabytes is backed
// by huge pages, so that its first writes take few page faults.
void* heap_alloc_large(size_t bytes);
void heap_free_large(void* block);

// One heap for all threads: what worker threads free can then go back to
// the system with heap_trim, where heaps of their own would each keep their
// tops (megabytes) for good. Call before any other thread starts.
void heap_use_one_arena();
// Gives the free memory at the heap's top back to the system.
void heap_trim();

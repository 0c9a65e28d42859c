// Placeholder until this unit is written.
#include "cli/errors.h"
#include "platform/heap.h"
#include "platform/process.h"
void fatal_error(int code) { process_exit(code); }
void print_help() {}
// Ends the process when the heap gives nothing, so callers can use the block without a null test.
void* checked_alloc(size_t bytes) { void* p = heap_alloc(bytes); if (!p) fatal_error(ErrorOutOfMemory); return p; }
void checked_free(void* block) { heap_free(block); }

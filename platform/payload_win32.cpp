// Payload blocks as plain heap memory: a copy-data message carries its bytes
// itself, so no block ever needs a memory file of its own.
#include <cstdlib>

#include "platform/payload.h"

uint8_t* payload_block_alloc(size_t size) { return static_cast<uint8_t*>(std::malloc(size ? size : 1)); }

void payload_block_free(uint8_t* block) { std::free(block); }

int payload_block_file(const void*, size_t) { return -1; }

size_t payload_blocks_held() { return 0; }

void payload_set_file_min(size_t) {}

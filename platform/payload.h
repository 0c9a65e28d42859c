// Memory for large message payloads. A block comes from a sealed memory file
// mapped into this process, so that window_send can hand the file to the
// receiver instead of copying the payload through the socket. Freed blocks
// are kept for later payloads (a few at most): their pages are in place
// already and need no clearing again.
#pragma once
#include <cstddef>
#include <cstdint>

// Payloads from this size up travel in their memory file; smaller ones are
// cheaper to copy through the socket than to map on the other side
// (bench/run-transfer measures where the two cross).
constexpr size_t kPayloadFileMin = size_t{256} << 10;

// A block of at least size bytes (writable, not cleared); nullptr when no
// memory is left. Blocks below kPayloadFileMin are plain heap memory.
uint8_t* payload_block_alloc(size_t size);
// Gives a block back (nullptr is ignored). Its payload must not be in a send
// any more: a freed block may be handed out and overwritten at once.
void payload_block_free(uint8_t* block);
// The memory file whose block starts at data and holds size bytes; -1 when
// data is no such block (the payload then goes through the socket).
int payload_block_file(const void* data, size_t size);
// Number of blocks this process holds, free ones included (for tests).
size_t payload_blocks_held();
// Bench hook: payloads from bytes up go in memory files (0 restores
// kPayloadFileMin).
void payload_set_file_min(size_t bytes);

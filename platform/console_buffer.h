// Standard output's buffer, kept by the layer's console files alike on every
// system: bytes are gathered so that a table reaches the system in a few large
// writes. Each system's console file supplies out_write_through.
#pragma once
#include <cstddef>

constexpr size_t kOutBufferSize = 65536;

extern char out_buffer[kOutBufferSize];
extern size_t out_length;

// Writes n bytes to standard output now, past the buffer: the system's own write.
void out_write_through(const char* p, size_t n);
// Writes what the buffer holds and empties it.
void out_drain();
// Appends n bytes, writing the buffer whenever it fills; with the buffer
// empty, a piece of the buffer's size or more goes straight through.
void out_append(const char* p, size_t n);

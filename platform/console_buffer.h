// Standard output's buffer, kept by the layer's console files alike on every
// system: bytes are gathered so that a table reaches the system in a few large
// writes. Each system's console file supplies out_write_through.
//
// A thread that captures its output (stdout_capture_begin in console.h) has a
// buffer of its own, drained into memory instead of to the system.
#pragma once
#include <cstddef>
#include <string>

constexpr size_t kOutBufferSize = 65536;

struct OutBuffer {
  char bytes[kOutBufferSize];
  size_t length = 0;
  // A CR that ended the last write, where CR LF becomes LF: dropped if the
  // next write starts with LF.
  bool pending_cr = false;
  std::string* capture = nullptr;  // where a capturing thread's bytes go
};

// The calling thread's buffer: standard output's, or its capture's.
extern constinit thread_local OutBuffer* out;

// Writes n bytes to standard output now, past the buffer: the system's own write.
void out_write_through(const char* p, size_t n);
// Writes what the buffer holds and empties it.
void out_drain();
// Appends n bytes, writing the buffer whenever it fills; with the buffer
// empty, a piece of the buffer's size or more goes straight through.
void out_append(const char* p, size_t n);

#include "platform/console_buffer.h"

#include <cstring>

char out_buffer[kOutBufferSize];
size_t out_length = 0;

void out_drain() {
  size_t n = out_length;
  out_length = 0;
  out_write_through(out_buffer, n);
}

void out_append(const char* p, size_t n) {
  while (n > 0) {
    if (out_length == 0 && n >= kOutBufferSize) {
      out_write_through(p, n);
      return;
    }
    size_t room = kOutBufferSize - out_length;
    size_t take = n < room ? n : room;
    std::memcpy(out_buffer + out_length, p, take);
    out_length += take;
    p += take;
    n -= take;
    if (out_length == kOutBufferSize) out_drain();
  }
}

/*
 * Gathers output bytes in the calling thread's buffer and passes them on when it fills, to the
 * system or to a string. Which one depends on out: it points at the one buffer that threads
 * without a capture share, unlocked, until stdout_capture_begin gives the thread its own. The
 * capture must end on the thread that began it, which frees that buffer.
 */
#include "platform/console_buffer.h"

#include <cstring>

#include "platform/console.h"

namespace {

OutBuffer standard_output;

// Bytes that leave the buffer: to standard output, or to the capture.
void out_emit(const char* p, size_t n) {
  if (out->capture) out->capture->append(p, n);
  else out_write_through(p, n);
}

}  // namespace

constinit thread_local OutBuffer* out = &standard_output;

void out_drain() {
  size_t n = out->length;
  // Emptied before the bytes go out, so that a flush made during the write finds nothing to send
  // twice.
  out->length = 0;
  out_emit(out->bytes, n);
}

void out_append(const char* p, size_t n) {
  while (n > 0) {
    // With 10 bytes held and 70000 arriving, 65526 fill the buffer and drain it, and the other
    // 4474 stay.
    if (out->length == 0 && n >= kOutBufferSize) {
      out_emit(p, n);
      return;
    }
    size_t room = kOutBufferSize - out->length;
    size_t take = n < room ? n : room;
    std::memcpy(out->bytes + out->length, p, take);
    out->length += take;
    p += take;
    n -= take;
    if (out->length == kOutBufferSize) out_drain();
  }
}

void stdout_capture_begin(std::string* into) {
  if (out != &standard_output) return;
  out = new OutBuffer;
  out->capture = into;
}

void stdout_capture_end() {
  if (out == &standard_output) return;
  stdout_flush();
  delete out;
  out = &standard_output;
}

void stdout_write_captured(const std::string& bytes) {
  if (bytes.empty()) return;
  // A CR this thread left waits for the captured bytes' first one.
  if (out->pending_cr) {
    out->pending_cr = false;
    if (bytes[0] != '\n') out_append("\r", 1);
  }
  out_append(bytes.data(), bytes.size());
}

// Standard output, standard error and the terminal behind them.
#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console_buffer.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/sgr.h"

namespace {


// Set once standard output has failed: what is written later is dropped.
bool out_failed = false;
void (*out_failure_handler)() = nullptr;

int terminal_known = -1;  // -1 not yet asked, else 0 or 1
int colours_known = -1;

// Standard output has failed for good: nothing buffered or later is written,
// and the handler, if any, learns of it once.
void out_fail() {
  out->length = 0;
  out->pending_cr = false;
  if (out_failed) return;
  out_failed = true;
  if (out_failure_handler) out_failure_handler();
}

// Writes all bytes to fd, riding out interrupts, short writes and a
// non-blocking descriptor. A reader that has gone ends the run quietly; any
// other failure of standard output goes to out_fail, and of another
// descriptor drops the bytes.
void write_fd(int fd, const char* p, size_t n) {
  if (fd == 1 && out_failed) return;
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      poll(&pfd, 1, -1);
      continue;
    }
    if (w < 0 && errno == EPIPE && fd == 1) {
      out->length = 0;
      out->pending_cr = false;
      process_exit_broken_pipe();
    }
    if (fd == 1) out_fail();
    return;
  }
}

// One converted byte into the buffer, written out when the buffer is full.
inline void out_byte(char c) {
  out->bytes[out->length++] = c;
  if (out->length == kOutBufferSize) out_drain();
}

// One code point of UTF-16 as UTF-8 through the CR LF rule: a CR waits for
// the next byte and is dropped before LF. Returns the units it took.
[[gnu::always_inline]] inline size_t out_code_point_utf8(const char16_t* in, size_t left) {
  size_t used = 0;
  uint32_t cp = utf16_next_code_point(in, left, &used);
  if (out->pending_cr) {
    out->pending_cr = false;
    if (cp != '\n') out_byte('\r');
  }
  if (cp < 0x80) {
    if (cp == '\r') {
      out->pending_cr = true;
    } else {
      out_byte(static_cast<char>(cp));
    }
  } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
    // A byte of an invalid name goes out as that byte.
    out_byte(static_cast<char>(cp - 0xDC00));
  } else {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    char bytes[4];
    size_t length = utf8_encode(cp, bytes);
    for (size_t k = 0; k < length; k++) out_byte(bytes[k]);
  }
  return used;
}

// Copies a run of ASCII units straight into the buffer, 16 at a time, CR LF
// inside the run as LF; stops at anything else (a lone or final CR, or a NUL,
// among them) or when the buffer is full. Returns the units it took.
size_t out_ascii_run(const char16_t* in, size_t left) {
  size_t room = kOutBufferSize - out->length;
  char* to = out->bytes + out->length;
  size_t i = 0;
  size_t o = 0;
  for (;;) {
    // From here on, unit j of the input goes to byte o + (j - i) of the output.
    const size_t stretch = i;
    while (i + kAsciiBlockUnits <= left && o + kAsciiBlockUnits <= room &&
           narrow_ascii_block(in + i, to + o, '\r')) {
      i += kAsciiBlockUnits;
      o += kAsciiBlockUnits;
    }
    // The last units of a run of a block or more, as the block that ends it.
    if (i < left && i + kAsciiBlockUnits > left && left - stretch >= kAsciiBlockUnits && o + (left - i) <= room) {
      if (narrow_ascii_tail(in + stretch, to + o - (i - stretch), left - stretch, '\r')) {
        o += left - i;
        i = left;
        break;
      }
    }
    constexpr size_t kHalf = kAsciiBlockUnits / 2;
    if (i + kHalf <= left && o + kHalf <= room && narrow_ascii_half_block(in + i, to + o, '\r')) {
      i += kHalf;
      o += kHalf;
    }
    // Four units in a word: none at or above 0x80, none a CR or a NUL.
    while (i + 4 <= left && o + 4 <= room) {
      constexpr uint64_t kOnes = 0x0001000100010001ULL, kTops = 0x8000800080008000ULL;
      uint64_t w;
      std::memcpy(&w, in + i, sizeof w);
      uint64_t x = w ^ 0x000D000D000D000DULL;
      bool has_cr_or_nul = (((x - kOnes) & ~x) | ((w - kOnes) & ~w)) & kTops;
      if ((w & 0xFF80FF80FF80FF80ULL) != 0 || has_cr_or_nul) break;
      uint32_t bytes = static_cast<uint32_t>((w & 0xFF) | ((w >> 8) & 0xFF00) |
                                             ((w >> 16) & 0xFF0000) | ((w >> 24) & 0xFF000000));
      std::memcpy(to + o, &bytes, sizeof bytes);
      i += 4;
      o += 4;
    }
    while (i < left && o < room && in[i] < 0x80 && in[i] != '\r' && in[i] != 0) {
      to[o++] = static_cast<char>(in[i++]);
    }
    // The line ends of a table: CR LF within the run stays in the fast path.
    if (i + 1 < left && o < room && in[i] == '\r' && in[i + 1] == '\n') {
      to[o++] = '\n';
      i += 2;
      continue;
    }
    break;
  }
  out->length += o;
  if (out->length == kOutBufferSize) out_drain();
  return i;
}

bool stdout_terminal() {
  if (terminal_known < 0) {
    int w, r;
    console_probe(&w, &r);
  }
  return terminal_known == 1;
}

bool colours_enabled() {
  if (colours_known < 0) {
    colours_known = !sgr_refused_by_environment() && stdout_terminal();
  }
  return colours_known == 1;
}

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end || n <= 0 || n > 100000) return fallback;
  return static_cast<int>(n);
}

}  // namespace

void out_write_through(const char* p, size_t n) { write_fd(1, p, n); }

bool console_probe(int* width, int* rows) {
  winsize ws{};
  if (!isatty(1) || ioctl(1, TIOCGWINSZ, &ws) != 0) {
    terminal_known = 0;
    return false;
  }
  terminal_known = 1;
  *width = ws.ws_col ? ws.ws_col : env_size("COLUMNS", 80);
  *rows = ws.ws_row ? ws.ws_row : env_size("LINES", 25);
  return true;
}

void stdout_write(const void* bytes, size_t n) {
  if (n == 0) return;
  const char* p = static_cast<const char*>(bytes);
  const char* end = p + n;
  if (out->pending_cr) {
    out->pending_cr = false;
    if (*p != '\n') out_append("\r", 1);
  }
  while (p < end) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    if (!cr) {
      out_append(p, static_cast<size_t>(end - p));
      return;
    }
    out_append(p, static_cast<size_t>(cr - p));
    if (cr + 1 == end) {
      out->pending_cr = true;
      return;
    }
    // CR LF becomes LF; a lone CR stays.
    if (cr[1] != '\n') out_append(cr, 1);
    p = cr + 1;
  }
}

size_t stdout_write_utf16_as_utf8_to_nul(const char16_t* text, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (!out->pending_cr) i += out_ascii_run(text + i, n - i);
    if (i == n || text[i] == 0) break;
    i += out_code_point_utf8(text + i, n - i);
  }
  return i;
}

void stdout_write_utf16_as_utf8(const char16_t* text, size_t n) {
  size_t i = 0;
  while (i < n) {
    i += stdout_write_utf16_as_utf8_to_nul(text + i, n - i);
    if (i < n) i += out_code_point_utf8(text + i, n - i);  // the NUL, as a byte
  }
}

void stdout_on_write_failure(void (*handler)()) { out_failure_handler = handler; }

void stdout_flush() {
  if (out->pending_cr) {
    out->pending_cr = false;
    out_append("\r", 1);
  }
  if (out->length > 0) out_drain();
}

bool stderr_is_terminal() { return isatty(2) == 1; }

void stderr_write(const void* bytes, size_t n) {
  stdout_flush();
  // Converted in one piece so that a message reaches the system in one write.
  char local[4096];
  char* buffer = n <= sizeof local ? local : static_cast<char*>(std::malloc(n));
  const char* p = static_cast<const char*>(bytes);
  if (!buffer) {
    write_fd(2, p, n);
    return;
  }
  size_t m = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') continue;
    buffer[m++] = p[i];
  }
  write_fd(2, buffer, m);
  if (buffer != local) std::free(buffer);
}

namespace {

void write_utf16_shown(const char16_t* text, size_t n, bool line_breaks_pass) {
  char chunk[4096 + 8];
  size_t m = 0;
  size_t i = 0;
  while (i < n) {
    if (m >= 4096) {
      stdout_write(chunk, m);
      m = 0;
    }
    uint32_t u = text[i];
    if (u < 0x80) {
      // Control characters would reach the terminal as commands.
      bool control = (u < 0x20 && (!line_breaks_pass || (u != '\r' && u != '\n'))) || u == 0x7F;
      chunk[m++] = control ? '?' : static_cast<char>(u);
      i++;
      continue;
    }
    uint32_t cp = utf16_next_code_point(text, n, &i);
    // C1 controls, and lone surrogates (bytes of an invalid name among them).
    if (cp <= 0x9F || (cp >= 0xD800 && cp <= 0xDFFF)) {
      chunk[m++] = '?';
    } else {
      m += utf8_encode(cp, chunk + m);
    }
  }
  stdout_write(chunk, m);
}

}  // namespace

void console_write_utf16(const char16_t* text, size_t n) { write_utf16_shown(text, n, /*line_breaks_pass=*/true); }

void console_write_field_utf16(const char16_t* text, size_t n) {
  write_utf16_shown(text, n, /*line_breaks_pass=*/false);
}

void console_set_attribute(uint16_t attribute, uint16_t default_attribute) {
  if (!colours_enabled()) return;
  if (out->pending_cr) {
    out->pending_cr = false;
    out_append("\r", 1);
  }
  char seq[kSgrMax];
  out_append(seq, sgr_sequence(attribute, default_attribute, seq));
}

void console_reset_for_tests() {
  out_failed = false;
  out->length = 0;
  out->pending_cr = false;
  terminal_known = -1;
  colours_known = -1;
}

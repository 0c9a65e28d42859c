// Text conversion at the edges. Inside, text is UTF-16; bytes from the system
// are UTF-8, each byte of an invalid sequence carried as U+DC80..U+DCFF and
// turned back into that byte on the way out.
//
// Every converter returns the number of output units the whole input needs;
// it writes at most capacity of them (nothing when out is nullptr).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The size in units (or bytes) of a short text buffer: 259 units of text and
// a terminator. Names, paths, settings values and formatted values are held
// in buffers of this size.
constexpr int kShortText = 260;

size_t utf8_to_utf16(const char* in, size_t in_bytes, char16_t* out, size_t capacity);
size_t utf16_to_utf8(const char16_t* in, size_t in_units, char* out, size_t capacity);
// Windows-1252; characters it lacks become '?'.
size_t utf16_to_cp1252(const char16_t* in, size_t in_units, char* out, size_t capacity);
// The charset of LC_CTYPE (C/POSIX counts as UTF-8); characters it lacks become '?'.
size_t utf16_to_console_charset(const char16_t* in, size_t in_units, char* out, size_t capacity);
// True when that charset is UTF-8, so that utf16_to_utf8 gives its bytes.
bool console_charset_is_utf8();
// Test hook: the console charset is the one named (an nl_langinfo name;
// unknown ones count as UTF-8) from now on, as if LC_CTYPE named it; nullptr
// reads LC_CTYPE again. The Windows console keeps its own code page.
void console_charset_use(const char* name);
// Length of a NUL-terminated UTF-16 text.
size_t text_length(const char16_t* text);

// Reads one character of UTF-16 at in[*i] (of in_units) and moves *i past
// it: a pair gives its code point, a lone surrogate (a byte of an invalid
// name among them) comes back as it stands.
inline uint32_t utf16_next_code_point(const char16_t* in, size_t in_units, size_t* i) {
  uint32_t u = in[(*i)++];
  if (u >= 0xD800 && u <= 0xDBFF && *i < in_units) {
    uint32_t low = in[*i];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      (*i)++;
      return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return u;
}

// The UTF-8 bytes of code point cp (at most U+10FFFF) at out, which has room
// for 4; returns how many.
inline size_t utf8_encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Narrowing of ASCII runs, the common case in file names and table text.
// narrow_ascii_block narrows kAsciiBlockUnits units at in to as many bytes at
// out when every one of them is of 1..0x7F and none is the byte stop; it
// returns false, with out untouched, otherwise. narrow_ascii_half_block does
// the same for half as many units. Both are inline so that the loops calling
// them, where they are most of the work, keep them in registers.
constexpr size_t kAsciiBlockUnits = 16;

#if defined(__SSE2__)
// Packing saturates: units of 0x80..0x7FFF become 0xFF (the top bit set), NUL
// and units of 0x8000 and above (negative as signed) become 0.
inline int narrow_ascii_rejects(__m128i bytes, char stop) {
  __m128i zero_or_stop = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(stop)));
  return _mm_movemask_epi8(_mm_or_si128(bytes, zero_or_stop));
}

inline bool narrow_ascii_block(const char16_t* in, char* out, char stop) {
  const __m128i* p = reinterpret_cast<const __m128i*>(in);
  __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
  if (narrow_ascii_rejects(bytes, stop) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  return true;
}

inline bool narrow_ascii_half_block(const char16_t* in, char* out, char stop) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  __m128i bytes = _mm_packus_epi16(a, a);
  if ((narrow_ascii_rejects(bytes, stop) & 0xFF) != 0) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return true;
}
#else
// Four units to a 64-bit word. A unit of 0x80 or above sets a bit of 0xFF80;
// subtracting 1 from a zero unit borrows into its top bit, which finds NUL
// in the word and stop in the word exclusive-ored with it.
inline bool narrow_ascii_words(const char16_t* in, char* out, char stop, int words) {
  constexpr uint64_t kHighBits = 0xFF80FF80FF80FF80ull;
  constexpr uint64_t kOnes = 0x0001000100010001ull;
  constexpr uint64_t kTopBits = 0x8000800080008000ull;
  const uint64_t stops = kOnes * static_cast<unsigned char>(stop);
  uint64_t w[4];
  memcpy(w, in, sizeof(uint64_t) * static_cast<size_t>(words));
  for (int k = 0; k < words; k++) {
    uint64_t x = w[k] ^ stops;
    uint64_t zero_or_stop = ((w[k] - kOnes) & ~w[k]) | ((x - kOnes) & ~x);
    if ((w[k] & kHighBits) != 0 || (zero_or_stop & kTopBits) != 0) return false;
  }
  for (int k = 0; k < words; k++) {
    uint64_t v = (w[k] | (w[k] >> 8)) & 0x0000FFFF0000FFFFull;
    uint32_t bytes = static_cast<uint32_t>(v | (v >> 16));
    memcpy(out + 4 * k, &bytes, sizeof bytes);
  }
  return true;
}

inline bool narrow_ascii_block(const char16_t* in, char* out, char stop) {
  return narrow_ascii_words(in, out, stop, 4);
}

inline bool narrow_ascii_half_block(const char16_t* in, char* out, char stop) {
  return narrow_ascii_words(in, out, stop, 2);
}
#endif

// The last units of a text of n units (n at least kAsciiBlockUnits) whose
// start is narrowed already: the one block that ends where the text ends, its
// first units narrowed again to the bytes they already have. The answer, and
// out untouched on false, as narrow_ascii_block.
inline bool narrow_ascii_tail(const char16_t* in, char* out, size_t n, char stop) {
  return narrow_ascii_block(in + n - kAsciiBlockUnits, out + n - kAsciiBlockUnits, stop);
}

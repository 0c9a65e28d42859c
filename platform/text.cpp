// Text conversion at the edges: UTF-8 with surrogate escape, Windows-1252 and
// the locale's charset.
#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/locale_info.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Stores one output unit when it fits; always counts it.
template <typename Unit>
inline void put(Unit* out, size_t capacity, size_t* n, Unit value) {
  if (out && *n < capacity) out[*n] = value;
  (*n)++;
}

// Length of the valid UTF-8 sequence at in (at most left bytes) and its code
// point, or 0 when the bytes there do not start a valid sequence.
size_t decode_utf8(const unsigned char* in, size_t left, uint32_t* cp) {
  unsigned char b0 = in[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  uint32_t value, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (size_t i = 1; i < len; i++) {
    if ((in[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (in[i] & 0x3F);
  }
  // Overlong forms, encoded surrogates and values past U+10FFFF are invalid.
  if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  *cp = value;
  return len;
}

inline bool is_escaped_byte(uint32_t cp) { return cp >= 0xDC80 && cp <= 0xDCFF; }
inline bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character of its
// own and keeps the C1 control of the same value.
const char16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

int cp1252_byte(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; i++) {
    if (cp1252_high[i] == cp || (cp1252_high[i] == 0 && cp == 0x80u + i)) return 0x80 + i;
  }
  return -1;
}

enum CharsetKind { CharsetUtf8, CharsetLatin1, CharsetIconv };

bool is_utf8_name(const char* name) {
  return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

// The C/POSIX locale reports ASCII; it counts as UTF-8, as do names that
// cannot be told.
bool counts_as_utf8(const char* name) {
  return !name || !*name || is_utf8_name(name) || strcasecmp(name, "ANSI_X3.4-1968") == 0 ||
         strcasecmp(name, "ASCII") == 0 || strcasecmp(name, "US-ASCII") == 0;
}

bool is_latin1_name(const char* name) {
  return strcasecmp(name, "ISO-8859-1") == 0 || strcasecmp(name, "ISO8859-1") == 0 ||
         strcasecmp(name, "LATIN1") == 0;
}

// Characters through iconv one at a time, so that one the charset lacks
// becomes '?' and the rest still converts. Escaped bytes go out as they came.
size_t via_iconv(iconv_t cd, const char16_t* in, size_t in_units, char* out, size_t capacity) {
  size_t n = 0;
  size_t i = 0;
  while (i < in_units) {
    uint32_t cp = utf16_next_code_point(in, in_units, &i);
    if (is_escaped_byte(cp)) {
      put(out, capacity, &n, static_cast<char>(cp - 0xDC00));
      continue;
    }
    if (is_surrogate(cp)) {
      put(out, capacity, &n, '?');
      continue;
    }
    unsigned char src[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                            static_cast<unsigned char>(cp >> 16), 0};
    char dst[16];
    char* src_p = reinterpret_cast<char*>(src);
    size_t src_left = 4;
    char* dst_p = dst;
    size_t dst_left = sizeof dst;
    size_t r = iconv(cd, &src_p, &src_left, &dst_p, &dst_left);
    if (r == static_cast<size_t>(-1) || r > 0) {
      // Lacking (or only approximated by the converter): '?'.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      put(out, capacity, &n, '?');
      continue;
    }
    for (char* p = dst; p < dst_p; p++) put(out, capacity, &n, *p);
  }
  // Stateful charsets end in their initial shift state.
  char dst[16];
  char* dst_p = dst;
  size_t dst_left = sizeof dst;
  iconv(cd, nullptr, nullptr, &dst_p, &dst_left);
  for (char* p = dst; p < dst_p; p++) put(out, capacity, &n, *p);
  return n;
}

size_t to_latin1(const char16_t* in, size_t in_units, char* out, size_t capacity) {
  size_t n = 0;
  size_t i = 0;
  while (i < in_units) {
    uint32_t cp = utf16_next_code_point(in, in_units, &i);
    if (is_escaped_byte(cp)) cp -= 0xDC00;
    put(out, capacity, &n, cp <= 0xFF ? static_cast<char>(cp) : '?');
  }
  return n;
}

struct ConsoleCharset {
  bool known;
  CharsetKind kind;
  iconv_t cd;
};

ConsoleCharset console_charset{false, CharsetUtf8, reinterpret_cast<iconv_t>(-1)};

// The console charset from its nl_langinfo name: UTF-8 unless the name says
// otherwise and the system can convert to it.
void settle_console_charset_named(const char* name) {
  if (console_charset.kind == CharsetIconv) iconv_close(console_charset.cd);
  console_charset = {true, CharsetUtf8, reinterpret_cast<iconv_t>(-1)};
  if (counts_as_utf8(name)) return;
  if (is_latin1_name(name)) {
    console_charset.kind = CharsetLatin1;
    return;
  }
  iconv_t cd = iconv_open(name, "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  console_charset.kind = CharsetIconv;
  console_charset.cd = cd;
}

// The name of the character-type locale the environment selects, in the C
// library's order: LC_ALL, LC_CTYPE, LANG; empty ones do not count.
const char* environment_ctype_locale() {
  static const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* variable : kVariables) {
    const char* value = getenv(variable);
    if (value && *value) return value;
  }
  return "C";
}

// True when the locale's name alone tells that the console charset is UTF-8,
// so that no locale has to be loaded (a few file reads and a large mapping):
// the C locale, whose ASCII counts as UTF-8, or a name whose codeset part is
// UTF-8 (such a locale is UTF-8, and one that does not exist falls back to
// UTF-8 too). A private locale folder (LOCPATH) may name its locales as it
// likes, so there the locale is always loaded.
bool locale_name_tells_utf8() {
  if (getenv("LOCPATH")) return false;
  const char* name = environment_ctype_locale();
  if (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0) return true;
  if (strchr(name, '/')) return false;
  const char* dot = strchr(name, '.');
  if (!dot) return false;
  const char* codeset = dot + 1;
  size_t length = strcspn(codeset, "@");
  char part[8];
  if (length >= sizeof part) return false;
  memcpy(part, codeset, length);
  part[length] = 0;
  return is_utf8_name(part);
}

void settle_console_charset() {
  if (locale_name_tells_utf8()) {
    settle_console_charset_named("UTF-8");
    return;
  }
  // A locale object of its own, so the process-wide locale stays untouched.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!loc) {
    settle_console_charset_named("UTF-8");
    return;
  }
  settle_console_charset_named(locale_info(loc, CODESET));
  freelocale(loc);
}

}  // namespace

size_t utf8_to_utf16(const char* in, size_t in_bytes, char16_t* out, size_t capacity) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  size_t n = 0;
  size_t i = 0;
  while (i < in_bytes) {
    uint32_t cp;
    size_t len = decode_utf8(p + i, in_bytes - i, &cp);
    if (len == 0) {
      // Each byte of an invalid sequence is carried as U+DC80..U+DCFF.
      put(out, capacity, &n, static_cast<char16_t>(0xDC00 + p[i]));
      i++;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(out, capacity, &n, static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(out, capacity, &n, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(out, capacity, &n, static_cast<char16_t>(cp));
    }
  }
  return n;
}

size_t utf16_to_utf8(const char16_t* in, size_t in_units, char* out, size_t capacity) {
  size_t n = 0;
  size_t i = 0;
  while (i < in_units) {
    // ASCII runs first: the common case in file names and table text.
    if (out) {
      while (i + kAsciiBlockUnits <= in_units && n + kAsciiBlockUnits <= capacity &&
             narrow_ascii_block(in + i, out + n, '\0')) {
        i += kAsciiBlockUnits;
        n += kAsciiBlockUnits;
      }
      while (i < in_units && n < capacity && in[i] < 0x80) out[n++] = static_cast<char>(in[i++]);
      if (i == in_units) break;
    }
    if (in[i] < 0x80) {
      put(out, capacity, &n, static_cast<char>(in[i++]));
      continue;
    }
    uint32_t cp = utf16_next_code_point(in, in_units, &i);
    if (is_escaped_byte(cp)) {
      put(out, capacity, &n, static_cast<char>(cp - 0xDC00));
      continue;
    }
    if (is_surrogate(cp)) cp = 0xFFFD;
    char bytes[4];
    size_t length = utf8_encode(cp, bytes);
    for (size_t k = 0; k < length; k++) put(out, capacity, &n, bytes[k]);
  }
  return n;
}

size_t utf16_to_cp1252(const char16_t* in, size_t in_units, char* out, size_t capacity) {
  size_t n = 0;
  size_t i = 0;
  while (i < in_units) {
    uint32_t cp = utf16_next_code_point(in, in_units, &i);
    int b = cp1252_byte(cp);
    put(out, capacity, &n, b < 0 ? '?' : static_cast<char>(b));
  }
  return n;
}

size_t utf16_to_console_charset(const char16_t* in, size_t in_units, char* out, size_t capacity) {
  if (!console_charset.known) settle_console_charset();
  switch (console_charset.kind) {
    case CharsetLatin1:
      return to_latin1(in, in_units, out, capacity);
    case CharsetIconv:
      return via_iconv(console_charset.cd, in, in_units, out, capacity);
    case CharsetUtf8:
      break;
  }
  return utf16_to_utf8(in, in_units, out, capacity);
}

void console_charset_use(const char* name) {
  if (name) {
    settle_console_charset_named(name);
    return;
  }
  if (console_charset.kind == CharsetIconv) iconv_close(console_charset.cd);
  console_charset = {false, CharsetUtf8, reinterpret_cast<iconv_t>(-1)};
}

bool console_charset_is_utf8() {
  if (!console_charset.known) settle_console_charset();
  return console_charset.kind == CharsetUtf8;
}

#if defined(__SANITIZE_ADDRESS__)
#define KQ_CHECKED_READS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KQ_CHECKED_READS 1
#endif
#endif

size_t text_length(const char16_t* text) {
  size_t n = 0;
#if defined(__SSE2__) && !defined(KQ_CHECKED_READS)
  // Eight units at a time from aligned blocks: a block never crosses a page,
  // so reading the units after the NUL in it is safe. Address checking would
  // count those reads as overflows, so it gets the plain loop.
  if ((reinterpret_cast<uintptr_t>(text) & 1) == 0) {
    // The first block is the aligned one holding the text's start; the bytes
    // before the start are shifted out of the mask.
    const __m128i zero = _mm_setzero_si128();
    uintptr_t skew = reinterpret_cast<uintptr_t>(text) & 15;
    const char16_t* first = reinterpret_cast<const char16_t*>(reinterpret_cast<uintptr_t>(text) - skew);
    unsigned head = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(first)), zero)));
    head >>= skew;
    if (head) return static_cast<size_t>(__builtin_ctz(head)) / 2;
    n = (16 - skew) / 2;
    for (;;) {
      __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(text + n));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, zero)));
      if (mask) return n + static_cast<size_t>(__builtin_ctz(mask)) / 2;
      n += 8;
    }
  }
#endif
  while (text[n]) n++;
  return n;
}

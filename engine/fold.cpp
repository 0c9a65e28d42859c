// Folding through per-mode tables of the 65,536 BMP units, built once from
// utf8proc on first use, so that folding a name costs one table look-up per
// unit. Supplementary code points (rare in names) are folded one by one.
#include "engine/fold.h"

#include <utf8proc.h>

#include <cstring>
#include <memory>

#include "ipc/protocol.h"

namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A fold result is only taken when it keeps the unit count: BMP to BMP
// (never a surrogate), supplementary to supplementary.
bool same_width(char32_t from, char32_t to) {
  if (to > 0x10FFFF || is_surrogate(to)) return false;
  return (from > 0xFFFF) == (to > 0xFFFF);
}

// The decomposition of c under options, when it is exactly one code point of
// the same width; false when it is not (and *r is left alone).
bool decompose_single(char32_t c, utf8proc_option_t options, char32_t* r) {
  utf8proc_int32_t buffer[8];
  utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buffer, 8,
                                               options, nullptr);
  if (n != 1 || !same_width(c, static_cast<char32_t>(buffer[0]))) return false;
  *r = static_cast<char32_t>(buffer[0]);
  return true;
}

// Case folding alone: the Unicode fold where it is one code point, else the
// simple lower case (ß stays ß rather than becoming "ss").
char32_t fold_case(char32_t c) {
  char32_t r = c;
  if (decompose_single(c, UTF8PROC_CASEFOLD, &r)) return r;
  char32_t lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return same_width(c, lower) ? lower : c;
}

// Removal of diacritics alone: the canonical decomposition without its marks,
// where that leaves one code point (so a lone combining mark stays).
char32_t fold_diacritics(char32_t c) {
  char32_t r = c;
  decompose_single(c, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK), &r);
  return r;
}

// Both foldings are made one after the other, so that folding fully after
// either alone gives the full fold.
char32_t fold_slow(char32_t c, uint32_t mode) {
  if (is_surrogate(c) || c > 0x10FFFF) return c;
  if (mode & kFoldCase) c = fold_case(c);
  if (mode & kFoldDiacritics) c = fold_diacritics(c);
  return c;
}

struct FoldTables {
  char16_t map[4][65536];       // by mode; map[0] is the identity
  uint64_t word_bits[65536 / 64];
};

bool word_slow(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<FoldTables> build_tables() {
  auto t = std::make_unique<FoldTables>();
  std::memset(t->word_bits, 0, sizeof t->word_bits);
  for (char32_t c = 0; c < 65536; ++c) {
    t->map[0][c] = static_cast<char16_t>(c);
    for (uint32_t mode = 1; mode < 4; ++mode) {
      char32_t r;
      if (c < 0x80)  // ASCII has no marks; only A-Z change
        r = ((mode & kFoldCase) && c >= 'A' && c <= 'Z') ? c + 32 : c;
      else
        r = fold_slow(c, mode);
      t->map[mode][c] = static_cast<char16_t>(r);
    }
    if (!is_surrogate(c) && word_slow(c)) t->word_bits[c >> 6] |= uint64_t{1} << (c & 63);
  }
  return t;
}

// Built on first use; a function-local static is initialised once, safely,
// even when several threads fold at the same time.
const FoldTables& tables() {
  static const std::unique_ptr<FoldTables> t = build_tables();
  return *t;
}

}  // namespace

char32_t fold_code_point(char32_t c, uint32_t mode) {
  mode &= kFoldAll;
  if (c < 65536) return tables().map[mode][c];
  return fold_slow(c, mode);
}

void fold_units(const char16_t* in, size_t n, uint32_t mode, char16_t* out) {
  mode &= kFoldAll;
  if (mode == 0) {
    if (in != out && n) std::memmove(out, in, n * sizeof(char16_t));
    return;
  }
  const char16_t* map = tables().map[mode];
  for (size_t i = 0; i < n; ++i) {
    char16_t u = in[i];
    if ((u & 0xFC00) == 0xD800 && i + 1 < n && (in[i + 1] & 0xFC00) == 0xDC00) {
      char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00);
      char32_t r = fold_slow(c, mode);
      out[i] = static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10));
      out[i + 1] = static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF));
      ++i;
      continue;
    }
    out[i] = map[u];  // lone surrogates map to themselves
  }
}

void fold_text_mode(std::u16string_view in, uint32_t mode, std::u16string* out) {
  out->resize(in.size());
  fold_units(in.data(), in.size(), mode, out->data());
}

void fold_text(std::u16string_view in, std::u16string* out) { fold_text_mode(in, kFoldAll, out); }

uint32_t fold_mode_for_search_flags(uint32_t search_flags) {
  uint32_t mode = 0;
  if (!(search_flags & kSearchMatchCase)) mode |= kFoldCase;
  if (!(search_flags & kSearchMatchDiacritics)) mode |= kFoldDiacritics;
  return mode;
}

bool is_word_code_point(char32_t c) {
  if (c < 65536) return (tables().word_bits[c >> 6] >> (c & 63)) & 1;
  if (c > 0x10FFFF) return false;
  return word_slow(c);
}

const char* fold_identity() {
  // Raise the revision whenever fold_code_point changes what it gives.
  static const std::string identity = std::string("fold 1, Unicode ") + utf8proc_unicode_version();
  return identity.c_str();
}

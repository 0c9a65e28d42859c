// Folding of names and search terms for insensitive matching: Unicode case
// folding and the removal of diacritics, each on its own or both.
//
// The folding is length-preserving: every UTF-16 unit of the input gives
// exactly one unit of output (a surrogate pair gives a pair), so an offset in
// a folded text is the same offset in the original, and highlight ranges found
// on the folded copy apply to the name as it is. The price is that foldings
// which would change the length are not made: "ß" and ligatures such as "ﬁ"
// stay single letters (lower-cased where they have a lower case), Hangul
// syllables stay whole, and a combining mark that stands on its own (a name
// in decomposed form) is kept. A precomposed letter loses its marks ("É" to
// "e"), and a lone surrogate (a byte of a name that is not valid UTF-8) passes
// unchanged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Which foldings to make; the bits combine.
constexpr uint32_t kFoldCase = 0x1;       // case-insensitive
constexpr uint32_t kFoldDiacritics = 0x2; // diacritics-insensitive
constexpr uint32_t kFoldAll = kFoldCase | kFoldDiacritics;

// Case folding and removal of diacritics: the folded copy of a name that the
// index keeps. Replaces *out.
void fold_text(std::u16string_view in, std::u16string* out);

// The same with the foldings chosen by mode (kFold* bits; 0 copies). Replaces *out.
void fold_text_mode(std::u16string_view in, uint32_t mode, std::u16string* out);

// Folds n units from in to out (n units written; in == out is allowed). No
// allocation: for filling a block of folded names in place.
void fold_units(const char16_t* in, size_t n, uint32_t mode, char16_t* out);

// The fold of one code point under mode (a BMP point folds to a BMP point,
// a supplementary one to a supplementary one).
char32_t fold_code_point(char32_t c, uint32_t mode);

// The fold mode that the match flags of a query (kSearchMatchCase,
// kSearchMatchDiacritics) call for.
uint32_t fold_mode_for_search_flags(uint32_t search_flags);

// True for a letter or a digit (Unicode categories L* and N*): what the
// whole-word flag treats as part of a word.
bool is_word_code_point(char32_t c);

// What the folded copies depend on: the folding rules' revision and the
// Unicode version of the tables. An index stored with another one must be
// built anew, as its folded names and name order would differ.
const char* fold_identity();

#include "engine/fold.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "ipc/protocol.h"

namespace {

struct FoldRow {
  std::u16string in;
  uint32_t mode;
  std::u16string out;
};

TEST(Fold, FoldsCaseAndDiacriticsUnitForUnit) {
  const FoldRow rows[] = {
      {u"Report 2024.TXT", kFoldAll, u"report 2024.txt"},
      {u"Café Ünïcode ÉÀ", kFoldAll, u"cafe unicode ea"},
      {u"Café", kFoldCase, u"café"},
      {u"Café", kFoldDiacritics, u"Cafe"},
      {u"Café", 0, u"Café"},
      {u"ΣΊΣΥΦΟΣ", kFoldAll, u"σισυφοσ"},
      {u"ΣΊΣΥΦΟΣ", kFoldCase, u"σίσυφοσ"},
      {u"Привет Ёж", kFoldAll, u"привет еж"},
      {u"ſ K Å", kFoldAll, u"s k a"},  // long s, Kelvin sign, Angstrom sign
      // Length-changing folds are not made: sharp s stays, capital sharp s lowers.
      {u"Straße ẞ ﬁ", kFoldAll, u"straße ß ﬁ"},
      {u"한국", kFoldAll, u"한국"},
      // A lone combining mark (decomposed name) stays; the base letter folds.
      {u"E\u0301", kFoldAll, u"e\u0301"},
      // Supplementary letters fold as pairs; lone surrogates pass unchanged.
      {u"\U00010400x", kFoldAll, u"\U00010428x"},
      {u"a\xDC80" "B\xD800", kFoldAll, u"a\xDC80" "b\xD800"},
      {u"", kFoldAll, u""},
  };
  for (const FoldRow& row : rows) {
    SCOPED_TRACE(std::string(row.in.begin(), row.in.end()));
    std::u16string out;
    fold_text_mode(row.in, row.mode, &out);
    EXPECT_EQ(out, row.out);
    EXPECT_EQ(out.size(), row.in.size());
  }
}

TEST(Fold, EveryBmpUnitFoldsToOneUnitThatIsStable) {
  // Folding twice changes nothing more, no unit folds into a surrogate
  // (which would break pairs apart), and both cases of a letter fold alike.
  for (uint32_t mode = 0; mode < 4; ++mode) {
    for (char32_t c = 0; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      char32_t once = fold_code_point(c, mode);
      ASSERT_FALSE(once >= 0xD800 && once <= 0xDFFF) << std::hex << uint32_t(c);
      ASSERT_LT(once, 0x10000u);
      ASSERT_EQ(fold_code_point(once, mode), once) << std::hex << uint32_t(c) << " mode " << mode;
      // Folding fully after a partial fold ends where the full fold does:
      // the fully folded names can pre-select for every mode.
      ASSERT_EQ(fold_code_point(once, kFoldAll), fold_code_point(c, kFoldAll)) << std::hex << uint32_t(c);
      if (mode & kFoldCase) {
        // Pairs that map back and forth (not dotless i to I, which maps to i).
        char32_t upper = utf8proc_toupper(c), lower = utf8proc_tolower(c);
        for (char32_t other : {upper, lower})
          if (other < 0x10000 && (char32_t(utf8proc_tolower(upper)) == c ||
                                  char32_t(utf8proc_toupper(lower)) == c)) {
            ASSERT_EQ(fold_code_point(other, mode), once) << std::hex << uint32_t(c) << " mode " << mode;
          }
      }
    }
  }
}

TEST(Fold, InPlaceAndDefaultVariant) {
  std::u16string text = u"ÄBC";
  fold_units(text.data(), text.size(), kFoldAll, text.data());
  EXPECT_EQ(text, u"abc");
  std::u16string out = u"stale";
  fold_text(u"Ö", &out);
  EXPECT_EQ(out, u"o");
}

TEST(Fold, ModeFromSearchFlags) {
  EXPECT_EQ(fold_mode_for_search_flags(0), kFoldAll);
  EXPECT_EQ(fold_mode_for_search_flags(kSearchMatchCase), kFoldDiacritics);
  EXPECT_EQ(fold_mode_for_search_flags(kSearchMatchDiacritics), kFoldCase);
  EXPECT_EQ(fold_mode_for_search_flags(kSearchMatchCase | kSearchMatchDiacritics | kSearchMatchPath), 0u);
}

TEST(Fold, WordCodePoints) {
  for (char32_t c : {U'a', U'Z', U'7', U'é', U'ж', U'中', U'٣', U'\U00010400'})
    EXPECT_TRUE(is_word_code_point(c)) << std::hex << uint32_t(c);
  for (char32_t c : {U' ', U'.', U'-', U'_', U'\u0301', U'\xDC80', U'\U0001F600'})
    EXPECT_FALSE(is_word_code_point(c)) << std::hex << uint32_t(c);
}

}  // namespace

#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::u16string decode(const std::string& bytes) {
  size_t n = utf8_to_utf16(bytes.data(), bytes.size(), nullptr, 0);
  std::u16string out(n, u'\0');
  EXPECT_EQ(utf8_to_utf16(bytes.data(), bytes.size(), out.data(), n), n);
  return out;
}

std::string encode(const std::u16string& text) {
  size_t n = utf16_to_utf8(text.data(), text.size(), nullptr, 0);
  std::string out(n, '\0');
  EXPECT_EQ(utf16_to_utf8(text.data(), text.size(), out.data(), n), n);
  return out;
}

// The text on a console whose locale names charset.
std::string to_charset(const char* charset, const std::u16string& text) {
  console_charset_use(charset);
  size_t n = utf16_to_console_charset(text.data(), text.size(), nullptr, 0);
  std::string out(n, '\0');
  EXPECT_EQ(utf16_to_console_charset(text.data(), text.size(), out.data(), n), n);
  console_charset_use(nullptr);
  return out;
}

TEST(Utf8, DecodesAndRestoresEveryByteSequence) {
  struct Row {
    const char* name;
    std::string bytes;
    std::u16string units;
  };
  const Row rows[] = {
      {"ascii", "report.txt", u"report.txt"},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone high byte", "a\xFF" "b", u"a\xDCFF" "b"},
      {"lone continuation", "\x80", u"\xDC80"},
      {"cut sequence", "x\xE2\x82", u"x\xDCE2\xDC82"},
      {"cut before ascii", "\xE2\x82z", u"\xDCE2\xDC82z"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"overlong three", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"F5 lead", "\xF5\x80", u"\xDCF5\xDC80"},
      {"latin-1 name", "r\xE9sum\xE9", u"r\xDCE9sum\xDCE9"},
      {"largest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode(row.bytes), row.units);
    EXPECT_EQ(encode(row.units), row.bytes);
  }
}

TEST(Utf8, LoneSurrogatesThatCarryNoByteBecomeReplacement) {
  EXPECT_EQ(encode(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(encode(u"\xDC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(encode(u"\xD83D"), "\xEF\xBF\xBD");  // high surrogate at the end
  // A high surrogate followed by an escaped byte pairs with nothing.
  EXPECT_EQ(encode(u"\xDBFF\xDC41"), "\xF4\x8F\xB1\x81");
}

TEST(Utf8, CountsTheWholeInputButWritesOnlyCapacity) {
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(utf16_to_utf8(u"\u00E9\u00E9", 2, out, 3), 4u);
  EXPECT_EQ(std::string(out, 4), "\xC3\xA9\xC3#");
  char16_t wide[3] = {u'#', u'#', u'#'};
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80z", 5, wide, 1), 3u);
  EXPECT_EQ(wide[0], 0xD83D);
  EXPECT_EQ(wide[1], u'#');
}

// ASCII goes in blocks: a non-ASCII unit at every place of a long run, and a
// capacity ending anywhere in it, give the bytes one unit at a time gives.
TEST(Utf8, LongAsciiRunsWithAnythingAnywhere) {
  const std::u16string others[] = {u"\u00E9", u"\xDC80", u"\xD83D\xDE00", u"\xD800"};
  for (const std::u16string& other : others) {
    for (size_t at = 0; at < 40; at++) {
      std::u16string text(40, u'a');
      for (size_t k = 0; k < text.size(); k++) text[k] = static_cast<char16_t>(u'!' + k);
      text.replace(at, 1, other);
      std::string want;
      for (size_t k = 0; k < text.size();) {
        size_t units = (text[k] >= 0xD800 && text[k] <= 0xDBFF && k + 1 < text.size() &&
                        text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF)
                           ? 2
                           : 1;
        want += encode(text.substr(k, units));
        k += units;
      }
      SCOPED_TRACE(at);
      ASSERT_EQ(encode(text), want);
      for (size_t capacity = 0; capacity <= want.size(); capacity++) {
        std::string out(want.size() + 1, '#');
        ASSERT_EQ(utf16_to_utf8(text.data(), text.size(), out.data(), capacity), want.size());
        ASSERT_EQ(out.substr(0, capacity), want.substr(0, capacity));
        ASSERT_EQ(out.substr(capacity), std::string(want.size() + 1 - capacity, '#'));
      }
    }
  }
}

TEST(Cp1252, MapsItsCharactersAndQuestionMarksTheRest) {
  struct Row {
    std::u16string in;
    std::string out;
  };
  const Row rows[] = {
      {u"abc", "abc"},
      {u"\u20AC\u201A\u0192\u0178", "\x80\x82\x83\x9F"},
      {u"\u00E9\u00FF\u00A0", "\xE9\xFF\xA0"},
      {u"\u0081\u008D\u009D", "\x81\x8D\x9D"},  // unassigned bytes keep their C1 value
      {u"\u0080\u0099", "??"},                  // C1 values the page reassigned
      {u"\u4E2D", "?"},
      {u"\U0001F600", "?"},  // one mark per character, not per unit
      {u"\xDCE9", "?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    size_t n = utf16_to_cp1252(row.in.data(), row.in.size(), nullptr, 0);
    std::string out(n, '\0');
    utf16_to_cp1252(row.in.data(), row.in.size(), out.data(), n);
    EXPECT_EQ(out, row.out);
  }
}

TEST(Charset, ConsoleCharsetsConvertWithQuestionMarksForWhatTheyLack) {
  struct Row {
    const char* charset;
    std::u16string in;
    std::string out;
  };
  const Row rows[] = {
      {"ANSI_X3.4-1968", u"\u00E9", "\xC3\xA9"},  // the C locale counts as UTF-8
      {"UTF-8", u"\u20AC\xDCFF", "\xE2\x82\xAC\xFF"},
      {"ISO-8859-1", u"\u00E9\u20AC", "\xE9?"},
      {"KOI8-R", u"\u0416x\u00E9", "\xF6x?"},
      {"EUC-JP", u"\u00E9\U0001F600", "\x8F\xAB\xB1?"},
      {"KOI8-R", u"a\xDCE9", "a\xE9"},  // a name's own byte goes back out as it came
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.charset);
    EXPECT_EQ(to_charset(row.charset, row.in), row.out);
  }
}

TEST(Charset, ConsoleCharsetOfTheCLocaleIsUtf8) {
  setenv("LC_ALL", "C", 1);
  const std::u16string in = u"\u00E9\xDC80";
  char out[8] = {};
  EXPECT_EQ(utf16_to_console_charset(in.data(), in.size(), out, sizeof out), 3u);
  EXPECT_EQ(std::string(out, 3), "\xC3\xA9\x80");
}

// The length is read in aligned blocks: every start within a block and every
// place of the NUL within and past the next ones.
TEST(Text, LengthAtEveryStartAndEnd) {
  alignas(16) char16_t buffer[64];
  for (size_t start = 0; start < 8; start++) {
    for (size_t length = 0; length + start < 63; length++) {
      for (char16_t& c : buffer) c = u'x';
      buffer[start + length] = 0;
      ASSERT_EQ(text_length(buffer + start), length) << "start " << start;
    }
  }
}

// A block narrows only when all of its units are of 1..0x7F and none is the
// stop byte; one unit of any other kind, at any place, refuses the whole block
// and leaves the output as it was.
TEST(Text, AsciiBlockNarrowsOnlyPlainAscii) {
  struct Row {
    char16_t unit;
    char stop;
    bool narrows;
  };
  const Row rows[] = {
      {u'a', '\r', true},   {0x7F, '\r', true},    {u'\r', '\0', true}, {u'\r', '\r', false},
      {0x0000, '\r', false}, {0x0080, '\r', false}, {0x00FF, '\r', false}, {0x0141, '\r', false},
      {0x7FFF, '\r', false}, {0x8000, '\r', false}, {0xDC80, '\0', false}, {0xFFFF, '\0', false},
  };
  for (const Row& row : rows) {
    for (size_t units : {kAsciiBlockUnits, kAsciiBlockUnits / 2}) {
      for (size_t at = 0; at < units; at++) {
        std::u16string in(units, u'x');
        in[at] = row.unit;
        std::string out(units, '-');
        bool narrowed = units == kAsciiBlockUnits ? narrow_ascii_block(in.data(), out.data(), row.stop)
                                                  : narrow_ascii_half_block(in.data(), out.data(), row.stop);
        SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(row.unit) << " at " << at
                                        << " of " << units);
        ASSERT_EQ(narrowed, row.narrows);
        std::string want(units, row.narrows ? 'x' : '-');
        if (row.narrows) want[at] = static_cast<char>(row.unit);
        ASSERT_EQ(out, want);
      }
    }
  }
}

}  // namespace

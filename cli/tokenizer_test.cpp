/*
 * Checks how a command line is split into tokens, how switches match their names, how numbers
 * parse and how bounded copies end. The tokenizer cases mostly go through arguments(), which reads
 * on until a read returns nullptr and copies each token on the way, since the tokenizer keeps just
 * the last one in current_token. The round-trip case feeds it a line that process_init and
 * process_command_line built from an argv. The last cases expect the process to exit, so they run
 * as gtest death tests.
 */
#include "cli/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/process.h"

namespace {

using Tokens = std::vector<std::u16string>;

// Every token after the program name, as the run sequence reads them.
Tokens arguments(const char16_t* line, bool params = false) {
  Tokens out;
  // The first read takes the program name, with next_arg in both modes, and its token is dropped.
  // On an empty line it returns nullptr and the loop never starts.
  const char16_t* pos = next_arg(line);
  while (pos) {
    pos = params ? next_param(pos) : next_arg(pos);
    if (!pos) break;
    // The u16string is a copy, needed because the next read frees the buffer behind current_token.
    out.push_back(current_token);
  }
  EXPECT_EQ(current_token, nullptr);  // a read that finds nothing leaves no token
  return out;
}

// Makes a narrow text for SCOPED_TRACE: a unit from 0x80 up becomes '~', so a no-break space
// between a and b shows as "a~b".
std::string show(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '~';
  return out;
}

TEST(Tokenizer, SplitsAtBlanksWithTheQuoteRules) {
  struct Row {
    std::u16string line;
    Tokens args;    // next_arg: quotes kept
    Tokens params;  // next_param: quotes removed
  };
  // Quotes decide whether a blank splits. In a"b c"d the first quote opens, the blank is kept and
  // the second closes, which gives 7 units with quotes and 5 without. Three quotes in a row stand
  // for one literal quote and leave the open or closed state as it was. Vertical tab, form feed,
  // U+00A0 and U+3000 are not blanks, so they stay inside a token.
  const Row rows[] = {
      {u"kq", {}, {}},
      {u"kq   ", {u""}, {u""}},  // blanks only still give one empty token
      {u"kq a  b", {u"a", u"b"}, {u"a", u"b"}},
      {u"kq a\tb\rc\nd", {u"a", u"b", u"c", u"d"}, {u"a", u"b", u"c", u"d"}},
      {u"kq a\vb\fc\u00A0d\u3000e", {u"a\vb\fc\u00A0d\u3000e"}, {u"a\vb\fc\u00A0d\u3000e"}},
      {u"kq a\"b c\"d", {u"a\"b c\"d"}, {u"ab cd"}},
      {u"kq \"\"\"", {u"\"\""}, {u"\""}},
      {u"kq x\"\"\"y z", {u"x\"\"y", u"z"}, {u"x\"y", u"z"}},  // flag stays off
      {u"kq \"a\"\"\"b c\"", {u"\"a\"\"b c\""}, {u"a\"b c"}},  // and stays on
      {u"kq \"a b  c", {u"\"a b  c"}, {u"a b  c"}},            // never closed
      {u"kq \"\" x", {u"\"\"", u"x"}, {u"", u"x"}},
      {u"kq a \"", {u"a", u"\""}, {u"a", u""}},
      {u"kq \"\"", {u"\"\""}, {u""}},
      {u"kq a\"\"", {u"a\"\""}, {u"a"}},  // two quotes: open and close
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(show(row.line));
    EXPECT_EQ(arguments(row.line.c_str()), row.args);
    EXPECT_EQ(arguments(row.line.c_str(), /*params=*/true), row.params);
  }
}

TEST(Tokenizer, ReturnsThePositionOfTheBlankThatEndedTheToken) {
  const char16_t* line = u"  -n\t5";
  const char16_t* pos = next_arg(line);
  // Units 0 and 1 are blanks and -n fills 2 and 3, so the scan stops on the tab at 4 and not
  // behind it; the next read skips it.
  EXPECT_EQ(pos, line + 4);
  EXPECT_EQ(std::u16string(current_token), u"-n");
  pos = next_param(pos);
  // Unit 6 is the terminator, which is why the read after this one returns nullptr.
  EXPECT_EQ(pos, line + 6);
  EXPECT_EQ(std::u16string(current_token), u"5");
  EXPECT_EQ(next_arg(pos), nullptr);
  EXPECT_EQ(current_token, nullptr);
}

TEST(Matcher, SwitchesAndNamesWithOptionalDashes) {
  struct Row {
    const char16_t* token;
    const char16_t* name;
    bool matches;
  };
  // match_switch takes off one leading '-' or '/' and match_name compares the rest. A dash is
  // optional just where the name has one: -datemodified fits date-modified, but -date-modified
  // does not fit datemodified. With the name -set-run-count, one dash too few or exactly enough
  // passes, while a third is compared with 's' and fails.
  const Row rows[] = {
      {u"/on", u"on", true},
      {u"-on", u"on", true},
      {u"on", u"on", false},
      {u"--on", u"on", false},
      {u"-On", u"on", false},
      {u"-onx", u"on", false},
      {u"-o", u"on", false},
      {u"-", u"on", false},
      {u"", u"on", false},
      {u"-datemodified", u"date-modified", true},
      {u"-date-modified", u"date-modified", true},
      {u"-date--modified", u"date-modified", false},
      {u"-date-modified", u"datemodified", false},
      {u"-set-run-count", u"-set-run-count", true},
      {u"--set-run-count", u"-set-run-count", true},
      {u"---set-run-count", u"-set-run-count", false},
      {u"/nodigitgrouping", u"no-digit-grouping", true},
      {u"-?", u"?", true},
      {u"-h-", u"h", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(show(std::u16string(row.token) + u" ~ " + row.name));
    EXPECT_EQ(match_switch(row.token, row.name), row.matches);
  }
  EXPECT_TRUE(match_name(u"size-ascending", u"size-ascending"));
  EXPECT_TRUE(match_name(u"sizeascending", u"size-ascending"));
  EXPECT_FALSE(match_name(u"Size", u"size"));
  EXPECT_FALSE(match_name(u"size", u"size-ascending"));
  // The pattern's dash is skipped and the text is already at its end, so empty text matches.
  EXPECT_TRUE(match_name(u"", u"-"));
}

TEST(Numbers, ParseLeadingDigitsWrappingAt32Bits) {
  struct Row {
    const char16_t* text;
    int32_t value;
  };
  // Values are kept modulo 2^32 and read as signed: 99999999999 less 23 * 4294967296 is
  // 1215752191, and 4294967295 becomes -1. Parsing ends at the first unit that is no digit, so a
  // sign, a leading blank or the fullwidth digit U+FF15 gives 0.
  const Row rows[] = {
      {u"31", 31},          {u"0x1f", 31},        {u"0X1F", 31},       {u"12abc", 12},
      {u"", 0},             {u"-5", 0},           {u" 5", 0},          {u"0x", 0},
      {u"4294967295", -1},  {u"4294967296", 0},   {u"0xffffffff", -1}, {u"0x100000001", 1},
      {u"2147483648", INT32_MIN},                 {u"0x1g", 1},        {u"007", 7},
      {u"99999999999", 1215752191},               {u"0xAbC", 0xABC},   {u"\uFF15", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(show(row.text));
    EXPECT_EQ(parse_number(row.text), row.value);
  }
}

TEST(BoundedText, CopyAndAppendNeverPassTheirCapacity) {
  std::u16string long_text(300, u'x');
  // The array is longer than the 260 units that may be written, so an overrun by one lands on the
  // '#' at index 260 and shows up in the check.
  char16_t field[262];
  field[260] = u'#';
  copy_bounded(field, long_text.c_str());
  EXPECT_EQ(std::u16string(field).size(), 259u);
  EXPECT_EQ(field[260], u'#');
  copy_bounded(field, u"short");
  EXPECT_EQ(std::u16string(field), u"short");

  std::u16string base(250, u'b');
  char16_t dest[262];
  std::copy(base.begin(), base.end(), dest);
  dest[250] = 0;
  dest[260] = u'#';
  // 250 units are taken and one is kept for the terminator, so 9 of the 300 fit.
  append_bounded(dest, 260, long_text.c_str());
  EXPECT_EQ(std::u16string(dest), base + std::u16string(9, u'x'));
  EXPECT_EQ(dest[260], u'#');
  append_bounded(dest, 260, u"more");  // already full: unchanged
  EXPECT_EQ(std::u16string(dest).size(), 259u);

  // A destination with no terminator within its capacity is ended there.
  char16_t unterminated[8] = {u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h'};
  // Five units hold four characters and the terminator, so 'e' gives way and nothing of "z" fits.
  append_bounded(unterminated, 5, u"z");
  EXPECT_EQ(std::u16string(unterminated), u"abcd");

  char16_t small[16] = u"a";
  append_bounded(small, 16, u" b");
  append_bounded(small, 16, u"");
  EXPECT_EQ(std::u16string(small), u"a b");

  char16_t* copy = dup_text(u"copy me");
  EXPECT_EQ(std::u16string(copy), u"copy me");
  // dup_text returns a heap block that the caller has to release.
  heap_free(copy);
}

// Arguments of any length or content: the tokenizer reads the command line the
// layer rebuilt, without overflow, and gives each argument back.
TEST(Tokenizer, HugeQuotedAndInvalidArgumentsRoundTrip) {
  // Both long arguments have 70000 characters, more than a 16-bit length could count.
  std::string huge(70000, 'q');
  std::string huge_blanks = std::string(35000, 'a') + " " + std::string(34999, 'b');
  std::string invalid = "\xFF\xC0\xAF\xED\xA0\x80na\xE9me";
  // Has to stay the last argument: its open quote would swallow whatever followed.
  std::string unbalanced = "\"unclosed";
  char* argv[] = {const_cast<char*>("kq"),       huge.data(), huge_blanks.data(),
                  invalid.data(),                const_cast<char*>(""),
                  unbalanced.data(),             nullptr};
  process_init(6, argv);
  const char16_t* line = process_command_line();
  ASSERT_NE(line, nullptr);
  // The argument with a blank and the empty one come back as single tokens only if the line quotes
  // them, so next_param is used to take those quotes off.
  Tokens args = arguments(line, /*params=*/true);
  // The unclosed quote of the last argument runs to the end of the line.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], std::u16string(70000, u'q'));
  EXPECT_EQ(args[1], std::u16string(35000, u'a') + u" " + std::u16string(34999, u'b'));
  // Each byte that is not valid UTF-8 is expected as the unit 0xDC00 plus the byte, so 0xE9
  // becomes 0xDCE9.
  EXPECT_EQ(args[2], u"\xDCFF\xDCC0\xDCAF\xDCED\xDCA0\xDC80na\xDCE9me");
  EXPECT_EQ(args[3], u"");
  EXPECT_EQ(args[4], u"unclosed");
}

TEST(TokenizerDeathTest, AllocationFailureIsErrorThree) {
  // heap_fail_nth is called inside the statement, which runs in a child process, so the forced
  // failure does not reach the other tests.
  EXPECT_EXIT(
      {
        heap_fail_nth(1);
        next_arg(u"kq");
      },
      ::testing::ExitedWithCode(3), "^Error 3: Out of memory.\n$");
  EXPECT_EXIT(
      {
        heap_fail_nth(1);
        dup_text(u"x");
      },
      ::testing::ExitedWithCode(3), "^Error 3: Out of memory.\n$");
}

}  // namespace

/*
 * Checks the console functions by pointing descriptor 1 or 2 at a file, a pseudo-terminal or a
 * pipe, writing, and comparing what arrives. Expected bytes are either spelled out or produced by
 * a plainer route through the same functions, such as converting first and writing afterwards.
 * Output is buffered and facts about the terminal are remembered between calls, so the fixture
 * resets both around each test, and the tests that write to a file flush before they restore the
 * descriptor.
 */
#include "platform/console.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/stdout_capture.h"

namespace {

// Reads the file while the redirection is still in place, so bytes that are only buffered do not
// show.
std::string file_now(const Redirect& r) { return read_all(r.file); }

// Starts each test with colour allowed, whatever the shell running the tests has set for NO_COLOR
// and TERM.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    console_reset_for_tests();
    unsetenv("NO_COLOR");
    setenv("TERM", "xterm", 1);
  }
  void TearDown() override { console_reset_for_tests(); }
};

TEST_F(Console, LineEndsBecomeLfAndLoneCrStays) {
  struct Row {
    const char* name;
    std::vector<std::string> writes;
    std::string out;
  };
  // A CR is dropped only when the very next byte is LF. In "x\r\r\n" the first CR is followed by
  // another CR and stays, while the second goes. A CR that ends a write has to wait for the next
  // write or the flush to be decided.
  const Row rows[] = {
      {"crlf", {"a\r\nb\r\n"}, "a\nb\n"},
      {"lone cr", {"50%\r75%\r\n"}, "50%\r75%\n"},
      {"cr cr lf", {"x\r\r\n"}, "x\r\n"},
      {"split across writes", {"line\r", "\nnext\r", "\n"}, "line\nnext\n"},
      {"cr then other write", {"a\r", "b"}, "a\rb"},
      {"cr left at flush", {"tail\r"}, "tail\r"},
      {"lf alone", {"a\nb"}, "a\nb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Redirect r = redirect_to_file(1);
    // One call for each piece, so that a CR and its LF can arrive in different calls.
    for (const std::string& w : row.writes) stdout_write(w.data(), w.size());
    stdout_flush();
    EXPECT_EQ(restore(r), row.out);
  }
}

// The direct UTF-16 form must give exactly the bytes of utf16_to_utf8 passed
// through stdout_write, write by write, the CR LF rule across writes included.
TEST_F(Console, Utf16FormGivesTheBytesOfConvertingThenWriting) {
  std::u16string ascii_long;
  // A line is 23 units, which shares no factor with 16, so over 40 lines the CR falls at each
  // offset of a 16-unit block counted from the start of the text.
  for (int i = 0; i < 40; i++) ascii_long += u"abcdefghijklmnopqrstu\r\n";
  // Fills the buffer to one unit short of full, then a character of three
  // bytes, so the buffer fills inside it.
  std::u16string straddle(65535, u'x');
  // After 65535 bytes only the first of the euro sign's three fits. The closing CR meets the LF of
  // the row's second write.
  straddle += u"\u20ACend\r";
  std::u16string long_mixed;
  // Each line gives at least 8 bytes once its CR is dropped, so 9000 lines make 72000 or more and
  // pass the buffer's 65536.
  for (int i = 0; i < 9000; i++) long_mixed += u"d\u00E9j\u00E0 \xDC80\r\n";
  struct Row {
    const char* name;
    std::vector<std::u16string> writes;
  };
  const Row rows[] = {
      {"short ascii", {u"abc", u"de"}},
      {"blocks of 16, 8 and 4", {u"0123456789abcdef0123456789ab012"}},
      {"crlf inside and at block edges", {u"0123456789abcde\r\n0123456\r\n01\r\n\r\n"}},
      {"lone cr inside a block", {u"0123456789\rabcdefghijk"}},
      {"cr cr lf", {u"x\r\r\nyyyyyyyyyyyyyyyyyy"}},
      {"the last block overlaps units narrowed before", {u"0123456789abcdefghijk", u"0123456789abcdef0"}},
      {"the last block after a crlf", {u"0123456789abcdefghij\r\n0123456789abcdefghijk", u"0123\r\n0123456789abcdefg"}},
      {"the last block ends in a cr, a non-ascii unit or a crlf",
       {u"0123456789abcdefghij\r", u"0123456789abcdefghij\u00E9", u"0123456789abcdefghij\r\n"}},
      {"cr at the end of one write, lf at the start of the next", {u"line\r", u"\nnext\r", u"\n"}},
      {"cr then a non-ascii write", {u"a\r", u"\u00E9"}},
      {"cr left at flush", {u"tail\r"}},
      {"escaped bytes and lone surrogates",
       {u"a\xDC80\xDCFF" u"b\xD800" u"c\xDC00\xDBFF", u"\xDC41\xD83D\xDE00 \xD83D\xDC80"}},
      {"non-ascii after ascii blocks", {u"abcdefghijklmnopq\u00FC\u4E2D\u0000\u007F\u0080"}},
      {"many lines", {ascii_long}},
      {"buffer fills inside a character", {straddle, u"\n"}},
      {"longer than the buffer", {long_mixed}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Redirect want = redirect_to_file(1);
    for (const std::u16string& w : row.writes) {
      // The call without a destination only measures; the second one fills a string of exactly
      // that size.
      std::string bytes(utf16_to_utf8(w.data(), w.size(), nullptr, 0), '\0');
      utf16_to_utf8(w.data(), w.size(), bytes.data(), bytes.size());
      stdout_write(bytes.data(), bytes.size());
    }
    stdout_flush();
    std::string expected = restore(want);
    Redirect got = redirect_to_file(1);
    for (const std::u16string& w : row.writes) stdout_write_utf16_as_utf8(w.data(), w.size());
    stdout_flush();
    EXPECT_EQ(restore(got), expected);
  }
  // A CR left by the byte form is settled by the UTF-16 form that follows.
  Redirect r = redirect_to_file(1);
  stdout_write("a\r", 2);
  stdout_write_utf16_as_utf8(u"\nb\r", 3);
  // The CR after b was held in its turn, and c is no LF, so it comes out.
  stdout_write("c", 1);
  stdout_flush();
  EXPECT_EQ(restore(r), "a\nb\rc");
}

// The form that ends at a NUL writes what the plain form writes of the text
// before it, wherever the NUL falls among the converter's ways of reading
// (blocks, half blocks, words, single units, after a CR or a wide unit).
TEST_F(Console, Utf16FormToNulEndsAtTheFirstNul) {
  using namespace std::string_literals;
  // The s suffix keeps each literal's full length; without it the string would end at its first
  // NUL and the units behind it would be lost.
  const std::u16string texts[] = {
      u"\0abc"s,
      u"abc"s,
      u"0123456789abcdef0123\0xyz"s,
      u"0123456789a\0cdef0123456789abcdef"s,
      u"0123456789abcdef012345\0x"s,
      u"ab\0"s,
      u"caf\u00E9\0tail"s,
      u"\xD83D\xDE00\0z"s,
      u"cr\r\0\nz"s,
      u"crlf\r\n\0z"s,
      u"two\0\0nuls"s,
      std::u16string(70000, u'x') + u"\0"s + u"yy",
  };
  for (const std::u16string& text : texts) {
    // A text without a NUL makes find return npos, which min turns into the text's size: the case
    // where the bound n ends the text.
    size_t before_nul = std::min(text.find(u'\0'), text.size());
    SCOPED_TRACE(before_nul);
    Redirect want = redirect_to_file(1);
    stdout_write_utf16_as_utf8(text.data(), before_nul);
    // The bar settles a CR left just before the NUL. For "cr\r\0\nz" both forms must give "cr\r|",
    // which shows that the LF behind the NUL was not taken as the CR's partner.
    stdout_write("|", 1);
    stdout_flush();
    std::string expected = restore(want);
    Redirect got = redirect_to_file(1);
    EXPECT_EQ(stdout_write_utf16_as_utf8_to_nul(text.data(), text.size()), before_nul);
    stdout_write("|", 1);
    stdout_flush();
    EXPECT_EQ(restore(got), expected);
  }
}

// Threads that capture their output get the bytes standard output would
// have got, and leave the main thread's own buffer alone.
TEST_F(Console, CapturedOutputHoldsTheBytesStandardOutputWouldGet) {
  std::u16string big;
  // Each line is 24 bytes as UTF-8 with LF, 120000 in all, so the capture's buffer has to drain
  // into the string before the capture ends.
  for (int i = 0; i < 5000; i++) big += u"/home/user/caf\u00E9/file-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"\r\n";
  Redirect want = redirect_to_file(1);
  stdout_write_utf16_as_utf8(big.data(), big.size());
  stdout_write("x\r\n", 3);
  stdout_flush();
  std::string expected = restore(want);

  Redirect got = redirect_to_file(1);
  // Left unflushed on purpose: these bytes must still be waiting in the main thread's buffer while
  // the other thread captures.
  stdout_write("main ", 5);
  std::string captured;
  std::thread maker([&] {
    stdout_capture_begin(&captured);
    stdout_write_utf16_as_utf8(big.data(), big.size());
    stdout_write("x\r\n", 3);
    stdout_capture_end();
  });
  // The string belongs to the capturing thread until it has ended, so it is read only after the
  // join.
  maker.join();
  stdout_flush();
  EXPECT_EQ(restore(got), "main ");
  EXPECT_EQ(captured, expected);
}

TEST_F(Console, StdoutIsHeldUntilFlushedOrFullAndPrecedesStderr) {
  Redirect out = redirect_to_file(1);
  stdout_write("abc\r\n", 5);
  EXPECT_EQ(file_now(out), "");  // gathered, not written per call
  std::string big(70000, 'x');
  stdout_write(big.data(), big.size());
  EXPECT_GE(file_now(out).size(), 65536u);  // a full buffer goes out by itself
  stdout_flush();
  // "abc\r\n" counts as 4 bytes because its CR is dropped.
  EXPECT_EQ(file_now(out).size(), 4 + big.size());

  // Standard error on the same file: what stdout held comes first.
  Redirect err = redirect_to_file(2);
  // redirect_to_file comes first so that restore can bring the real standard error back; then
  // descriptor 2 is turned to the file of standard output, where the order of the two streams can
  // be seen.
  dup2(out.file, 2);
  // Duplicated descriptors share one file offset, so it is put at the end lest the message land on
  // earlier bytes.
  lseek(out.file, 0, SEEK_END);
  stdout_write("before\r\n", 8);
  stderr_write("Error 6: Unknown switch.\r\n", 26);
  stdout_write("after\r\n", 7);
  stdout_flush();
  restore(err);
  std::string all = restore(out);
  EXPECT_EQ(all.substr(4 + big.size()), "before\nError 6: Unknown switch.\nafter\n");
}

TEST_F(Console, RedirectedOutputGetsNoColourAndIsNoConsole) {
  Redirect r = redirect_to_file(1);
  int w = -1, h = -1;
  EXPECT_FALSE(console_probe(&w, &h));
  console_set_attribute(10, 7);
  // The default attribute is tried as well, since on a terminal it also sends a sequence, the
  // reset.
  console_set_attribute(7, 7);
  stdout_flush();
  EXPECT_EQ(restore(r), "");
}

TEST_F(Console, TerminalSizeComesFromTheTerminalThenTheEnvironment) {
  Pty p = open_pty_stdout(132, 43);
  int w = 0, h = 0;
  EXPECT_TRUE(console_probe(&w, &h));
  EXPECT_EQ(w, 132);
  EXPECT_EQ(h, 43);
  close_pty(p);

  // A size of 0 by 0 sends each dimension to its own fallback: COLUMNS gives 100, while LINES is
  // no number and leaves 25.
  p = open_pty_stdout(0, 0);
  setenv("COLUMNS", "100", 1);
  setenv("LINES", "bad", 1);
  EXPECT_TRUE(console_probe(&w, &h));
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 25);
  unsetenv("COLUMNS");
  unsetenv("LINES");
  close_pty(p);
}

TEST_F(Console, AttributesBecomeSgrWithTheDefaultAsTheTerminalsOwn) {
  struct Row {
    uint16_t attribute;
    uint16_t default_attribute;
    const char* sgr;
  };
  // The low four bits are the foreground and the next four the background, with blue 1, green 2,
  // red 4 and bright 8, whereas SGR counts red 1, green 2, blue 4. So 3, blue and green, becomes 4
  // + 2 = 6 and prints as 36, and 10, bright green, becomes 92.
  const Row rows[] = {
      {7, 7, "\x1b[0m"},
      {10, 7, "\x1b[92;49m"},    // bright green on the terminal's background
      {12, 7, "\x1b[91;49m"},    // bright red
      {0x1F, 7, "\x1b[97;44m"},  // bright white on blue
      {0x70, 7, "\x1b[30;47m"},
      {3, 7, "\x1b[36;49m"},     // cyan: green and blue
      {0x17, 7, "\x1b[39;44m"},  // foreground as the default's
      {0x0E, 0x1E, "\x1b[39;40m"},  // black differs from the default blue
      {0x1E, 0x1E, "\x1b[0m"},
  };
  for (const Row& row : rows) {
    // Skips the escape character, so that the trace prints as plain text.
    SCOPED_TRACE(row.sgr + 1);
    console_reset_for_tests();
    Pty p = open_pty_stdout(80, 25);
    console_set_attribute(row.attribute, row.default_attribute);
    EXPECT_EQ(close_pty(p), row.sgr);
  }
}

TEST_F(Console, NoColorAndDumbTerminalsGetNoSequences) {
  struct Row {
    const char* no_color;
    const char* term;
    bool coloured;
  };
  const Row rows[] = {
      {"1", "xterm", false},
      {nullptr, "dumb", false},
      {"", "xterm", true},  // an empty NO_COLOR does not count
      {nullptr, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.no_color ? row.no_color : "-") + "/" + (row.term ? row.term : "-"));
    // What was learned from the environment is remembered, so each row has to forget it before
    // setting its own.
    console_reset_for_tests();
    if (row.no_color) setenv("NO_COLOR", row.no_color, 1); else unsetenv("NO_COLOR");
    if (row.term) setenv("TERM", row.term, 1); else unsetenv("TERM");
    Pty p = open_pty_stdout(80, 25);
    console_set_attribute(10, 7);
    // The text has to arrive in every row, which tells a suppressed sequence from output that was
    // lost.
    console_write_utf16(u"x", 1);
    EXPECT_EQ(close_pty(p), row.coloured ? "\x1b[92;49mx" : "x");
  }
}

TEST_F(Console, TerminalTextIsUtf8WithControlsShownAsQuestionMarks) {
  Pty p = open_pty_stdout(80, 25);
  // ESC, tab, DEL, U+009B and the lone surrogate each turn into one '?', so "[2J" arrives as
  // harmless text; the accented letter, the euro sign and the surrogate pair pass as UTF-8.
  const std::u16string text = u"a\x1b[2Jb\tc\x7f\u009b\u00e9\u20ac\U0001F600\xDC9B\r\n";
  console_write_utf16(text.data(), text.size());
  EXPECT_EQ(close_pty(p), "a?[2Jb?c??\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80?\n");
}

TEST_F(Console, ReaderThatHasGoneEndsTheProcessQuietly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int errs[2];
  ASSERT_EQ(pipe(errs), 0);
  // Empties stdio's buffer before the fork, so that the child has no copy of it to write out
  // again.
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    char* argv[] = {const_cast<char*>("kq"), nullptr};
    process_init(1, argv);  // ignores SIGPIPE, so the write sees EPIPE
    // The child's own copy of the read end would count as a reader, and the write would then never
    // fail.
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(errs[1], 2);
    close(errs[0]);
    std::string line = "x\r\n";
    // These lines make 200000 bytes, several buffers full, so a write still meets the closed pipe
    // if the first went out before the parent closed its end.
    for (int i = 0; i < 100000; i++) stdout_write(line.data(), line.size());
    stdout_flush();
    _exit(0);
  }
  close(fds[0]);  // the reader goes away at once
  close(fds[1]);
  // read_all sees the end of the error pipe only once no write end is open here.
  close(errs[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The child ignores SIGPIPE but must still be seen to die of it, as programs on a pipe usually
  // do. The signal number means something only if a signal ended the child.
  EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGPIPE);
  EXPECT_EQ(read_all(errs[0]), "");
  close(errs[0]);
}

}  // namespace

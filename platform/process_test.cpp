/*
 * Checks that process_init turns an argument vector into one command line, replaces it on each
 * call and leaves none when memory fails, and that process_exit flushes before ending. The first
 * test expects no line yet, so it must run before any other that calls process_init. The exit runs
 * in a forked child, watched through a pipe, because it never returns.
 */
#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/heap.h"

namespace {

TEST(Process, CommandLineIsRebuiltSoTheTokenizerReadsTheSameArguments) {
  EXPECT_EQ(process_command_line(), nullptr);
  struct Row {
    std::vector<const char*> argv;
    std::u16string line;
  };
  // Only a blank without a double quote, or an empty argument, brings quotes. The invalid UTF-8
  // byte FF is kept as the unit DCFF.
  const Row rows[] = {
      {{"kq"}, u"kq"},
      {{"/usr/bin/kq", "-size", "report"}, u"/usr/bin/kq -size report"},
      {{"kq", "my docs"}, u"kq \"my docs\""},
      {{"kq", "\"-size\""}, u"kq \"-size\""},
      {{"kq", ""}, u"kq \"\""},
      {{"kq", "a\tb", "c\nd"}, u"kq \"a\tb\" \"c\nd\""},
      {{"kq", "say \"hi there\""}, u"kq say \"hi there\""},  // a quote inside: as it is
      {{"kq", "caf\xC3\xA9", "\xFF"}, u"kq caf\u00E9 \xDCFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv.size() > 1 ? row.argv[1] : "-");
    std::vector<char*> argv;
    for (const char* a : row.argv) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    process_init(static_cast<int>(row.argv.size()), argv.data());
    ASSERT_NE(process_command_line(), nullptr);
    EXPECT_EQ(std::u16string(process_command_line()), row.line);
  }
}

TEST(Process, NoBlockForTheCommandLineLeavesNone) {
  char* argv[] = {const_cast<char*>("kq"), const_cast<char*>("abc"), nullptr};
  process_init(2, argv);
  ASSERT_NE(process_command_line(), nullptr);
  heap_fail_nth(1);
  // The earlier line must go too, not stay behind as a stale "kq abc".
  process_init(2, argv);
  EXPECT_EQ(process_command_line(), nullptr);
}

TEST(Process, ExitWritesOutBufferedOutputAndEndsWithTheCode) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    stdout_write("held\r\n", 6);
    process_exit(42);
  }
  // While the parent held this end open, its read loop would never see the end of the stream.
  close(fds[1]);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  // The CR LF written comes out as a bare LF.
  EXPECT_EQ(out, "held\n");
}

}  // namespace

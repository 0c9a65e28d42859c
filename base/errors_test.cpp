/*
 * Runs print_help, fatal_error and checked_alloc in forked children, because a fatal error ends
 * its process. run_child returns the exit code and the bytes from both pipes, which the tests
 * compare with golden files or literal text. Golden files are looked up under KQ_SOURCE_DIR, or
 * under the current directory when it is unset.
 */
#include "base/errors.h"
#include "base/help.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/console.h"
#include "platform/heap.h"

namespace {

std::string golden(const char* name) {
  const char* source = std::getenv("KQ_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/tests/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string golden_help() { return golden("help.txt"); }

// What a pipe receives for Error code: line code of the golden list.
std::string golden_error(int code) {
  std::istringstream lines(golden("errors.txt"));
  std::string line;
  for (int k = 1; k <= code && std::getline(lines, line); k++) {}
  // getline strips the line feed, so it is put back; code 3 returns the third line.
  return line + "\n";
}

struct ChildResult {
  int exit_code;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Reads until end of file, which comes once no process holds the write end open.
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Runs body in a child with standard output and standard error on pipes.
ChildResult run_child(void (*body)(int), int arg) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  // Output still buffered in stdio would be copied into the child by fork and could be printed
  // twice.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // fatal_error does not return from here; a body that does return goes on to the flush and exit
    // code 0.
    body(arg);
    stdout_flush();
    // Skips the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  // While the parent kept its own copies of the write ends, drain would wait forever.
  close(out[1]);
  close(err[1]);
  // The help is larger than a pipe holds: read standard output in full first.
  ChildResult r{};
  r.out = drain(out[0]);
  r.err = drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Help, ReachesAPipeAsTheGoldenBytes) {
  ChildResult r = run_child([](int) { print_help(); }, 0);
  EXPECT_EQ(r.exit_code, 0);
  std::string golden = golden_help();
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(r.out, golden);
  EXPECT_EQ(r.err, "");
  // 188 lines, and the trailing blanks that are easy to lose.
  int lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 188);
  EXPECT_NE(r.out.find("\nExample: KQ  Kestrin ext:exe;ini \n"), std::string::npos);
  EXPECT_NE(r.out.find("\nNotes \n"), std::string::npos);
  EXPECT_NE(r.out.find("\n        \n   -set-run-count"), std::string::npos);
}

TEST(FatalError, WritesTheMessageTheHelpWhereDueAndExitsWithTheCode) {
  struct Row {
    int code;
    bool help;
  };
  const Row rows[] = {{1, false}, {2, false}, {3, false}, {4, true},  {5, false},  {6, true},
                      {7, false}, {8, false}, {9, false}, {10, false}, {11, false}, {12, false}};
  const std::string help = golden_help();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ChildResult r = run_child([](int code) { fatal_error(code); }, row.code);
    EXPECT_EQ(r.exit_code, row.code);
    EXPECT_EQ(r.err, golden_error(row.code));
    EXPECT_EQ(r.out, row.help ? help : "");
  }
}

TEST(FatalError, StandardOutputWrittenBeforeTheErrorIsKept) {
  ChildResult r = run_child(
      [](int) {
        // fatal_error does not return, so run_child's flush is not reached and the exit itself has
        // to deliver these bytes.
        stdout_write("partial\r\n", 9);
        fatal_error(ErrorWindowNotFound);
      },
      0);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "partial\n");
}

TEST(CheckedAlloc, FailureIsErrorThree) {
  ChildResult r = run_child(
      [](int) {
        // The first allocation succeeds and is freed; the second fails and ends the run.
        heap_fail_nth(2);
        checked_free(checked_alloc(8));
        checked_alloc(8);
      },
      0);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "Error 3: Out of memory.\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace

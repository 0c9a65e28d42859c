#include "platform/clock.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace {

std::string file_content(int fd) {
  std::string out;
  char buf[256];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(Clock, TicksAdvanceAcrossASleep) {
  uint32_t before = tick_count();
  sleep_ms(20);
  EXPECT_GE(tick_count() - before, 20u);  // unsigned: a wrap of the 32 bits still counts right
}

// A process that sleeps must not keep what it already printed to itself.
TEST(Clock, SleepWritesOutBufferedOutputFirst) {
  fflush(stdout);
  char name[] = "/tmp/kqclkXXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  unlink(name);
  int saved = dup(1);
  dup2(file, 1);
  console_reset_for_tests();
  stdout_write("waiting\r\n", 9);
  std::string before = file_content(file);
  sleep_ms(1);
  std::string after = file_content(file);
  dup2(saved, 1);
  close(saved);
  close(file);
  console_reset_for_tests();
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, "waiting\n");
}

}  // namespace

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "tests/support/stdout_capture.h"

namespace {

TEST(Clock, TicksAdvanceAcrossASleep) {
  uint32_t before = tick_count();
  sleep_ms(20);
  EXPECT_GE(tick_count() - before, 20u);  // unsigned: a wrap of the 32 bits still counts right
}

// A process that sleeps must not keep what it already printed to itself.
TEST(Clock, SleepWritesOutBufferedOutputFirst) {
  Redirect out = redirect_to_file(1);
  ASSERT_GE(out.file, 0);
  console_reset_for_tests();
  stdout_write("waiting\r\n", 9);
  std::string before = read_all(out.file);
  sleep_ms(1);
  std::string after = read_all(out.file);
  restore(out);
  console_reset_for_tests();
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, "waiting\n");
}

}  // namespace

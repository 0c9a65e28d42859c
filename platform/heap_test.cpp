#include "platform/heap.h"

#include <gtest/gtest.h>

TEST(Heap, FailsExactlyTheNthAllocationThenRecovers) {
  heap_fail_nth(3);
  void* a = heap_alloc(16);
  void* b = heap_alloc(0);  // a zero-byte block is a block, not a failure
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(heap_alloc(16), nullptr);
  void* c = heap_alloc(16);
  EXPECT_NE(c, nullptr);
  heap_free(a);
  heap_free(b);
  heap_free(c);

  heap_fail_nth(1);
  heap_fail_nth(0);  // turned off again before it fired
  void* d = heap_alloc(8);
  EXPECT_NE(d, nullptr);
  heap_free(d);
}

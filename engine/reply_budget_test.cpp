/*
 * Exercises the reply budget first on its own, with a waiting thread and small limits, then
 * through the encoders and query_answer, whose blocks give their bytes back when freed. The budget
 * is one object for the whole process and the tests compare exact totals, so each test has to
 * return all it took before the next one runs.
 */
#include "engine/reply_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/query_cancel.h"
#include "engine/reply_encoder.h"
#include "engine/search.h"
#include "engine/server.h"
#include "tests/support/test_index.h"
#include "ipc/protocol.h"

namespace {

// Sets limits for one test and puts the default 1 GiB and 1 MiB back at scope end, also when an
// ASSERT leaves the test early.
struct Limits {
  Limits(size_t bound, size_t small) { reply_budget_set_limits(bound, small); }
  ~Limits() { reply_budget_set_limits(size_t{1} << 30, size_t{1} << 20); }
};

TEST(ReplyBudget, ALargeBlockWaitsForRoomASmallOneNever) {
  Limits limits(1000, 100);
  ASSERT_TRUE(reply_budget_take(800, nullptr));
  std::atomic<bool> taken{false};
  std::thread large([&] {
    EXPECT_TRUE(reply_budget_take(500, nullptr));
    taken = true;
  });
  // Gives the thread time to reach its wait; without the pause the next check could pass merely
  // because the thread had not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken.load()) << "800 + 500 passes the bound of 1000";
  EXPECT_TRUE(reply_budget_take(50, nullptr));  // small: at once, beside the waiting one
  reply_budget_give(800);
  large.join();
  EXPECT_TRUE(taken.load());
  // 800 + 50 - 800 + 500 = 550.
  EXPECT_EQ(reply_budget_in_use(), 550u);

  // A wait ends without memory once the query is abandoned.
  std::atomic<bool> cancel{false};
  // 550 + 2000 passes 1000, so this take can only end through the flag, which is noticed at the
  // next look, at most about 100 ms later.
  std::thread abandoned([&] { EXPECT_FALSE(reply_budget_take(2000, &cancel)); });
  cancel = true;
  abandoned.join();
  EXPECT_EQ(reply_budget_in_use(), 550u);

  // Alone, a block larger than the bound is made all the same.
  reply_budget_give(550);
  EXPECT_TRUE(reply_budget_take(2000, nullptr));
  reply_budget_give(2000);
  EXPECT_EQ(reply_budget_in_use(), 0u);
}

TEST(ReplyBudget, ABlockHoldsItsMemoryUntilItIsFreed) {
  IndexPtr index = test_index(u"/b", {{u"a1"}, {u"a2"}, {u"b1"}});
  ReplyBlock block = encode_reply_v2(*index, nullptr, {0, 1}, 2, 0, kFieldName, 1);
  ASSERT_NE(block.data, nullptr);
  EXPECT_EQ(reply_budget_in_use(), block.size);
  // Assigning an empty block runs FreeBlock on the old data.
  block = ReplyBlock{};
  EXPECT_EQ(reply_budget_in_use(), 0u);
}

// An abandoned query stops in its search or its encoding, and gets no block.
TEST(QueryCancel, AnAbandonedQueryStopsAndHoldsNoMemory) {
  std::vector<TestRow> rows;
  // Each name holds one to nine x, so a search for x that ran to its end would find all 50000
  // rows.
  for (int i = 0; i < 50000; ++i) rows.push_back({u"d/n" + std::u16string(1 + i % 9, u'x'), kAttrNormal, 1});
  IndexPtr index = test_index(u"/b", rows);
  Query q;
  q.text = u"x";
  q.max_results = 0xFFFFFFFF;
  q.fields = kFieldName | kFieldFullPath;
  std::atomic<bool> cancel{true};
  query_cancel_set(&cancel);
  std::vector<uint32_t> matches;
  std::string error;
  Search* search = search_compile(q.text, 0, &error);
  search_collect(*index, search, &matches);
  EXPECT_LT(matches.size(), 50000u);
  std::vector<uint32_t> all(index->count);
  for (uint32_t e = 0; e < index->count; ++e) all[e] = e;
  // The encoders get the full list, so their null blocks do not depend on how far the search came.
  EXPECT_EQ(encode_reply_v2(*index, search, all, index->count, 0, q.fields, 1).data, nullptr);
  EXPECT_EQ(encode_reply_v1(*index, all, index->count, 0, 0).data, nullptr);
  EXPECT_EQ(query_answer(*index, q).data, nullptr);
  EXPECT_EQ(reply_budget_in_use(), 0u);

  cancel = false;
  ReplyBlock answer = query_answer(*index, q);
  ASSERT_NE(answer.data, nullptr);
  EXPECT_EQ(reply_budget_in_use(), answer.size);
  // The flag is a local variable, so it is unset before it goes out of scope.
  query_cancel_set(nullptr);
  search_free(search);
}

}  // namespace

#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

TEST(Parallel, ForVisitsEveryIndexOnceInAtMostTheRangesAllowed) {
  struct Case {
    size_t n, min_chunk;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {5, 0}, {7, 100}, {100, 7}, {1000, 1}, {1 << 20, 4096}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> seen(c.n);
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> ranges;
    parallel_for(c.n, c.min_chunk, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++) seen[i]++;
      std::lock_guard<std::mutex> hold(lock);
      ranges.emplace_back(begin, end);
    });
    for (size_t i = 0; i < c.n; i++) ASSERT_EQ(seen[i], 1) << "n " << c.n << " index " << i;
    size_t most = std::min<size_t>(worker_count(), (c.n + std::max<size_t>(c.min_chunk, 1) - 1) / std::max<size_t>(c.min_chunk, 1));
    EXPECT_LE(ranges.size(), std::max<size_t>(most, 1)) << "n " << c.n;
    for (auto [begin, end] : ranges) EXPECT_LT(begin, end) << "an empty range for n " << c.n;
  }
}

TEST(Parallel, SortOrdersRunsOfEveryCountAndKeepsTheirElements) {
  std::mt19937 random(7);
  for (size_t n : {size_t{0}, size_t{3}, size_t{16384 * 2 - 1}, size_t{16384 * 5 + 17}, size_t{300000}}) {
    std::vector<uint32_t> v(n);
    for (uint32_t& x : v) x = random() % 1000;  // many ties
    std::vector<uint32_t> expected = v;
    std::sort(expected.begin(), expected.end());
    parallel_sort(v, [](uint32_t a, uint32_t b) { return a < b; });
    EXPECT_EQ(v, expected) << "n " << n;
  }
}

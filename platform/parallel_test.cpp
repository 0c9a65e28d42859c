#include "platform/parallel.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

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

#if defined(__linux__)
namespace {

// From here on every thread start of this process fails as it does when the
// system has no more threads to give (EAGAIN). False when the kernel refuses
// the filter.
bool refuse_new_threads() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

// With no thread to be had, the helpers still do all their work, on the
// calling thread. Run in a child process, which the filter shuts off from
// threads for good; the child tells what failed in its exit code.
TEST(Parallel, WorkWhoseThreadCannotStartRunsOnTheCaller) {
  if (worker_count() < 2) GTEST_SKIP() << "one core: the helpers start no threads";
  std::mt19937 random(11);
  std::vector<uint32_t> v(16384 * 6 + 5);
  for (uint32_t& x : v) x = random() % 5000;
  std::vector<uint32_t> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a child that stalls ends by signal, not at the suite's limit
    if (!refuse_new_threads()) _exit(64);
    try {
      std::thread([] {}).join();
      _exit(65);  // the filter let a thread start
    } catch (const std::system_error&) {
    }
    int failed = 0;
    std::vector<int> seen(1000);
    parallel_for(seen.size(), 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++) seen[i]++;
    });
    if (std::count(seen.begin(), seen.end(), 1) != static_cast<long>(seen.size())) failed |= 1;
    int steps_run = 0;
    build_side_by_side({[&] { steps_run++; }, [&] { steps_run++; }, [&] { steps_run++; }});
    if (steps_run != 3) failed |= 2;
    parallel_sort(v, [](uint32_t a, uint32_t b) { return a < b; });
    if (v != sorted) failed |= 4;
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 64) GTEST_SKIP() << "the kernel refused the thread filter";
  ASSERT_NE(WEXITSTATUS(status), 65) << "the filter did not stop thread starts";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "parallel_for left indexes out";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "build_side_by_side left steps out";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "parallel_sort's result differs from std::sort's";
}
#endif

// Small helpers that spread work over all cores: a parallel loop over ranges
// and a parallel sort (chunks sorted side by side, then merged pairwise).
// Built on every system from the standard library's threads, for the client
// and the engine alike.
#pragma once
#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

// Number of worker threads to use: the cores of the machine.
unsigned worker_count();

// Starts task on a thread of its own, added to threads for the caller to
// join, or, when the system cannot give one, runs it here and now: the work
// is then done by fewer threads, but done. The tasks given this way must not
// wait for one another.
template <typename Task>
void start_or_run(std::vector<std::thread>& threads, const Task& task) {
  try {
    threads.emplace_back(task);
  } catch (const std::system_error&) {
    task();
  }
}

// Calls f(begin, end) over [0, n) cut into ranges of nearly equal length: as
// many as there are cores, but no more than n / min_chunk rounded up. The
// calls run on several threads, this one included, and all have returned when
// this returns. A range whose thread the system cannot give runs on this one.
template <typename F>
void parallel_for(size_t n, size_t min_chunk, F f) {
  size_t workers = worker_count();
  if (min_chunk == 0) min_chunk = 1;
  size_t chunks = std::min(workers, (n + min_chunk - 1) / min_chunk);
  if (chunks <= 1) {
    if (n > 0) f(size_t{0}, n);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(chunks - 1);
  size_t step = n / chunks, extra = n % chunks;
  size_t first_end = step + (extra > 0 ? 1 : 0);
  size_t at = first_end;
  for (size_t c = 1; c < chunks; ++c) {
    size_t len = step + (c < extra ? 1 : 0);
    start_or_run(threads, [&f, at, len] { f(at, at + len); });
    at += len;
  }
  f(size_t{0}, first_end);
  for (auto& t : threads) t.join();
}

// Runs the steps at once, a thread each, and returns when all have: for
// making new arrays, whose new pages one thread alone clears slowly.
void build_side_by_side(std::initializer_list<std::function<void()>> steps);

// Sorts the n items at v by less (a strict weak order) on all cores. Not
// stable. Work whose thread the system cannot give runs on this one.
template <typename T, typename Less>
void parallel_sort(T* v, size_t n, Less less) {
  size_t chunks = std::min<size_t>(worker_count(), n / 16384);
  if (chunks <= 1) {
    std::sort(v, v + n, less);
    return;
  }
  std::vector<size_t> bounds(chunks + 1);
  for (size_t c = 0; c <= chunks; ++c) bounds[c] = n * c / chunks;
  {
    std::vector<std::thread> threads;
    threads.reserve(chunks);
    for (size_t c = 0; c < chunks; ++c)
      start_or_run(threads, [&, c] { std::sort(v + bounds[c], v + bounds[c + 1], less); });
    for (auto& t : threads) t.join();
  }
  // Merge neighbouring runs pairwise until one is left, going back and forth
  // between v and a scratch array. Each merge is cut into pieces along its
  // output (a binary search finds where each piece starts in both runs), so
  // that the last rounds use all cores too. The scratch of plain items is
  // left unset: its new pages are then first written by the merging threads
  // side by side, not all by one thread clearing them.
  std::unique_ptr<T[]> scratch;
  if constexpr (std::is_trivially_copyable_v<T>) scratch = std::make_unique_for_overwrite<T[]>(n);
  else scratch = std::make_unique<T[]>(n);
  T* from = v;
  T* to = scratch.get();
  while (bounds.size() > 2) {
    std::vector<size_t> next;
    std::vector<std::thread> threads;
    size_t runs = bounds.size() - 1;
    for (size_t r = 0; r < runs; r += 2) {
      next.push_back(bounds[r]);
      if (r + 1 >= runs) {
        size_t a = bounds[r], e = bounds[r + 1];
        start_or_run(threads, [=] { std::copy(from + a, from + e, to + a); });
        continue;
      }
      const T* left = from + bounds[r];
      const T* right = from + bounds[r + 1];
      size_t m = bounds[r + 1] - bounds[r], k = bounds[r + 2] - bounds[r + 1];
      T* out = to + bounds[r];
      size_t pieces = std::max<size_t>(1, worker_count() * (m + k) / n);
      // How many of the first d outputs come from the left run (ties: left first).
      auto split = [=, &less](size_t d) {
        size_t lo = d > k ? d - k : 0, hi = std::min(d, m);
        while (lo < hi) {
          size_t i = (lo + hi) / 2;
          if (!less(right[d - i - 1], left[i])) lo = i + 1;
          else hi = i;
        }
        return lo;
      };
      for (size_t p = 0; p < pieces; ++p) {
        size_t d0 = (m + k) * p / pieces, d1 = (m + k) * (p + 1) / pieces;
        start_or_run(threads, [=, &less] {
          size_t i0 = split(d0), i1 = split(d1);
          std::merge(left + i0, left + i1, right + (d0 - i0), right + (d1 - i1), out + d0, less);
        });
      }
    }
    next.push_back(n);
    for (auto& t : threads) t.join();
    bounds.swap(next);
    std::swap(from, to);
  }
  if (from != v) {
    parallel_for(n, 65536, [&](size_t b, size_t e) { std::copy(from + b, from + e, v + b); });
  }
}

template <typename T, typename Less>
void parallel_sort(std::vector<T>& v, Less less) {
  parallel_sort(v.data(), v.size(), less);
}

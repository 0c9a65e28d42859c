// Collecting the matches of a search over the whole index on all cores.
//
// The entries are cut into chunks that the threads take in turn. When the
// search has a driver (a name substring every match must hold), a chunk is
// searched by scanning its stretch of the block of folded names for the
// driver's needle, eight units at a time, and only the entries hit are
// tested; otherwise every entry of the chunk is tested.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/fold.h"
#include "engine/query_cancel.h"
#include "engine/search_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Below this many entries one thread is faster than starting others.
constexpr uint32_t kParallelMinimum = 32768;
constexpr uint32_t kCancelStride = 256;

// The first position p in [from, to) of block where needle (m >= 1 units)
// starts, or to. block holds size units; the needle never spans a name's
// terminating 0, so no match crosses to. Candidates are the positions whose
// first and last units both match, found a vector at a time; each is then
// compared in full.
size_t scan_tail(const char16_t* block, size_t size, size_t i, size_t to, const char16_t* needle, size_t m) {
  for (; i < to; ++i) {
    if (block[i] != needle[0] || i + m > size) continue;
    if (std::memcmp(block + i, needle, m * sizeof(char16_t)) == 0) return i;
  }
  return to;
}

#if defined(__x86_64__)
// Candidate bits come two per unit (a byte mask of 16-bit compares).
bool check_candidates(const char16_t* block, size_t i, uint64_t mask, const char16_t* needle, size_t m,
                      size_t* found) {
  while (mask) {
    unsigned bit = static_cast<unsigned>(__builtin_ctzll(mask));
    size_t p = i + bit / 2;
    if (m <= 2 || std::memcmp(block + p + 1, needle + 1, (m - 2) * sizeof(char16_t)) == 0) {
      *found = p;
      return true;
    }
    mask &= ~(uint64_t{3} << bit);
  }
  return false;
}

size_t scan_sse2(const char16_t* block, size_t size, size_t from, size_t to, const char16_t* needle, size_t m) {
  const __m128i first = _mm_set1_epi16(static_cast<short>(needle[0]));
  const __m128i last = _mm_set1_epi16(static_cast<short>(needle[m - 1]));
  size_t i = from, found;
  for (; i + 8 <= to && i + m - 1 + 8 <= size; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, last))));
    if (mask && check_candidates(block, i, mask, needle, m, &found)) return found;
  }
  return scan_tail(block, size, i, to, needle, m);
}

__attribute__((target("avx2"))) size_t scan_avx2(const char16_t* block, size_t size, size_t from, size_t to,
                                                  const char16_t* needle, size_t m) {
  const __m256i first = _mm256_set1_epi16(static_cast<short>(needle[0]));
  const __m256i last = _mm256_set1_epi16(static_cast<short>(needle[m - 1]));
  size_t i = from, found;
  for (; i + 16 <= to && i + m - 1 + 16 <= size; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i + m - 1));
    uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi16(a, first), _mm256_cmpeq_epi16(b, last))));
    if (mask && check_candidates(block, i, mask, needle, m, &found)) return found;
  }
  return scan_sse2(block, size, i, to, needle, m);
}

size_t scan_block(const char16_t* block, size_t size, size_t from, size_t to, const char16_t* needle,
                  size_t m) {
  // Chosen once, by what the processor offers.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 ? scan_avx2(block, size, from, to, needle, m) : scan_sse2(block, size, from, to, needle, m);
}
#else
size_t scan_block(const char16_t* block, size_t size, size_t from, size_t to, const char16_t* needle,
                  size_t m) {
  return scan_tail(block, size, from, to, needle, m);
}
#endif

struct Job {
  const Index* index;
  const Search* search;
  uint32_t chunk_size;
  uint32_t chunks;
  std::atomic<uint32_t> next{0};     // the next chunk to take
  std::atomic<uint32_t> workers{0};  // pool threads working on this job
  const std::atomic<bool>* cancel = nullptr;  // the query's, looked at as the chunks go
  std::vector<std::vector<uint32_t>> results;  // per chunk
};

// Whether a hit of the driver alone decides the match: the search is just
// that term on the folded names, and no word boundaries need checking.
bool driver_decides(const Search& s) {
  return s.driver >= 0 && s.mode == kFoldAll && !s.whole_word && s.nodes[s.root].kind == NodeKind::Text &&
         !s.terms[s.driver].wildcard;
}

void run_chunk(Job* job, uint32_t c, SearchScratch* scratch) {
  const Index& index = *job->index;
  const Search& s = *job->search;
  uint32_t e0 = c * job->chunk_size;
  uint32_t e1 = std::min(index.count, e0 + job->chunk_size);
  std::vector<uint32_t>& out = job->results[c];
  // A search of many terms can take long over one chunk: the cancel flag is
  // looked at every kCancelStride entries tested.
  if (s.driver < 0) {
    for (uint32_t e = e0; e < e1; ++e) {
      if ((e - e0) % kCancelStride == 0 && query_cancelled(job->cancel)) return;
      if (search_eval(index, s, s.root, e, scratch)) out.push_back(e);
    }
    return;
  }
  const std::u16string& needle = s.terms[s.driver].needle;
  const bool decides = driver_decides(s);
  const char16_t* block = index.folded.data();
  const size_t size = index.folded.size();
  const uint32_t* name_at = index.name_at.data();
  const size_t end = name_at[e1];
  uint32_t e = e0;
  size_t pos = name_at[e0];
  for (uint32_t tested = 0;; ++tested) {
    if (tested % kCancelStride == 0 && query_cancelled(job->cancel)) return;
    size_t q = scan_block(block, size, pos, end, needle.data(), needle.size());
    if (q >= end) break;
    // The entry holding q: usually the next few, else a binary search.
    if (name_at[e + 1] <= q) {
      if (name_at[e + 2] > q) ++e;
      else e = static_cast<uint32_t>(std::upper_bound(name_at + e + 1, name_at + e1 + 1, q) - name_at - 1);
    }
    if (decides || search_eval(index, s, s.root, e, scratch)) out.push_back(e);
    if (++e >= e1) break;
    pos = name_at[e];
  }
}

// Takes chunks of job until none is left.
void run_chunks(Job* job, SearchScratch* scratch) {
  for (;;) {
    uint32_t c = job->next.fetch_add(1, std::memory_order_relaxed);
    if (c >= job->chunks || query_cancelled(job->cancel)) return;
    run_chunk(job, c, scratch);
  }
}

// Threads kept for the life of the process, so that a query does not pay
// for starting a thread per core. Every search_collect call posts its job;
// idle pool threads join the oldest job, and the caller works on its own
// job too. The pool is never destroyed (its threads are detached).
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job*> jobs;  // jobs with chunks still to take
  unsigned threads = 0;
};

void remove_job(Pool* pool, Job* job) {
  auto at = std::find(pool->jobs.begin(), pool->jobs.end(), job);
  if (at != pool->jobs.end()) pool->jobs.erase(at);
}

void pool_thread(Pool* pool) {
  SearchScratch scratch;
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> lock(pool->mutex);
      pool->wake.wait(lock, [pool] { return !pool->jobs.empty(); });
      job = pool->jobs.front();
      job->workers.fetch_add(1, std::memory_order_relaxed);
    }
    search_scratch_reset(&scratch);  // a new search, maybe a new index
    run_chunks(job, &scratch);
    {
      std::lock_guard<std::mutex> lock(pool->mutex);
      remove_job(pool, job);  // no chunk left: nobody else need join
    }
    // The last touch of the job: its owner may return once this is 0.
    job->workers.fetch_sub(1, std::memory_order_release);
  }
}

Pool* pool() {
  static Pool* p = [] {
    Pool* made = new Pool;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 1; t < cores; ++t) {
      try {
        std::thread(pool_thread, made).detach();
        ++made->threads;
      } catch (const std::system_error&) {
        break;  // fewer threads than cores: the rest of the work waits for them
      }
    }
    return made;
  }();
  return p;
}

}  // namespace

void search_collect(const Index& index, const Search* search, std::vector<uint32_t>* matches) {
  matches->clear();
  if (!search || index.count == 0) return;
  if (search->nodes[search->root].kind == NodeKind::None) return;
  if (search->nodes[search->root].kind == NodeKind::All) {
    matches->resize(index.count);
    for (uint32_t e = 0; e < index.count; ++e) (*matches)[e] = e;
    return;
  }
  Job job;
  job.index = &index;
  job.search = search;
  job.cancel = query_cancel_flag();
  Pool* workers = index.count < kParallelMinimum ? nullptr : pool();
  unsigned threads = workers ? workers->threads + 1 : 1;
  // Several chunks per thread even out chunks that match densely.
  job.chunk_size = std::max<uint32_t>(4096, index.count / (threads * 8) + 1);
  job.chunks = (index.count + job.chunk_size - 1) / job.chunk_size;
  job.results.resize(job.chunks);
  if (workers && job.chunks > 1) {
    {
      std::lock_guard<std::mutex> lock(workers->mutex);
      workers->jobs.push_back(&job);
    }
    workers->wake.notify_all();
  }
  SearchScratch scratch;
  run_chunks(&job, &scratch);
  if (workers && job.chunks > 1) {
    {
      std::lock_guard<std::mutex> lock(workers->mutex);
      remove_job(workers, &job);
    }
    // Every chunk is taken; wait for the pool threads still on one.
    while (job.workers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  size_t total = 0;
  for (const std::vector<uint32_t>& r : job.results) total += r.size();
  matches->reserve(total);
  for (const std::vector<uint32_t>& r : job.results) matches->insert(matches->end(), r.begin(), r.end());
}

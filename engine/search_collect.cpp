// Collecting the matches of a search over the whole index on all cores.
//
// The entries are cut into chunks that the threads take in turn. When the
// search has scan needles (texts of which every match holds one: a name
// term, an OR of them, an ext: list), a chunk is searched by scanning its
// stretch of the folded names, one byte per unit (FoldedBytes), for each
// needle, 32 units at a time, and only the entries hit are tested; otherwise
// every entry of the chunk is tested. Once the index's gram filter is made,
// a search with scan needles scans only the blocks of entries that it gives,
// cut into chunks the same way.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/fold.h"
#include "engine/name_grams.h"
#include "engine/query_cancel.h"
#include "engine/search_internal.h"
#include "platform/heap.h"
#include "platform/parallel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Below this many entries one thread is faster than starting others.
constexpr uint32_t kParallelMinimum = 32768;
constexpr uint32_t kCancelStride = 256;

// A needle as the scan reads it: its bytes, and its units for the check
// against the folded names when the bytes alone do not decide.
struct ScanNeedle {
  std::vector<uint8_t> bytes;
  const char16_t* units;
  bool ascii;
};

ScanNeedle scan_needle(const std::u16string& units) {
  ScanNeedle n;
  n.units = units.data();
  n.ascii = true;
  for (char16_t u : units) {
    n.bytes.push_back(folded_unit_byte(u));
    if (u >= 0x80) n.ascii = false;
  }
  return n;
}

// Whether the needle is at p: its bytes are known to start and end there.
inline bool needle_at(const uint8_t* bytes, const char16_t* folded, size_t p, const ScanNeedle& n) {
  const size_t m = n.bytes.size();
  if (m > 2 && std::memcmp(bytes + p + 1, n.bytes.data() + 1, m - 2) != 0) return false;
  return n.ascii || std::memcmp(folded + p, n.units, m * sizeof(char16_t)) == 0;
}

// The first position p in [from, to) where the needle starts, or to. bytes
// holds size bytes; the needle never spans a name's terminating 0, so no
// match crosses to. Candidates are the positions whose first and last bytes
// both match, found a vector at a time, then checked in full.
size_t scan_tail(const uint8_t* bytes, const char16_t* folded, size_t size, size_t i, size_t to,
                 const ScanNeedle& n) {
  const size_t m = n.bytes.size();
  for (; i < to && i + m <= size; ++i) {
    if (bytes[i] == n.bytes[0] && bytes[i + m - 1] == n.bytes[m - 1] && needle_at(bytes, folded, i, n)) return i;
  }
  return to;
}

#if defined(__x86_64__)
bool check_candidates(const uint8_t* bytes, const char16_t* folded, size_t i, uint32_t mask, const ScanNeedle& n,
                      size_t* found) {
  while (mask) {
    size_t p = i + static_cast<unsigned>(__builtin_ctz(mask));
    if (needle_at(bytes, folded, p, n)) {
      *found = p;
      return true;
    }
    mask &= mask - 1;
  }
  return false;
}

size_t scan_sse2(const uint8_t* bytes, const char16_t* folded, size_t size, size_t from, size_t to,
                 const ScanNeedle& n) {
  const size_t m = n.bytes.size();
  const __m128i first = _mm_set1_epi8(static_cast<char>(n.bytes[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(n.bytes[m - 1]));
  size_t i = from, found;
  for (; i + 16 <= to && i + m - 1 + 16 <= size; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + m - 1));
    uint32_t mask =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    if (mask && check_candidates(bytes, folded, i, mask, n, &found)) return found;
  }
  return scan_tail(bytes, folded, size, i, to, n);
}

__attribute__((target("avx2"))) size_t scan_avx2(const uint8_t* bytes, const char16_t* folded, size_t size,
                                                  size_t from, size_t to, const ScanNeedle& n) {
  const size_t m = n.bytes.size();
  const __m256i first = _mm256_set1_epi8(static_cast<char>(n.bytes[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(n.bytes[m - 1]));
  size_t i = from, found;
  for (; i + 32 <= to && i + m - 1 + 32 <= size; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + m - 1));
    uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    if (mask && check_candidates(bytes, folded, i, mask, n, &found)) return found;
  }
  return scan_sse2(bytes, folded, size, i, to, n);
}

size_t scan_block(const uint8_t* bytes, const char16_t* folded, size_t size, size_t from, size_t to,
                  const ScanNeedle& n) {
  // Chosen once, by what the processor offers.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 ? scan_avx2(bytes, folded, size, from, to, n) : scan_sse2(bytes, folded, size, from, to, n);
}
#else
size_t scan_block(const uint8_t* bytes, const char16_t* folded, size_t size, size_t from, size_t to,
                  const ScanNeedle& n) {
  return scan_tail(bytes, folded, size, from, to, n);
}
#endif

struct Job {
  const Index* index;
  const Search* search;
  std::vector<EntryRange> ranges;  // the entries to search, ascending, cut at chunk ends
  std::vector<uint32_t> chunk_at;  // per chunk its first range, then ranges.size()
  uint32_t chunks;
  std::atomic<uint32_t> next{0};  // the next chunk to take
  std::atomic<uint32_t> done{0};  // chunks finished, or given up once the query was cancelled
  const std::atomic<bool>* cancel = nullptr;  // the query's, looked at as the chunks go
  std::vector<ScanNeedle> needles;             // the search's scan needles
  std::vector<std::vector<uint32_t>> results;  // per chunk
};

// Whether a hit of the driver alone decides the match: the search is just
// that term on the folded names, and no word boundaries need checking.
bool driver_decides(const Search& s) {
  return s.driver >= 0 && s.scan_needles.size() == 1 && s.mode == kFoldAll && !s.whole_word &&
         s.nodes[s.root].kind == NodeKind::Text && !s.terms[s.driver].wildcard;
}

// Calls hit(e) for each entry of [e0, e1) whose folded name holds the
// needle, ascending, until it returns false; false when the query was
// cancelled on the way.
template <typename Hit>
bool scan_entries(const Job& job, const ScanNeedle& needle, uint32_t e0, uint32_t e1, Hit hit) {
  const Index& index = *job.index;
  const uint8_t* bytes = index.folded_bytes.get().bytes.data();
  const char16_t* folded = index.folded.data();
  const size_t size = index.folded.size();
  const uint32_t* name_at = index.name_at.data();
  const size_t end = name_at[e1];
  uint32_t e = e0;
  size_t pos = name_at[e0];
  for (uint32_t tested = 0;; ++tested) {
    if (tested % kCancelStride == 0 && query_cancelled(job.cancel)) return false;
    size_t q = scan_block(bytes, folded, size, pos, end, needle);
    if (q >= end) return true;
    // The entry holding q: usually the next few, else a binary search.
    if (name_at[e + 1] <= q) {
      if (name_at[e + 2] > q) ++e;
      else e = static_cast<uint32_t>(std::upper_bound(name_at + e + 1, name_at + e1 + 1, q) - name_at - 1);
    }
    hit(e);
    if (++e >= e1) return true;
    pos = name_at[e];
  }
}

// The entries of [e0, e1) that may match a full path term with needle n
// (folded with kFoldAll) go to hit, ascending: those whose folder's path
// holds n, whose name holds it, or where it spans the '/' between the two,
// its part up to a '/' ending the folder's path and the rest starting the
// name. Entries of one folder stand together, so the folder's tests are
// made once for all of them. False when the query was cancelled.
template <typename Hit>
bool path_candidates(const Job& job, std::u16string_view n, uint32_t e0, uint32_t e1, std::u16string* folder,
                     Hit hit) {
  const Index& index = *job.index;
  // A name holds no '/': across the last '/' of the needle is the only way
  // it can take a name's beginning too, and without one it can lie in a name.
  const size_t last_slash = n.rfind(u'/');
  const std::u16string_view head = last_slash == n.npos ? n : n.substr(0, last_slash);
  const std::u16string_view tail = last_slash == n.npos ? n : n.substr(last_slash + 1);
  uint32_t parent = kNoEntry;
  bool in_folder = false, folder_ends_with_head = false;
  for (uint32_t e = e0; e < e1; ++e) {
    if ((e - e0) % kCancelStride == 0 && query_cancelled(job.cancel)) return false;
    if (index.parent[e] != parent) {
      parent = index.parent[e];
      std::u16string_view raw = index_parent_path(index, parent);
      folder->resize(raw.size());
      fold_units(raw.data(), raw.size(), kFoldAll, folder->data());
      std::u16string_view path = *folder;
      in_folder = path.find(n) != std::u16string_view::npos;
      folder_ends_with_head = last_slash != n.npos && path.ends_with(head);
    }
    std::u16string_view name = index_folded_name(index, e);
    if (in_folder || (folder_ends_with_head && name.starts_with(tail)) ||
        (last_slash == n.npos && name.find(n) != std::u16string_view::npos))
      hit(e);
  }
  return true;
}

void run_range(Job* job, uint32_t e0, uint32_t e1, std::vector<uint32_t>& out, SearchScratch* scratch) {
  const Index& index = *job->index;
  const Search& s = *job->search;
  // A search of many terms can take long over one chunk: the cancel flag is
  // looked at every kCancelStride entries tested.
  if (job->needles.empty() && s.path_driver >= 0) {
    path_candidates(*job, s.terms[s.path_driver].needle, e0, e1, &scratch->folder, [&](uint32_t e) {
      if (search_eval(index, s, s.root, e, scratch)) out.push_back(e);
    });
    return;
  }
  if (job->needles.empty()) {
    for (uint32_t e = e0; e < e1; ++e) {
      if ((e - e0) % kCancelStride == 0 && query_cancelled(job->cancel)) return;
      if (search_eval(index, s, s.root, e, scratch)) out.push_back(e);
    }
    return;
  }
  if (job->needles.size() == 1) {
    const bool decides = driver_decides(s);
    scan_entries(*job, job->needles[0], e0, e1, [&](uint32_t e) {
      if (decides || search_eval(index, s, s.root, e, scratch)) out.push_back(e);
    });
    return;
  }
  // One pass per needle over the chunk (its bytes stay in the cache), the
  // entries hit merged, then tested.
  std::vector<uint32_t>& hits = scratch->hits;
  hits.clear();
  for (const ScanNeedle& needle : job->needles)
    if (!scan_entries(*job, needle, e0, e1, [&](uint32_t e) { hits.push_back(e); })) return;
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  for (size_t k = 0; k < hits.size(); ++k) {
    if (k % kCancelStride == 0 && query_cancelled(job->cancel)) return;
    if (search_eval(index, s, s.root, hits[k], scratch)) out.push_back(hits[k]);
  }
}

void run_chunk(Job* job, uint32_t c, SearchScratch* scratch) {
  for (uint32_t r = job->chunk_at[c]; r < job->chunk_at[c + 1]; ++r) {
    if (r > job->chunk_at[c] && query_cancelled(job->cancel)) return;
    run_range(job, job->ranges[r].first, job->ranges[r].end, job->results[c], scratch);
  }
}

// Cuts ranges (ascending, apart) into chunks of about chunk_size entries,
// a range longer than that into several.
void cut_chunks(Job* job, uint32_t chunk_size) {
  std::vector<EntryRange> cut;
  job->chunk_at.assign(1, 0);
  uint32_t in_chunk = 0;
  for (EntryRange r : job->ranges) {
    while (r.first < r.end) {
      uint32_t take = std::min(r.end - r.first, chunk_size - in_chunk);
      cut.push_back({r.first, r.first + take});
      r.first += take;
      in_chunk += take;
      if (in_chunk == chunk_size) {
        job->chunk_at.push_back(static_cast<uint32_t>(cut.size()));
        in_chunk = 0;
      }
    }
  }
  if (in_chunk > 0) job->chunk_at.push_back(static_cast<uint32_t>(cut.size()));
  job->ranges.swap(cut);
  job->chunks = static_cast<uint32_t>(job->chunk_at.size() - 1);
}

// Takes chunks of job until none is left. What the job points to (the
// index, the search, the cancel flag) is looked at only while a chunk is held:
// the caller waits for every chunk to be done, not for the threads, so that a
// thread the machine holds back after its last chunk holds up no query.
void run_chunks(Job* job, SearchScratch* scratch) {
  for (;;) {
    uint32_t c = job->next.fetch_add(1, std::memory_order_relaxed);
    if (c >= job->chunks) return;
    if (!query_cancelled(job->cancel)) run_chunk(job, c, scratch);
    job->done.fetch_add(1, std::memory_order_release);
  }
}

// Threads kept for the life of the process, so that a query does not pay
// for starting a thread per core. Every search_collect call posts its job
// until it has taken its last chunk; idle pool threads join the oldest job
// with chunks left, and the caller works on its own job too. A job is shared,
// so a pool thread may still hold it once its caller has returned. The pool
// is never destroyed (its threads are detached).
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> jobs;  // posted jobs, oldest first
  unsigned threads = 0;
};

// The oldest posted job with a chunk left to take, or null; under the mutex.
std::shared_ptr<Job> job_to_join(Pool* pool) {
  for (const std::shared_ptr<Job>& job : pool->jobs)
    if (job->next.load(std::memory_order_relaxed) < job->chunks) return job;
  return nullptr;
}

void pool_thread(Pool* pool) {
  SearchScratch scratch;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(pool->mutex);
      pool->wake.wait(lock, [&] { return (job = job_to_join(pool)) != nullptr; });
    }
    search_scratch_reset(&scratch);  // a new search, maybe a new index
    run_chunks(job.get(), &scratch);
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

std::atomic<bool> use_name_grams{true};
// The index the engine serves, once it says (search_set_served).
std::atomic<const Index*> served_index{nullptr};
// How long the last gram filter took to make.
std::atomic<int64_t> last_filter_ms{0};

FoldedBytes& prepare_folded_bytes(const Index& index) {
  FoldedBytes& f = index.folded_bytes.get();
  std::call_once(f.made, [&] {
    const size_t n = index.folded.size();
    f.bytes.resize(n);
    const char16_t* from = index.folded.data();
    uint8_t* to = f.bytes.data();
    parallel_for(n, size_t{1} << 20, [&](size_t b, size_t e) {
      for (size_t k = b; k < e; ++k) to[k] = folded_unit_byte(from[k]);
    });
  });
  return f;
}

}  // namespace

void search_prepare(const Index& index) {
  FoldedBytes& f = prepare_folded_bytes(index);
  NameGrams& grams = index.name_grams.get();
  // An index that is no longer served gets no new queries: its filter is
  // given up, so that a stream of changes, each publishing an index, makes
  // only the latest one's.
  auto given_up = [&index] {
    const Index* served = served_index.load(std::memory_order_relaxed);
    return served && served != &index;
  };
  std::call_once(grams.made, [&] {
    using Clock = std::chrono::steady_clock;
    if (served_index.load()) {
      // A served index waits for twice what the last filter took before it
      // makes its own: changes that come faster than that make none (their
      // queries scan, as before any filter), and slower ones keep the
      // making to a third of the cores' time at most.
      auto until = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(100, 2 * last_filter_ms.load()));
      while (Clock::now() < until) {
        if (given_up()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    auto started = Clock::now();
    if (name_grams_make(index, f.bytes.data(), &grams, given_up)) {
      grams.ready.store(true, std::memory_order_release);
      last_filter_ms.store(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    }
    heap_trim();  // the making's tables go back to the system
  });
}

void search_set_served(const Index* index) { served_index.store(index); }

void search_use_name_grams(bool use) { use_name_grams.store(use); }

namespace {

// Asks for the offsets and the names' bytes of every range before the scan
// reads any: the filter's few ranges lie scattered over the index, and read
// one after another each would wait for memory in turn, where asked for
// together their waits overlap. Only for a few ranges, which fit the cache
// whole; the many ranges of a broader search are read on all cores anyway.
void prefetch_ranges(const Index& index, const std::vector<EntryRange>& ranges) {
  constexpr size_t kPrefetchedRanges = 256;
  constexpr size_t kLine = 64;
  if (ranges.size() > kPrefetchedRanges) return;
  const uint32_t* name_at = index.name_at.data();
  const uint8_t* bytes = index.folded_bytes.get().bytes.data();
  for (const EntryRange& r : ranges)
    for (uint32_t e = r.first; e <= r.end; e += kLine / sizeof *name_at) __builtin_prefetch(name_at + e);
  for (const EntryRange& r : ranges)
    for (size_t at = name_at[r.first]; at < name_at[r.end]; at += kLine) __builtin_prefetch(bytes + at);
}

}  // namespace

bool search_collect_within(const Index& index, const Search* search, uint32_t max_entries,
                           std::vector<uint32_t>* matches) {
  matches->clear();
  if (!search || index.count == 0) return true;
  if (search->nodes[search->root].kind == NodeKind::None) return true;
  if (max_entries != UINT32_MAX && (search->scan_needles.empty() || !search->regexes.empty())) return false;
  if (search->nodes[search->root].kind == NodeKind::All) {  // never bounded: it has no scan needles
    matches->resize(index.count);
    for (uint32_t e = 0; e < index.count; ++e) (*matches)[e] = e;
    return true;
  }
  auto shared = std::make_shared<Job>();
  Job& job = *shared;
  job.index = &index;
  job.search = search;
  job.cancel = query_cancel_flag();
  bool narrowed = false;
  if (!search->scan_needles.empty()) {
    // Until the filter is made, the scan reads everything.
    const NameGrams& grams = index.name_grams.get();
    narrowed = use_name_grams.load(std::memory_order_relaxed) && grams.ready.load(std::memory_order_acquire) &&
               name_grams_candidates(index, grams, search->scan_needles, &job.ranges);
    if (!narrowed && index.count > max_entries) return false;  // before the bytes are made, if they are not
    prepare_folded_bytes(index);
    for (const std::u16string& needle : search->scan_needles) job.needles.push_back(scan_needle(needle));
  }
  if (!narrowed) job.ranges.assign(1, EntryRange{0, index.count});
  uint32_t entries = 0;
  for (const EntryRange& r : job.ranges) entries += r.end - r.first;
  if (entries > max_entries) return false;
  if (entries == 0) return true;
  if (narrowed) prefetch_ranges(index, job.ranges);
  Pool* workers = entries < kParallelMinimum ? nullptr : pool();
  unsigned threads = workers ? workers->threads + 1 : 1;
  // Several chunks per thread even out chunks that match densely.
  cut_chunks(&job, std::max<uint32_t>(4096, entries / (threads * 8) + 1));
  job.results.resize(job.chunks);
  const bool posted = workers && job.chunks > 1;
  if (posted) {
    {
      std::lock_guard<std::mutex> lock(workers->mutex);
      workers->jobs.push_back(shared);
    }
    workers->wake.notify_all();
  }
  SearchScratch scratch;
  run_chunks(&job, &scratch);
  if (posted) {
    {
      std::lock_guard<std::mutex> lock(workers->mutex);
      workers->jobs.erase(std::find(workers->jobs.begin(), workers->jobs.end(), shared));
    }
    // Every chunk is taken; wait for those still being worked on.
    while (job.done.load(std::memory_order_acquire) != job.chunks) std::this_thread::yield();
  }
  size_t total = 0;
  for (const std::vector<uint32_t>& r : job.results) total += r.size();
  matches->reserve(total);
  for (const std::vector<uint32_t>& r : job.results) matches->insert(matches->end(), r.begin(), r.end());
  return true;
}

void search_collect(const Index& index, const Search* search, std::vector<uint32_t>* matches) {
  search_collect_within(index, search, UINT32_MAX, matches);
}

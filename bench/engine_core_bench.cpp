// The engine's own share of a query and of the start, over the benchmark
// tree (bench/make-tree, $KQ_BENCH_TREE, default /tmp/kq-bench-tree): the
// walk, the index build, sorting the matches of a query, and encoding their
// reply list.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/index_build.h"
#include "engine/search.h"
#include "engine/server.h"
#include "engine/sort.h"
#include "engine/walk.h"
#include "ipc/protocol.h"

namespace {

std::string tree() {
  const char* t = std::getenv("KQ_BENCH_TREE");
  // An empty variable counts as unset.
  return absolute_path(t && *t ? t : "/tmp/kq-bench-tree");
}

// Walked once and kept, so the index benchmarks share one part and do not read the disk again.
const Index& walked_part() {
  static Index part = walk_folders({tree()});
  return part;
}

// index_finish takes its parts by move, so each build needs its own copy of the kept part. The
// copy goes field by field: one that the walk fills but this list omits would reach the build
// empty.
Index copy_part(const Index& p) {
  Index c;
  c.count = p.count;
  c.names = p.names;
  c.name_at = p.name_at;
  c.parent = p.parent;
  c.size = p.size;
  c.date_created = p.date_created;
  c.date_modified = p.date_modified;
  c.date_accessed = p.date_accessed;
  c.date_changed = p.date_changed;
  c.attributes = p.attributes;
  c.file_list = p.file_list;
  c.bases = p.bases;
  c.available_fields = p.available_fields;
  return c;
}

// Built on the first call and shared from then on. The benchmarks below call it before their
// loops, which keeps the build out of their times.
const IndexPtr& index() {
  static IndexPtr x = [] {
    std::vector<Index> parts;
    parts.push_back(copy_part(walked_part()));
    return index_finish(std::move(parts));
  }();
  return x;
}

// The matches of "img": 40 % of the entries.
const std::vector<uint32_t>& matches() {
  // Holds entry numbers of the shared index in the order the search collected them, so it stays
  // usable after the search is freed.
  static std::vector<uint32_t> m = [] {
    std::string error;
    Search* s = search_compile(u"img", 0, &error);
    std::vector<uint32_t> out;
    search_collect(*index(), s, &out);
    search_free(s);
    return out;
  }();
  return m;
}

// The part is destroyed at the end of each pass, inside the timed region, so the figure includes
// freeing it.
void BM_Walk(benchmark::State& state) {
  for (auto _ : state) {
    Index part = walk_folders({tree()});
    benchmark::DoNotOptimize(part.count);
    state.counters["entries"] = part.count;
  }
}
// Real time also counts waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_IndexFinish(benchmark::State& state) {
  for (auto _ : state) {
    // The copy, and on the first pass the walk itself, happen while the clock is stopped.
    state.PauseTiming();
    std::vector<Index> parts;
    parts.push_back(copy_part(walked_part()));
    state.ResumeTiming();
    IndexPtr x = index_finish(std::move(parts));
    benchmark::DoNotOptimize(x.get());
  }
}
BENCHMARK(BM_IndexFinish)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SortMatches(benchmark::State& state) {
  uint32_t sort_id = static_cast<uint32_t>(state.range(0));
  // A second argument of 0 stands for no limit and becomes the largest 32-bit value; 100 is passed
  // through as it is.
  uint32_t limit = state.range(1) ? static_cast<uint32_t>(state.range(1)) : 0xFFFFFFFFu;
  const Index& x = *index();
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so each pass needs a new unsorted copy; otherwise later passes
    // would time sorting a list already in order.
    std::vector<uint32_t> m = matches();
    state.ResumeTiming();
    sort_matches(x, sort_id, &m, 0, limit);
    benchmark::DoNotOptimize(m.data());
  }
  // Counts every match even with a limit of 100, so the rate is per match given to the sort, not
  // per row wanted.
  state.SetItemsProcessed(state.iterations() * matches().size());
}
// SortId: 1 name, 2 name descending, 6 size descending, 7 extension,
// 11 date created, 14 date modified descending; then only the first 100.
BENCHMARK(BM_SortMatches)
    ->ArgsProduct({{1, 2, 6, 7, 11, 14}, {0}})
    ->Args({1, 100})
    ->Args({7, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EncodeReplyV2(benchmark::State& state) {
  uint32_t fields = static_cast<uint32_t>(state.range(0));
  const Index& x = *index();
  std::vector<uint32_t> m = matches();
  // Sorted by name once, before the loop, so that only the encoding is timed, over entries in the
  // order a sorted reply lists them.
  sort_matches(x, 1, &m, 0, 0xFFFFFFFFu);
  size_t bytes = 0;
  for (auto _ : state) {
    ReplyBlock block = encode_reply_v2(x, nullptr, m, static_cast<uint32_t>(m.size()), 0, fields, 1);
    // Each pass encodes the same list, so the last block's size times the iterations gives the
    // total bytes.
    bytes = block.size;
    benchmark::DoNotOptimize(block.data.get());
  }
  state.SetItemsProcessed(state.iterations() * m.size());
  state.SetBytesProcessed(state.iterations() * bytes);
}
// kq's default (full path), and name + path + size + date modified.
BENCHMARK(BM_EncodeReplyV2)
    ->Arg(kFieldFullPath)
    ->Arg(kFieldName | kFieldPath | kFieldSize | kFieldDateModified)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Encodes the same matches in the same name order as the version 2 benchmark, so the two item
// rates can be compared.
void BM_EncodeReplyV1(benchmark::State& state) {
  const Index& x = *index();
  std::vector<uint32_t> m = matches();
  sort_matches(x, 1, &m, 0, 0xFFFFFFFFu);
  for (auto _ : state) {
    ReplyBlock block = encode_reply_v1(x, m, static_cast<uint32_t>(m.size()), 0, 0);
    benchmark::DoNotOptimize(block.data.get());
  }
  state.SetItemsProcessed(state.iterations() * m.size());
}
BENCHMARK(BM_EncodeReplyV1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

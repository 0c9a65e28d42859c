// search_collect over the index of the benchmark tree (bench/make-tree), in
// the process: the matcher's own share of a query, without messaging or
// output. The tree is $KQ_BENCH_TREE, default /tmp/kq-bench-tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/index_build.h"
#include "engine/name_grams.h"
#include "engine/search.h"
#include "engine/walk.h"
#include "ipc/protocol.h"

namespace {

IndexPtr bench_index() {
  static IndexPtr index = [] {
    const char* tree = std::getenv("KQ_BENCH_TREE");
    std::string root = tree && *tree ? tree : "/tmp/kq-bench-tree";
    std::vector<Index> parts;
    parts.push_back(walk_folders({absolute_path(root)}));
    IndexPtr made = index_finish(std::move(parts));
    // What the server makes in the background once an index is served.
    auto start = std::chrono::steady_clock::now();
    search_prepare(*made);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "byte image and gram filter of %u entries: %.1f ms; the filter %.2f bytes per entry\n",
                 made->count, took.count(),
                 made->count ? static_cast<double>(name_grams_bytes(*made)) / made->count : 0.0);
    return made;
  }();
  return index;
}

struct Case {
  const char* label;
  const char16_t* text;
  uint32_t flags;
};

const Case kCases[] = {
    {"quokka (100)", u"quokka", 0},
    {"invoice (1%)", u"invoice", 0},
    {"img (40%)", u"img", 0},
    {"img match case", u"IMG", kSearchMatchCase},
    {"img whole word", u"img", kSearchMatchWholeWord},
    {"two words", u"report 2021", 0},
    {"or of three", u"quokka|invoice|banner", 0},
    {"wildcard *.pdf", u"*.pdf", 0},
    {"ext:pdf;docx", u"ext:pdf;docx", 0},
    {"path term", u"documents/", 0},
    {"match path quokka", u"quokka", kSearchMatchPath},
    {"regex ^img\\d", u"regex:^img\\d", 0},
    {"file: size:>0", u"file: size:>0", 0},
    {"diacritics cafe", u"café", kSearchMatchDiacritics},
};

// With grams, through the index's gram filter; without, the scan of every
// name, as before the filter is ready.
void collect(benchmark::State& state, const Case& c, bool grams) {
  IndexPtr index = bench_index();
  if (index->count == 0) {
    state.SkipWithError("no benchmark tree: run bench/make-tree first");
    return;
  }
  std::string error;
  Search* search = search_compile(c.text, c.flags, &error);
  std::vector<uint32_t> matches;
  search_use_name_grams(grams);
  for (auto _ : state) {
    search_collect(*index, search, &matches);
    benchmark::DoNotOptimize(matches.data());
  }
  search_use_name_grams(true);
  state.counters["matches"] = static_cast<double>(matches.size());
  state.counters["entries"] = index->count;
  search_free(search);
}

void highlight(benchmark::State& state) {
  IndexPtr index = bench_index();
  std::string error;
  Search* search = search_compile(u"img", 0, &error);
  std::vector<uint32_t> matches;
  search_collect(*index, search, &matches);
  std::u16string text;
  size_t k = 0;
  for (auto _ : state) {
    if (matches.empty()) break;
    search_highlight(*index, search, matches[k], kFieldHighlightedFullPath, &text);
    benchmark::DoNotOptimize(text.data());
    if (++k == matches.size()) k = 0;
  }
  search_free(search);
}

// The floor for a scan of the folded names: memchr for a byte they do not
// hold, on one core and on every core, over the folded names (two bytes a
// unit) and over the byte a unit that the scan reads. The bytes are cut into
// pieces that the threads take in turn, as the search's chunks are, so one
// thread the machine holds back does not hold the pass. Threads are started
// once per batch of passes: the figure per pass is the memory's.
void memchr_floor(benchmark::State& state) {
  IndexPtr index = bench_index();
  search_prepare(*index);
  const bool units = state.range(1) == 0;
  const char* bytes = units ? reinterpret_cast<const char*>(index->folded.data())
                            : reinterpret_cast<const char*>(index->folded_bytes.get().bytes.data());
  const size_t size = index->folded.size() * (units ? sizeof(char16_t) : 1);
  const unsigned threads = state.range(0) ? std::max(1u, std::thread::hardware_concurrency()) : 1;
  constexpr int kPasses = 32;
  constexpr size_t kPiece = 1 << 18;
  const size_t pieces = (size + kPiece - 1) / kPiece;
  std::vector<int> found(threads);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> next[kPasses] = {};
    std::barrier sync(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (int pass = 0; pass < kPasses; ++pass) {
          sync.arrive_and_wait();
          for (size_t p; (p = next[pass].fetch_add(1)) < pieces;) {
            size_t from = p * kPiece, length = std::min(kPiece, size - from);
            found[t] += std::memchr(bytes + from, 0xF7, length) != nullptr;
          }
        }
      });
    for (std::thread& t : pool) t.join();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / kPasses);
  }
  benchmark::DoNotOptimize(found.data());
  state.counters["MB"] = static_cast<double>(size) / 1e6;
  state.counters["threads"] = threads;
}

}  // namespace

int main(int argc, char** argv) {
  // Each case with the filter and without, side by side.
  for (const Case& c : kCases)
    for (bool grams : {true, false})
      benchmark::RegisterBenchmark((std::string(c.label) + (grams ? " grams" : " scan")).c_str(),
                                   [&c, grams](benchmark::State& s) { collect(s, c, grams); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  benchmark::RegisterBenchmark("highlight full path (per item)", highlight);
  benchmark::RegisterBenchmark("floor: memchr over the folded names", memchr_floor)
      ->ArgsProduct({{0, 1}, {0, 1}})
      ->ArgNames({"all_cores", "byte_a_unit"})
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

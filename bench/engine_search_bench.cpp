// search_collect over the index of the benchmark tree (bench/make-tree), in
// the process: the matcher's own share of a query, without messaging or
// output. The tree is $KQ_BENCH_TREE, default /tmp/kq-bench-tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/index_build.h"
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
    return index_finish(std::move(parts));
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

void collect(benchmark::State& state, const Case& c) {
  IndexPtr index = bench_index();
  if (index->count == 0) {
    state.SkipWithError("no benchmark tree: run bench/make-tree first");
    return;
  }
  std::string error;
  Search* search = search_compile(c.text, c.flags, &error);
  std::vector<uint32_t> matches;
  for (auto _ : state) {
    search_collect(*index, search, &matches);
    benchmark::DoNotOptimize(matches.data());
  }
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

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases)
    benchmark::RegisterBenchmark(c.label, [&c](benchmark::State& s) { collect(s, c); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::RegisterBenchmark("highlight full path (per item)", highlight);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

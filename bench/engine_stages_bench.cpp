// One index build over a tree, stage by stage: the walk's steps, each step
// of index_finish, and what is made once the index is served (the scan's
// byte image and name grams, then the ready orders). Prints one line per stage, "stage NAME<TAB>wall s<TAB>CPU s",
// the walk's other figures as "figure NAME<TAB>s", the entry count, and a
// checksum of everything the index holds, so that two builds can be
// compared for speed and for sameness. bench/run-build-stages runs it.
//
//     engine_stages_bench TREE
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/build_stages.h"
#include "engine/index_build.h"
#include "engine/search.h"
#include "engine/walk.h"
#include "platform/heap.h"

namespace {

// FNV-1a over 8-byte words: every array of the index, each with its length.
struct Checksum {
  uint64_t h = 1469598103934665603ull;
  void word(uint64_t w) { h = (h ^ w) * 1099511628211ull; }
  template <typename T>
  void add(const T* data, size_t n) {
    word(n);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t size = n * sizeof(T), k = 0;
    for (; k + 8 <= size; k += 8) {
      uint64_t w;
      std::memcpy(&w, bytes + k, 8);
      word(w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, bytes + k, size - k);
    word(tail);
  }
  template <typename V>
  void add(const V& v) {
    add(v.data(), v.size());
  }
};

uint64_t index_checksum(const Index& x) {
  Checksum c;
  c.word(x.count);
  c.word(x.available_fields);
  c.add(x.names);
  c.add(x.folded);
  c.add(x.name_at);
  c.add(x.parent);
  for (const auto* v : {&x.size, &x.date_created, &x.date_modified, &x.date_accessed, &x.date_changed}) c.add(*v);
  c.add(x.attributes);
  c.add(x.file_list);
  for (const auto& l : x.file_lists) c.add(l);
  for (const auto& b : x.bases) {
    c.add(b.path);
    c.add(b.folded);
  }
  for (const auto* v : {&x.name_order, &x.size_order, &x.date_modified_order, &x.holders_before}) c.add(*v);
  for (const auto* v : {&x.name_order_ties, &x.size_order_ties, &x.date_modified_order_ties, &x.holder_bits})
    c.add(*v);
  c.add(x.holder_paths);
  c.add(x.holder_path_at);
  return c.h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: engine_stages_bench TREE\n");
    return 2;
  }
  heap_use_one_arena();  // as the engine does
  BuildStages stages;
  std::vector<Index> parts;
  parts.push_back(walk_folders({absolute_path(argv[1])}, {}, nullptr, &stages));
  IndexPtr index = index_finish(std::move(parts), &stages, /*orders_later=*/true);
  // What the engine makes once the index is served, in its order.
  BuildStages served;
  search_prepare(*index);
  build_stage_done(&served, "search filters");
  index_make_orders(*index, &served);
  for (const BuildStage& s : stages.stages) std::printf("stage %s\t%.6f\t%.6f\n", s.name, s.seconds, s.cpu_seconds);
  for (const BuildStage& s : served.stages)
    std::printf("stage served: %s\t%.6f\t%.6f\n", s.name, s.seconds, s.cpu_seconds);
  for (const auto& [name, seconds] : stages.figures) std::printf("figure %s\t%.6f\n", name, seconds);
  std::printf("entries %u\n", index->count);
  std::printf("checksum %016llx\n", static_cast<unsigned long long>(index_checksum(*index)));
  return 0;
}

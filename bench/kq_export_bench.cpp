// The export stage alone: a prebuilt reply of 1,000,000 items in memory,
// write_export_row for every item, flushed to a file. The files are left in
// $KQ_BENCH_DIR (default /tmp) as export.csv and export.txt.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/columns.h"
#include "base/run_options.h"
#include "ipc/protocol.h"
#include "ipc/reply.h"
#include "output/export.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kItems = 1000000;

void put(std::vector<uint8_t>& out, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; i++) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void append(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The reply a query of the export asks for: the full path of every item, and
// for the CSV also its size and date modified, as the engine lays them out.
// Paths of 40 to 70 units, like those of a home folder.
std::vector<uint8_t> build_reply(bool with_numbers) {
  std::vector<uint8_t> out(kListV2Items + kListV2ItemSize * kItems, 0);
  out.reserve(out.size() + kItems * 150);
  put(out, kListV2TotalCount, kItems, 4);
  put(out, kListV2ItemCount, kItems, 4);
  put(out, kListV2FieldMask, kFieldFullPath | (with_numbers ? kFieldSize | kFieldDateModified : 0), 4);
  static const char* const folders[] = {"Documents/reports", "Pictures/2019/holiday",
                                        "projects/kestrin/src/output", "Music/albums/live",
                                        "Downloads", ".cache/thumbnails/large"};
  char path[160];
  for (uint32_t i = 0; i < kItems; i++) {
    bool folder = i % 10 == 0;
    size_t record = kListV2Items + kListV2ItemSize * i;
    put(out, record, folder ? kItemV2Folder : 0, 4);
    put(out, record + 4, out.size(), 4);
    int n = std::snprintf(path, sizeof path, "/home/user/%s/item_%07u%s", folders[i % 6], i,
                          folder ? "" : ".txt");
    append(out, static_cast<uint64_t>(n), 4);
    for (int k = 0; k < n; k++) append(out, static_cast<unsigned char>(path[k]), 2);
    append(out, 0, 2);
    if (!with_numbers) continue;
    append(out, folder ? kNoValue : 1000ull + i * 7919ull % 100000000ull, 8);
    append(out, 132078014440000000ull + i * 10000000ull, 8);
  }
  return out;
}

const std::vector<uint8_t>& csv_reply() {
  static const std::vector<uint8_t> reply = build_reply(true);
  return reply;
}

const std::vector<uint8_t>& path_reply() {
  static const std::vector<uint8_t> reply = build_reply(false);
  return reply;
}

std::string bench_dir() {
  const char* dir = std::getenv("KQ_BENCH_DIR");
  return dir && *dir ? dir : "/tmp";
}

void export_to(benchmark::State& state, int32_t mode, const std::vector<int32_t>& columns,
               const char* file_name) {
  const std::vector<uint8_t>& block = mode == OutputCsv ? csv_reply() : path_reply();
  ResultListV2 list{};
  if (!decode_result_list_v2(block.data(), static_cast<uint32_t>(block.size()), &list) ||
      list.item_count != kItems) {
    state.SkipWithError("the reply did not decode");
    return;
  }
  std::string path = bench_dir() + "/" + file_name;
  std::u16string wide(path.begin(), path.end());
  uint64_t bytes = 0;
  for (auto _ : state) {
    run_options_reset();
    run_options.date_format = 3;
    run_options.output_mode = mode;
    for (int32_t id : columns) column_add(id);
    // A new file each time, as cat's copy gets: rewriting a truncated file
    // would make the file system write the old one out first.
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    run_options.export_file = file_create(wide.c_str());
    if (run_options.export_file < 0) {
      state.SkipWithError("cannot create the export file");
      return;
    }
    export_prepare();
    for (uint32_t i = 0; i < list.item_count; i++) write_export_row(&list, i);
    export_finish();
    bytes += std::filesystem::file_size(path);
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}

void BM_ExportCsv(benchmark::State& state) {
  export_to(state, OutputCsv, {Filename, Size, DateModified}, "export.csv");
}

void BM_ExportTxt(benchmark::State& state) { export_to(state, OutputTxt, {Filename}, "export.txt"); }

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportTxt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

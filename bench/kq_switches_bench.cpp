// The command-line walk and the settings file: a typical command line, a long
// one of search words and switches, and a load and a save of kq.ini in a
// temporary folder ($KQ_BENCH_DIR, default /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/run_options.h"
#include "base/search_text.h"
#include "cli/switches.h"
#include "cli/tokenizer.h"
#include "settings/settings.h"

namespace {

// Walks the arguments as the run sequence does after the program name.
void walk(const std::u16string& line) {
  run_options_reset();
  search_pos = search_text;
  filter_text[0] = 0;
  const char16_t* pos = next_arg(line.c_str());
  pos = next_arg(pos);
  if (pos) switch_walk(pos);
}

void run_walk(benchmark::State& state, const std::u16string& line, int tokens) {
  search_buffers_reserve();
  for (auto _ : state) {
    walk(line);
    benchmark::DoNotOptimize(search_pos);
  }
  state.counters["tokens/s"] = benchmark::Counter(double(tokens) * state.iterations(), benchmark::Counter::kIsRate);
  search_buffers_free();
  tokenizer_free();
}

void BM_WalkTypical(benchmark::State& state) {
  const std::u16string line =
      u"kq -size -dm -sort dm -n 100 -path /home/u/docs -highlight -name-color 12 report ext:pdf";
  run_walk(state, line, 13);
}

// 10,000 search words, each followed by a switch from late in the table (the
// walk tries every earlier row first).
void BM_WalkLong(benchmark::State& state) {
  std::u16string line = u"kq";
  for (int i = 0; i < 10000; i++) line += u" word -get-result-count";
  run_walk(state, line, 20000);
}

std::string settings_file() {
  const char* dir = std::getenv("KQ_BENCH_DIR");
  return (std::filesystem::path(dir ? dir : "/tmp") / "kq-bench.ini").string();
}

void BM_SettingsLoad(benchmark::State& state) {
  std::string path = settings_file();
  settings_use_path(path.c_str());
  run_options_reset();
  run_options.columns = {3, {Size, DateModified, Filename}};
  run_options.column_color_set[Name] = 1;
  settings_save();
  for (auto _ : state) {
    run_options_reset();
    settings_load();
    benchmark::DoNotOptimize(run_options.columns.count);
  }
  std::filesystem::remove(path);
}

void BM_SettingsSave(benchmark::State& state) {
  std::string path = settings_file();
  settings_use_path(path.c_str());
  run_options_reset();
  for (auto _ : state) settings_save();
  std::filesystem::remove(path);
}

BENCHMARK(BM_WalkTypical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkLong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

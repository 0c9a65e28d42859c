// The cost of one pager redraw in the layer: a page of 24 rows formatted as
// the bytes that draw them in place (cursor move, colour runs, display-width
// cut), for an 80-column window of plain names with a coloured column, and
// for a 300-column window of names with double-width characters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/terminal.h"

namespace {

constexpr int kPageRows = 24;

std::vector<TerminalCell> make_row(const std::u16string& text, int width, int coloured_from, int coloured_to) {
  std::vector<TerminalCell> row(static_cast<size_t>(width), TerminalCell{u' ', 7});
  for (int i = 0; i < width && i < static_cast<int>(text.size()); i++) row[i].ch = text[i];
  for (int i = coloured_from; i < coloured_to && i < width; i++) row[i].attribute = 10;
  return row;
}

void draw_page(benchmark::State& state, const std::vector<std::vector<TerminalCell>>& rows, int width) {
  std::vector<char> scratch(terminal_row_capacity(width, width));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (int r = 0; r < kPageRows; r++) {
      bytes += terminal_format_row(rows[r].data(), width, 0, r, width, 7, true, scratch.data(), scratch.size());
    }
    benchmark::DoNotOptimize(scratch.data());
  }
  state.counters["bytes_per_page"] = static_cast<double>(bytes);
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_page_80_columns(benchmark::State& state) {
  std::vector<std::vector<TerminalCell>> rows;
  for (int r = 0; r < kPageRows; r++) {
    std::u16string text = u"          1,536 /home/user/projects/kestrin/src/index_builder_" +
                          std::u16string(1, static_cast<char16_t>(u'a' + r)) + u".cpp";
    rows.push_back(make_row(text, 80, 0, 14));
  }
  draw_page(state, rows, 80);
}
BENCHMARK(BM_page_80_columns);

void BM_page_300_columns_double_width(benchmark::State& state) {
  std::vector<std::vector<TerminalCell>> rows;
  for (int r = 0; r < kPageRows; r++) {
    std::u16string text = u"/home/user/\u6587\u66f8/\u5199\u771f/";
    while (text.size() < 300) text += u"\u65c5\u884c-2021-";
    rows.push_back(make_row(text, 300, 11, 40));
  }
  draw_page(state, rows, 300);
}
BENCHMARK(BM_page_300_columns_double_width);

}  // namespace

BENCHMARK_MAIN();

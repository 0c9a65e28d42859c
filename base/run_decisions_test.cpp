#include "base/run_decisions.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/console_writer.h"
#include "base/run_options.h"
#include "platform/terminal.h"

namespace {

// Each case starts from the initial options; the console is put back after it.
class RunDecisionsTest : public testing::Test {
 protected:
  ConsoleInfo console = console_info;
  void SetUp() override { run_options_reset(); }
  void TearDown() override {
    console_info = console;
    run_options_reset();
  }
};

TEST_F(RunDecisionsTest, SettledFromTheOptionsAndTheConsole) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    int redirected;  // console_info.redirected before the step
    int32_t pager;
    RowEnd row_end;
    int32_t max_results;
  };
  const auto pause_export = [](int32_t mode) {
    return [mode] {
      run_options.pause = 1;
      run_options.output_mode = mode;
    };
  };
  const Row rows[] = {
      {"defaults", [] {}, 0, 0, RowEndLine, -1},
      {"-n", [] { run_options.max_results = 7; }, 1, 0, RowEndLine, 7},
      // A count asks for no items, whatever -n says and whichever query version
      // the engine takes.
      {"count only", [] { run_options.get_result_count = 1; }, 1, 0, RowEndLine, 0},
      {"count only with -n", [] { run_options.get_result_count = 1, run_options.max_results = 7; }, 1, 0,
       RowEndLine, 0},
      {"count only pauses nothing", [] { run_options.get_result_count = 1, run_options.pause = 1; }, 0, 0,
       RowEndLine, 0},
      // Without a terminal for the output the pager cannot run: every row ends
      // with its line end.
      {"pause, redirected", [] { run_options.pause = 1; }, 1, 0, RowEndLine, -1},
      // An export never pages, on a terminal too.
      {"pause, csv", pause_export(OutputCsv), 0, 0, RowEndLine, -1},
      {"pause, kfl", pause_export(OutputKfl), 0, 0, RowEndLine, -1},
      {"pause, txt", pause_export(OutputTxt), 0, 0, RowEndLine, -1},
      {"pause, m3u", pause_export(OutputM3u), 0, 0, RowEndLine, -1},
      {"pause, m3u8", pause_export(OutputM3u8), 0, 0, RowEndLine, -1},
      {"-0 pauses nothing", [] { run_options.nul_rows = 1, run_options.pause = 1; }, 0, 0, RowEndNul, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run_options_reset();
    console_info.redirected = row.redirected;
    row.arrange();
    const RunOptions before = run_options;
    settle_run_decisions();
    EXPECT_EQ(run_decisions.pager, row.pager);
    EXPECT_EQ(run_decisions.row_end, row.row_end);
    EXPECT_EQ(run_decisions.max_results, row.max_results);
    // What is saved stays as the user gave it.
    EXPECT_EQ(run_options.pause, before.pause);
    EXPECT_EQ(run_options.max_results, before.max_results);
  }
}

// On a terminal the console table is paged when the keys can be read; the
// pager then draws each row in place, without a line end.
TEST_F(RunDecisionsTest, PauseOnATerminalPagesWhenItsKeysCanBeRead) {
  console_info.redirected = 0;
  run_options.pause = 1;
  settle_run_decisions();
  EXPECT_EQ(run_decisions.pager, terminal_keys_available() ? 1 : 0);
  EXPECT_EQ(run_decisions.row_end, RowEndLine);
}

// -0 writes plain rows for another program to split: no highlight markers,
// and control characters as they are.
TEST_F(RunDecisionsTest, NulRowsMakeTheOutputPlain) {
  console_info.redirected = 0;
  run_options.nul_rows = 1;
  run_options.highlight = 1;
  settle_run_decisions();
  EXPECT_EQ(run_options.highlight, 0);
  EXPECT_EQ(console_info.redirected, 1);
  EXPECT_EQ(run_decisions.row_end, RowEndNul);
}

}  // namespace

#include "base/run_decisions.h"

#include "base/console_writer.h"
#include "base/run_options.h"
#include "platform/terminal.h"

const RunDecisions initial_run_decisions{0, RowEndLine, -1};
RunDecisions run_decisions = initial_run_decisions;

namespace {

// The pager needs the console table on a terminal and a terminal to read keys
// from. The terminal is only opened when a table may be paged at all.
bool pager_wanted() {
  if (!run_options.pause || run_options.nul_rows || run_options.get_result_count) return false;
  if (run_options.output_mode != OutputConsole) return false;
  return console_info.redirected == 0 && terminal_keys_available();
}

}  // namespace

void settle_run_decisions() {
  if (run_options.nul_rows) {
    run_options.highlight = 0;
    console_info.redirected = 1;
  }
  run_decisions.pager = pager_wanted() ? 1 : 0;
  run_decisions.row_end = run_options.nul_rows ? RowEndNul : RowEndLine;
  // A count asks for no items, of either query version.
  run_decisions.max_results = run_options.get_result_count ? 0 : run_options.max_results;
}

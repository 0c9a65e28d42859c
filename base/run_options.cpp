#include "base/run_options.h"

#include "base/run_decisions.h"

static RunOptions make_initial_run_options() {
  RunOptions o{};
  o.sort = 1;
  o.sort_ascending = 0;
  o.highlight_color = 10;
  o.digit_grouping = 1;
  o.max_results = -1;
  o.size_format = 1;
  for (int i = 0; i < kColumnCount; i++) o.column_widths[i] = default_widths[i];
  o.output_mode = OutputConsole;
  o.export_file = -1;
  o.ipc_versions = 0xFFFFFFFFu;
  return o;
}

const RunOptions initial_run_options = make_initial_run_options();
RunOptions run_options = make_initial_run_options();

void run_options_reset() {
  run_options = initial_run_options;
  run_decisions = initial_run_decisions;
}

// RunDecisions: what the run settles once, right after its command line and
// its settings are read, from the run options and the console. Every later
// stage (the query, the reply, the table, the pager, the exports) reads these
// and none writes them; the saved run options stay as the user gave them.
#pragma once
#include <cstdint>

enum RowEnd : int32_t {
  RowEndLine = 0,  // CR LF (LF once redirected)
  RowEndNul = 1,   // -0: a NUL byte, for another program to split on
};

struct RunDecisions {
  int32_t pager;        // 1: the table goes through the interactive pager
  RowEnd row_end;       // what ends a row on standard output
  int32_t max_results;  // the limit sent to the engine: 0 when only the count is asked
};

extern RunDecisions run_decisions;

// The decisions of run options at their initial values.
extern const RunDecisions initial_run_decisions;

// Settles run_decisions from run_options and console_info. Under -0 it also
// makes the output plain: no highlight markers, control characters as they
// are, as if standard output were redirected.
void settle_run_decisions();

// RunOptions: the one record of a run's settings. Persisted fields carry the
// names of their settings keys.
#pragma once
#include <cstdint>

#include "base/bounded_text.h"
#include "base/columns.h"

enum OutputMode : int32_t {
  OutputConsole = 0,
  OutputCsv = 1,
  OutputKfl = 2,
  OutputTxt = 3,
  OutputM3u = 4,
  OutputM3u8 = 5,
};


struct RunOptions {
  // Persisted, in the order of the settings keys.
  int32_t sort;                    // SortId 1..26, odd ascending
  int32_t sort_ascending;          // 1 ascending, -1 descending, 0 as the SortId says
  char16_t instance[kShortText];   // engine instance name
  int32_t highlight_color;         // console attribute of highlighted text
  int32_t highlight;
  int32_t match_whole_word;
  int32_t match_path;
  int32_t match_case;
  int32_t match_diacritics;
  ColumnList columns;
  int32_t size_leading_zero;
  int32_t run_count_leading_zero;
  int32_t digit_grouping;
  int32_t offset;                  // sent unsigned
  int32_t max_results;             // -1: no limit
  uint32_t timeout;                // milliseconds; 0: no waiting
  uint16_t column_colors[kColumnCount];
  uint16_t column_color_set[kColumnCount];
  int32_t size_format;
  int32_t date_format;
  int32_t pause;
  int32_t empty_search_help;
  int32_t hide_empty_search_results;
  int32_t column_widths[kColumnCount];
  // For this run only.
  int32_t output_mode;             // OutputMode
  int export_file;                 // file descriptor, -1 for none
  uint32_t ipc_versions;           // bit 2: version 2 allowed, bit 1: version 1
  int32_t get_result_count;
  int32_t save_settings;
  int32_t nul_rows;                // -0: rows end with NUL, output plain
};

extern RunOptions run_options;

// Every field at its initial value.
extern const RunOptions initial_run_options;

// Puts run_options and run_decisions back to their initial values (tests
// start from fresh state).
void run_options_reset();

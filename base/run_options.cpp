/*
 * Builds the starting settings from the saved_fields table plus a few values set here, and keeps a
 * constant copy from which a reset restores the live record.
 */
#include "base/run_options.h"

#include "base/run_decisions.h"
#include "base/saved_fields.h"

static RunOptions make_initial_run_options() {
  // Zeroing first matters: the loop skips text, columns and colors, which therefore start empty.
  RunOptions o{};
  for (const SavedField& field : saved_fields) {
    if (field.kind == SavedNumber) o.*field.number = field.initial;
    if (field.kind == SavedUnsigned) o.*field.unsigned_number = static_cast<uint32_t>(field.initial);
  }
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

// The run sequence: start-up, the command line, the post-walk decisions, the
// query, the cleanup. Each step happens in this order.
#include "cli/run_sequence.h"

#include "base/columns.h"
#include "base/console_writer.h"
#include "base/errors.h"
#include "base/help.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "base/search_text.h"
#include "cli/switches.h"
#include "cli/tokenizer.h"
#include "ipc/engine_link.h"
#include "ipc/protocol.h"
#include "output/export.h"
#include "output/results.h"
#include "platform/console.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace {

// Results that cannot reach standard output are a failed write, as for an
// export file.
void on_stdout_failure() { fatal_error(ErrorWriteOutputFile); }

void start_up() {
  stdout_on_write_failure(on_stdout_failure);
  probe_console();
  reply_window = create_reply_window(reply_window_proc);
  search_buffers_reserve();
  // Before the command line, so that every switch overrides a stored setting.
  settings_load();
}

// True when the run is over after the command line: a run-count command, a
// help switch or -clear-settings.
bool read_command_line() {
  // The command line lives in a heap block of its own; without it the run
  // cannot know what it was asked to do.
  const char16_t* line = process_command_line();
  if (!line) fatal_error(ErrorOutOfMemory);
  const char16_t* pos = next_arg(line);  // the program's own name
  if (!pos) return false;
  pos = next_arg(pos);
  if (!pos) return false;
  if (run_count_first_argument(pos)) return true;
  return switch_walk(pos);
}

bool search_requested() {
  return search_pos != search_text || filter_text[0] != 0 || run_options.max_results != -1 ||
         run_options.get_result_count != 0;
}

void after_walk() {
  if (run_options.sort_ascending > 0) {
    sort_force_ascending();
  } else if (run_options.sort_ascending < 0) {
    sort_force_descending();
  }

  if (run_options.save_settings) {
    settings_save();
    write_text(u"Settings saved.\r\n");
    return;
  }

  if (!search_requested()) {
    if (run_options.empty_search_help) {
      print_help();
      return;
    }
    if (run_options.hide_empty_search_results) return;
  }

  // After the settings are saved, so that what -0 turns off is saved as given;
  // before any stage that reads the decisions.
  settle_run_decisions();
  finish_columns();
  search_terminate();
  if (run_options.output_mode != OutputConsole) export_prepare();
  if (filter_text[0] != 0) merge_filter_text();
  query_engine(reply_window);
}

void clean_up() {
  tokenizer_free();
  search_buffers_free();
  // Writes what the export buffer holds, frees it and closes the file.
  export_finish();
}

}  // namespace

void sort_force_ascending() {
  int32_t s = run_options.sort;
  if (sort_id_valid(s) && !sort_is_ascending(s)) run_options.sort = s - 1;
}

void sort_force_descending() {
  int32_t s = run_options.sort;
  if (sort_id_valid(s) && sort_is_ascending(s)) run_options.sort = s + 1;
}

int run_sequence() {
  start_up();
  if (!read_command_line()) after_walk();
  clean_up();
  return 0;
}

// Run counts: how often each file was run and when last, kept by full path
// in a file of the engine's instance, and mirrored into the entries of the
// current index. Counts of names that are not in the index are kept too, so
// a count set before a file is indexed is not lost.
//
// One process-wide table, safe to use from several threads.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/index.h"

// The run-count file of an instance ("" for the default one):
// $XDG_DATA_HOME/kestrin/ (else ~/.local/share/kestrin/), "run-counts" or
// "run-counts-NAME" with the name's unusual bytes written as %XX.
std::string run_counts_default_file(const std::string& instance);

// Empties the table and reads it from file (a missing file is an empty
// table), which later changes rewrite. False with a reason in *error
// when the file exists but cannot be read; the table is then never saved,
// so the file is not overwritten.
bool run_counts_load(const std::string& file, std::string* error);
// Writes the table to its file, atomically (a new file renamed over the old
// one). False when that fails (logged).
bool run_counts_save();
// Writes the table when it has changed and the last write by this function
// is at least a second older than now_ms (a monotonic clock): however many
// changes arrive, the file is written about once a second at most.
void run_counts_save_due(uint64_t now_ms);

uint32_t run_counts_get(std::u16string_view full_path);
// Set keeps the date run; increment also sets it to now (a file time). Both
// update the matching entries of index (may be null); the file follows with
// run_counts_save_due or run_counts_save.
void run_counts_set(std::u16string_view full_path, uint32_t count, const Index* index);
void run_counts_increment(std::u16string_view full_path, uint64_t now, const Index* index);

// A file or folder was renamed or moved: the counts of it and of all below
// it follow it to their new full paths.
void run_counts_move(std::u16string_view from, std::u16string_view to);

// Copies the table into the run counts of a freshly built index.
void run_counts_apply(const Index& index);

// The current time as a file time.
uint64_t file_time_now();

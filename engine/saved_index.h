// The engine's saved index: its file, loaded at start, and the published
// index saved in the background (never on a query's path: an index is
// immutable once published, so the saver writes from the one it holds).
//
// One process-wide record; saved_index_open first, then the rest from any
// thread.
#pragma once
#include <string>
#include <vector>

#include "engine/index.h"

// The saved index's file of an instance ("" for the default one):
// $XDG_CACHE_HOME/kestrin/ (else ~/.cache/kestrin/), "index" or "index-NAME",
// the name spelled as in the run-count file's name.
std::string saved_index_default_file(const std::string& instance, const std::string& home);

// Names the file (empty: keep no saved index) and what the index is built
// from (index_file_sources). Makes its folder and takes its lock file
// (FILE.lock), so that two engines never share a file; when that fails the
// engine keeps no saved index this time, with one log line.
void saved_index_open(const std::string& file, const std::vector<std::string>& sources);

// The saved index, ready to publish; null when there is none or it cannot be
// used: a file of another version, of other sources or damaged is set aside
// as FILE.bad with one log line.
IndexPtr saved_index_load();

// A newly published index: saved when it differs from the file, at once
// when nothing was saved yet in this run, else at most once per interval.
void saved_index_note(IndexPtr index);

// Starts the background saver.
void saved_index_start();

// On a clean end: lets a save in progress finish, then saves what is pending.
void saved_index_finish();

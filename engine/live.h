// Keeping the index current: the kernel's change notification is read by a
// thread of its own, and another turns what it says into batches of index
// changes (engine/index_change.h), each published as a new index.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/walk.h"

enum class WatchMode { kAuto, kFanotify, kInotify, kOff };

// Parses "auto", "fanotify", "inotify" or "off"; false for anything else.
bool watch_mode_parse(const std::string& text, WatchMode* mode);

// Opens the change notification for the folders (absolute, bytes), before
// the first walk, so that nothing made during it is missed. False with a
// reason in *error when the mode cannot be had (fanotify without the right
// to it). With kOff, or no folders, nothing is watched.
bool live_open(WatchMode mode, const std::vector<std::string>& folders, std::string* error);
// Starts the threads that read and apply the changes (after the engine has
// gone to the background, which keeps only the calling thread).
void live_start();

// What the walks call before reading a folder: puts a watch on it where
// folders are watched one by one. Empty otherwise.
WalkFolderHook live_walk_hook();

// Held while the index is replaced as a whole (a rebuild), so that no batch
// of changes is applied to an index about to be dropped.
std::mutex& live_index_mutex();

// Makes index the one queries see, with the run counts, and (unless it is
// the saved index itself, just loaded) has it saved in the background.
// Every index the engine serves comes through here: a build, a batch of
// changes, the saved index at start.
void live_publish(const IndexPtr& index, bool loaded_from_file);

// Tells the applier that an index is published: changes are applied from
// now on (those read before wait in the queue).
void live_index_ready();

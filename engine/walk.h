// The walk of real folders: every file and folder below the folders given,
// read on all cores, into one index part (see engine/index_build.h).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/index_change.h"
#include "platform/folder_reader.h"

struct BuildStages;  // engine/build_stages.h

// Called with each folder's path (bytes) just before it is read, from the
// walk's threads at once: where a watch is put on it, so that nothing made
// in it after the read is missed.
using WalkFolderHook = std::function<void(const std::string& folder)>;

// Walks the folders (absolute paths in bytes, without a trailing '/', "" for
// the root), each one a base of the part. Symbolic links are recorded and
// not followed; a folder that cannot be read is logged once and skipped; an
// entry that vanishes during the walk is left out without a word.
// What the walk leaves out, below the folders given: every file or folder of
// one of the names, wherever it is, and the paths (absolute, as absolute_path
// gives them) with all below them. A folder on a virtual file system (proc,
// sysfs and the like) is listed but not read, unless it is given itself.
// With unread, the folders given that could not be opened are listed there
// (and one that is gone is not logged). With stages, the time of each of its
// steps is noted there.
Index walk_folders(const std::vector<std::string>& folders, const WalkFolderHook& before_read = {},
                   std::vector<std::string>* unread = nullptr, BuildStages* stages = nullptr);
void walk_set_excludes(const std::vector<std::string>& names, const std::vector<std::string>& paths);
// Whether a walk of base leaves path (absolute, below base) out: its name or
// a folder's on the way from base is excluded, or it is or lies below an
// excluded path.
bool walk_excluded(const std::string& base, const std::string& path);

// Entries and folders read so far by the walks of this process, for a
// progress line.
uint64_t walk_entries_seen();
uint64_t walk_folders_seen();

// An entry's values from what the file system tells of it.
EntryStat entry_stat_of(const FolderEntry& entry);

// The file time (100 ns since 1601 UTC) of a Unix time; kNoValue when it
// lies before 1601 or too far ahead to be held.
uint64_t file_time_from_unix(int64_t seconds, uint32_t nanoseconds);

// The absolute form of a path (bytes) in the engine's form (on Windows
// "C:\x" is "C:/x"): joined to the current folder when relative, "." and
// ".." and repeated '/' folded, no trailing '/' ("" for the root, the drive
// alone for a drive's). Symbolic links are not resolved.
std::string absolute_path(const std::string& path);

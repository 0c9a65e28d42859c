// The walk of real folders: every file and folder below the folders given,
// read on all cores, into one index part (see engine/index_build.h).
#pragma once
#include <string>
#include <vector>

#include "engine/index.h"

// Walks the folders (absolute paths in bytes, without a trailing '/', "" for
// the root), each one a base of the part. Symbolic links are recorded and
// not followed; a folder that cannot be read is logged once and skipped; an
// entry that vanishes during the walk is left out without a word.
// What the walk leaves out, below the folders given: every file or folder of
// one of the names, wherever it is, and the paths (absolute, as absolute_path
// gives them) with all below them. A folder on a virtual file system (proc,
// sysfs and the like) is listed but not read, unless it is given itself.
Index walk_folders(const std::vector<std::string>& folders);
void walk_set_excludes(const std::vector<std::string>& names, const std::vector<std::string>& paths);

// Entries and folders read so far by the walks of this process, for a
// progress line.
uint64_t walk_entries_seen();
uint64_t walk_folders_seen();

// The file time (100 ns since 1601 UTC) of a Unix time; kNoValue when it
// lies before 1601 or too far ahead to be held.
uint64_t file_time_from_unix(int64_t seconds, uint32_t nanoseconds);

// The absolute form of a path (bytes): joined to the current folder when
// relative, "." and ".." and repeated '/' folded, no trailing '/' ("" for
// the root). Symbolic links are not resolved.
std::string absolute_path(const std::string& path);

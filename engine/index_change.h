// Changes to a built index: entries added, changed, removed or moved, and
// folders read again. A batch of changes makes a new index from the old one
// without sorting it: the entries that stay keep their order and their
// folded names, the new ones are placed by binary search, and the ready
// orders are merged, so the cost is one linear pass plus the changes'
// own sort. The old index is not touched; queries running on it go on.
#pragma once
#include <string>
#include <vector>

#include "engine/index.h"
#include "ipc/protocol.h"

// What the file system says about one entry: the values an entry holds
// besides its name and place.
struct EntryStat {
  uint64_t size = kNoValue;  // kNoValue for folders
  uint64_t created = kNoValue;
  uint64_t modified = kNoValue;
  uint64_t accessed = kNoValue;
  uint64_t changed = kNoValue;
  uint32_t attributes = kAttrNormal;
};

enum class ChangeKind {
  kUpsert,   // the entry at path exists with stat: added when new, else changed
  kRemove,   // the entry at path is gone, with all it held
  kMove,     // the entry at path is now at to, with all it held
  kReread,   // each base of contents (a folder entry or an indexed base) holds exactly what contents has below it
};

struct IndexChange {
  ChangeKind kind = ChangeKind::kUpsert;
  std::u16string path;  // full path of the entry (unused by kReread)
  std::u16string to;    // kMove: the new full path
  EntryStat stat;       // kUpsert
  // kReread: a part (see engine/index_build.h) whose bases are the folders
  // read again and whose entries are everything below them, as walk_folders
  // makes it.
  Index contents;
  // kReread: bases of contents that could not be read, which keep what they
  // hold (a folder renamed or removed meanwhile: its own change tells).
  std::vector<std::u16string> unread;
};

// Applies the changes in their order. A change whose place is unknown (a
// path below no indexed folder, a folder that is not in the index, a move
// from where nothing is) changes nothing: the walk that reads such a folder
// brings what it holds. Run counts and dates run of the new index are 0 and
// none for new entries and carried over for the others; the caller mirrors
// the run-count table into it (run_counts_apply).
IndexPtr index_apply_changes(const Index& old, std::vector<IndexChange> changes);

// The stat of entry i of an index.
EntryStat index_entry_stat(const Index& index, uint32_t i);

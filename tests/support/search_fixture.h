// A small hand-made index for the search tests and the fuzz target: entries
// given by their path below one base folder, built straight into the flat
// arrays without a walk.
#pragma once
#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fold.h"
#include "engine/index.h"
#include "ipc/protocol.h"

struct FixtureEntry {
  std::u16string path;     // below the base, '/'-separated; its folder must come earlier
  uint32_t attributes = kAttrNormal;
  uint64_t size = 0;       // kNoValue is set for folders
  uint64_t modified = kNoValue;
  uint64_t created = kNoValue;
};

// Entry numbers follow the order of rows: each row adds one element to every per-entry array, so
// row k is entry k throughout.
inline std::unique_ptr<Index> fixture_index(std::u16string_view base, const std::vector<FixtureEntry>& rows) {
  auto index = std::make_unique<Index>();
  Index& x = *index;
  x.bases.push_back(IndexBase{std::u16string(base), {}});
  fold_text(base, &x.bases[0].folded);
  x.count = static_cast<uint32_t>(rows.size());
  std::unordered_map<std::u16string, uint32_t> folders;
  for (const FixtureEntry& row : rows) {
    // Taken before this row is pushed, so the length of parent is still the row's own entry
    // number: 0 for the first row, 1 for the second.
    if (row.attributes & kAttrFolder) folders[row.path] = static_cast<uint32_t>(x.parent.size());
    size_t slash = row.path.rfind(u'/');
    // For "docs/a.txt" the slash is at 4, so the name starts at 5 and the folder looked up below
    // is "docs"; without a slash the whole path is the name and the parent stays kBaseParent.
    size_t name_start = slash == std::u16string::npos ? 0 : slash + 1;
    std::u16string_view name = std::u16string_view(row.path).substr(name_start);
    uint32_t parent = kBaseParent;
    if (slash != std::u16string::npos) {
      std::u16string_view folder = std::u16string_view(row.path).substr(0, slash);
      auto found = folders.find(std::u16string(folder));
      assert(found != folders.end());
      parent = found->second;
    }
    x.name_at.push_back(static_cast<uint32_t>(x.names.size()));
    x.names.insert(x.names.end(), name.begin(), name.end());
    x.names.push_back(0);
    x.parent.push_back(parent);
    bool folder = (row.attributes & kAttrFolder) != 0;
    x.size.push_back(folder ? kNoValue : row.size);
    x.date_created.push_back(row.created);
    x.date_modified.push_back(row.modified);
    x.date_accessed.push_back(kNoValue);
    x.date_changed.push_back(kNoValue);
    x.attributes.push_back(row.attributes);
    x.file_list.push_back(0);
  }
  // One extra offset closes the last name: "a" and "bc" are stored as a 0 b c 0, with name_at 0,
  // 2, 5.
  x.name_at.push_back(static_cast<uint32_t>(x.names.size()));
  // Same length as names, so name_at offsets fit both arrays.
  x.folded.resize(x.names.size());
  fold_units(x.names.data(), x.names.size(), kFoldAll, x.folded.data());
  x.run_count = std::make_unique<std::atomic<uint32_t>[]>(x.count);
  x.date_run = std::make_unique<std::atomic<uint64_t>[]>(x.count);
  // make_unique leaves both arrays zeroed, which suits run_count, but an unset date has to be
  // kNoValue.
  for (uint32_t k = 0; k < x.count; ++k) x.date_run[k] = kNoValue;
  index_prepare_folder_paths(&x);
  return index;
}

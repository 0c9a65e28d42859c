// Small indexes for the engine's tests, built through the real builder:
// rows name entries by full path below a base; folders on the way that no
// row names are made as plain folder entries.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "engine/index_build.h"
#include "ipc/protocol.h"

struct TestRow {
  std::u16string path;               // below the base, '/'-separated
  uint32_t attributes = kAttrNormal; // kAttrFolder for a folder
  uint64_t size = 0;                 // folders get kNoValue
  uint64_t modified = kNoValue;
  uint64_t created = kNoValue;
  uint64_t accessed = kNoValue;
  uint64_t changed = kNoValue;
};

// One part holding the rows below base (no trailing '/').
inline Index test_part(const std::u16string& base, const std::vector<TestRow>& rows, uint16_t file_list = 0) {
  Index part;
  part.bases.push_back({base, {}});
  part.name_at.push_back(0);
  if (file_list) part.file_lists.push_back(u"/lists/list" + std::u16string(1, u'0' + file_list) + u".kfl");
  std::map<std::u16string, uint32_t> folders;
  auto folder_of = [&](auto& self, const std::u16string& path) -> uint32_t {
    if (path.empty()) return kBaseParent;
    auto found = folders.find(path);
    if (found != folders.end()) return found->second;
    size_t slash = path.rfind(u'/');
    uint32_t parent = self(self, slash == std::u16string::npos ? std::u16string() : path.substr(0, slash));
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    uint32_t e = part_add(&part, name, parent, kNoValue, kNoValue, kNoValue, kNoValue, kNoValue, kAttrFolder,
                          file_list ? 1 : 0);
    folders[path] = e;
    return e;
  };
  for (const TestRow& row : rows) {
    size_t slash = row.path.rfind(u'/');
    std::u16string folder = slash == std::u16string::npos ? std::u16string() : row.path.substr(0, slash);
    std::u16string name = slash == std::u16string::npos ? row.path : row.path.substr(slash + 1);
    uint32_t parent = folder_of(folder_of, folder);
    bool is_folder = (row.attributes & kAttrFolder) != 0;
    if (is_folder && folders.count(row.path)) {
      uint32_t e = folders[row.path];  // named after a row below it: fill in its values
      part.date_modified[e] = row.modified;
      part.date_created[e] = row.created;
      part.attributes[e] = row.attributes;
      continue;
    }
    uint32_t e = part_add(&part, name, parent, is_folder ? kNoValue : row.size, row.created, row.modified,
                          row.accessed, row.changed, row.attributes, file_list ? 1 : 0);
    if (is_folder) folders[row.path] = e;
  }
  part.available_fields = kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes |
                          kFieldDateAccessed | kFieldDateRecentlyChanged;
  return part;
}

inline IndexPtr test_index(const std::u16string& base, const std::vector<TestRow>& rows) {
  std::vector<Index> parts;
  parts.push_back(test_part(base, rows));
  return index_finish(std::move(parts));
}

inline std::u16string full_path_of(const Index& index, uint32_t e) {
  PathBuffer buf;
  index_full_path(index, e, false, &buf);
  return buf.text;
}

inline std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// KFL file lists: CSV records (quoted fields with doubled quotes, line ends
// CR LF or LF, also inside quotes). The header names the columns; a list
// without a header is read in the fixed order. Every entry's folder
// becomes a base of the part, so a list need not name the folders it holds.
#include "engine/file_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "engine/index_build.h"
#include "engine/text_convert.h"
#include "ipc/protocol.h"
#include "platform/files.h"
#include "platform/path_form.h"

namespace {

enum Column { kColName, kColSize, kColModified, kColCreated, kColAttributes, kColOther };

// Splits the next record off bytes at *at into fields; false at the end.
bool next_record(std::string_view bytes, size_t* at, std::vector<std::string>* fields) {
  fields->clear();
  size_t i = *at, n = bytes.size();
  if (i >= n) return false;
  std::string field;
  bool quoted = false, any = false;
  while (i < n) {
    char c = bytes[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < n && bytes[i + 1] == '"') {
          field.push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
        ++i;
        continue;
      }
      field.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
      ++i;
    } else if (c == ',') {
      fields->push_back(std::move(field));
      field.clear();
      any = true;
      ++i;
    } else if (c == '\r' || c == '\n') {
      ++i;
      if (c == '\r' && i < n && bytes[i] == '\n') ++i;
      break;
    } else {
      field.push_back(c);
      any = true;
      ++i;
    }
  }
  if (any || !field.empty()) fields->push_back(std::move(field));
  *at = i;
  return true;
}

// A decimal number; kNoValue when empty, malformed or too large.
uint64_t parse_decimal(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  if (b == e) return kNoValue;
  uint64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return kNoValue;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (kNoValue - d) / 10) return kNoValue;
    v = v * 10 + d;
  }
  return v;
}

Column column_named(const std::string& name) {
  static const struct { const char* text; Column column; } names[] = {
      {"filename", kColName}, {"size", kColSize}, {"date modified", kColModified},
      {"date created", kColCreated}, {"attributes", kColAttributes}};
  std::string lower;
  for (char c : name) lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  while (!lower.empty() && lower.back() == ' ') lower.pop_back();
  while (!lower.empty() && lower.front() == ' ') lower.erase(0, 1);
  for (const auto& n : names)
    if (lower == n.text) return n.column;
  return kColOther;
}

}  // namespace

Index parse_file_list(std::string_view bytes, std::u16string_view list_name) {
  Index part;
  part.file_lists.push_back(std::u16string(list_name));
  part.name_at.push_back(0);
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) bytes.remove_prefix(3);

  std::vector<Column> columns = {kColName, kColSize, kColModified, kColCreated, kColAttributes};
  std::vector<std::string> fields;
  std::unordered_map<std::u16string, uint32_t> bases;
  size_t at = 0;
  bool first = true;
  bool has_size = false, has_created = false, has_modified = false, has_attributes = false;
  while (next_record(bytes, &at, &fields)) {
    if (first) {
      first = false;
      // A first record that names a Filename column is the header.
      std::vector<Column> named;
      for (const std::string& f : fields) named.push_back(column_named(f));
      if (std::find(named.begin(), named.end(), kColName) != named.end()) {
        columns = std::move(named);
        continue;
      }
    }
    std::string name_bytes;
    uint64_t size = kNoValue, modified = kNoValue, created = kNoValue;
    uint32_t attributes = 0;
    for (size_t k = 0; k < fields.size() && k < columns.size(); ++k) {
      switch (columns[k]) {
        case kColName: name_bytes = fields[k]; break;
        case kColSize: size = parse_decimal(fields[k]); break;
        case kColModified: modified = parse_decimal(fields[k]); break;
        case kColCreated: created = parse_decimal(fields[k]); break;
        case kColAttributes: {
          uint64_t a = parse_decimal(fields[k]);
          if (a != kNoValue) {
            attributes = static_cast<uint32_t>(a);
            has_attributes = true;
          }
          break;
        }
        case kColOther: break;
      }
    }
    // The folder is everything before the last '/', the name what follows;
    // a trailing '/' (a folder written as such) is not part of the name.
    std::u16string full = utf16_of(name_bytes);
    inside_path_units(full.data(), full.size());
    while (full.size() > 1 && full.back() == u'/') full.pop_back();
    size_t slash = full.rfind(u'/');
    std::u16string_view name = slash == std::u16string::npos ? std::u16string_view(full)
                                                             : std::u16string_view(full).substr(slash + 1);
    if (name.empty()) continue;
    std::u16string folder = slash == std::u16string::npos ? std::u16string() : full.substr(0, slash);
    auto [it, added] = bases.try_emplace(folder, static_cast<uint32_t>(part.bases.size()));
    if (added) part.bases.push_back({folder, {}});
    has_size |= size != kNoValue;
    has_modified |= modified != kNoValue;
    has_created |= created != kNoValue;
    part_add(&part, name, kBaseParent | it->second, size, created, modified, kNoValue, kNoValue, attributes,
             1);
  }
  part.available_fields = (has_size ? kFieldSize : 0) | (has_created ? kFieldDateCreated : 0) |
                          (has_modified ? kFieldDateModified : 0) | (has_attributes ? kFieldAttributes : 0);
  return part;
}

bool read_file_list(const std::string& path, Index* part, std::string* error) {
  std::string bytes;
  if (file_read_all(path.c_str(), &bytes, error) != FileReadOk) return false;
  *part = parse_file_list(bytes, utf16_of(outside_path(path)));
  return true;
}

// Items and column layouts for the tests of kq's rows.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/columns.h"
#include "base/run_options.h"
#include "tests/support/result_list.h"

// The columns of the run, in order, each with its width.
inline void use_columns(const std::vector<std::pair<int32_t, int32_t>>& id_widths) {
  run_options.columns.count = 0;
  for (auto [id, width] : id_widths) {
    column_add(id);
    run_options.column_widths[id] = width;
  }
}

// A file named name in the folder path, of size bytes, with the extension
// "txt" whatever its name.
inline TestItem file_item(const std::u16string& name, const std::u16string& path, uint64_t size) {
  TestItem item;
  item.texts[kFieldName] = name;
  item.texts[kFieldPath] = path;
  item.texts[kFieldFullPath] = path + u"/" + name;
  item.texts[kFieldExtension] = u"txt";
  item.numbers[kFieldSize] = size;
  return item;
}

// The fields of RunOptions that the settings file keeps: one row a field, in
// the order of the file's keys, with the key, the kind of value and the value
// a run starts with. The settings load and save walk this table, and the
// initial run options take their values from it.
#pragma once
#include <cstdint>

#include "base/run_options.h"

enum SavedKind : int32_t {
  SavedNumber,    // number: a signed field, saved as its unsigned 32-bit decimal
  SavedUnsigned,  // unsigned_number
  SavedText,      // instance, empty at first
  SavedColumns,   // columns, as a list of ids; none at first
  SavedColors,    // column_colors where column_color_set, a list with gaps; none at first
  SavedWidths,    // column_widths, a list; default_widths at first
};

struct SavedField {
  const char* key;
  SavedKind kind;
  int32_t RunOptions::*number;
  uint32_t RunOptions::*unsigned_number;
  int32_t initial;  // of a number or an unsigned number
};

constexpr int kSavedFieldCount = 23;
extern const SavedField saved_fields[kSavedFieldCount];

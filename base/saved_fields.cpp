/*
 * Lays out the persisted settings as a constant table in key order, where a plain number's row
 * also points at the member that holds it. Code walking the table can then reach such a field
 * without naming it, but must check the kind first, because the other rows carry null member
 * pointers.
 */
#include "base/saved_fields.h"

using O = RunOptions;

namespace {

// Leaves the unsigned pointer null, so timeout, an unsigned field, has its row written out in the
// table instead.
constexpr SavedField number(const char* key, int32_t O::*field, int32_t initial) {
  return {key, SavedNumber, field, nullptr, initial};
}

// The 0 is only a filler: column_widths, for one, starts from default_widths.
constexpr SavedField other(const char* key, SavedKind kind) { return {key, kind, nullptr, nullptr, 0}; }

}  // namespace

// Constant, so that the initial run options of any file may read it.
constinit const SavedField saved_fields[kSavedFieldCount] = {
    number("sort", &O::sort, 1),
    number("sort_ascending", &O::sort_ascending, 0),
    other("instance", SavedText),
    number("highlight_color", &O::highlight_color, 10),
    number("highlight", &O::highlight, 0),
    number("match_whole_word", &O::match_whole_word, 0),
    number("match_path", &O::match_path, 0),
    number("match_case", &O::match_case, 0),
    number("match_diacritics", &O::match_diacritics, 0),
    other("columns", SavedColumns),
    number("size_leading_zero", &O::size_leading_zero, 0),
    number("run_count_leading_zero", &O::run_count_leading_zero, 0),
    number("digit_grouping", &O::digit_grouping, 1),
    number("offset", &O::offset, 0),
    number("max_results", &O::max_results, -1),
    {"timeout", SavedUnsigned, nullptr, &O::timeout, 0},
    other("column_colors", SavedColors),
    number("size_format", &O::size_format, 1),
    number("date_format", &O::date_format, 0),
    number("pause", &O::pause, 0),
    number("empty_search_help", &O::empty_search_help, 0),
    number("hide_empty_search_results", &O::hide_empty_search_results, 0),
    other("column_widths", SavedWidths),
};

// Building an index from the parts its sources deliver (a walk, file lists).
#pragma once
#include <vector>

#include "engine/index.h"
#include "ipc/protocol.h"

struct BuildStages;  // engine/build_stages.h

// A part is an Index filled by one source, in any order and without folded
// names or orders: count, names, name_at, parent (entry numbers of the same
// part, or kBaseParent | a number in its bases), size, the four dates,
// attributes, file_list (numbers into its own file_lists), bases and the
// available_fields it can supply beyond the always-present ones.
//
// index_finish puts all entries of all parts into full path order, folds the
// names, resolves parents, and makes the ready orders and the run counts.
// With stages, the time of each of its steps is noted there. With
// orders_later, the ready orders (name, size, date modified) are left to
// index_make_orders, so that the index can be served before they are made.
IndexPtr index_finish(std::vector<Index> parts, BuildStages* stages = nullptr, bool orders_later = false);

// Whether the ready orders of index are whole; a search that finds them not
// yet made sorts its matches itself (to the same order) instead of waiting.
inline bool index_orders_ready(const Index& index) {
  return !index.orders_later || index.orders_later->ready.load(std::memory_order_acquire);
}
// Makes the ready orders of an index that index_finish left them to, once,
// on all cores; a second caller meanwhile waits for the first. Whoever reads
// the orders whole (a save, a change to the index) calls it first. With
// stages, the time of each step is noted there.
void index_make_orders(const Index& index, BuildStages* stages = nullptr);

// The name order's rule: names ignoring case, ties by entry number.
bool index_name_order_before(const Index& index, uint32_t a, uint32_t b);

// Appends one entry to a part; returns its number in the part.
uint32_t part_add(Index* part, std::u16string_view name, uint32_t parent, uint64_t size,
                  uint64_t created, uint64_t modified, uint64_t accessed, uint64_t changed,
                  uint32_t attributes, uint16_t file_list);

// The fields every index supplies whatever its sources: names, paths,
// extension, file list name, run count, date run and the highlighted texts.
constexpr uint32_t kAlwaysAvailableFields =
    kFieldName | kFieldPath | kFieldFullPath | kFieldExtension | kFieldFileListName | kFieldRunCount |
    kFieldDateRun | kFieldHighlightedName | kFieldHighlightedPath | kFieldHighlightedFullPath;

// Texts in index order: folded first, then as they are. <0, 0, >0.
int compare_texts(std::u16string_view folded_a, std::u16string_view raw_a,
                  std::u16string_view folded_b, std::u16string_view raw_b);

// Texts in sort-key order, ignoring case: folded first, then folded for case
// alone, so that texts which differ only in case are equal (a tie, which the
// sorts leave to the full path order). <0, 0, >0.
int compare_texts_ignoring_case(std::u16string_view folded_a, std::u16string_view raw_a,
                                std::u16string_view folded_b, std::u16string_view raw_b);
// The second step alone, for texts whose folded copies are equal.
int compare_case_folded(std::u16string_view raw_a, std::u16string_view raw_b);

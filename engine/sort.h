// Ordering the matches of a query by its SortId: odd ascending, even
// descending; ties, and entries without a value (last in both directions),
// fall back to full path order ascending, which is entry order.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/index.h"

// The SortId a query is answered with: 1..26 as asked, anything else 1.
uint32_t sort_id_used(uint32_t sort_id);

// Puts *matches (entry numbers of the matches, ascending) in the order of
// sort_id and keeps only positions offset .. offset + limit - 1 of it
// (limit 0xFFFFFFFF: no limit). Sorts no more than it must: a ready order
// of the index is walked when the matches are many, and only the first
// offset + limit are put in order otherwise.
void sort_matches(const Index& index, uint32_t sort_id, std::vector<uint32_t>* matches, uint32_t offset,
                  uint32_t limit);

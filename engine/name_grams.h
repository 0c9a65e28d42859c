// The gram filter of an index (NameGrams, engine/index.h): made once from
// the folded names' bytes, then asked which entries may hold a text.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/index.h"

// Entries [first, end) of an index.
struct EntryRange {
  uint32_t first;
  uint32_t end;
};

// Fills grams from index's folded names, whose FoldedBytes are bytes, on
// all cores. Sets nothing in grams->ready: that is the caller's, once the
// grams are to be used. Looks at given_up (when not null) as it goes, and
// once that says so stops, with the grams unfinished, and returns false.
bool name_grams_make(const Index& index, const uint8_t* bytes, NameGrams* grams,
                     const std::function<bool()>& given_up);

// The entries that may hold one of needles (texts folded with kFoldAll) in
// their folded names, as ranges ascending that neither touch nor overlap:
// every entry whose folded name holds one of them lies in a range. False
// when the grams cannot narrow the search: a needle shorter than a gram, or
// so many candidates that scanning everything costs about the same; then
// every entry is one.
bool name_grams_candidates(const Index& index, const NameGrams& grams, const std::vector<std::u16string>& needles,
                           std::vector<EntryRange>* ranges);

// The bytes the grams of index take, 0 until they are made. Only looks:
// asking makes no record of grams for an index that has none.
size_t name_grams_bytes(const Index& index);

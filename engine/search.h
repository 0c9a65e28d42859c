// Searching the index: a search text is compiled once per query into a
// Search, then matched against every entry on all cores.
//
// A Search is immutable after search_compile and may be used by several
// threads at once; each thread keeps its own scratch (buffers, regex match
// data).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index.h"

struct Search;

// Compiles a search text under the query's search flags (kSearchMatch* of
// ipc/protocol.h). Returns nullptr and sets *error (ASCII/UTF-8, for the log)
// when the text does not parse: an unclosed '<', a stray '>', a bad regular
// expression, a size or date that cannot be read. An empty text compiles to
// a search that matches every entry.
Search* search_compile(std::u16string_view text, uint32_t flags, std::string* error);
void search_free(Search* search);

// Appends to *matches (cleared first) the numbers of the entries that match,
// ascending. Runs over all cores for a large index. A null search (one that
// did not parse) matches nothing. Once the calling thread's query is
// abandoned (query_cancel.h) it stops early, with some of the matches.
void search_collect(const Index& index, const Search* search, std::vector<uint32_t>* matches);

// Makes what the scan of index reads besides the index itself (its
// FoldedBytes), once, on all cores; search_collect calls it when it needs
// it, and the server as soon as an index is served, so that the first query
// does not wait for it. Safe to call from several threads at once.
void search_prepare(const Index& index);

// Whether entry i matches: the same rule search_collect applies.
bool search_match(const Index& index, const Search* search, uint32_t i);

// The text of one highlighted field of entry i (kFieldHighlightedName,
// kFieldHighlightedPath or kFieldHighlightedFullPath): every part a text
// term matched wrapped in '*', a '*' of the text itself written "**".
// Terms matched against the name mark only the name part; terms matched
// against the full path mark wherever they matched. Replaces *out. A null
// search marks nothing.
void search_highlight(const Index& index, const Search* search, uint32_t i, uint32_t field,
                      std::u16string* out);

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
// As search_collect for a search led by a scan of the names, without a
// regular expression, when the gram filter (or the index's size) leaves at
// most max_entries entries to read; otherwise false at once, with none read:
// a search whose cost has a small bound is told from the others before any
// of it is paid. UINT32_MAX is no bound: search_collect.
bool search_collect_within(const Index& index, const Search* search, uint32_t max_entries,
                           std::vector<uint32_t>* matches);

// Makes what the scan of index reads besides the index itself, once, on
// all cores: its FoldedBytes, then its gram filter (NameGrams). The server
// calls it in the background as soon as an index is served; search_collect
// makes the FoldedBytes itself when it needs them, and scans everything
// until the filter is ready. Safe to call from several threads at once;
// returns once both are made, or the filter is given up (search_set_served).
void search_prepare(const Index& index);

// Names the index the engine serves from now on. What search_prepare is
// still making for any other (its filter) is given up, since no new query
// will read that one. Once it has been called, search_prepare also waits a
// while (twice what the last filter took) before it makes a filter, so that
// a quick run of changes makes one for the last index only. Until then,
// nothing is given up and nothing waits.
void search_set_served(const Index* index);

// Whether search_collect uses an index's gram filter once it is ready (the
// default) or always scans everything: for comparing the two.
void search_use_name_grams(bool use);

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

// The compiled form of a search, shared by the parser, the matcher and the
// parallel collector. Not for use outside engine/search_*.cpp.
#pragma once
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index.h"
#include "engine/search.h"

enum class NodeKind : uint8_t {
  All,          // matches every entry
  None,         // matches no entry
  And,          // every kid
  Or,           // any kid
  Not,          // kids[0] does not match
  Text,         // terms[arg]
  FilesOnly,    // file:
  FoldersOnly,  // folder:
  Ext,          // exts[arg]
  Parent,       // parents[arg]
  Regex,        // regexes[arg]
  Attrib,       // every bit of arg set
  Compare,      // compares[arg]
};

struct Node {
  NodeKind kind;
  uint32_t arg = 0;
  std::vector<uint32_t> kids;  // And, Or, Not
};

// A text term: a substring, or a wildcard pattern over the whole text.
struct TextTerm {
  std::u16string text;    // folded with the search's fold mode
  std::u16string needle;  // folded with kFoldAll, held by every match: the text, or a
                          // pattern's longest literal run; the key for scanning the folded names
  bool on_path = false;   // matched against the full path and name, not the name
  bool wildcard = false;  // holds '*' or '?'
  bool anchored = false;  // a path term that starts with '/': matches from the path's start
};

// Matched against the name (or full path) as it is, not folded.
struct RegexTerm {
  pcre2_code* code = nullptr;
  bool on_path = false;
};

// Extensions folded with the search's fold mode plus case; "" stands for
// "no extension".
struct ExtTerm {
  std::vector<std::u16string> items;
  // Per item "." + item + the terminating 0, folded with kFoldAll: what the
  // folded names hold where a name ends in one of the items. Empty when an
  // item is "" (no extension holds no text).
  std::vector<std::u16string> needles;
};

enum class CompareField : uint8_t { Size, DateModified, DateCreated, DateAccessed, DateChanged };

// Matches when low <= value <= high; a value of kNoValue never matches.
struct CompareTerm {
  CompareField field;
  uint64_t low;
  uint64_t high;
};

struct Search {
  uint32_t flags = 0;
  uint32_t mode = 0;         // kFold* bits from the flags
  bool whole_word = false;
  std::vector<Node> nodes;
  uint32_t root = 0;
  std::vector<TextTerm> terms;
  std::vector<RegexTerm> regexes;
  std::vector<ExtTerm> exts;
  std::vector<std::u16string> parents;  // folded, no trailing '/'
  std::vector<CompareTerm> compares;
  // A name substring term that every match must contain (-1: none).
  int driver = -1;
  // Texts (folded with kFoldAll) of which every match holds at least one in
  // its folded name: the driver's needle, the needles of an OR of name terms,
  // or those of an ext: list. The collector scans the folded names for them
  // and tests only the entries they hit; empty, it tests every entry.
  std::vector<std::u16string> scan_needles;
  // Without scan needles, a full path term that every match must satisfy
  // (-1: none): the collector tests an entry only when the term's needle
  // occurs in its folder's path, in its name, or across the '/' between.
  int path_driver = -1;
  ~Search();
};

// A half-open range of units [begin, end) of a subject text.
struct MarkRange {
  size_t begin;
  size_t end;
};

// Working space of the matcher, used by one thread at a time. Its caches
// hold texts of one index and one search: search_scratch_reset before using
// it for another.
struct SearchScratch {
  std::u16string name;          // the name folded with a partial fold mode
  uint32_t name_entry = kNoEntry;
  PathBuffer path;              // full path from the index (raw or folded)
  std::u16string path_folded;   // full path folded with a partial fold mode
  uint32_t path_entry = kNoEntry;
  pcre2_match_data* match_data = nullptr;
  // Highlight: marks on the name and on the full path, merged ranges, and
  // the full path as it is.
  std::vector<MarkRange> on_name, on_path, ranges, merged;
  PathBuffer raw;
  std::vector<uint32_t> hits;   // the collector's entries hit by any of several needles
  std::u16string folder;        // the collector's folded path of a folder
  ~SearchScratch();
};

// Whether entry i matches node n of search s.
bool search_eval(const Index& index, const Search& s, uint32_t n, uint32_t i, SearchScratch* scratch);
void search_scratch_reset(SearchScratch* scratch);

// String-level matchers, on texts already folded alike.
// Occurrences of needle in text; with whole_word only those not preceded or
// followed by a letter or digit. Each found range is appended to marks when
// marks is not null (then every occurrence, non-overlapping); otherwise the
// search stops at the first.
bool substring_match(std::u16string_view text, std::u16string_view needle, bool whole_word,
                     std::vector<MarkRange>* marks);
// Pattern with '*' (any run) and '?' (one character) against the whole text;
// the literal parts of the match are appended to marks when not null.
bool wildcard_match(std::u16string_view text, std::u16string_view pattern,
                    std::vector<MarkRange>* marks);

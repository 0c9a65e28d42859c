// Matching one entry against a compiled search, and the highlight markup.
#include <algorithm>
#include <atomic>

#include "engine/fold.h"
#include "engine/search_internal.h"
#include "ipc/protocol.h"

SearchScratch::~SearchScratch() {
  if (match_data) pcre2_match_data_free(match_data);
}

void search_scratch_reset(SearchScratch* scratch) {
  scratch->name_entry = kNoEntry;
  scratch->path_entry = kNoEntry;
  scratch->path.folder = kNoEntry;
  scratch->path.path_length = 0;
  scratch->path.text.clear();
  scratch->raw.folder = kNoEntry;
  scratch->raw.path_length = 0;
  scratch->raw.text.clear();
}

namespace {

// Scratches kept between single-entry calls, in slots that threads take
// in turn. Not one thread_local SearchScratch each: the calls come from
// worker threads that end, and where thread-local storage is emulated the
// destructors of a thread's objects run after their storage is freed. The
// slots are never destroyed, so that a call still running at exit finds them
// whole.
constexpr uint32_t kSpareSlots = 64;
struct alignas(64) SpareSlot {
  std::atomic<SearchScratch*> scratch{nullptr};
};
SpareSlot spare_slots[kSpareSlots];
std::atomic<uint32_t> next_spare_slot{0};

// The calling thread's slot: threads get slots round robin, so that the ones
// running at the same time rarely share one.
SpareSlot& own_spare_slot() {
  thread_local uint32_t slot = kSpareSlots;  // trivially destructible
  if (slot == kSpareSlots) slot = next_spare_slot.fetch_add(1, std::memory_order_relaxed) % kSpareSlots;
  return spare_slots[slot];
}

// A scratch for the length of one call, reset, and given back at its end.
// The index may have been replaced since the scratch was last used (possibly
// by one at the same address), so no cache is trusted.
class BorrowedScratch {
 public:
  BorrowedScratch() : slot_(own_spare_slot()), scratch_(slot_.scratch.exchange(nullptr, std::memory_order_acquire)) {
    if (!scratch_) scratch_ = new SearchScratch;
    search_scratch_reset(scratch_);
  }
  // Another thread of the slot may have given one back meanwhile: one is kept.
  ~BorrowedScratch() { delete slot_.scratch.exchange(scratch_, std::memory_order_acq_rel); }
  BorrowedScratch(const BorrowedScratch&) = delete;
  BorrowedScratch& operator=(const BorrowedScratch&) = delete;
  SearchScratch* get() const { return scratch_; }

 private:
  SpareSlot& slot_;
  SearchScratch* scratch_;
};

// The code point that ends just before unit at, and the one that starts at
// it; 0 at either edge of the text.
char32_t code_point_before(std::u16string_view t, size_t at) {
  if (at == 0) return 0;
  char16_t u = t[at - 1];
  if ((u & 0xFC00) == 0xDC00 && at >= 2 && (t[at - 2] & 0xFC00) == 0xD800)
    return 0x10000 + ((char32_t(t[at - 2]) - 0xD800) << 10) + (u - 0xDC00);
  return u;
}

char32_t code_point_at(std::u16string_view t, size_t at) {
  if (at >= t.size()) return 0;
  char16_t u = t[at];
  if ((u & 0xFC00) == 0xD800 && at + 1 < t.size() && (t[at + 1] & 0xFC00) == 0xDC00)
    return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (t[at + 1] - 0xDC00);
  return u;
}

bool is_word_boundary(std::u16string_view t, size_t begin, size_t end) {
  return !is_word_code_point(code_point_before(t, begin)) && !is_word_code_point(code_point_at(t, end));
}

// The units of the code point that starts at at (< t.size()): 2 for a
// surrogate pair, else 1.
size_t units_of_code_point_at(std::u16string_view t, size_t at) {
  return (t[at] & 0xFC00) == 0xD800 && at + 1 < t.size() && (t[at + 1] & 0xFC00) == 0xDC00 ? 2 : 1;
}

// Matches the segment of a wildcard pattern (no '*'; '?' is one code point)
// at text position at; returns the end, or npos.
size_t segment_match_at(std::u16string_view text, size_t at, std::u16string_view segment) {
  size_t t = at;
  for (size_t k = 0; k < segment.size(); ++k) {
    if (t >= text.size()) return std::u16string_view::npos;
    if (segment[k] == u'?') {
      t += units_of_code_point_at(text, t);
    } else if (segment[k] == text[t]) {
      ++t;
    } else {
      return std::u16string_view::npos;
    }
  }
  return t;
}

// The literal runs of a segment matched at at (the '?' units are not marked).
void mark_segment(std::u16string_view text, size_t at, std::u16string_view segment,
                  std::vector<MarkRange>* marks) {
  size_t t = at;
  for (size_t k = 0; k < segment.size(); ++k) {
    if (segment[k] == u'?') {
      t += units_of_code_point_at(text, t);
    } else {
      marks->push_back({t, t + 1});
      ++t;
    }
  }
}

const char16_t* name_subject(const Index& index, const Search& s, uint32_t i, SearchScratch* scratch,
                             size_t* length) {
  *length = index_name_length(index, i);
  if (s.mode == kFoldAll) return index.folded.data() + index.name_at[i];
  if (s.mode == 0) return index.names.data() + index.name_at[i];
  if (scratch->name_entry != i) {
    fold_text_mode(index_name(index, i), s.mode, &scratch->name);
    scratch->name_entry = i;
  }
  return scratch->name.data();
}

std::u16string_view name_text(const Index& index, const Search& s, uint32_t i, SearchScratch* scratch) {
  size_t length;
  const char16_t* p = name_subject(index, s, i, scratch, &length);
  return {p, length};
}

// The full path and name of entry i folded with the search's mode; the path
// part is the first scratch->path.path_length units.
std::u16string_view path_text(const Index& index, const Search& s, uint32_t i, SearchScratch* scratch) {
  if (s.mode == kFoldAll || s.mode == 0) {
    if (scratch->path_entry != i || scratch->path.folded != (s.mode == kFoldAll)) {
      index_full_path(index, i, s.mode == kFoldAll, &scratch->path);
      scratch->path_entry = i;
    }
    return scratch->path.text;
  }
  if (scratch->path_entry != i || scratch->path.folded) {
    index_full_path(index, i, /*folded=*/false, &scratch->path);
    fold_text_mode(scratch->path.text, s.mode, &scratch->path_folded);
    scratch->path_entry = i;
  }
  return scratch->path_folded;
}

pcre2_match_data* match_data(SearchScratch* scratch) {
  if (!scratch->match_data) scratch->match_data = pcre2_match_data_create(1, nullptr);
  return scratch->match_data;
}

// Regex matches in subject; with marks, every non-empty match is recorded.
bool regex_match(const RegexTerm& r, std::u16string_view subject, SearchScratch* scratch,
                 std::vector<MarkRange>* marks) {
  pcre2_match_data* md = match_data(scratch);
  if (!md) return false;
  PCRE2_SIZE start = 0;
  bool any = false;
  while (start <= subject.size()) {
    int rc = pcre2_match(r.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                         md, nullptr);
    if (rc < 0) break;  // no match, or a matching error (limits): no match
    any = true;
    if (!marks) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    if (ov[1] < ov[0]) break;  // \K games: the match ends before it starts
    if (ov[1] > ov[0]) marks->push_back({ov[0], ov[1]});
    start = ov[1] > start ? ov[1] : start + 1;
  }
  return any;
}

bool text_term_match(const TextTerm& t, std::u16string_view subject, bool whole_word,
                     std::vector<MarkRange>* marks) {
  if (t.wildcard) return wildcard_match(subject, t.text, marks);
  if (t.anchored) {
    // Only at the start: "/etc/" names where a path begins.
    size_t n = t.text.size();
    if (subject.compare(0, n, t.text) != 0 || (whole_word && !is_word_boundary(subject, 0, n))) return false;
    if (marks) marks->push_back({0, n});
    return true;
  }
  return substring_match(subject, t.text, whole_word, marks);
}

// The name of entry i, or its full path and name, as they are: the subject
// of a regular expression.
std::u16string_view regex_subject(const Index& index, const RegexTerm& r, uint32_t i, SearchScratch* scratch) {
  if (!r.on_path) return index_name(index, i);
  index_full_path(index, i, /*folded=*/false, &scratch->raw);
  return scratch->raw.text;
}

bool ext_match(const Index& index, const Search& s, const ExtTerm& e, uint32_t i) {
  if (index_is_folder(index, i)) return false;
  std::u16string_view ext = index_extension(index, i);
  char16_t buffer[64];
  std::u16string folded;
  std::u16string_view key;
  if (ext.size() <= 64) {
    fold_units(ext.data(), ext.size(), s.mode | kFoldCase, buffer);
    key = {buffer, ext.size()};
  } else {
    fold_text_mode(ext, s.mode | kFoldCase, &folded);
    key = folded;
  }
  for (const std::u16string& item : e.items)
    if (item == key) return true;
  return false;
}

uint64_t compare_value(const Index& index, CompareField field, uint32_t i) {
  switch (field) {
    case CompareField::Size: return index.size[i];
    case CompareField::DateModified: return index.date_modified[i];
    case CompareField::DateCreated: return index.date_created[i];
    case CompareField::DateAccessed: return index.date_accessed[i];
    case CompareField::DateChanged: return index.date_changed[i];
  }
  return kNoValue;
}

}  // namespace

bool substring_match(std::u16string_view text, std::u16string_view needle, bool whole_word,
                     std::vector<MarkRange>* marks) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  bool any = false;
  size_t at = 0;
  const char16_t first = needle[0];
  const size_t last_start = text.size() - needle.size();
  while (at <= last_start) {
    const char16_t* hit = std::char_traits<char16_t>::find(text.data() + at, last_start - at + 1, first);
    if (!hit) break;
    size_t p = static_cast<size_t>(hit - text.data());
    size_t end = p + needle.size();
    if (text.compare(p, needle.size(), needle) == 0 && (!whole_word || is_word_boundary(text, p, end))) {
      any = true;
      if (!marks) return true;
      marks->push_back({p, end});
      at = end;
    } else {
      at = p + 1;
    }
  }
  return any;
}

bool wildcard_match(std::u16string_view text, std::u16string_view pattern, std::vector<MarkRange>* marks) {
  const size_t npos = std::u16string_view::npos;
  size_t star = pattern.find(u'*');
  if (star == npos) {  // no run: one segment over the whole text
    if (segment_match_at(text, 0, pattern) != text.size()) return false;
    if (marks) mark_segment(text, 0, pattern, marks);
    return true;
  }
  size_t marks_before = marks ? marks->size() : 0;
  // The first segment is anchored at the start, the last at the end, and
  // those between are found leftmost, in order: leftmost leaves the most
  // room for what follows, so the greedy walk finds a match if one exists.
  std::u16string_view head = pattern.substr(0, star);
  size_t at = segment_match_at(text, 0, head);
  if (at == npos) return false;
  if (marks) mark_segment(text, 0, head, marks);
  size_t last_star = pattern.rfind(u'*');
  std::u16string_view tail = pattern.substr(last_star + 1);
  size_t k = star + 1;
  while (k <= last_star) {
    size_t next = pattern.find(u'*', k);
    std::u16string_view segment = pattern.substr(k, next - k);
    k = next + 1;
    if (segment.empty()) continue;
    size_t found = npos, end = npos;
    for (size_t p = at; p + segment.size() <= text.size(); ++p) {
      end = segment_match_at(text, p, segment);
      if (end != npos) {
        found = p;
        break;
      }
    }
    if (found == npos) {
      if (marks) marks->resize(marks_before);
      return false;
    }
    if (marks) mark_segment(text, found, segment, marks);
    at = end;
  }
  // The tail ends at the text's end; try its starts from the left.
  for (size_t p = at; p <= text.size(); ++p) {
    if (segment_match_at(text, p, tail) == text.size()) {
      if (marks) mark_segment(text, p, tail, marks);
      return true;
    }
  }
  if (marks) marks->resize(marks_before);
  return false;
}

bool search_eval(const Index& index, const Search& s, uint32_t n, uint32_t i, SearchScratch* scratch) {
  const Node& node = s.nodes[n];
  switch (node.kind) {
    case NodeKind::All: return true;
    case NodeKind::None: return false;
    case NodeKind::And:
      for (uint32_t kid : node.kids)
        if (!search_eval(index, s, kid, i, scratch)) return false;
      return true;
    case NodeKind::Or:
      for (uint32_t kid : node.kids)
        if (search_eval(index, s, kid, i, scratch)) return true;
      return false;
    case NodeKind::Not: return !search_eval(index, s, node.kids[0], i, scratch);
    case NodeKind::Text: {
      const TextTerm& t = s.terms[node.arg];
      std::u16string_view subject =
          t.on_path ? path_text(index, s, i, scratch) : name_text(index, s, i, scratch);
      return text_term_match(t, subject, s.whole_word, nullptr);
    }
    case NodeKind::FilesOnly: return !index_is_folder(index, i);
    case NodeKind::FoldersOnly: return index_is_folder(index, i);
    case NodeKind::Ext: return ext_match(index, s, s.exts[node.arg], i);
    case NodeKind::Parent: {
      std::u16string_view full = path_text(index, s, i, scratch);
      return full.substr(0, scratch->path.path_length) == s.parents[node.arg];
    }
    case NodeKind::Regex: {
      const RegexTerm& r = s.regexes[node.arg];
      return regex_match(r, regex_subject(index, r, i, scratch), scratch, nullptr);
    }
    case NodeKind::Attrib: return (index.attributes[i] & node.arg) == node.arg;
    case NodeKind::Compare: {
      const CompareTerm& c = s.compares[node.arg];
      uint64_t v = compare_value(index, c.field, i);
      return v != kNoValue && v >= c.low && v <= c.high;
    }
  }
  return false;
}

bool search_match(const Index& index, const Search* search, uint32_t i) {
  if (!search || i >= index.count) return false;
  BorrowedScratch scratch;
  return search_eval(index, *search, search->root, i, scratch.get());
}

// ---- highlight --------------------------------------------------------------

namespace {

// Marks of every text term outside a negation, on the name and on the full
// path, as ranges of their own subject.
void collect_marks(const Index& index, const Search& s, uint32_t n, uint32_t i, SearchScratch* scratch,
                   std::vector<MarkRange>* on_name, std::vector<MarkRange>* on_path) {
  const Node& node = s.nodes[n];
  switch (node.kind) {
    case NodeKind::And:
    case NodeKind::Or:
      for (uint32_t kid : node.kids) collect_marks(index, s, kid, i, scratch, on_name, on_path);
      return;
    case NodeKind::Text: {
      const TextTerm& t = s.terms[node.arg];
      if (t.text.empty()) return;
      if (t.on_path) text_term_match(t, path_text(index, s, i, scratch), s.whole_word, on_path);
      else text_term_match(t, name_text(index, s, i, scratch), s.whole_word, on_name);
      return;
    }
    case NodeKind::Regex: {
      const RegexTerm& r = s.regexes[node.arg];
      regex_match(r, regex_subject(index, r, i, scratch), scratch, r.on_path ? on_path : on_name);
      return;
    }
    default:
      return;  // negations mark nothing; the other functions match no text
  }
}

// Writes text with the ranges (of text's own offsets) wrapped in '*' and each
// '*' of the text doubled. A reader takes a run of stars as pairs first, so
// two markers must never meet across nothing but stars: ranges that touch,
// overlap or stand apart by stars only are merged, and a range of stars
// alone is left unmarked.
void write_marked(std::u16string_view text, std::vector<MarkRange>* ranges,
                  std::vector<MarkRange>* merged_ranges, std::u16string* out) {
  std::sort(ranges->begin(), ranges->end(),
            [](const MarkRange& a, const MarkRange& b) { return a.begin < b.begin; });
  std::vector<MarkRange>& merged = *merged_ranges;
  merged.clear();
  for (MarkRange r : *ranges) {
    r.end = std::min(r.end, text.size());
    if (r.begin >= r.end) continue;
    if (!merged.empty()) {
      MarkRange& last = merged.back();
      size_t gap = last.end;
      while (gap < r.begin && text[gap] == u'*') ++gap;
      if (gap >= r.begin) {
        last.end = std::max(last.end, r.end);
        continue;
      }
    }
    merged.push_back(r);
  }
  out->clear();
  out->reserve(text.size() + 2 * merged.size() + 8);
  size_t at = 0;
  for (const MarkRange& r : merged) {
    for (; at < r.begin; ++at) {
      if (text[at] == u'*') out->push_back(u'*');
      out->push_back(text[at]);
    }
    std::u16string_view part = text.substr(r.begin, r.end - r.begin);
    bool stars_only = part.find_first_not_of(u'*') == std::u16string_view::npos;
    if (!stars_only) out->push_back(u'*');
    for (; at < r.end; ++at) {
      if (text[at] == u'*') out->push_back(u'*');
      out->push_back(text[at]);
    }
    if (!stars_only) out->push_back(u'*');
  }
  for (; at < text.size(); ++at) {
    if (text[at] == u'*') out->push_back(u'*');
    out->push_back(text[at]);
  }
}

}  // namespace

void search_highlight(const Index& index, const Search* search, uint32_t i, uint32_t field,
                      std::u16string* out) {
  out->clear();
  if (i >= index.count) return;
  BorrowedScratch borrowed;
  SearchScratch* scratch = borrowed.get();
  std::vector<MarkRange>& on_name = scratch->on_name;
  std::vector<MarkRange>& on_path = scratch->on_path;
  std::vector<MarkRange>& ranges = scratch->ranges;
  on_name.clear();
  on_path.clear();
  ranges.clear();
  if (search) collect_marks(index, *search, search->root, i, scratch, &on_name, &on_path);

  if (field == kFieldHighlightedName && on_path.empty()) {  // the name alone will do
    ranges.swap(on_name);
    write_marked(index_name(index, i), &ranges, &scratch->merged, out);
    return;
  }
  // The full path as it is: offsets are the same in every folding.
  index_full_path(index, i, /*folded=*/false, &scratch->raw);
  const size_t path_length = scratch->raw.path_length;
  const size_t name_start = path_length + 1;
  std::u16string_view full = scratch->raw.text;
  size_t base, end;
  if (field == kFieldHighlightedName) base = name_start, end = full.size();
  else if (field == kFieldHighlightedPath) base = 0, end = path_length;
  else base = 0, end = full.size();
  if (field != kFieldHighlightedPath)
    for (const MarkRange& m : on_name)
      ranges.push_back({m.begin + name_start - base, m.end + name_start - base});
  for (const MarkRange& m : on_path) {
    size_t b = std::max(m.begin, base), e = std::min(m.end, end);
    if (b < e) ranges.push_back({b - base, e - base});
  }
  write_marked(full.substr(base, end - base), &ranges, &scratch->merged, out);
}

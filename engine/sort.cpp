// Sorting matches. Three ways, picked per query:
// - full path order is entry order: the matches arrive in it;
// - with an order kept ready for the key (name, size, date modified), the order is walked and filtered by a bitmap of the matches,
//   stopping once the window is full, unless the matches are so few that
//   sorting them is cheaper;
// - otherwise the matches are sorted by the key, partially when only the
//   first few are wanted.
#include "engine/sort.h"

#include <algorithm>
#include <cmath>

#include "engine/fold.h"
#include "engine/index_build.h"
#include "ipc/protocol.h"

namespace {

bool is_text_pair(int pair) { return pair == SortKeyName || pair == SortKeyExtension || pair == SortKeyPair5; }

// A numeric key; kNoValue for none (attributes and run counts always have one).
uint64_t number_key(const Index& index, int pair, uint32_t i, const std::vector<uint32_t>& list_rank) {
  switch (pair) {
    case SortKeySize: return index.size[i];
    case SortKeyDateCreated: return index.date_created[i];
    case SortKeyDateModified: return index.date_modified[i];
    case SortKeyAttributes: return index.attributes[i];
    case SortKeyFileList: return index.file_list[i] == 0 ? kNoValue : list_rank[index.file_list[i] - 1];
    case SortKeyRunCount: return index_run_count(index, i);
    case SortKeyDateChanged: return index.date_changed[i];
    case SortKeyDateAccessed: return index.date_accessed[i];
    case SortKeyDateRun: return index_date_run(index, i);
    default: return kNoValue;
  }
}

// The folded and raw extension of entry i (same length: folding keeps lengths).
void extension_texts(const Index& index, uint32_t i, std::u16string_view* folded, std::u16string_view* raw) {
  *raw = index_extension(index, i);
  std::u16string_view f = index_folded_name(index, i);
  *folded = f.substr(f.size() - raw->size());
}

// Compares two entries by a text key ascending; entries without a value
// (an empty extension) are told by text_key_none.
int compare_text_key(const Index& index, int pair, uint32_t a, uint32_t b) {
  if (pair == SortKeyName)
    return compare_texts_ignoring_case(index_folded_name(index, a), index_name(index, a),
                                       index_folded_name(index, b), index_name(index, b));
  std::u16string_view fa, ra, fb, rb;
  extension_texts(index, a, &fa, &ra);
  extension_texts(index, b, &fb, &rb);
  return compare_texts_ignoring_case(fa, ra, fb, rb);
}

bool text_key_none(const Index& index, int pair, uint32_t i) {
  return pair != SortKeyName && index_extension(index, i).empty();
}

// Ranks of the file lists by their names, ignoring case as texts do; names
// that differ only in case share a rank.
std::vector<uint32_t> file_list_ranks(const Index& index) {
  size_t n = index.file_lists.size();
  std::vector<std::u16string> folded(n);
  for (size_t k = 0; k < n; ++k) fold_text(index.file_lists[k], &folded[k]);
  auto compare = [&](uint32_t a, uint32_t b) {
    return compare_texts_ignoring_case(folded[a], index.file_lists[a], folded[b], index.file_lists[b]);
  };
  std::vector<uint32_t> order(n), rank(n);
  for (size_t k = 0; k < n; ++k) order[k] = static_cast<uint32_t>(k);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = compare(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  uint32_t r = 0;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0 && compare(order[k - 1], order[k]) != 0) ++r;
    rank[order[k]] = r;
  }
  return rank;
}

// The ready order of a key and its ties, or nullptr. An index whose ready
// orders are still being made has none yet (the matches are sorted
// instead), unless wait: then they are made, or waited for, first.
const std::vector<uint32_t>* ready_order(const Index& index, int pair, bool wait,
                                         const std::vector<uint64_t>** ties) {
  const std::vector<uint32_t>* order = nullptr;
  switch (pair) {
    case SortKeyName: order = &index.name_order; *ties = &index.name_order_ties; break;
    case SortKeySize: order = &index.size_order; *ties = &index.size_order_ties; break;
    case SortKeyDateModified: order = &index.date_modified_order; *ties = &index.date_modified_order_ties; break;
    default: return nullptr;
  }
  if (!index_orders_ready(index)) {
    if (!wait) return nullptr;
    index_make_orders(index);
  }
  if (order->size() != index.count || (*ties)->size() != (index.count + 63) / 64) return nullptr;
  return order;
}

// Walks a ready order (ascending, ties in entry order, no-value entries
// last) in the wanted direction, keeping the matches from offset on until
// count are kept. Descending goes through the order backwards, which turns
// each run of matches with equal keys around: such runs are put back into
// entry order as they close, and the no-value entries follow in entry order.
void walk_order(const Index& index, int pair, bool ascending, const std::vector<uint32_t>& order,
                const std::vector<uint64_t>& ties, const std::vector<uint32_t>& matches, uint32_t offset,
                size_t count, std::vector<uint32_t>* out) {
  std::vector<uint64_t> bits((index.count + 63) / 64, 0);
  for (uint32_t e : matches) bits[e >> 6] |= uint64_t{1} << (e & 63);
  auto matched = [&](uint32_t e) { return (bits[e >> 6] >> (e & 63)) & 1; };
  auto tied = [&](size_t p) { return (ties[p >> 6] >> (p & 63)) & 1; };  // order[p] ties with order[p - 1]
  const size_t need = offset + count, n = order.size();
  out->clear();
  out->reserve(need);
  if (ascending) {
    for (size_t p = 0; p < n && out->size() < need; ++p)
      if (matched(order[p])) out->push_back(order[p]);
  } else {
    // Where the entries without a value start (only numeric keys have them).
    size_t valued = n;
    if (pair != SortKeyName) {
      valued = static_cast<size_t>(std::partition_point(order.begin(), order.end(), [&](uint32_t e) {
                                     return number_key(index, pair, e, {}) != kNoValue;
                                   }) - order.begin());
    }
    size_t group = 0;      // where the run of equal keys being collected starts in out
    bool unbroken = false; // every position since the last kept match ties with its neighbour
    for (size_t p = valued; p-- > 0;) {
      uint32_t e = order[p];
      if (matched(e)) {
        if (!(out->size() > group && unbroken)) {
          std::reverse(out->begin() + group, out->end());
          group = out->size();
          if (group >= need) break;
        }
        out->push_back(e);
        unbroken = true;
      }
      unbroken = unbroken && tied(p);
    }
    std::reverse(out->begin() + group, out->end());
    for (size_t p = valued; p < n && out->size() < need; ++p)
      if (matched(order[p])) out->push_back(order[p]);
  }
  if (out->size() > need) out->resize(need);
  out->erase(out->begin(), out->begin() + std::min<size_t>(offset, out->size()));
}

struct TextItem {
  uint64_t head;       // the key's first four folded units
  uint64_t case_head;  // and folded for case alone
  uint32_t entry;
  bool whole;          // the key has no more than four units, none of them a surrogate
  bool none;           // no value: sorts last
};

struct NumberItem {
  uint64_t key;  // ascending position: the value, turned around for descending; kNoValue last
  uint32_t entry;
};

// The first need matches in order of a text key (the name or the
// extension), sorted in place.
void sort_by_text_key(const Index& index, SortKey pair, bool ascending, std::vector<uint32_t>* matches,
                      size_t need) {
  std::vector<uint32_t>& m = *matches;
  const size_t total = m.size();
  // Each match carries the first four folded units of its key, which
  // decide nearly every comparison without a look at the names.
  std::vector<TextItem> items(total);
  for (size_t k = 0; k < total; ++k) {
    uint32_t e = m[k];
    std::u16string_view folded, raw;
    if (pair == SortKeyName) {
      folded = index_folded_name(index, e);
      raw = index_name(index, e);
    } else {
      extension_texts(index, e, &folded, &raw);
    }
    uint64_t head = 0, case_head = 0;
    bool whole = folded.size() <= 4;
    for (size_t u = 0; u < 4; ++u) {
      char16_t r = u < raw.size() ? raw[u] : 0;
      whole = whole && (r & 0xF800) != 0xD800;  // a pair folds as one code point
      head = (head << 16) | (u < folded.size() ? folded[u] : 0);
      case_head = (case_head << 16) | fold_code_point(r, kFoldCase);
    }
    items[k] = {head, case_head, e, whole, text_key_none(index, pair, e)};
  }
  auto less = [&](const TextItem& a, const TextItem& b) {
    if (a.none != b.none) return b.none;
    if (!a.none) {
      if (a.head != b.head) return ascending ? a.head < b.head : a.head > b.head;
      // Keys of up to four units are whole in the heads.
      int c = a.whole && b.whole ? (a.case_head < b.case_head ? -1 : a.case_head > b.case_head ? 1 : 0)
                                 : compare_text_key(index, pair, a.entry, b.entry);
      if (c != 0) return ascending ? c < 0 : c > 0;
    }
    return a.entry < b.entry;
  };
  if (need < total) std::partial_sort(items.begin(), items.begin() + need, items.end(), less);
  else std::sort(items.begin(), items.end(), less);
  for (size_t k = 0; k < need; ++k) m[k] = items[k].entry;
}

// The first need matches in order of a number key (sizes, dates, run
// counts, file lists), sorted in place.
void sort_by_number_key(const Index& index, SortKey pair, bool ascending, std::vector<uint32_t>* matches,
                        size_t need) {
  std::vector<uint32_t>& m = *matches;
  const size_t total = m.size();
  std::vector<uint32_t> list_rank;
  if (pair == SortKeyFileList) list_rank = file_list_ranks(index);
  std::vector<NumberItem> items(total);
  for (size_t k = 0; k < total; ++k) {
    uint64_t v = number_key(index, pair, m[k], list_rank);
    if (v != kNoValue && !ascending) v = kNoValue - 1 - v;
    items[k] = {v, m[k]};
  }
  auto less = [](const NumberItem& a, const NumberItem& b) {
    return a.key != b.key ? a.key < b.key : a.entry < b.entry;
  };
  if (need < total) std::partial_sort(items.begin(), items.begin() + need, items.end(), less);
  else std::sort(items.begin(), items.end(), less);
  for (size_t k = 0; k < need; ++k) m[k] = items[k].entry;
}

}  // namespace

uint32_t sort_id_used(uint32_t sort_id) {
  return sort_id_valid(sort_id) ? sort_id : uint32_t{SortNameAscending};
}

void sort_matches(const Index& index, uint32_t sort_id, std::vector<uint32_t>* matches, uint32_t offset,
                  uint32_t limit) {
  sort_id = sort_id_used(sort_id);
  const SortKey pair = sort_key_of(sort_id);
  const bool ascending = sort_is_ascending(sort_id);
  std::vector<uint32_t>& m = *matches;
  if (!std::is_sorted(m.begin(), m.end())) std::sort(m.begin(), m.end());
  const size_t total = m.size();
  if (offset >= total) {
    m.clear();
    return;
  }
  const size_t count = std::min<size_t>(limit, total - offset);
  if (count == 0) {  // a count-only query: nothing to order
    m.clear();
    return;
  }
  const size_t need = offset + count;

  if (pair == SortKeyPath) {
    if (!ascending) std::reverse(m.begin(), m.end());
    m.erase(m.begin(), m.begin() + offset);
    m.resize(count);
    return;
  }

  // Walking a ready order costs a bitmap of the matches and a look at each
  // entry until the window is full (about need * count / total of them);
  // sorting costs about total * log2(need) comparisons of keys that are
  // scattered in memory, some fifty times dearer than a look at the bitmap.
  // Before an index's ready orders are made, a query of more matches than
  // one core sorts quickly (an eighth of the index) waits for them instead:
  // they are made on all cores in less time.
  const std::vector<uint64_t>* ties = nullptr;
  const std::vector<uint32_t>* order = ready_order(index, pair, /*wait=*/total * 8 >= index.count, &ties);
  double walk_cost = static_cast<double>(total) +
                     std::min<double>(index.count, static_cast<double>(need) * index.count / total);
  double sort_cost = 50.0 * static_cast<double>(total) * std::log2(static_cast<double>(need) + 1);
  if (order && walk_cost < sort_cost) {
    std::vector<uint32_t> out;
    walk_order(index, pair, ascending, *order, *ties, m, offset, count, &out);
    m.swap(out);
    return;
  }

  if (is_text_pair(pair)) sort_by_text_key(index, pair, ascending, &m, need);
  else sort_by_number_key(index, pair, ascending, &m, need);
  m.erase(m.begin(), m.begin() + offset);
  m.resize(count);
}

// Building the index: the parts of all sources are joined, their names
// folded, and the entries put into full path order (by path, then by name),
// so that entry numbers are the tie rule of every sort. The orders kept ready
// for the common sorts are made here too, once, on all cores.
#include "engine/index_build.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/build_stages.h"
#include "engine/fold.h"
#include "platform/parallel.h"
#include "platform/heap.h"

namespace {

// A sort item: a key that decides most comparisons without touching the
// names, and the entry.
struct KeyedEntry {
  uint64_t key;
  uint32_t entry;
};

// Up to four folded units of a name from unit first on, most significant
// first, zero past its end: the same order as the texts themselves on what
// they hold.
uint64_t folded_units(const Index& index, uint32_t i, size_t first, size_t units) {
  std::u16string_view f = index_folded_name(index, i);
  uint64_t key = 0;
  for (size_t k = first; k < first + units; ++k) key = (key << 16) | (k < f.size() ? f[k] : 0);
  return key;
}

int compare_names(const Index& index, uint32_t a, uint32_t b) {
  return compare_texts(index_folded_name(index, a), index_name(index, a), index_folded_name(index, b),
                       index_name(index, b));
}

// Joins the parts into one index in source order, shifting every number.
void join_parts(std::vector<Index>& parts, Index* all) {
  if (parts.size() == 1) {
    // One source (the common case, a walk): its numbers stand as they are.
    *all = std::move(parts[0]);
    if (all->name_at.empty()) all->name_at.push_back(0);
    return;
  }
  size_t count = 0, units = 0;
  for (const Index& p : parts) {
    count += p.count;
    units += p.names.size();
  }
  all->names.reserve(units);
  all->name_at.reserve(count + 1);
  all->parent.reserve(count);
  for (auto* v : {&all->size, &all->date_created, &all->date_modified, &all->date_accessed, &all->date_changed})
    v->reserve(count);
  all->attributes.reserve(count);
  all->file_list.reserve(count);
  for (Index& p : parts) {
    uint32_t entry_base = all->count;
    uint32_t base_base = static_cast<uint32_t>(all->bases.size());
    uint32_t list_base = static_cast<uint32_t>(all->file_lists.size());
    uint32_t unit_base = static_cast<uint32_t>(all->names.size());
    all->names.insert(all->names.end(), p.names.begin(), p.names.end());
    for (uint32_t i = 0; i < p.count; ++i) {
      all->name_at.push_back(unit_base + p.name_at[i]);
      uint32_t parent = p.parent[i];
      all->parent.push_back((parent & kBaseParent) ? (kBaseParent | ((parent & ~kBaseParent) + base_base))
                                                   : parent + entry_base);
      all->file_list.push_back(p.file_list[i] == 0 ? 0 : static_cast<uint16_t>(p.file_list[i] + list_base));
    }
    all->size.insert(all->size.end(), p.size.begin(), p.size.end());
    all->date_created.insert(all->date_created.end(), p.date_created.begin(), p.date_created.end());
    all->date_modified.insert(all->date_modified.end(), p.date_modified.begin(), p.date_modified.end());
    all->date_accessed.insert(all->date_accessed.end(), p.date_accessed.begin(), p.date_accessed.end());
    all->date_changed.insert(all->date_changed.end(), p.date_changed.begin(), p.date_changed.end());
    all->attributes.insert(all->attributes.end(), p.attributes.begin(), p.attributes.end());
    for (IndexBase& b : p.bases) all->bases.push_back(std::move(b));
    for (std::u16string& l : p.file_lists) all->file_lists.push_back(std::move(l));
    all->available_fields |= p.available_fields;
    all->count += p.count;
    p = Index();  // give the part's memory back before the next one is copied
  }
  all->name_at.push_back(static_cast<uint32_t>(all->names.size()));
}

// Ranks of the folders that hold entries (bases and folder entries) by
// their full path, folded then as it is; equal paths get equal ranks, so
// that the entries of two sources' copies of one folder mix by name.
// rank_of_parent[i] is the rank of entry i's parent.
std::vector<uint32_t> parent_ranks(const Index& all, BuildStages* stages) {
  const uint32_t n = all.count;
  const uint32_t nb = static_cast<uint32_t>(all.bases.size());
  // Containers: bases 0..nb-1, then every entry that is some entry's parent.
  std::vector<uint32_t> container_of(n, kNoEntry);
  std::vector<uint32_t> entry_of;  // container - nb -> entry
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t p = all.parent[i];
    if (!(p & kBaseParent) && p < n && container_of[p] == kNoEntry) {
      container_of[p] = nb + static_cast<uint32_t>(entry_of.size());
      entry_of.push_back(p);
    }
  }
  const size_t nc = nb + entry_of.size();
  auto container_of_parent = [&](uint32_t p) -> uint32_t {
    if (p & kBaseParent) return (p & ~kBaseParent) < nb ? (p & ~kBaseParent) : kNoEntry;
    return p < n ? container_of[p] : kNoEntry;
  };

  // Full paths, raw and folded, in two blocks; a folder's path is its
  // parent's (its "above", none for a parent that points nowhere), '/', and
  // its name. The lengths come first, parents before their folders; then
  // each path is written on its own, from its end back to its base, on all
  // cores. A chain that comes back to itself is cut where it does.
  std::vector<uint32_t> above(nc, kNoEntry);
  parallel_for(nc - nb, 16384, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) above[nb + k] = container_of_parent(all.parent[entry_of[k]]);
  });
  std::vector<uint64_t> start(nc + 1), length(nc);
  std::vector<uint8_t> state(nc, 0);  // 0: not yet, 1: on the climb, 2: its length known
  for (uint32_t b = 0; b < nb; ++b) {
    length[b] = all.bases[b].path.size();
    state[b] = 2;
  }
  std::vector<uint32_t> stack;
  for (size_t c0 = nb; c0 < nc; ++c0) {
    if (state[c0] == 2) continue;
    stack.clear();
    uint32_t c = static_cast<uint32_t>(c0);
    while (c != kNoEntry && state[c] == 0) {
      state[c] = 1;
      stack.push_back(c);
      c = above[c];
    }
    if (c != kNoEntry && state[c] == 1) above[stack.back()] = kNoEntry;  // back to itself
    while (!stack.empty()) {
      uint32_t f = stack.back();
      stack.pop_back();
      length[f] = (above[f] == kNoEntry ? 0 : length[above[f]]) + 1 + index_name_length(all, entry_of[f - nb]);
      state[f] = 2;
    }
  }
  for (size_t c = 0; c < nc; ++c) start[c + 1] = start[c] + length[c];
  std::vector<char16_t> raw(start[nc]), folded(start[nc]);
  // In entry terms: a container as the folder entry or base it stands for.
  auto as_folder = [&](uint32_t c) { return c == kNoEntry ? kNoEntry : c < nb ? (kBaseParent | c) : entry_of[c - nb]; };
  auto up = [&](uint32_t entry) { return as_folder(above[container_of[entry]]); };
  parallel_for(nc, 4096, [&](size_t b, size_t e) {
    for (size_t c = b; c < e; ++c) {
      uint32_t folder = as_folder(static_cast<uint32_t>(c));
      index_write_folder_path(all, folder, false, raw.data() + start[c + 1], up);
      index_write_folder_path(all, folder, true, folded.data() + start[c + 1], up);
    }
  });

  build_stage_done(stages, "path order: folder paths");

  auto text = [&](const std::vector<char16_t>& block, uint32_t c) {
    return std::u16string_view(block.data() + start[c], length[c]);
  };
  auto compare = [&](uint32_t a, uint32_t b) {
    return compare_texts(text(folded, a), text(raw, a), text(folded, b), text(raw, b));
  };
  std::vector<uint32_t> sorted(nc);
  for (size_t c = 0; c < nc; ++c) sorted[c] = static_cast<uint32_t>(c);
  parallel_sort(sorted, [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
  std::vector<uint8_t> differs(nc, 0);
  parallel_for(nc, 16384, [&](size_t b, size_t e) {
    for (size_t k = std::max<size_t>(b, 1); k < e; ++k) differs[k] = compare(sorted[k - 1], sorted[k]) != 0;
  });
  std::vector<uint32_t> rank(nc);
  uint32_t r = 0;
  for (size_t k = 0; k < nc; ++k) {
    r += differs[k];
    rank[sorted[k]] = r;
  }
  build_stage_done(stages, "path order: folder ranks");

  std::vector<uint32_t> rank_of_parent(n);
  parallel_for(n, 65536, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      uint32_t c = container_of_parent(all.parent[i]);
      rank_of_parent[i] = c == kNoEntry ? 0 : rank[c];
    }
  });
  return rank_of_parent;
}

// Bit p set when same(p): the entry at position p of an order has the same
// key as the one before it.
template <typename Same>
std::vector<uint64_t> order_ties(size_t n, Same same) {
  std::vector<uint64_t> bits((n + 63) / 64, 0);
  // Whole words per thread, so that no two threads write one word.
  parallel_for(bits.size(), 1024, [&](size_t b, size_t e) {
    for (size_t w = b; w < e; ++w)
      for (size_t p = std::max<size_t>(1, w * 64); p < std::min(n, w * 64 + 64); ++p)
        if (same(p)) bits[w] |= uint64_t{1} << (p & 63);
  });
  return bits;
}

template <typename Item>
std::vector<uint32_t> entries_of(const Item* items, size_t n) {
  std::vector<uint32_t> order(n);
  parallel_for(n, 65536, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) order[k] = items[k].entry;
  });
  return order;
}

// (*out)[0] = 0 and (*out)[k + 1] = (*out)[k] + length(k) for k below n: the
// sums of each stretch first, then each stretch filled from its start.
template <typename Length>
void prefix_sums(size_t n, Length length, std::vector<uint32_t>* out) {
  out->resize(n + 1);
  const size_t stretches = std::max<size_t>(1, std::min<size_t>(worker_count(), n / 65536));
  std::vector<uint32_t> start(stretches + 1, 0);
  parallel_for(stretches, 1, [&](size_t b, size_t e) {
    for (size_t s = b; s < e; ++s) {
      uint32_t sum = 0;
      for (size_t k = n * s / stretches; k < n * (s + 1) / stretches; ++k) sum += length(k);
      start[s + 1] = sum;
    }
  });
  for (size_t s = 0; s < stretches; ++s) start[s + 1] += start[s];
  parallel_for(stretches, 1, [&](size_t b, size_t e) {
    for (size_t s = b; s < e; ++s) {
      uint32_t at = start[s];
      for (size_t k = n * s / stretches; k < n * (s + 1) / stretches; ++k) {
        (*out)[k] = at;
        at += length(k);
      }
    }
  });
  (*out)[n] = start[stretches];
}

// Entries ascending by a 64-bit key, ties in entry order; kNoValue (the
// largest key) puts entries without a value last. The tie bits come from
// the sorted keys.
//
// A radix sort, a byte of the key at a time from the lowest, over only the
// bytes in which the keys differ (the span from the smallest to the
// largest): each pass keeps the order of the one before, so ties stay in
// entry order without a comparison. Each thread counts and then moves its
// own stretch of the items.
//
// The items and the scratch of their passes are two arrays of the key's
// length that the caller gives, left unset by it (every pass writes all of
// them before it reads them), so that one pair serves every order and their
// new pages are first written by the threads that fill them.
void numeric_order(const std::vector<uint64_t>& key, KeyedEntry* items, KeyedEntry* scratch,
                   std::vector<uint32_t>* order, std::vector<uint64_t>* ties) {
  const size_t n = key.size();
  const size_t stretches = std::max<size_t>(1, std::min<size_t>(worker_count(), n / 16384));
  auto stretch_start = [&](size_t s) { return n * s / stretches; };
  // Keys are sorted as their distance from the smallest one, and kNoValue as
  // one past the largest.
  std::vector<uint64_t> lows(stretches, kNoValue), highs(stretches, 0);
  parallel_for(stretches, 1, [&](size_t b, size_t e) {
    for (size_t s = b; s < e; ++s) {
      // In locals: the stretches' slots share cache lines, and a store to
      // one per key would bounce them between the cores.
      uint64_t lowest = kNoValue, highest = 0;
      for (size_t i = stretch_start(s); i < stretch_start(s + 1); ++i) {
        uint64_t k = key[i];
        items[i] = {k, static_cast<uint32_t>(i)};
        if (k != kNoValue) {
          lowest = std::min(lowest, k);
          highest = std::max(highest, k);
        }
      }
      lows[s] = lowest;
      highs[s] = highest;
    }
  });
  const uint64_t low = *std::min_element(lows.begin(), lows.end());
  const uint64_t high = *std::max_element(highs.begin(), highs.end());
  const uint64_t none = low <= high && high - low < kNoValue ? high - low + 1 : kNoValue;
  auto value = [low, none](const KeyedEntry& x) { return x.key == kNoValue ? none : x.key - low; };
  const uint64_t span = low <= high ? none : 0;
  const int passes = span == 0 ? 0 : (64 - __builtin_clzll(span) + 7) / 8;
  std::vector<size_t> at(stretches * 256);
  for (int pass = 0; pass < passes; ++pass) {
    const int shift = pass * 8;
    auto digit = [value, shift](const KeyedEntry& x) { return static_cast<size_t>((value(x) >> shift) & 0xFF); };
    parallel_for(stretches, 1, [&](size_t b, size_t e) {
      for (size_t s = b; s < e; ++s) {
        size_t* count = &at[s * 256];
        std::fill(count, count + 256, 0);
        for (size_t i = stretch_start(s); i < stretch_start(s + 1); ++i) ++count[digit(items[i])];
      }
    });
    size_t sum = 0;
    for (size_t d = 0; d < 256; ++d)
      for (size_t s = 0; s < stretches; ++s) {
        size_t c = at[s * 256 + d];
        at[s * 256 + d] = sum;
        sum += c;
      }
    parallel_for(stretches, 1, [&](size_t b, size_t e) {
      for (size_t s = b; s < e; ++s) {
        size_t* to = &at[s * 256];
        for (size_t i = stretch_start(s); i < stretch_start(s + 1); ++i) scratch[to[digit(items[i])]++] = items[i];
      }
    });
    std::swap(items, scratch);
  }
  *ties = order_ties(n, [&](size_t p) { return items[p - 1].key == items[p].key; });
  *order = entries_of(items, n);
}

// Name order, ignoring case: folded names first, then folded for case
// alone, then entry numbers. Names share long beginnings ("IMG_2019..."), so
// the items are sorted by eight folded units at a time: first by the first
// eight of every name (integers alone), then each run of items equal so far
// again by the next eight of its names. Each name is read once per eight
// units it shares with another, instead of at every comparison.
struct NameItem {
  uint64_t head, tail;  // eight folded units from the run's depth on, zero past the end
  uint32_t entry;
  uint32_t length;      // of the name
};

bool name_item_before(const NameItem& a, const NameItem& b) {
  if (a.head != b.head) return a.head < b.head;
  if (a.tail != b.tail) return a.tail < b.tail;
  return a.entry < b.entry;
}

bool equal_keys(const NameItem& a, const NameItem& b) { return a.head == b.head && a.tail == b.tail; }

// Whether a name of items [r, q) goes on past the keys taken at depth: a
// name that ends with them is equal so far to longer ones, and goes first
// when the run is keyed again (zero past its end).
bool any_name_longer(const NameItem* items, size_t r, size_t q, size_t depth) {
  for (size_t k = r; k < q; ++k)
    if (items[k].length > depth + 8) return true;
  return false;
}

NameItem name_item(const Index& index, uint32_t entry, size_t depth) {
  return {folded_units(index, entry, depth, 4), folded_units(index, entry, depth + 4, 4), entry,
          static_cast<uint32_t>(index_name_length(index, entry))};
}

// Keys items [b, e) again from depth on. Their names lie anywhere in memory:
// each is asked for some items ahead, so that the misses overlap.
void rekey_names(const Index& index, NameItem* items, size_t b, size_t e, size_t depth) {
  constexpr size_t kAhead = 16;
  for (size_t k = b; k < e; ++k) {
    if (k + kAhead < e) __builtin_prefetch(index.folded.data() + index.name_at[items[k + kAhead].entry] + depth);
    items[k] = name_item(index, items[k].entry, depth);
  }
}

// What one thread's runs of equal folded names are ordered in, kept from
// run to run: the heap has one lock for all threads.
struct CaseScratch {
  std::vector<char16_t> text;  // the run's names folded for case alone, one after another
  std::vector<size_t> at;      // per item of the run its start in text, then the end
  std::vector<uint32_t> order; // the run's items by position
  std::vector<NameItem> items;
};

// A run of items [b, e) in entry order whose folded names are equal, in
// name order: by the names folded for case alone, ties in entry order; tie[k]
// set where item k has the same name so as item k - 1. Most such runs are
// one name many times over and stay as they are; the others fold each name
// once, not at every comparison.
void order_by_case(const Index& index, NameItem* items, size_t b, size_t e, std::vector<uint8_t>& tie,
                   CaseScratch* s) {
  std::u16string_view first = index_name(index, items[b].entry);
  size_t k = b + 1;
  while (k < e && index_name(index, items[k].entry) == first) tie[k++] = 1;
  if (k == e) return;
  const size_t m = e - b;
  s->text.clear();
  s->at.resize(m + 1);
  s->order.resize(m);
  for (k = 0; k < m; ++k) {
    std::u16string_view name = index_name(index, items[b + k].entry);
    s->at[k] = s->text.size();
    s->text.resize(s->at[k] + name.size());
    fold_units(name.data(), name.size(), kFoldCase, s->text.data() + s->at[k]);
    s->order[k] = static_cast<uint32_t>(k);
  }
  s->at[m] = s->text.size();
  auto cased = [&](uint32_t x) { return std::u16string_view(s->text.data() + s->at[x], s->at[x + 1] - s->at[x]); };
  std::sort(s->order.begin(), s->order.end(), [&](uint32_t x, uint32_t y) {
    int c = cased(x).compare(cased(y));
    return c != 0 ? c < 0 : x < y;
  });
  s->items.assign(items + b, items + e);
  for (k = 0; k < m; ++k) {
    items[b + k] = s->items[s->order[k]];
    tie[b + k] = k > 0 && cased(s->order[k]) == cased(s->order[k - 1]);
  }
}

// Sorts each run of items with equal keys in [b, e) by what follows; a run
// whose names all end within the keys holds equal folded names, ordered by
// case. Only such runs hold ties.
void refine_name_runs(const Index& index, NameItem* items, size_t b, size_t e, size_t depth,
                      std::vector<uint8_t>& tie, CaseScratch* scratch) {
  for (size_t r = b; r < e;) {
    size_t q = r + 1;
    while (q < e && equal_keys(items[q], items[r])) ++q;
    if (q - r > 1) {
      if (!any_name_longer(items, r, q, depth)) {
        order_by_case(index, items, r, q, tie, scratch);
      } else {
        rekey_names(index, items, r, q, depth + 8);
        std::sort(items + r, items + q, name_item_before);
        refine_name_runs(index, items, r, q, depth + 8, tie, scratch);
      }
    }
    r = q;
  }
}

// refine_name_runs over [b, e) on all cores. Runs of equal keys, one after
// another, are put into pieces that the threads take one at a time; a run
// too large for one thread whose names go on past the keys (names that share
// long beginnings, such as "IMG_2019") is keyed again and sorted on all
// cores, and its own runs go the same way. A large run of names that all end
// within the keys only wants ordering by case, and goes into a piece.
void refine_name_runs_on_all_cores(const Index& index, NameItem* items, size_t b, size_t e, size_t depth,
                                   size_t large, std::vector<uint8_t>& tie) {
  const size_t piece_target = std::max<size_t>(4096, (e - b) / (size_t{worker_count()} * 64));
  std::vector<std::pair<size_t, size_t>> pieces, large_runs;
  for (size_t r = b, piece = b; r < e;) {
    size_t q = r + 1;
    while (q < e && equal_keys(items[q], items[r])) ++q;
    if (q - r >= large && any_name_longer(items, r, q, depth)) {
      if (piece < r) pieces.push_back({piece, r});
      large_runs.push_back({r, q});
      piece = q;
    } else if (q - piece >= piece_target || q == e) {
      pieces.push_back({piece, q});
      piece = q;
    }
    r = q;
  }
  std::atomic<size_t> next_piece{0};
  parallel_for(std::min<size_t>(worker_count(), pieces.size()), 1, [&](size_t, size_t) {
    CaseScratch scratch;
    for (size_t p; (p = next_piece.fetch_add(1, std::memory_order_relaxed)) < pieces.size();)
      refine_name_runs(index, items, pieces[p].first, pieces[p].second, depth, tie, &scratch);
  });
  for (auto [r, q] : large_runs) {
    parallel_for(q - r, 16384, [&](size_t kb, size_t ke) { rekey_names(index, items, r + kb, r + ke, depth + 8); });
    parallel_sort(items + r, q - r, name_item_before);
    refine_name_runs_on_all_cores(index, items, r, q, depth + 8, large, tie);
  }
}

void name_order(const Index& index, std::vector<uint32_t>* order, std::vector<uint64_t>* ties,
                BuildStages* stages) {
  const size_t n = index.count;
  // Left unset until the threads fill it, so that its new pages are first
  // written side by side.
  auto items = std::make_unique_for_overwrite<NameItem[]>(n);
  parallel_for(n, 65536, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) items[i] = name_item(index, static_cast<uint32_t>(i), 0);
  });
  build_stage_done(stages, "name order: keys");
  parallel_sort(items.get(), n, name_item_before);
  build_stage_done(stages, "name order: sort by keys");
  std::vector<uint8_t> tie(n, 0);
  refine_name_runs_on_all_cores(index, items.get(), 0, n, 0,
                                std::max<size_t>(16384, n / (size_t{worker_count()} * 4)), tie);
  build_stage_done(stages, "name order: runs of equal keys");
  *ties = order_ties(n, [&](size_t p) { return tie[p] != 0; });
  *order = entries_of(items.get(), n);
  build_stage_done(stages, "name order: order and ties");
}

// As std::u16string_view::compare (unit by unit, then the shorter first),
// four units at a time: full paths share long beginnings.
int compare_units(std::u16string_view a, std::u16string_view b) {
  static_assert(std::endian::native == std::endian::little, "the first unit is the word's low one");
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      i += static_cast<size_t>(__builtin_ctzll(x ^ y)) / 16;
      return a[i] < b[i] ? -1 : 1;
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

int compare_texts(std::u16string_view folded_a, std::u16string_view raw_a, std::u16string_view folded_b,
                  std::u16string_view raw_b) {
  int c = compare_units(folded_a, folded_b);
  if (c != 0) return c;
  return compare_units(raw_a, raw_b);
}

int compare_case_folded(std::u16string_view raw_a, std::u16string_view raw_b) {
  if (raw_a == raw_b) return 0;
  // Reached only by texts equal but for case or marks: rare enough to fold
  // here. Plain locals, no thread_local: this runs on worker threads that
  // end, and where thread-local storage is emulated the destructors of a
  // thread's objects run after their storage is freed.
  std::u16string case_a, case_b;
  fold_text_mode(raw_a, kFoldCase, &case_a);
  fold_text_mode(raw_b, kFoldCase, &case_b);
  return case_a.compare(case_b);
}

int compare_texts_ignoring_case(std::u16string_view folded_a, std::u16string_view raw_a,
                                std::u16string_view folded_b, std::u16string_view raw_b) {
  int c = folded_a.compare(folded_b);
  if (c != 0) return c;
  return compare_case_folded(raw_a, raw_b);
}

uint32_t part_add(Index* part, std::u16string_view name, uint32_t parent, uint64_t size, uint64_t created,
                  uint64_t modified, uint64_t accessed, uint64_t changed, uint32_t attributes,
                  uint16_t file_list) {
  if (part->name_at.empty()) part->name_at.push_back(0);
  part->names.insert(part->names.end(), name.begin(), name.end());
  part->names.push_back(0);
  part->name_at.push_back(static_cast<uint32_t>(part->names.size()));
  part->parent.push_back(parent);
  part->size.push_back(size);
  part->date_created.push_back(created);
  part->date_modified.push_back(modified);
  part->date_accessed.push_back(accessed);
  part->date_changed.push_back(changed);
  part->attributes.push_back(attributes);
  part->file_list.push_back(file_list);
  return part->count++;
}

bool index_name_order_before(const Index& index, uint32_t a, uint32_t b) {
  int c = compare_texts_ignoring_case(index_folded_name(index, a), index_name(index, a), index_folded_name(index, b),
                                      index_name(index, b));
  return c != 0 ? c < 0 : a < b;
}

namespace {

// Folded copies of the bases' paths and of every name, the folded names laid
// out as the names are.
void fold_names(Index* all) {
  for (IndexBase& b : all->bases) fold_text(b.path, &b.folded);
  all->folded.resize(all->names.size());
  parallel_for(all->count, 65536, [&](size_t b, size_t e) {
    size_t from = all->name_at[b], to = all->name_at[e];
    fold_units(all->names.data() + from, to - from, kFoldAll, all->folded.data() + from);
  });
}

// The entries in full path order: the rank of the parent's path, then the
// name. The entries are laid out by rank in one counting pass (keeping entry
// order within a rank), then each folder's entries, which stand together,
// are sorted by name on their own: small sorts over neighbouring names in
// place of one sort over all entries.
std::vector<uint32_t> path_order(const Index& all, BuildStages* stages) {
  const uint32_t n = all.count;
  std::vector<uint32_t> perm(n);
  std::vector<uint32_t> first;  // per rank, its first position in perm; then the end
  {
    std::vector<uint32_t> rank_of_parent = parent_ranks(all, stages);
    uint32_t ranks = 0;
    for (uint32_t r : rank_of_parent) ranks = std::max(ranks, r + 1);
    first.assign(ranks + 1, 0);
    for (uint32_t r : rank_of_parent) ++first[r + 1];
    for (uint32_t r = 0; r < ranks; ++r) first[r + 1] += first[r];
    std::vector<uint32_t> at(first.begin(), first.end() - 1);
    for (uint32_t i = 0; i < n; ++i) perm[at[rank_of_parent[i]]++] = i;
  }
  build_stage_done(stages, "path order: by folder");
  // Ranges of ranks of about equal entry counts, one after another per thread.
  const size_t ranks = first.size() - 1;
  const size_t pieces = std::min<size_t>(ranks, size_t{worker_count()} * 8);
  std::vector<size_t> piece_start(pieces + 1, ranks);
  for (size_t p = 0, r = 0; p < pieces; ++p) {
    uint64_t from = uint64_t{n} * p / pieces;
    while (r < ranks && first[r] < from) ++r;
    piece_start[p] = r;
  }
  parallel_for(pieces, 1, [&](size_t pb, size_t pe) {
    std::vector<KeyedEntry> items;
    for (size_t r = piece_start[pb]; r < piece_start[pe]; ++r) {
      uint32_t b = first[r], e = first[r + 1];
      if (e - b < 2) continue;
      items.clear();
      for (uint32_t k = b; k < e; ++k) items.push_back({folded_units(all, perm[k], 0, 4), perm[k]});
      std::sort(items.begin(), items.end(), [&](const KeyedEntry& x, const KeyedEntry& y) {
        if (x.key != y.key) return x.key < y.key;
        int c = compare_names(all, x.entry, y.entry);
        return c != 0 ? c < 0 : x.entry < y.entry;
      });
      for (uint32_t k = b; k < e; ++k) perm[k] = items[k - b].entry;
    }
  });
  build_stage_done(stages, "path order: names in folders");
  return perm;
}

// Puts arrays of one length in the order perm gives, from -> to for each
// pair: the first into new memory, each next one into the memory of the one
// moved before it, so that the pages of only one array are new (a new page
// costs more than the copy into it) and no more than one array is held twice.
// spare: an array no longer used whose memory the first may take.
template <typename T, typename Copy>
void reorder_arrays(std::initializer_list<std::pair<std::vector<T>*, std::vector<T>*>> moves, Copy copy,
                    std::vector<T> spare = {}) {
  for (auto [from, to] : moves) {
    spare.resize(from->size());
    copy(*from, spare);
    *to = std::move(spare);
    spare = std::move(*from);
    *from = std::vector<T>();
  }
}

// The arrays the moves below fill that are new, made before them (see
// build_side_by_side).
struct NewArrays {
  std::vector<char16_t> names;
  std::vector<uint32_t> inverse;  // position in path order per entry of all
  std::vector<uint64_t> values;   // of the first 64-bit array moved
};

// The names and the folded names of all into index in the order perm gives.
void move_names(Index* all, const std::vector<uint32_t>& perm, Index* index, NewArrays* made) {
  const uint32_t n = index->count;
  prefix_sums(
      n, [&](size_t k) { return static_cast<uint32_t>(index_name_length(*all, perm[k]) + 1); }, &index->name_at);
  heap_trim();
  reorder_arrays<char16_t>({{&all->names, &index->names}, {&all->folded, &index->folded}},
                           [&](const std::vector<char16_t>& from, std::vector<char16_t>& to) {
                             parallel_for(n, 65536, [&](size_t b, size_t e) {
                               for (size_t k = b; k < e; ++k) {
                                 size_t units = index->name_at[k + 1] - index->name_at[k];
                                 std::memcpy(&to[index->name_at[k]], &from[all->name_at[perm[k]]], units * 2);
                               }
                             });
                           },
                           std::move(made->names));
  heap_trim();
  all->name_at = std::vector<uint32_t>();
}

// The rest of each entry of all into index in the order perm gives, parents
// renumbered to it, each old array given back as soon as it is copied.
void move_entries(Index* all, const std::vector<uint32_t>& perm, Index* index, NewArrays* made) {
  const uint32_t n = index->count;
  auto gather = [&](const auto& from, auto& to) {
    parallel_for(n, 65536, [&](size_t b, size_t e) {
      for (size_t k = b; k < e; ++k) to[k] = from[perm[k]];
    });
  };
  {
    std::vector<uint32_t> inverse = std::move(made->inverse);
    parallel_for(n, 65536, [&](size_t b, size_t e) {
      for (size_t k = b; k < e; ++k) inverse[perm[k]] = static_cast<uint32_t>(k);
    });
    parallel_for(n, 65536, [&](size_t b, size_t e) {
      for (size_t k = b; k < e; ++k) {
        uint32_t p = all->parent[perm[k]];
        index->parent[k] = (p & kBaseParent) ? p : (p < n ? inverse[p] : (kBaseParent | 0));
      }
    });
  }
  reorder_arrays<uint32_t>({{&all->attributes, &index->attributes}}, gather, std::move(all->parent));
  reorder_arrays<uint64_t>({{&all->size, &index->size},
                            {&all->date_created, &index->date_created},
                            {&all->date_modified, &index->date_modified},
                            {&all->date_accessed, &index->date_accessed},
                            {&all->date_changed, &index->date_changed}},
                           gather, std::move(made->values));
  gather(all->file_list, index->file_list);  // made beforehand, with the other new arrays
  all->file_list = std::vector<uint16_t>();
  index->bases = std::move(all->bases);
  if (index->bases.empty()) index->bases.push_back({});  // a place for parents that point nowhere
  index->file_lists = std::move(all->file_lists);
  index->available_fields = all->available_fields | kAlwaysAvailableFields;
}

// The orders kept ready for the common sorts.
void make_orders(Index* index, BuildStages* stages) {
  name_order(*index, &index->name_order, &index->name_order_ties, stages);
  auto items = std::make_unique_for_overwrite<KeyedEntry[]>(index->count);
  auto scratch = std::make_unique_for_overwrite<KeyedEntry[]>(index->count);
  numeric_order(index->size, items.get(), scratch.get(), &index->size_order, &index->size_order_ties);
  build_stage_done(stages, "size order");
  numeric_order(index->date_modified, items.get(), scratch.get(), &index->date_modified_order,
                &index->date_modified_order_ties);
  build_stage_done(stages, "date modified order");
}

// No entry has been run yet (the run counts start at 0 when they are made).
void mark_none_run(Index* index) {
  parallel_for(index->count, 65536, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) index->date_run[i].store(kNoValue, std::memory_order_relaxed);
  });
}

}  // namespace

IndexPtr index_finish(std::vector<Index> parts, BuildStages* stages, bool orders_later) {
  build_stage_start(stages);
  Index all;
  join_parts(parts, &all);
  build_stage_done(stages, "join parts");
  fold_names(&all);
  build_stage_done(stages, "fold names");
  std::vector<uint32_t> perm = path_order(all, stages);

  auto index = std::make_shared<Index>();
  const uint32_t n = index->count = all.count;
  NewArrays made;
  build_side_by_side({
      [&] { index->name_at.resize(size_t{n} + 1); },
      [&] { made.names.resize(all.names.size()); },
      [&] { made.inverse.resize(n); },
      [&] { index->parent.resize(n); },
      [&] { made.values.resize(n); },
      [&] { index->file_list.resize(n); },
      [&] { index->run_count = std::make_unique<std::atomic<uint32_t>[]>(n); },
      [&] { index->date_run = std::make_unique<std::atomic<uint64_t>[]>(n); },
  });
  build_stage_done(stages, "new arrays");
  move_names(&all, perm, index.get(), &made);
  build_stage_done(stages, "move names");
  move_entries(&all, perm, index.get(), &made);
  perm = std::vector<uint32_t>();
  build_stage_done(stages, "move entries");
  index_prepare_folder_paths(index.get());
  build_stage_done(stages, "holder paths");
  mark_none_run(index.get());

  // The parts' arrays are gone: their memory goes back before the orders'
  // sort arrays are made, so that the two never add up.
  all = Index();
  heap_trim();
  build_stage_done(stages, "run counts, memory back");
  if (orders_later) {
    index->orders_later = std::make_unique<IndexOrdersLater>();
    return index;
  }
  make_orders(index.get(), stages);
  return index;
}

void index_make_orders(const Index& index, BuildStages* stages) {
  IndexOrdersLater* later = index.orders_later.get();
  if (!later) return;
  std::call_once(later->made, [&] {
    // The index was made writable and is shared as const: until ready is
    // set, nobody reads what is written here.
    make_orders(const_cast<Index*>(&index), stages);
    later->ready.store(true, std::memory_order_release);
  });
}

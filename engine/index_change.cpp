// Applying changes: the batch is first played against the old index as marks
// (old entries removed or given new values) and a list of new entries, each
// tied to its parent (a base, an old entry or another new entry); the new
// index is then written in one pass in full path order, with the new entries
// placed among the old ones by binary search.
#include "engine/index_change.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "engine/fold.h"
#include "engine/index_build.h"
#include "platform/path_form.h"

namespace {

enum class NodeKind : uint8_t { kNone, kBase, kOld, kAdded };

// A place a path resolves to.
struct Node {
  NodeKind kind = NodeKind::kNone;
  uint32_t id = 0;  // base number, old entry or new entry
  uint64_t key() const { return (uint64_t{static_cast<uint8_t>(kind)} << 32) | id; }
};

struct AddedEntry {
  std::u16string name;
  std::u16string full_path;
  Node parent;
  EntryStat stat;
  uint32_t run_count = 0;
  uint64_t date_run = kNoValue;
  bool live = true;
};

struct Batch {
  const Index& old;
  std::vector<uint8_t> removed;                       // per old entry
  std::unordered_map<uint32_t, EntryStat> changed;    // old entry -> its new values
  std::vector<AddedEntry> added;
  std::unordered_map<std::u16string, uint32_t> added_at;            // full path -> live new entry
  std::unordered_map<uint64_t, std::vector<uint32_t>> added_below;  // parent node key -> new entries
  PathBuffer raw_buf, folded_buf;
  std::vector<uint32_t> found;  // resolve's look-up, kept for its capacity
};

std::u16string_view folder_of(std::u16string_view full_path) {
  size_t slash = full_path.rfind(u'/');
  return slash == std::u16string_view::npos ? std::u16string_view() : full_path.substr(0, slash);
}
std::u16string_view name_of(std::u16string_view full_path) {
  size_t slash = full_path.rfind(u'/');
  return slash == std::u16string_view::npos ? full_path : full_path.substr(slash + 1);
}

// The old entries whose path (the folder part) is exactly raw_path: a range
// of entry numbers, found by binary search on the entry order.
std::pair<uint32_t, uint32_t> path_range(Batch& b, std::u16string_view folded_path, std::u16string_view raw_path) {
  const Index& index = b.old;
  auto compare = [&](uint32_t e) {
    index_full_path(index, e, false, &b.raw_buf);
    index_full_path(index, e, true, &b.folded_buf);
    std::u16string_view raw(b.raw_buf.text.data(), b.raw_buf.path_length);
    std::u16string_view folded(b.folded_buf.text.data(), b.folded_buf.path_length);
    return compare_texts(folded, raw, folded_path, raw_path);
  };
  uint32_t lo = 0, hi = index.count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (compare(mid) < 0) lo = mid + 1;
    else hi = mid;
  }
  uint32_t first = lo;
  hi = index.count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (compare(mid) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return {first, lo};
}

std::u16string node_path(Batch& b, Node n) {
  switch (n.kind) {
    case NodeKind::kBase: return b.old.bases[n.id].path;
    case NodeKind::kOld: {
      index_full_path(b.old, n.id, false, &b.raw_buf);
      return b.raw_buf.text;
    }
    case NodeKind::kAdded: return b.added[n.id].full_path;
    default: return {};
  }
}

bool node_is_folder(const Batch& b, Node n) {
  switch (n.kind) {
    case NodeKind::kBase: return true;
    case NodeKind::kOld: return index_is_folder(b.old, n.id);
    case NodeKind::kAdded: return (b.added[n.id].stat.attributes & kAttrFolder) != 0;
    default: return false;
  }
}

EntryStat node_stat(const Batch& b, Node n) {
  if (n.kind == NodeKind::kAdded) return b.added[n.id].stat;
  auto found = b.changed.find(n.id);
  return found != b.changed.end() ? found->second : index_entry_stat(b.old, n.id);
}

Node resolve(Batch& b, std::u16string_view full_path) {
  for (uint32_t k = 0; k < b.old.bases.size(); ++k)
    if (b.old.bases[k].path == full_path) return {NodeKind::kBase, k};
  auto found = b.added_at.find(std::u16string(full_path));
  if (found != b.added_at.end()) return {NodeKind::kAdded, found->second};
  index_find_full_path(b.old, full_path, &b.found);
  // Entries of file lists are fixed: changes only reach walked entries.
  for (uint32_t e : b.found)
    if (!b.removed[e] && b.old.file_list[e] == 0) return {NodeKind::kOld, e};
  return {};
}

// What a folder node holds directly, removed entries left out.
std::vector<Node> children(Batch& b, Node n) {
  std::vector<Node> out;
  if (n.kind == NodeKind::kBase || n.kind == NodeKind::kOld) {
    std::u16string raw = node_path(b, n), folded;
    fold_text(raw, &folded);
    uint32_t parent = n.kind == NodeKind::kBase ? (kBaseParent | n.id) : n.id;
    auto [lo, hi] = path_range(b, folded, raw);
    for (uint32_t e = lo; e < hi; ++e)
      if (b.old.parent[e] == parent && !b.removed[e]) out.push_back({NodeKind::kOld, e});
  }
  auto below = b.added_below.find(n.key());
  if (below != b.added_below.end())
    for (uint32_t a : below->second)
      if (b.added[a].live) out.push_back({NodeKind::kAdded, a});
  return out;
}

// Removes what node n holds, and n itself with include_self.
void remove_subtree(Batch& b, Node n, bool include_self) {
  if (node_is_folder(b, n))
    for (Node c : children(b, n)) remove_subtree(b, c, true);
  if (!include_self) return;
  if (n.kind == NodeKind::kOld) {
    b.removed[n.id] = 1;
    b.changed.erase(n.id);
  } else if (n.kind == NodeKind::kAdded) {
    AddedEntry& a = b.added[n.id];
    a.live = false;
    b.added_at.erase(a.full_path);
    b.added_below.erase(n.key());
  }
}

uint32_t add_entry(Batch& b, Node parent, std::u16string_view name, const EntryStat& stat, uint32_t run_count,
                   uint64_t date_run) {
  AddedEntry a;
  a.name = name;
  a.full_path = node_path(b, parent);
  a.full_path.push_back(u'/');
  a.full_path.append(name);
  a.parent = parent;
  a.stat = stat;
  a.run_count = run_count;
  a.date_run = date_run;
  uint32_t id = static_cast<uint32_t>(b.added.size());
  b.added_at[a.full_path] = id;
  b.added.push_back(std::move(a));
  b.added_below[parent.key()].push_back(id);
  return id;
}

std::u16string node_name(Batch& b, Node n) {
  if (n.kind == NodeKind::kAdded) return b.added[n.id].name;
  return std::u16string(index_name(b.old, n.id));
}

void copy_subtree(Batch& b, Node from, Node to_parent, std::u16string_view name) {
  uint32_t run_count = 0;
  uint64_t date_run = kNoValue;
  if (from.kind == NodeKind::kOld) {
    run_count = index_run_count(b.old, from.id);
    date_run = index_date_run(b.old, from.id);
  } else {
    run_count = b.added[from.id].run_count;
    date_run = b.added[from.id].date_run;
  }
  uint32_t copy = add_entry(b, to_parent, name, node_stat(b, from), run_count, date_run);
  if (!node_is_folder(b, from)) return;
  for (Node c : children(b, from)) copy_subtree(b, c, {NodeKind::kAdded, copy}, node_name(b, c));
}

// The parent a new entry at full_path goes to: a base or a folder.
Node parent_for(Batch& b, std::u16string_view full_path) {
  if (full_path.rfind(u'/') == std::u16string_view::npos) return {};
  Node p = resolve(b, folder_of(full_path));
  return node_is_folder(b, p) ? p : Node{};
}

void set_stat(Batch& b, Node n, const EntryStat& stat) {
  if (n.kind == NodeKind::kAdded) b.added[n.id].stat = stat;
  else if (n.kind == NodeKind::kOld) b.changed[n.id] = stat;
}

bool same_stat(const EntryStat& a, const EntryStat& b) {
  return a.size == b.size && a.created == b.created && a.modified == b.modified && a.accessed == b.accessed &&
         a.changed == b.changed && a.attributes == b.attributes;
}

void upsert(Batch& b, std::u16string_view path, const EntryStat& stat) {
  Node n = resolve(b, path);
  if (n.kind == NodeKind::kBase) return;  // a base is no entry
  bool folder = (stat.attributes & kAttrFolder) != 0;
  if (n.kind != NodeKind::kNone) {
    if (node_is_folder(b, n) == folder) {
      if (!same_stat(node_stat(b, n), stat)) set_stat(b, n, stat);
      return;
    }
    remove_subtree(b, n, true);  // a file became a folder or the other way round
  }
  Node parent = parent_for(b, path);
  if (parent.kind != NodeKind::kNone) add_entry(b, parent, name_of(path), stat, 0, kNoValue);
}

void move(Batch& b, std::u16string_view from, std::u16string_view to) {
  if (from == to) return;
  Node n = resolve(b, from);
  if (n.kind == NodeKind::kNone) return;
  if (n.kind == NodeKind::kBase) {
    remove_subtree(b, n, false);  // an indexed folder moved away takes its entries along
    return;
  }
  // A folder cannot go inside itself, nor an entry over a folder that holds
  // it: a record saying so is stale.
  if (path_at_or_below(to, from) || path_at_or_below(from, to)) return;
  Node parent = parent_for(b, to);
  if (parent.kind != NodeKind::kNone) {
    Node there = resolve(b, to);
    if (there.kind != NodeKind::kNone) remove_subtree(b, there, there.kind != NodeKind::kBase);
    copy_subtree(b, n, parent, name_of(to));
  }
  remove_subtree(b, n, true);
}

EntryStat part_stat(const Index& part, uint32_t i) { return index_entry_stat(part, i); }

// Adds part entry i below parent, with all the part holds below it.
void add_from_part(Batch& b, const Index& part, const std::vector<std::vector<uint32_t>>& kids, uint32_t i,
                   Node parent) {
  uint32_t a = add_entry(b, parent, index_name(part, i), part_stat(part, i), 0, kNoValue);
  for (uint32_t c : kids[i]) add_from_part(b, part, kids, c, {NodeKind::kAdded, a});
}

// Makes what folder node n holds equal to part entries list (children of
// one part node), changing only what differs.
void reread_into(Batch& b, Node n, const Index& part, const std::vector<std::vector<uint32_t>>& kids,
                 const std::vector<uint32_t>& list) {
  std::unordered_map<std::u16string, Node> present;
  for (Node c : children(b, n)) present.emplace(node_name(b, c), c);
  for (uint32_t i : list) {
    std::u16string name(index_name(part, i));
    EntryStat stat = part_stat(part, i);
    bool folder = (stat.attributes & kAttrFolder) != 0;
    auto found = present.find(name);
    if (found != present.end()) {
      Node c = found->second;
      present.erase(found);
      if (node_is_folder(b, c) == folder) {
        if (!same_stat(node_stat(b, c), stat)) set_stat(b, c, stat);
        if (folder) reread_into(b, c, part, kids, kids[i]);
        continue;
      }
      remove_subtree(b, c, true);
    }
    add_from_part(b, part, kids, i, n);
  }
  for (auto& [name, c] : present) remove_subtree(b, c, true);
}

void reread(Batch& b, const Index& part, const std::vector<std::u16string>& unread) {
  // Children lists of the part: entries first, then one list per base.
  const uint32_t n = part.count;
  std::vector<std::vector<uint32_t>> kids(n + part.bases.size());
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t p = part.parent[i];
    if (!(p & kBaseParent)) kids[p < n ? p : n].push_back(i);
    else if ((p & ~kBaseParent) < part.bases.size()) kids[n + (p & ~kBaseParent)].push_back(i);
  }
  for (size_t k = 0; k < part.bases.size(); ++k) {
    if (std::find(unread.begin(), unread.end(), part.bases[k].path) != unread.end()) continue;
    Node folder = resolve(b, part.bases[k].path);
    if (node_is_folder(b, folder)) reread_into(b, folder, part, kids, kids[n + k]);
  }
}

// A new entry ready to be placed: its texts and where it goes.
struct Placed {
  uint32_t added;
  std::u16string folded;  // folded full path
  size_t name_length;
  uint32_t position = 0;  // old entry it stands before (old count: at the end)
  std::u16string_view raw_path(const Batch& b) const {
    const std::u16string& f = b.added[added].full_path;
    return std::u16string_view(f).substr(0, f.size() - name_length - 1);
  }
  std::u16string_view folded_path() const { return std::u16string_view(folded).substr(0, folded.size() - name_length - 1); }
  std::u16string_view folded_name() const { return std::u16string_view(folded).substr(folded.size() - name_length); }
};

// A ready order of the new index with its tie bits: the old order without
// the entries left out, renumbered, and the new items merged in. Ties are
// carried over where two neighbours were neighbours before; only the places
// where the order changed are compared.
template <typename Less, typename Same>
void merge_order(const std::vector<uint32_t>& old_order, const std::vector<uint64_t>& old_ties,
                 const std::vector<uint32_t>& renumber, const std::vector<uint8_t>& leave_out,
                 std::vector<uint32_t> items, Less less, Same same, std::vector<uint32_t>* order,
                 std::vector<uint64_t>* ties) {
  std::vector<uint32_t> kept;
  std::vector<uint8_t> kept_tie;  // 1: tied with the kept one before, as it was; 2: ask
  kept.reserve(old_order.size());
  kept_tie.reserve(old_order.size());
  size_t last = SIZE_MAX;
  for (size_t k = 0; k < old_order.size(); ++k) {
    uint32_t e = old_order[k];
    if (leave_out[e]) continue;
    kept.push_back(renumber[e]);
    kept_tie.push_back(last != SIZE_MAX && last + 1 == k ? ((old_ties[k >> 6] >> (k & 63)) & 1) : 2);
    last = k;
  }
  std::sort(items.begin(), items.end(), less);
  std::vector<uint32_t>& out = *order;
  out.clear();
  out.reserve(kept.size() + items.size());
  ties->assign((kept.size() + items.size() + 63) / 64, 0);
  auto set_tie = [&](size_t p) { (*ties)[p >> 6] |= uint64_t{1} << (p & 63); };
  size_t at = 0;
  bool after_item = false;  // the last one written is a new item
  auto copy_kept = [&](size_t to) {
    for (size_t j = at; j < to; ++j) {
      size_t p = out.size();
      out.push_back(kept[j]);
      if (p == 0) continue;
      uint8_t t = (after_item || j == at) ? 2 : kept_tie[j];
      if (t == 2 ? same(out[p - 1], out[p]) : t == 1) set_tie(p);
      after_item = false;
    }
    at = to;
  };
  for (uint32_t item : items) {
    size_t to = std::lower_bound(kept.begin() + static_cast<long>(at), kept.end(), item, less) - kept.begin();
    copy_kept(to);
    size_t p = out.size();
    out.push_back(item);
    if (p > 0 && same(out[p - 1], item)) set_tie(p);
    after_item = true;
  }
  copy_kept(kept.size());
}

IndexPtr write_index(Batch& b) {
  const Index& old = b.old;
  std::vector<Placed> placed;
  for (uint32_t a = 0; a < b.added.size(); ++a) {
    if (!b.added[a].live) continue;
    Placed p;
    p.added = a;
    fold_text(b.added[a].full_path, &p.folded);
    p.name_length = b.added[a].name.size();
    placed.push_back(std::move(p));
  }
  std::sort(placed.begin(), placed.end(), [&](const Placed& x, const Placed& y) {
    int c = compare_texts(x.folded_path(), x.raw_path(b), y.folded_path(), y.raw_path(b));
    if (c == 0)
      c = compare_texts(x.folded_name(), b.added[x.added].name, y.folded_name(), b.added[y.added].name);
    return c < 0;
  });
  // Where each goes: one path search per folder, then by name inside it.
  for (size_t k = 0; k < placed.size();) {
    size_t end = k + 1;
    while (end < placed.size() && placed[end].raw_path(b) == placed[k].raw_path(b)) ++end;
    auto [lo, hi] = path_range(b, placed[k].folded_path(), placed[k].raw_path(b));
    for (size_t j = k; j < end; ++j) {
      const Placed& p = placed[j];
      const std::u16string& name = b.added[p.added].name;
      uint32_t l = lo, h = hi;
      while (l < h) {
        uint32_t mid = l + (h - l) / 2;
        if (compare_texts(index_folded_name(old, mid), index_name(old, mid), p.folded_name(), name) < 0) l = mid + 1;
        else h = mid;
      }
      placed[j].position = l;
    }
    k = end;
  }

  // The new index in runs: old entries kept in one stretch, or one new entry.
  struct Run {
    bool is_new;
    uint32_t first;  // old entry, or index into placed
    uint32_t count;
  };
  const uint32_t n_old = old.count;
  std::vector<Run> runs;
  std::vector<uint32_t> old_to_new(n_old, kNoEntry), added_to_new(b.added.size(), kNoEntry);
  uint32_t n = 0;
  for (uint32_t e = 0, k = 0; e <= n_old; ++e) {
    for (; k < placed.size() && placed[k].position == e; ++k) {
      added_to_new[placed[k].added] = n++;
      runs.push_back({true, k, 1});
    }
    if (e == n_old || b.removed[e]) continue;
    old_to_new[e] = n++;
    if (!runs.empty() && !runs.back().is_new && runs.back().first + runs.back().count == e) ++runs.back().count;
    else runs.push_back({false, e, 1});
  }

  auto index = std::make_shared<Index>();
  Index& x = *index;
  x.count = n;
  auto parent_number = [&](Node p) -> uint32_t {
    if (p.kind == NodeKind::kBase) return kBaseParent | p.id;
    return p.kind == NodeKind::kOld ? old_to_new[p.id] : added_to_new[p.id];
  };
  auto added_of = [&](const Run& r) -> const AddedEntry& { return b.added[placed[r.first].added]; };
  // Each array is written by a thread of its own, old stretches copied whole.
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    x.names.reserve(old.names.size() + placed.size() * 16);
    x.folded.reserve(old.names.size() + placed.size() * 16);
    x.name_at.reserve(n + 1);
    x.name_at.push_back(0);
    for (const Run& r : runs) {
      if (r.is_new) {
        const Placed& p = placed[r.first];
        const std::u16string& name = b.added[p.added].name;
        x.names.insert(x.names.end(), name.begin(), name.end());
        x.names.push_back(0);
        x.folded.insert(x.folded.end(), p.folded.end() - static_cast<long>(p.name_length), p.folded.end());
        x.folded.push_back(0);
        x.name_at.push_back(static_cast<uint32_t>(x.names.size()));
        continue;
      }
      uint32_t from = old.name_at[r.first], to = old.name_at[r.first + r.count];
      uint32_t shift = static_cast<uint32_t>(x.names.size()) - from;
      x.names.insert(x.names.end(), old.names.begin() + from, old.names.begin() + to);
      x.folded.insert(x.folded.end(), old.folded.begin() + from, old.folded.begin() + to);
      for (uint32_t j = 1; j <= r.count; ++j) x.name_at.push_back(old.name_at[r.first + j] + shift);
    }
  });
  writers.emplace_back([&] {
    x.parent.reserve(n);
    for (const Run& r : runs) {
      if (r.is_new) {
        x.parent.push_back(parent_number(added_of(r).parent));
        continue;
      }
      for (uint32_t e = r.first; e < r.first + r.count; ++e) {
        uint32_t p = old.parent[e];
        x.parent.push_back((p & kBaseParent) ? p : old_to_new[p]);
      }
    }
  });
  auto copy_field = [&](auto member, auto value_of_new) {
    writers.emplace_back([&, member, value_of_new] {
      auto& to = x.*member;
      const auto& from = old.*member;
      to.reserve(n);
      for (const Run& r : runs) {
        if (r.is_new) to.push_back(value_of_new(added_of(r)));
        else to.insert(to.end(), from.begin() + r.first, from.begin() + r.first + r.count);
      }
    });
  };
  copy_field(&Index::size, [](const AddedEntry& a) { return a.stat.size; });
  copy_field(&Index::date_created, [](const AddedEntry& a) { return a.stat.created; });
  copy_field(&Index::date_modified, [](const AddedEntry& a) { return a.stat.modified; });
  copy_field(&Index::date_accessed, [](const AddedEntry& a) { return a.stat.accessed; });
  copy_field(&Index::date_changed, [](const AddedEntry& a) { return a.stat.changed; });
  copy_field(&Index::attributes, [](const AddedEntry& a) { return a.stat.attributes; });
  copy_field(&Index::file_list, [](const AddedEntry&) { return uint16_t{0}; });
  writers.emplace_back([&] {
    x.run_count.reset(new std::atomic<uint32_t>[n]);
    x.date_run.reset(new std::atomic<uint64_t>[n]);
    uint32_t k = 0;
    for (const Run& r : runs) {
      if (r.is_new) {
        x.run_count[k].store(added_of(r).run_count, std::memory_order_relaxed);
        x.date_run[k++].store(added_of(r).date_run, std::memory_order_relaxed);
        continue;
      }
      for (uint32_t e = r.first; e < r.first + r.count; ++e, ++k) {
        x.run_count[k].store(index_run_count(old, e), std::memory_order_relaxed);
        x.date_run[k].store(index_date_run(old, e), std::memory_order_relaxed);
      }
    }
  });
  for (std::thread& t : writers) t.join();
  auto write_stat = [&x](size_t k, const EntryStat& s) {
    x.size[k] = s.size;
    x.date_created[k] = s.created;
    x.date_modified[k] = s.modified;
    x.date_accessed[k] = s.accessed;
    x.date_changed[k] = s.changed;
    x.attributes[k] = s.attributes;
  };
  // Old entries with new values: written now, and placed anew in the
  // orders by size and date.
  std::vector<uint8_t> moved_in_orders(b.removed);
  std::vector<uint32_t> restated;
  for (const auto& [e, s] : b.changed) {
    uint32_t k = old_to_new[e];
    if (k == kNoEntry) continue;
    write_stat(k, s);
    moved_in_orders[e] = 1;
    restated.push_back(k);
  }
  x.bases = old.bases;
  x.file_lists = old.file_lists;
  x.available_fields = old.available_fields;
  index_prepare_folder_paths(&x);

  std::vector<uint32_t> fresh;
  for (const Placed& p : placed) fresh.push_back(added_to_new[p.added]);
  std::vector<uint32_t> renewed = fresh;
  renewed.insert(renewed.end(), restated.begin(), restated.end());
  auto by = [](const std::vector<uint64_t>& key) {
    return [&key](uint32_t a, uint32_t c) { return key[a] != key[c] ? key[a] < key[c] : a < c; };
  };
  auto same_key = [](const std::vector<uint64_t>& key) {
    return [&key](uint32_t a, uint32_t c) { return key[a] == key[c]; };
  };
  std::thread by_name([&] {
    merge_order(old.name_order, old.name_order_ties, old_to_new, b.removed, fresh,
                [&](uint32_t a, uint32_t c) { return index_name_order_before(x, a, c); },
                [&](uint32_t a, uint32_t c) {
                  return compare_texts_ignoring_case(index_folded_name(x, a), index_name(x, a),
                                                     index_folded_name(x, c), index_name(x, c)) == 0;
                },
                &x.name_order, &x.name_order_ties);
  });
  std::thread by_size([&] {
    merge_order(old.size_order, old.size_order_ties, old_to_new, moved_in_orders, renewed, by(x.size),
                same_key(x.size), &x.size_order, &x.size_order_ties);
  });
  merge_order(old.date_modified_order, old.date_modified_order_ties, old_to_new, moved_in_orders, renewed,
              by(x.date_modified), same_key(x.date_modified), &x.date_modified_order, &x.date_modified_order_ties);
  by_name.join();
  by_size.join();
  return index;
}

}  // namespace

EntryStat index_entry_stat(const Index& index, uint32_t i) {
  EntryStat s;
  s.size = index.size[i];
  s.created = index.date_created[i];
  s.modified = index.date_modified[i];
  s.accessed = index.date_accessed[i];
  s.changed = index.date_changed[i];
  s.attributes = index.attributes[i];
  return s;
}

IndexPtr index_apply_changes(const Index& old, std::vector<IndexChange> changes) {
  index_make_orders(old);  // the new orders are merged from the old ones
  Batch b{old, std::vector<uint8_t>(old.count, 0), {}, {}, {}, {}, {}, {}, {}};
  for (IndexChange& c : changes) {
    switch (c.kind) {
      case ChangeKind::kUpsert: upsert(b, c.path, c.stat); break;
      case ChangeKind::kRemove: {
        Node n = resolve(b, c.path);
        if (n.kind != NodeKind::kNone) remove_subtree(b, n, n.kind != NodeKind::kBase);
        break;
      }
      case ChangeKind::kMove: move(b, c.path, c.to); break;
      case ChangeKind::kReread: reread(b, c.contents, c.unread); break;
    }
  }
  return write_index(b);
}

// Reading the index: full paths and extensions.
#include "engine/index.h"

#include <atomic>

#include "engine/fold.h"
#include "engine/index_build.h"
#include "platform/parallel.h"

namespace {

// Writes the path text of a parent value (folder entry or base) into out,
// from the root down.
void append_folder_path(const Index& index, uint32_t folder, bool folded, std::u16string* out) {
  // Collect the chain of folder entries up to the base, then write it root first.
  uint32_t chain[256];
  size_t depth = 0;
  std::vector<uint32_t> deep;  // only for folders nested deeper than chain holds
  uint32_t at = folder;
  while ((at & kBaseParent) == 0) {
    if (depth < 256) chain[depth] = at;
    else deep.push_back(at);
    ++depth;
    at = index.parent[at];
  }
  const IndexBase& base = index.bases[at & ~kBaseParent];
  out->append(folded ? base.folded : base.path);
  for (size_t k = depth; k-- > 0;) {
    uint32_t e = k < 256 ? chain[k] : deep[k - 256];
    out->push_back(u'/');
    out->append(folded ? index_folded_name(index, e) : index_name(index, e));
  }
}

}  // namespace

void index_prepare_folder_paths(Index* index) {
  const uint32_t n = index->count;
  const size_t words = (size_t{n} + 63) / 64;
  index->holder_bits.assign(words, 0);
  parallel_for(n, 65536, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      uint32_t p = index->parent[i];
      if (!(p & kBaseParent) && p < n)
        std::atomic_ref<uint64_t>(index->holder_bits[p >> 6]).fetch_or(uint64_t{1} << (p & 63), std::memory_order_relaxed);
    }
  });
  index->holders_before.resize(words + 1);
  uint32_t holders = 0;
  for (size_t w = 0; w < words; ++w) {
    index->holders_before[w] = holders;
    holders += static_cast<uint32_t>(__builtin_popcountll(index->holder_bits[w]));
  }
  index->holders_before.back() = holders;
  // The holders by slot, each word's found on its own.
  std::vector<uint32_t> holder(holders);
  parallel_for(words, 1024, [&](size_t b, size_t e) {
    for (size_t w = b; w < e; ++w) {
      uint32_t slot = index->holders_before[w];
      for (uint64_t bits = index->holder_bits[w]; bits; bits &= bits - 1)
        holder[slot++] = static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
    }
  });
  // Each path's length from its parent's: a parent stands before its folders
  // in entry order, so its length is known; anything else (a file list's odd
  // links) climbs the chain. Then each path is written on its own, from its
  // end back to its base, on all cores.
  auto path_length = [&](uint32_t folder) -> uint64_t {
    if (folder & kBaseParent) return index->bases[folder & ~kBaseParent].path.size();
    uint64_t units = 0;
    for (uint32_t at = folder; !(at & kBaseParent); at = index->parent[at]) units += index_name_length(*index, at) + 1;
    return units;
  };
  index->holder_path_at.resize(size_t{holders} + 1);
  uint64_t total = 0;
  for (uint32_t s = 0; s < holders; ++s) {
    uint32_t e = holder[s], p = index->parent[e];
    index->holder_path_at[s] = total;
    uint64_t parent_units = (p & kBaseParent) || p >= e ? path_length(p)
                                                        : index_parent_path(*index, p).size();
    total += parent_units + 1 + index_name_length(*index, e);
    index->holder_path_at[s + 1] = total;  // read by index_parent_path for the holders after it
  }
  index->holder_paths.resize(total);
  parallel_for(holders, 4096, [&](size_t b, size_t e) {
    for (size_t s = b; s < e; ++s)
      index_write_folder_path(*index, holder[s], false, index->holder_paths.data() + index->holder_path_at[s + 1],
                              [&](uint32_t at) { return index->parent[at]; });
  });
}

void index_full_path(const Index& index, uint32_t i, bool folded, PathBuffer* buf) {
  uint32_t folder = index.parent[i];
  if (folder != buf->folder || folded != buf->folded || buf->text.size() < buf->path_length) {
    buf->text.clear();
    if (folded) append_folder_path(index, folder, true, &buf->text);
    else buf->text.append(index_parent_path(index, folder));
    buf->path_length = buf->text.size();
    buf->folder = folder;
    buf->folded = folded;
  }
  buf->text.resize(buf->path_length);
  buf->text.push_back(u'/');
  buf->text.append(folded ? index_folded_name(index, i) : index_name(index, i));
}

std::u16string_view index_extension(const Index& index, uint32_t i) {
  if (index_is_folder(index, i)) return {};
  std::u16string_view name = index_name(index, i);
  size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  return name.substr(dot + 1);
}

void index_find_full_path(const Index& index, std::u16string_view full_path, std::vector<uint32_t>* out) {
  out->clear();
  size_t slash = full_path.rfind(u'/');
  if (slash == std::u16string_view::npos) return;
  std::u16string_view path = full_path.substr(0, slash), name = full_path.substr(slash + 1);
  std::u16string folded_path, folded_name;
  fold_text(path, &folded_path);
  fold_text(name, &folded_name);
  PathBuffer raw_buf, folded_buf;
  // <0 when entry e stands before the wanted path in entry order, 0 when it is it.
  auto compare = [&](uint32_t e) {
    index_full_path(index, e, false, &raw_buf);
    index_full_path(index, e, true, &folded_buf);
    std::u16string_view raw_path(raw_buf.text.data(), raw_buf.path_length);
    std::u16string_view fold_path(folded_buf.text.data(), folded_buf.path_length);
    int c = compare_texts(fold_path, raw_path, folded_path, path);
    if (c != 0) return c;
    return compare_texts(index_folded_name(index, e), index_name(index, e), folded_name, name);
  };
  uint32_t lo = 0, hi = index.count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (compare(mid) < 0) lo = mid + 1;
    else hi = mid;
  }
  for (uint32_t e = lo; e < index.count && compare(e) == 0; ++e) out->push_back(e);
}

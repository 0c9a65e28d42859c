// Reading the index: full paths and extensions.
#include "engine/index.h"

#include "engine/fold.h"
#include "engine/index_build.h"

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
  index->holder_bits.assign((size_t{n} + 63) / 64, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t p = index->parent[i];
    if (!(p & kBaseParent) && p < n) index->holder_bits[p >> 6] |= uint64_t{1} << (p & 63);
  }
  index->holders_before.resize(index->holder_bits.size() + 1);
  uint32_t holders = 0;
  for (size_t w = 0; w < index->holder_bits.size(); ++w) {
    index->holders_before[w] = holders;
    holders += static_cast<uint32_t>(__builtin_popcountll(index->holder_bits[w]));
  }
  index->holders_before.back() = holders;
  index->holder_paths.clear();
  index->holder_path_at.clear();
  index->holder_path_at.reserve(size_t{holders} + 1);
  std::u16string text;
  for (size_t w = 0; w < index->holder_bits.size(); ++w) {
    for (uint64_t bits = index->holder_bits[w]; bits; bits &= bits - 1) {
      uint32_t e = static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
      uint32_t p = index->parent[e];
      size_t at = index->holder_paths.size();
      index->holder_path_at.push_back(at);
      // A parent stands before its folders in entry order, so its path is
      // ready; anything else (a file list's odd links) climbs the chain.
      if ((p & kBaseParent) || p < e) {
        std::u16string_view path = index_parent_path(*index, p);
        text.assign(path);
      } else {
        text.clear();
        append_folder_path(*index, p, false, &text);
      }
      text.push_back(u'/');
      text.append(index_name(*index, e));
      index->holder_paths.insert(index->holder_paths.end(), text.begin(), text.end());
    }
  }
  index->holder_path_at.push_back(index->holder_paths.size());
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

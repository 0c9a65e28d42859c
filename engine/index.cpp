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

void index_full_path(const Index& index, uint32_t i, bool folded, PathBuffer* buf) {
  uint32_t folder = index.parent[i];
  if (folder != buf->folder || folded != buf->folded || buf->text.size() < buf->path_length) {
    buf->text.clear();
    append_folder_path(index, folder, folded, &buf->text);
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

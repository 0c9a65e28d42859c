// Reading the index: full paths and extensions.
#include "engine/index.h"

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

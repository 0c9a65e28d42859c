// Fuzz target over the search parser and matcher: the first byte gives the
// search flags, the rest is the UTF-16 search text. Whatever compiles is
// collected over a small index and every entry highlighted in all fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/search.h"
#include "tests/support/search_fixture.h"
#include "ipc/protocol.h"

namespace {

const Index& fuzz_index() {
  static const std::unique_ptr<Index> index = fixture_index(u"/home/ana", {
      {u"Docs", kAttrFolder},
      {u".hidden", kAttrHidden, 5},
      {u"Docs/Report 2024.pdf", kAttrNormal, 2 << 20, 133500000000000000ull},
      {u"Docs/a*b?.txt", kAttrReadOnly, 0},
      {u"Docs/Café \xDC80 \U00010400.mp3", kAttrNormal, 77},
      {u"Docs/sub", kAttrFolder},
      {u"Docs/sub/x", kAttrSymlink, 1},
  });
  return *index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t flags = data[0];
  std::u16string text((size - 1) / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data + 1, text.size() * 2);
  std::string error;
  Search* search = search_compile(text, flags, &error);
  const Index& index = fuzz_index();
  std::vector<uint32_t> matches;
  search_collect(index, search, &matches);
  std::u16string out;
  for (uint32_t i = 0; i < index.count; ++i) {
    search_match(index, search, i);
    for (uint32_t field : {kFieldHighlightedName, kFieldHighlightedPath, kFieldHighlightedFullPath})
      search_highlight(index, search, i, field, &out);
  }
  search_free(search);
  return 0;
}

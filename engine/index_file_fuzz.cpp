// Fuzz target over the saved index's loader: arbitrary bytes as the file.
// The checksum is not checked, so that changed bytes reach the checks of
// counts, offsets and structure; whatever loads is then searched, sorted by
// each kept order and encoded with every field, as a loaded index would be.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/index_file.h"
#include "engine/server.h"
#include "ipc/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IndexFileReader reader{size, [data, size](uint64_t offset, void* out, size_t n) {
                           if (offset > size || n > size - offset) return false;
                           if (n) std::memcpy(out, data + offset, n);
                           return true;
                         }};
  IndexFileLoaded loaded;
  std::string error;
  if (index_file_load(reader, false, &loaded, &error) != IndexFileResult::loaded) return 0;
  const Index& index = *loaded.index;
  std::vector<uint32_t> found;
  for (uint32_t sort : {1u, 2u, 5u, 6u, 13u, 14u}) {
    Query q;
    q.sort = sort;
    q.max_results = 0xFFFFFFFFu;
    q.fields = 0xFFFFu;
    q.text = sort < 5 ? u"a" : u"";
    query_answer(index, q);
  }
  Query v1;
  v1.version = 1;
  v1.max_results = 0xFFFFFFFFu;
  v1.text = u"/";
  query_answer(index, v1);
  index_find_full_path(index, u"/a/b", &found);
  return 0;
}

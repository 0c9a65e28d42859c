// Fuzz target over the engine's record gate: the first byte picks the
// copy-data id, the rest is the record as it would arrive. A query that
// passes the gate is answered against a small index, so that whatever the
// gate lets through is searched, sorted and encoded too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/index_build.h"
#include "engine/log.h"
#include "engine/server.h"
#include "ipc/protocol.h"

namespace {

const Index& fuzz_index() {
  static IndexPtr index = [] {
    log_set_quiet(true);
    Index part;
    part.bases.push_back({u"/base", {}});
    const char16_t* names[] = {u"alpha.txt", u"Beta", u"\u00e9t\u00e9.md", u"*star*", u"d\xdcff"};
    uint32_t folder = part_add(&part, u"dir", kBaseParent, kNoValue, 1, 2, 3, 4, kAttrFolder, 0);
    for (uint32_t k = 0; k < 5; ++k)
      part_add(&part, names[k], k % 2 ? folder : kBaseParent, k * 100, k, kNoValue, k, k, kAttrNormal, 0);
    part.available_fields = kFieldSize | kFieldDateCreated | kFieldDateModified | kFieldAttributes;
    std::vector<Index> parts;
    parts.push_back(std::move(part));
    return index_finish(std::move(parts));
  }();
  return *index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const uint64_t ids[] = {kCopyDataQueryV1, kCopyDataQueryV2, kCopyDataGetRunCount,
                                 kCopyDataSetRunCount, kCopyDataIncRunCount, 0, 1};
  uint64_t id = ids[data[0] % (sizeof ids / sizeof ids[0])];
  // The record in a block of its own exact size, as the messaging layer hands it over.
  std::vector<uint8_t> record(data + 1, data + size);
  const void* block = record.empty() ? nullptr : record.data();
  uint32_t n = static_cast<uint32_t>(record.size());
  Query query;
  if (query_decode(id, block, n, &query) && query.text.size() <= 64) {
    ReplyBlock reply = query_answer(fuzz_index(), query);
    if (reply.size == 0) __builtin_trap();
  }
  RunCountCommand command;
  run_count_decode(id, block, n, &command);
  return 0;
}

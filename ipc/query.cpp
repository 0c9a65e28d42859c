// The query records of IPC versions 1 and 2, built from RunOptions, the
// ColumnList and the SearchText, and sent to the EngineWindow.
#include <cstring>

#include "base/errors.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "base/search_text.h"
#include "ipc/engine_link.h"
#include "ipc/protocol.h"
#include "platform/messaging.h"
#include "platform/text.h"

namespace {

uint32_t search_flags() {
  uint32_t flags = 0;
  if (run_options.match_case) flags |= kSearchMatchCase;
  if (run_options.match_whole_word) flags |= kSearchMatchWholeWord;
  if (run_options.match_path) flags |= kSearchMatchPath;
  if (run_options.match_diacritics) flags |= kSearchMatchDiacritics;
  return flags;
}

uint32_t requested_fields() {
  uint32_t mask = 0;
  const ColumnList& list = run_options.columns;
  for (int i = 0; i < list.count; i++)
    if (list.ids[i] >= 0 && list.ids[i] < kColumnCount) mask |= column_field_bit[list.ids[i]];
  return mask;
}

// Sends the record whose header of header_bytes is filled; the SearchText and
// its terminator follow it. True when the engine answered exactly 1.
bool send_record(uint64_t copy_id, uint8_t* block, uint32_t header_bytes, size_t text_units, uint32_t reply) {
  static const char16_t empty[1] = {0};
  const char16_t* text = search_text ? search_text : empty;
  memcpy(block + header_bytes, text, 2 * text_units + 2);
  CopyData copy{copy_id, static_cast<uint32_t>(header_bytes + 2 * text_units + 2), block};
  int64_t result = engine_send(WM_COPYDATA, reply, reinterpret_cast<int64_t>(&copy));
  checked_free(block);
  // Neither a retry nor the other version can help a text the engine cannot parse.
  if (result == kQueryInvalidSearch) fatal_error(ErrorInvalidSearch);
  return result == 1;
}

size_t search_units() { return search_text ? text_length(search_text) : 0; }

}  // namespace

bool send_query_v2(uint32_t reply) {
  size_t n = search_units();
  auto* block = static_cast<uint8_t*>(checked_alloc(2 * n + kQueryV2Text + 2));
  uint32_t fields = requested_fields();
  // A count asks for no items.
  if (run_options.get_result_count) fields = 0;
  put_le<uint32_t>(block + kQueryV2ReplyWindow, reply);
  put_le<uint32_t>(block + kQueryV2ReplyId, kCopyDataReplyV2);
  put_le<uint32_t>(block + kQueryV2Flags, search_flags());
  put_le<uint32_t>(block + kQueryV2Offset, static_cast<uint32_t>(run_options.offset));
  put_le<uint32_t>(block + kQueryV2MaxResults, static_cast<uint32_t>(run_decisions.max_results));
  put_le<uint32_t>(block + kQueryV2Fields, fields);
  put_le<uint32_t>(block + kQueryV2Sort, static_cast<uint32_t>(run_options.sort));
  return send_record(kCopyDataQueryV2, block, kQueryV2Text, n, reply);
}

bool send_query_v1(uint32_t reply) {
  size_t n = search_units();
  auto* block = static_cast<uint8_t*>(checked_alloc(2 * n + kQueryV1Text + 2));
  put_le<uint32_t>(block + kQueryV1ReplyWindow, reply);
  put_le<uint32_t>(block + kQueryV1ReplyId, kCopyDataReplyV1);
  put_le<uint32_t>(block + kQueryV1Flags, search_flags());
  put_le<uint32_t>(block + kQueryV1Offset, 0);
  put_le<uint32_t>(block + kQueryV1MaxResults, static_cast<uint32_t>(run_decisions.max_results));
  return send_record(kCopyDataQueryV1, block, kQueryV1Text, n, reply);
}

// The decoder gate of the reply lists. The engine's block is checked once,
// here, before anything reads it: the other stages only ever see items that
// lie wholly inside it.
#include "ipc/reply.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "ipc/protocol.h"
#include "platform/parallel.h"

namespace {

// Texts are read as char16_t in place, so they must start on an even address.
bool aligned(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 1) == 0; }

// Bytes of the field of bit_index at p, or 0 when it does not fit in the
// left bytes (a string also needs its terminator where its length says).
uint64_t field_size(int bit_index, const uint8_t* p, uint64_t left) {
  switch (field_encoding(bit_index)) {
    case FieldEncoding::U32:
      return left >= 4 ? 4 : 0;
    case FieldEncoding::U64:
      return left >= 8 ? 8 : 0;
    case FieldEncoding::String: {
      if (left < 6) return 0;
      uint64_t bytes = 2 * static_cast<uint64_t>(get_le<uint32_t>(p)) + 6;
      if (bytes > left || p[bytes - 2] != 0 || p[bytes - 1] != 0) return 0;
      return bytes;
    }
  }
  return 0;
}

// Bytes of the field of bit_index at p, in an item the decoder has checked.
uint64_t field_step(int bit_index, const uint8_t* p) {
  switch (field_encoding(bit_index)) {
    case FieldEncoding::String: return 2 * static_cast<uint64_t>(get_le<uint32_t>(p)) + 6;
    case FieldEncoding::U64: return 8;
    case FieldEncoding::U32: return 4;
  }
  return 0;
}

// The first field of a checked item.
const uint8_t* item_data(const ResultListV2* list, uint32_t index) {
  return list->block + get_le<uint32_t>(list->block + kListV2Items + kListV2ItemSize * index + 4);
}

// Which ColumnId each mask bit serves: column_field_bit read backwards.
constexpr std::array<int8_t, 16> column_of_bit = [] {
  std::array<int8_t, 16> of_bit{};
  for (int id = 0; id < 16; id++) of_bit[std::countr_zero(column_field_bit[id])] = static_cast<int8_t>(id);
  return of_bit;
}();

// True when the item at offset carries every field of mask inside the block.
bool item_fits(const uint8_t* block, uint32_t size, uint32_t offset, uint32_t mask) {
  if (offset > size || !aligned(block + offset)) return false;
  const uint8_t* p = block + offset;
  uint64_t left = size - offset;
  for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
    int bit = std::countr_zero(bits);
    uint64_t bytes = field_size(bit, p, left);
    if (bytes == 0) return false;
    p += bytes;
    left -= bytes;
  }
  return true;
}

// True when the text at offset starts on an even address and ends with a
// 16-bit zero inside the block.
bool text_fits(const uint8_t* block, uint32_t size, uint32_t offset) {
  if (offset >= size || !aligned(block + offset)) return false;
  for (uint64_t at = offset; at + 1 < size; at += 2)
    if (block[at] == 0 && block[at + 1] == 0) return true;
  return false;
}

// The first item from begin on, below end, that does not fit the block (end
// when all do).
uint32_t first_unfit_item(const uint8_t* block, uint32_t size, uint32_t mask, uint32_t begin, uint32_t end) {
  for (uint32_t i = begin; i < end; i++)
    if (!item_fits(block, size, get_le<uint32_t>(block + kListV2Items + kListV2ItemSize * i + 4), mask)) return i;
  return end;
}

// A long list is checked on several threads at once, each taking a range of
// the items; the first item that does not fit ends the list, as it would in a
// check in order.
constexpr uint32_t kItemsPerChecker = 65536;
constexpr unsigned kMostCheckers = 8;

uint32_t items_that_fit(const uint8_t* block, uint32_t size, uint32_t mask, uint32_t count) {
  // The core count is asked only for a list long enough to share: the
  // first question costs a file read.
  if (count / kItemsPerChecker < 2) return first_unfit_item(block, size, mask, 0, count);
  unsigned checkers = std::min({kMostCheckers, worker_count(), count / kItemsPerChecker});
  if (checkers < 2) return first_unfit_item(block, size, mask, 0, count);
  std::vector<uint32_t> bound(checkers + 1), found(checkers);
  for (unsigned c = 0; c <= checkers; c++) bound[c] = static_cast<uint32_t>(uint64_t{count} * c / checkers);
  // One range per checker: the count is at most the cores', so each call gets one.
  parallel_for(checkers, 1, [&](size_t first, size_t end) {
    for (size_t c = first; c < end; c++) found[c] = first_unfit_item(block, size, mask, bound[c], bound[c + 1]);
  });
  for (unsigned c = 0; c < checkers; c++)
    if (found[c] < bound[c + 1]) return found[c];
  return count;
}

}  // namespace

bool decode_result_list_v2(const void* data, uint32_t size, ResultListV2* list) {
  const auto* block = static_cast<const uint8_t*>(data);
  if (!block || size < kListV2Items) return false;
  list->block = block;
  list->size = size;
  list->total_count = get_le<uint32_t>(block + kListV2TotalCount);
  // Bits above 0x8000 name no field this client knows; they would lie after
  // all known ones, so the walk ignores them.
  list->field_mask = get_le<uint32_t>(block + kListV2FieldMask) & 0xFFFFu;
  uint32_t count = std::min<uint64_t>(get_le<uint32_t>(block + kListV2ItemCount), (size - kListV2Items) / kListV2ItemSize);
  list->item_count = items_that_fit(block, size, list->field_mask, count);
  return true;
}

const uint8_t* find_item_field(const ResultListV2* list, uint32_t index, int32_t column_id) {
  if (column_id < 0 || column_id >= 16 || index >= list->item_count) return nullptr;
  uint32_t wanted = column_field_bit[column_id];
  if (!(list->field_mask & wanted)) return nullptr;
  const uint8_t* p = item_data(list, index);
  for (int bit = 0; (1u << bit) != wanted; bit++) {
    if (!(list->field_mask & (1u << bit))) continue;
    p += field_step(bit, p);
  }
  return p;
}

void find_item_fields(const ResultListV2* list, uint32_t index, const uint8_t* fields[16]) {
  for (int id = 0; id < 16; id++) fields[id] = nullptr;
  if (index >= list->item_count) return;
  const uint8_t* p = item_data(list, index);
  for (uint32_t left = list->field_mask; left != 0; left &= left - 1) {
    int bit = std::countr_zero(left);
    fields[column_of_bit[bit]] = p;
    p += field_step(bit, p);
  }
}

bool item_is_folder(const ResultListV2* list, uint32_t index) {
  if (index >= list->item_count) return false;
  return get_le<uint32_t>(list->block + kListV2Items + kListV2ItemSize * index) & kItemV2Folder;
}

bool decode_result_list_v1(const void* data, uint32_t size, ResultListV1* list) {
  const auto* block = static_cast<const uint8_t*>(data);
  if (!block || size < kListV1Items) return false;
  list->block = block;
  list->size = size;
  list->total_count = get_le<uint32_t>(block + kListV1TotalCount);
  list->item_count = std::min<uint64_t>(get_le<uint32_t>(block + kListV1ItemCount), (size - kListV1Items) / kListV1ItemSize);
  return true;
}

uint32_t result_list_v1_items(const ResultListV1* list, ItemV1* items) {
  const uint8_t* block = list->block;
  uint32_t valid = 0;
  for (; valid < list->item_count; valid++) {
    const uint8_t* record = block + kListV1Items + kListV1ItemSize * valid;
    uint32_t flags = get_le<uint32_t>(record);
    uint32_t name = get_le<uint32_t>(record + 4), path = get_le<uint32_t>(record + 8);
    if (!text_fits(block, list->size, name)) break;
    bool path_fits = text_fits(block, list->size, path);
    // A name printed alone needs no path; it then sorts as if its path were empty.
    if (!path_fits && !(flags & kItemV1NameAlone)) break;
    items[valid] = {reinterpret_cast<const char16_t*>(block + name),
                    path_fits ? reinterpret_cast<const char16_t*>(block + path) : u"", flags};
  }
  return valid;
}

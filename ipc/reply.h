// Reply lists: the decoder gate and the readers of what passed it.
#pragma once
#include <cstdint>

#include "platform/little_endian.h"

// A ResultListV2 that has passed the decoder gate: every item below
// item_count lies inside the block with all its fields, strings terminated.
struct ResultListV2 {
  const uint8_t* block;
  uint32_t size;          // bytes of the copy-data block
  uint32_t total_count;
  uint32_t item_count;    // items that fit the block (the rest are dropped)
  uint32_t field_mask;
};

// Checks a copy-data block as a ResultListV2 and fills list. An item whose
// record, data, string lengths, terminators or numbers do not fit the block,
// or whose data starts on an odd address, is dropped with all after it.
// Bits of the field mask above 0x8000 are ignored. False when even the header
// does not fit.
bool decode_result_list_v2(const void* data, uint32_t size, ResultListV2* list);

// The first byte of the item's field for column_id (for a string its 32-bit
// length, the text 4 bytes on), or nullptr when the list does not carry it.
// Walks that one item's fields only.
const uint8_t* find_item_field(const ResultListV2* list, uint32_t index, int32_t column_id);
// The same for every ColumnId at once, in one walk of the item's fields:
// fields[id] as find_item_field(list, index, id) gives it.
void find_item_fields(const ResultListV2* list, uint32_t index, const uint8_t* fields[16]);
bool item_is_folder(const ResultListV2* list, uint32_t index);

// Readers of a field found by find_item_field. Inline: the row writers call
// them for every row of a list of millions.
// The NUL-terminated UTF-16 text, in place (the gate checked its alignment).
inline const char16_t* field_text(const uint8_t* field) { return reinterpret_cast<const char16_t*>(field + 4); }
inline uint64_t field_u64(const uint8_t* field) { return get_le<uint64_t>(field); }
// A 32-bit number, or a string's length in units.
inline uint32_t field_u32(const uint8_t* field) { return get_le<uint32_t>(field); }

// A ResultListV1 whose header fits its block; its items are checked one by
// one by result_list_v1_items.
struct ResultListV1 {
  const uint8_t* block;
  uint32_t size;
  uint32_t total_count;
  uint32_t item_count;  // item records that fit the block
};
struct ItemV1 {
  const char16_t* name;  // terminated, in the block
  const char16_t* path;  // terminated; "" for a name that comes alone
  uint32_t flags;        // kItemV1NameAlone: print the name without its path
};

// Checks the header of a copy-data block as a ResultListV1; false when it
// does not fit.
bool decode_result_list_v1(const void* data, uint32_t size, ResultListV1* list);
// Fills items (room for list->item_count) with the items whose texts lie in
// the block, up to the first that does not; returns how many.
uint32_t result_list_v1_items(const ResultListV1* list, ItemV1* items);

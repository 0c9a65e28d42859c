// Placeholder until this unit is written.
#include "ipc/reply.h"
bool decode_result_list_v2(const void*, uint32_t, ResultListV2*) { return false; }
const uint8_t* find_item_field(const ResultListV2*, uint32_t, int32_t) { return nullptr; }
bool item_is_folder(const ResultListV2*, uint32_t) { return false; }
const char16_t* field_text(const uint8_t* field) { return reinterpret_cast<const char16_t*>(field + 4); }
uint64_t field_u64(const uint8_t*) { return 0; }
uint32_t field_u32(const uint8_t*) { return 0; }
int64_t reply_window_proc(uint32_t, uint32_t, uint64_t, int64_t) { return 0; }

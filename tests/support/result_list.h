// Builds ResultListV2 copy-data blocks for tests, laid out byte for byte as
// the engine sends them, and decodes them through the client's own gate.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ipc/protocol.h"
#include "ipc/reply.h"

struct TestItem {
  uint32_t flags = 0;                          // kItemV2Folder for a folder
  std::map<uint32_t, std::u16string> texts;    // by ItemFieldMask bit; missing: ""
  std::map<uint32_t, uint64_t> numbers;        // by ItemFieldMask bit; missing: 0
};

struct TestList {
  std::vector<uint8_t> bytes;
  ResultListV2 list{};
};

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The block for items carrying the fields of mask, and the decoded list.
// The list points into the returned bytes: keep them together.
inline TestList make_result_list(uint32_t mask, const std::vector<TestItem>& items,
                                 uint32_t total_count = 0) {
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets;
  uint32_t base = kListV2Items + kListV2ItemSize * static_cast<uint32_t>(items.size());
  for (const TestItem& item : items) {
    offsets.push_back(base + static_cast<uint32_t>(data.size()));
    for (int bit = 0; bit < 16; bit++) {
      uint32_t b = 1u << bit;
      if (!(mask & b)) continue;
      switch (field_encoding(bit)) {
        case FieldEncoding::String: {
          auto found = item.texts.find(b);
          std::u16string text = found == item.texts.end() ? u"" : found->second;
          put_u32(data, static_cast<uint32_t>(text.size()));
          for (char16_t c : text) {
            data.push_back(static_cast<uint8_t>(c));
            data.push_back(static_cast<uint8_t>(c >> 8));
          }
          data.push_back(0);
          data.push_back(0);
          break;
        }
        case FieldEncoding::U64: {
          auto found = item.numbers.find(b);
          put_u64(data, found == item.numbers.end() ? 0 : found->second);
          break;
        }
        case FieldEncoding::U32: {
          auto found = item.numbers.find(b);
          put_u32(data, static_cast<uint32_t>(found == item.numbers.end() ? 0 : found->second));
          break;
        }
      }
    }
  }
  TestList out;
  put_u32(out.bytes, total_count ? total_count : static_cast<uint32_t>(items.size()));
  put_u32(out.bytes, static_cast<uint32_t>(items.size()));
  put_u32(out.bytes, 0);
  put_u32(out.bytes, mask);
  put_u32(out.bytes, 0);
  for (size_t i = 0; i < items.size(); i++) {
    put_u32(out.bytes, items[i].flags);
    put_u32(out.bytes, offsets[i]);
  }
  out.bytes.insert(out.bytes.end(), data.begin(), data.end());
  decode_result_list_v2(out.bytes.data(), static_cast<uint32_t>(out.bytes.size()), &out.list);
  return out;
}

// The reply lists of the engine's window, encoded from the index: a
// ResultListV2 or ResultListV1 in the layout of ipc/protocol.h, made on all
// cores in one block of its exact size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index.h"

struct Search;

// An encoded reply list, one block (a payload block, given back when done),
// counted in the reply budget (reply_budget.h) until it is freed. A null
// block: the query was abandoned (query_cancel.h).
struct FreeBlock {
  size_t budget = 0;  // bytes to give back to the reply budget
  void operator()(uint8_t* p) const;
};
struct ReplyBlock {
  std::unique_ptr<uint8_t[], FreeBlock> data;
  size_t size = 0;
};

// A ResultListV2 of the entries items (in reply order): header total count,
// item count, offset, field mask (fields as given: the caller has kept only
// what the index supplies), sort id; per item the folder flag and the fields
// in ascending bit order. Highlighted fields use search. Items that would take
// the block past 4 GiB are left out.
ReplyBlock encode_reply_v2(const Index& index, const Search* search, const std::vector<uint32_t>& items,
                           uint32_t total, uint32_t offset, uint32_t fields, uint32_t sort_id);
// A ResultListV1: totals of folders and files, total count, folders and
// files in the reply, item count, offset; per item name and path.
ReplyBlock encode_reply_v1(const Index& index, const std::vector<uint32_t>& items, uint32_t total,
                           uint32_t total_folders, uint32_t offset);

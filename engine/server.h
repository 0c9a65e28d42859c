// The engine's window: probes, queries and run-count commands from kq, and
// the reply lists sent back (made by engine/reply_encoder.h). The record
// layouts are those of ipc/protocol.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/reply_encoder.h"
#include "platform/messaging.h"

// A query record as it arrived, checked.
struct Query {
  uint32_t version = 2;       // 1: QueryV1 (copy-data 2), 2: QueryV2 (copy-data 18)
  uint32_t reply_window = 0;  // where the reply list goes
  uint32_t reply_id = 0;      // the copy-data id to send it with
  uint32_t flags = 0;         // SearchFlags
  uint32_t offset = 0;        // first result wanted
  uint32_t max_results = 0;   // 0xFFFFFFFF: no limit
  uint32_t fields = 0;        // ItemFieldMask requested (version 2)
  uint32_t sort = 1;          // SortId (version 2)
  std::u16string text;        // the search text, without its terminator
};

// The one gate for query records: false for a copy-data id that is no
// query, a record shorter than its header and a terminator, or a text with
// no 16-bit zero inside the record. Nothing past the gate reads the record.
bool query_decode(uint64_t copy_data_id, const void* data, uint32_t size, Query* out);

struct RunCountCommand {
  uint64_t id = 0;      // kCopyDataGetRunCount, kCopyDataSetRunCount or kCopyDataIncRunCount
  uint32_t count = 0;   // set only
  std::u16string name;  // the full path, without its terminator
};

// The gate for run-count records: false when too short or unterminated.
bool run_count_decode(uint64_t copy_data_id, const void* data, uint32_t size, RunCountCommand* out);

// Searches, sorts and encodes the reply list of a query; a null block once
// the calling thread's query is abandoned (query_cancel.h).
ReplyBlock query_answer(const Index& index, const Query& query);
// The same with the query's text compiled already (null matches nothing).
ReplyBlock query_answer_search(const Index& index, const Query& query, const Search* search);
// The sort and the encoding alone, of the matches search_collect found.
ReplyBlock query_answer_matches(const Index& index, const Query& query, const Search* search,
                                std::vector<uint32_t> matches);

// The answer to a WM_USER probe; index is null while the first index is
// being built, and pending_fields then says which of the probe-411 fields
// the sources will supply.
int64_t probe_answer(const Index* index, uint32_t pending_fields, uint64_t wparam, int64_t lparam);

// The running server: its window serves on the calling thread; each query is
// answered from a thread of its own, so that a slow reader holds up nobody,
// except a cheap one, answered on the window thread with a reply sent
// without waiting for its reader.
// Creates the window; 0 when that fails.
WindowHandle server_create(const char16_t* class_name);
// Publishes an index (the first one ends the "not loaded" state); queries
// already running keep the one they started with.
void server_set_index(IndexPtr index);
IndexPtr server_index();
// What probe 411 answers before the first index is there.
void server_set_pending_fields(uint32_t fields);
// Serves messages until *stop is set (checked after each message; a signal
// or any message wakes the loop).
void server_run(const std::atomic<bool>* stop);

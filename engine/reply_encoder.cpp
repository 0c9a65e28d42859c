// The reply encoders. A reply is made in one block of its exact size: a
// first pass over the items (on all cores) measures each item's data, a
// second writes header, item records and data in place.
#include "engine/reply_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/log.h"
#include "platform/parallel.h"
#include "engine/query_cancel.h"
#include "engine/reply_budget.h"
#include "engine/search.h"
#include "ipc/protocol.h"
#include "platform/path_form.h"
#include "platform/payload.h"

// The encoder copies UTF-16 units as they lie in memory: the wire is
// little-endian, and so is every machine the layer is built for
// (platform/little_endian.h).

namespace {

constexpr uint64_t kBlockMax = 0xFFFFFFFFu;  // a copy-data size and every offset are 32 bits
constexpr size_t kCancelStride = 1024;       // items between looks at the cancel flag
constexpr size_t kLookAhead = 16;            // items whose look-ups start before their turn

size_t string_bytes(size_t units) { return 2 * units + 6; }

uint8_t* put_text(uint8_t* p, const char16_t* text, size_t units) {
  if (units) std::memcpy(p, text, 2 * units);  // an empty view may have no data
  p[2 * units] = 0;
  p[2 * units + 1] = 0;
  return p + 2 * units + 2;
}

// A length-prefixed text: its units, then the text and its terminator.
uint8_t* put_string(uint8_t* p, const char16_t* text, size_t units) {
  put_le<uint32_t>(p, static_cast<uint32_t>(units));
  return put_text(p + 4, text, units);
}

// Memory for a reply block: a large one comes from a payload block, which
// the window passes on without copying and which keeps its pages for the
// next large reply. The block is counted in the reply budget until it is
// freed; a null block when the query was abandoned while it waited for room.
ReplyBlock reply_memory(size_t size, const std::atomic<bool>* cancel) {
  ReplyBlock block;
  if (!reply_budget_take(size, cancel)) return block;
  uint8_t* p = payload_block_alloc(size);
  if (!p) {
    reply_budget_give(size);
    throw std::bad_alloc();
  }
  block.data = std::unique_ptr<uint8_t[], FreeBlock>(p, FreeBlock{size});
  block.size = size;
  return block;
}

// What one thread of an encoder keeps between items: the highlighted texts
// its measuring pass made, which its writing pass takes in the same order.
struct EncodeScratch {
  std::u16string marked;                             // highlighted texts of the chunk
  std::vector<std::pair<uint32_t, uint32_t>> marks;  // each one's start and length in marked
  size_t marked_read = 0;
};

// Runs an encoding in two passes over chunks of the items, on all cores.
// measure(i, scratch) gives the data bytes of item i; write(i, item_record,
// data, data_offset, scratch) fills them and returns the end of its data.
// Each chunk's data follows the last chunk's, so only the chunks' sizes are
// kept, nothing per item. Items past what fits in 4 GiB are dropped; returns
// the block, whose item count *n is reduced accordingly. A query abandoned
// meanwhile (query_cancel.h) gets a null block.
template <typename Measure, typename Write>
ReplyBlock encode_items(size_t* n, size_t header_bytes, size_t item_bytes, Measure measure, Write write) {
  const std::atomic<bool>* cancel = query_cancel_flag();
  size_t count = *n;
  size_t chunks = std::max<size_t>(1, std::min<size_t>(worker_count(), count / 4096));
  std::vector<size_t> bound(chunks + 1);
  for (size_t c = 0; c <= chunks; ++c) bound[c] = count * c / chunks;
  std::vector<EncodeScratch> scratch(chunks);
  std::vector<uint64_t> chunk_bytes(chunks);
  auto run = [&](auto f) {
    parallel_for(chunks, 1, [&](size_t begin, size_t end) {
      for (size_t c = begin; c < end; ++c) f(c);
    });
  };
  run([&](size_t c) {
    uint64_t bytes = 0;
    for (size_t i = bound[c]; i < bound[c + 1]; ++i) {
      if ((i - bound[c]) % kCancelStride == 0 && query_cancelled(cancel)) return;
      bytes += measure(i, &scratch[c]);
    }
    chunk_bytes[c] = bytes;
  });
  if (query_cancelled(cancel)) return {};
  // Where each chunk's data starts; the list is cut where the block would
  // pass 4 GiB, found item by item inside the chunk where that happens.
  std::vector<uint64_t> chunk_start(chunks + 1);
  uint64_t at = 0;
  size_t fit = count;
  for (size_t c = 0; c < chunks; ++c) {
    chunk_start[c] = at;
    if (header_bytes + item_bytes * bound[c + 1] + at + chunk_bytes[c] <= kBlockMax) {
      at += chunk_bytes[c];
      continue;
    }
    EncodeScratch again;  // its highlighted texts are made once more and dropped
    size_t i = bound[c];
    for (; i < bound[c + 1]; ++i) {
      uint64_t bytes = measure(i, &again);
      if (header_bytes + item_bytes * (i + 1) + at + bytes > kBlockMax) break;
      at += bytes;
    }
    fit = i;
    for (size_t d = c; d <= chunks; ++d) {
      bound[d] = std::min(bound[d], fit);
      chunk_start[d] = d == c ? chunk_start[c] : at;
    }
    log_line("reply cut to %zu of %zu items: a reply list holds at most 4 GiB", fit, count);
    break;
  }
  count = fit;
  *n = count;
  ReplyBlock block = reply_memory(header_bytes + item_bytes * count + at, cancel);
  if (!block.data) return block;
  const size_t data_base = header_bytes + item_bytes * count;
  run([&](size_t c) {
    uint64_t data_at = data_base + chunk_start[c];
    for (size_t i = bound[c]; i < bound[c + 1]; ++i) {
      if ((i - bound[c]) % kCancelStride == 0 && query_cancelled(cancel)) return;
      uint8_t* data = block.data.get() + data_at;
      data_at += write(i, block.data.get() + header_bytes + item_bytes * i, data, data_at, &scratch[c]) - data;
    }
  });
  if (query_cancelled(cancel)) return {};
  return block;
}

// A length-prefixed full path: the folder's path, '/', the name.
uint8_t* put_full_path(uint8_t* p, std::u16string_view path, std::u16string_view name) {
  put_le<uint32_t>(p, static_cast<uint32_t>(path.size() + 1 + name.size()));
  p += 4;
  if (!path.empty()) std::memcpy(p, path.data(), 2 * path.size());
  p += 2 * path.size();
  p[0] = '/';
  p[1] = 0;
  return put_text(p + 2, name.data(), name.size());
}

// The highlighted fields, in the order they go into an item.
constexpr uint32_t kMarkedFields[] = {kFieldHighlightedName, kFieldHighlightedPath, kFieldHighlightedFullPath};

// The highlighted texts an item needs, made once in the measuring pass.
void mark_item(const Index& index, const Search* search, uint32_t e, uint32_t fields, EncodeScratch* s) {
  std::u16string text;
  for (uint32_t f : kMarkedFields) {
    if (!(fields & f)) continue;
    search_highlight(index, search, e, f, &text);
    s->marks.push_back({static_cast<uint32_t>(s->marked.size()), static_cast<uint32_t>(text.size())});
    s->marked.append(text);
  }
}

std::u16string_view next_marked(EncodeScratch* s) {
  auto [at, length] = s->marks[s->marked_read++];
  return {s->marked.data() + at, length};
}

}  // namespace

void FreeBlock::operator()(uint8_t* p) const {
  payload_block_free(p);
  reply_budget_give(budget);
}

ReplyBlock encode_reply_v2(const Index& index, const Search* search, const std::vector<uint32_t>& items,
                           uint32_t total, uint32_t offset, uint32_t fields, uint32_t sort_id) {
  fields &= 0xFFFF;
  const bool marks = (fields & (kFieldHighlightedName | kFieldHighlightedPath | kFieldHighlightedFullPath)) != 0;
  // A highlighted path needs the folder's path too: it tells the form its
  // separators take outside.
  const bool needs_path =
      (fields & (kFieldPath | kFieldFullPath | kFieldHighlightedPath | kFieldHighlightedFullPath)) != 0;
  // Where the measuring pass found each item's name and folder path, and its
  // folder flag, for the writing pass: the items come in reply order, all
  // over the index, so each look-up there would miss the caches once more.
  struct ItemTexts {
    const char16_t* path;
    uint32_t path_length;
    uint32_t name_begin;
    uint32_t name_length;
    uint32_t folder;
  };
  std::unique_ptr<ItemTexts[]> found(new ItemTexts[items.size()]);
  auto measure = [&](size_t k, EncodeScratch* s) -> size_t {
    // The look-ups of an item a few ahead are started early, so that their
    // cache misses overlap.
    if (k + kLookAhead < items.size()) {
      uint32_t ahead = items[k + kLookAhead];
      __builtin_prefetch(&index.name_at[ahead]);
      __builtin_prefetch(&index.parent[ahead]);
      __builtin_prefetch(&index.attributes[ahead]);
    }
    uint32_t e = items[k];
    size_t bytes = 0, name = index_name_length(index, e);
    std::u16string_view path_text = needs_path ? index_parent_path(index, index.parent[e]) : std::u16string_view();
    size_t path = path_text.size();
    found[k] = {path_text.data(), static_cast<uint32_t>(path), index.name_at[e], static_cast<uint32_t>(name),
                index_is_folder(index, e) ? kItemV2Folder : 0u};
    if (fields & kFieldName) bytes += string_bytes(name);
    if (fields & kFieldPath) bytes += string_bytes(path);
    if (fields & kFieldFullPath) bytes += string_bytes(path + 1 + name);
    if (fields & kFieldExtension) bytes += string_bytes(index_extension(index, e).size());
    for (uint32_t f : {kFieldSize, kFieldDateCreated, kFieldDateModified, kFieldDateAccessed})
      if (fields & f) bytes += 8;
    if (fields & kFieldAttributes) bytes += 4;
    if (fields & kFieldFileListName) bytes += string_bytes(index_file_list_name(index, e).size());
    if (fields & kFieldRunCount) bytes += 4;
    if (fields & kFieldDateRun) bytes += 8;
    if (fields & kFieldDateRecentlyChanged) bytes += 8;
    if (marks) {
      size_t before = s->marks.size();
      mark_item(index, search, e, fields, s);
      for (size_t m = before; m < s->marks.size(); ++m) bytes += string_bytes(s->marks[m].second);
    }
    return bytes;
  };
  auto write = [&](size_t k, uint8_t* item, uint8_t* p, uint64_t data_offset, EncodeScratch* s) {
    if (k + kLookAhead < items.size()) {
      const ItemTexts& ahead = found[k + kLookAhead];
      __builtin_prefetch(index.names.data() + ahead.name_begin);
      __builtin_prefetch(ahead.path);
    }
    uint32_t e = items[k];
    const ItemTexts& texts = found[k];
    put_le<uint32_t>(item, texts.folder);
    put_le<uint32_t>(item + 4, static_cast<uint32_t>(data_offset));
    std::u16string_view name(index.names.data() + texts.name_begin, texts.name_length);
    std::u16string_view path(texts.path, texts.path_length);
    if (fields & kFieldName) p = put_string(p, name.data(), name.size());
    if (fields & kFieldPath) {
      uint8_t* units = p + 4;
      p = put_string(p, path.data(), path.size());
      outside_path_text(path, units, path.size());
    }
    if (fields & kFieldFullPath) {
      uint8_t* units = p + 4;
      p = put_full_path(p, path, name);
      outside_path_text(path, units, path.size() + 1);
    }
    if (fields & kFieldExtension) {
      std::u16string_view v = index_extension(index, e);
      p = put_string(p, v.data(), v.size());
    }
    if (fields & kFieldSize) put_le<uint64_t>(p, index.size[e]), p += 8;
    if (fields & kFieldDateCreated) put_le<uint64_t>(p, index.date_created[e]), p += 8;
    if (fields & kFieldDateModified) put_le<uint64_t>(p, index.date_modified[e]), p += 8;
    if (fields & kFieldDateAccessed) put_le<uint64_t>(p, index.date_accessed[e]), p += 8;
    if (fields & kFieldAttributes) put_le<uint32_t>(p, index.attributes[e]), p += 4;
    if (fields & kFieldFileListName) {
      std::u16string_view v = index_file_list_name(index, e);
      p = put_string(p, v.data(), v.size());
    }
    if (fields & kFieldRunCount) put_le<uint32_t>(p, index_run_count(index, e)), p += 4;
    if (fields & kFieldDateRun) put_le<uint64_t>(p, index_date_run(index, e)), p += 8;
    if (fields & kFieldDateRecentlyChanged) put_le<uint64_t>(p, index.date_changed[e]), p += 8;
    for (uint32_t f : kMarkedFields) {
      if (!(fields & f)) continue;
      std::u16string_view v = next_marked(s);
      uint8_t* units = p + 4;
      p = put_string(p, v.data(), v.size());
      if (f != kFieldHighlightedName) outside_path_text(path, units, v.size());
    }
    return p;
  };
  size_t n = items.size();
  ReplyBlock block = encode_items(&n, kListV2Items, kListV2ItemSize, measure, write);
  if (!block.data) return block;
  uint8_t* h = block.data.get();
  put_le<uint32_t>(h + kListV2TotalCount, total);
  put_le<uint32_t>(h + kListV2ItemCount, static_cast<uint32_t>(n));
  put_le<uint32_t>(h + kListV2Offset, offset);
  put_le<uint32_t>(h + kListV2FieldMask, fields);
  put_le<uint32_t>(h + kListV2Sort, sort_id);
  return block;
}

ReplyBlock encode_reply_v1(const Index& index, const std::vector<uint32_t>& items, uint32_t total,
                           uint32_t total_folders, uint32_t offset) {
  auto measure = [&](size_t k, EncodeScratch*) -> size_t {
    uint32_t e = items[k];
    return 2 * (index_name_length(index, e) + 1) + 2 * (index_parent_path(index, index.parent[e]).size() + 1);
  };
  auto write = [&](size_t k, uint8_t* item, uint8_t* p, uint64_t data_offset, EncodeScratch*) {
    uint32_t e = items[k];
    std::u16string_view name = index_name(index, e);
    std::u16string_view path = index_parent_path(index, index.parent[e]);
    put_le<uint32_t>(item, 0);
    put_le<uint32_t>(item + 4, static_cast<uint32_t>(data_offset));
    put_le<uint32_t>(item + 8, static_cast<uint32_t>(data_offset + 2 * (name.size() + 1)));
    p = put_text(p, name.data(), name.size());
    uint8_t* units = p;
    p = put_text(p, path.data(), path.size());
    outside_path_text(path, units, path.size());
    return p;
  };
  size_t n = items.size();
  ReplyBlock block = encode_items(&n, kListV1Items, kListV1ItemSize, measure, write);
  if (!block.data) return block;
  uint32_t reply_folders = 0;
  for (size_t k = 0; k < n; ++k) reply_folders += index_is_folder(index, items[k]) ? 1 : 0;
  uint8_t* h = block.data.get();
  put_le<uint32_t>(h + kListV1TotalFolders, total_folders);
  put_le<uint32_t>(h + kListV1TotalFiles, total - total_folders);
  put_le<uint32_t>(h + kListV1TotalCount, total);
  put_le<uint32_t>(h + kListV1ReplyFolders, reply_folders);
  put_le<uint32_t>(h + kListV1ReplyFiles, static_cast<uint32_t>(n) - reply_folders);
  put_le<uint32_t>(h + kListV1ItemCount, static_cast<uint32_t>(n));
  put_le<uint32_t>(h + kListV1Offset, offset);
  return block;
}

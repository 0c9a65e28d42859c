// The reply encoders. A reply is made in one block of its exact size: a
// first pass over the items (on all cores) measures each item's data, a
// second writes header, item records and data in place.
#include "engine/reply_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/log.h"
#include "engine/parallel.h"
#include "engine/search.h"
#include "ipc/protocol.h"
#include "platform/heap.h"

// The encoder copies UTF-16 units as they lie in memory: the wire is
// little-endian, and so is every machine the layer is built for
// (platform/little_endian.h).

namespace {

constexpr uint64_t kBlockMax = 0xFFFFFFFFu;  // a copy-data size and every offset are 32 bits

// The length in units of the path of a parent value, remembered for the
// last folder asked (items of one folder come together).
struct PathLength {
  uint32_t folder = kNoEntry;
  size_t length = 0;
};

size_t path_length(const Index& index, uint32_t folder, PathLength* cache) {
  if (cache->folder == folder) return cache->length;
  size_t length = 0;
  uint32_t at = folder;
  while (!(at & kBaseParent)) {
    length += index_name_length(index, at) + 1;
    at = index.parent[at];
  }
  length += index.bases[at & ~kBaseParent].path.size();
  cache->folder = folder;
  cache->length = length;
  return length;
}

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

// Memory for a reply block; the encoder threads write it all at once.
uint8_t* reply_memory(size_t size) {
  void* p = heap_alloc_large(size);
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

// What one thread of an encoder keeps between items.
struct EncodeScratch {
  PathLength lengths;
  PathBuffer path;
  std::u16string marked;                             // highlighted texts of the chunk
  std::vector<std::pair<uint32_t, uint32_t>> marks;  // each one's start and length in marked
  std::vector<uint32_t>* first_mark = nullptr;       // per item: its first mark (shared by all threads)
  size_t marked_read = 0;
};

// Runs an encoding in two passes over chunks of the items (entry numbers in
// reply order). measure(i, scratch) gives the data bytes of item i;
// write(i, item_record, data, data_offset, scratch) fills them. Items past
// what fits in 4 GiB are dropped; returns the block, whose item count *n is
// reduced accordingly.
//
// Each thread visits its items in entry order (full path order), whatever
// the reply's order: items of one folder then follow each other, and the
// path of their folder is made once. Where each item's data goes was fixed
// by the first pass, so the visiting order changes nothing in the block.
template <typename Measure, typename Write>
ReplyBlock encode_items(const std::vector<uint32_t>& entries, size_t* n, size_t header_bytes, size_t item_bytes,
                        Measure measure, Write write) {
  size_t count = *n;
  size_t chunks = std::max<size_t>(1, std::min<size_t>(worker_count(), count / 4096));
  std::vector<size_t> bound(chunks + 1);
  for (size_t c = 0; c <= chunks; ++c) bound[c] = count * c / chunks;
  std::vector<EncodeScratch> scratch(chunks);
  std::vector<uint32_t> first_mark(count);
  for (EncodeScratch& s : scratch) s.first_mark = &first_mark;
  std::vector<uint32_t> bytes(count);
  auto run = [&](auto f) {
    parallel_for(chunks, 1, [&](size_t begin, size_t end) {
      for (size_t c = begin; c < end; ++c) f(c);
    });
  };
  std::vector<std::vector<uint32_t>> visit(chunks);  // item positions of each chunk, in entry order
  run([&](size_t c) {
    std::vector<uint32_t>& v = visit[c];
    for (size_t i = bound[c]; i < bound[c + 1]; ++i) v.push_back(static_cast<uint32_t>(i));
    if (!std::is_sorted(entries.begin() + bound[c], entries.begin() + bound[c + 1]))
      std::sort(v.begin(), v.end(), [&](uint32_t a, uint32_t b) { return entries[a] < entries[b]; });
    for (uint32_t i : v) bytes[i] = static_cast<uint32_t>(measure(i, &scratch[c]));
  });
  // Data offsets; cut the list where the block would pass 4 GiB.
  std::vector<uint64_t> start(count + 1);
  uint64_t at = 0;
  size_t fit = count;
  for (size_t i = 0; i < count; ++i) {
    start[i] = at;
    at += bytes[i];
    if (header_bytes + item_bytes * (i + 1) + at > kBlockMax) {
      fit = i;
      break;
    }
  }
  if (fit < count) {
    at = start[fit];
    for (size_t c = 0; c <= chunks; ++c) bound[c] = std::min(bound[c], fit);
    log_line("reply cut to %zu of %zu items: a reply list holds at most 4 GiB", fit, count);
  }
  start[fit] = at;
  count = fit;
  *n = count;
  ReplyBlock block;
  block.size = header_bytes + item_bytes * count + at;
  block.data.reset(reply_memory(block.size));
  const size_t data_base = header_bytes + item_bytes * count;
  run([&](size_t c) {
    for (uint32_t i : visit[c]) {
      if (i >= count) continue;  // past the cut
      write(i, block.data.get() + header_bytes + item_bytes * i, block.data.get() + data_base + start[i],
            data_base + start[i], &scratch[c]);
    }
  });
  return block;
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

void FreeBlock::operator()(uint8_t* p) const { heap_free_large(p); }

ReplyBlock encode_reply_v2(const Index& index, const Search* search, const std::vector<uint32_t>& items,
                           uint32_t total, uint32_t offset, uint32_t fields, uint32_t sort_id) {
  fields &= 0xFFFF;
  const bool marks = (fields & (kFieldHighlightedName | kFieldHighlightedPath | kFieldHighlightedFullPath)) != 0;
  const bool needs_path = (fields & (kFieldPath | kFieldFullPath)) != 0;
  auto measure = [&](size_t k, EncodeScratch* s) -> size_t {
    uint32_t e = items[k];
    size_t bytes = 0, name = index_name_length(index, e);
    size_t path = needs_path ? path_length(index, index.parent[e], &s->lengths) : 0;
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
      (*s->first_mark)[k] = static_cast<uint32_t>(before);
      mark_item(index, search, e, fields, s);
      for (size_t m = before; m < s->marks.size(); ++m) bytes += string_bytes(s->marks[m].second);
    }
    return bytes;
  };
  auto write = [&](size_t k, uint8_t* item, uint8_t* p, uint64_t data_offset, EncodeScratch* s) {
    uint32_t e = items[k];
    if (marks) s->marked_read = (*s->first_mark)[k];
    put_le<uint32_t>(item, index_is_folder(index, e) ? kItemV2Folder : 0);
    put_le<uint32_t>(item + 4, static_cast<uint32_t>(data_offset));
    if (needs_path) index_full_path(index, e, false, &s->path);
    if (fields & kFieldName) {
      std::u16string_view v = index_name(index, e);
      p = put_string(p, v.data(), v.size());
    }
    if (fields & kFieldPath) p = put_string(p, s->path.text.data(), s->path.path_length);
    if (fields & kFieldFullPath) p = put_string(p, s->path.text.data(), s->path.text.size());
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
      p = put_string(p, v.data(), v.size());
    }
  };
  size_t n = items.size();
  ReplyBlock block = encode_items(items, &n, kListV2Items, kListV2ItemSize, measure, write);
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
  auto measure = [&](size_t k, EncodeScratch* s) -> size_t {
    uint32_t e = items[k];
    return 2 * (index_name_length(index, e) + 1) + 2 * (path_length(index, index.parent[e], &s->lengths) + 1);
  };
  auto write = [&](size_t k, uint8_t* item, uint8_t* p, uint64_t data_offset, EncodeScratch* s) {
    uint32_t e = items[k];
    std::u16string_view name = index_name(index, e);
    index_full_path(index, e, false, &s->path);
    put_le<uint32_t>(item, 0);
    put_le<uint32_t>(item + 4, static_cast<uint32_t>(data_offset));
    put_le<uint32_t>(item + 8, static_cast<uint32_t>(data_offset + 2 * (name.size() + 1)));
    p = put_text(p, name.data(), name.size());
    put_text(p, s->path.text.data(), s->path.path_length);
  };
  size_t n = items.size();
  ReplyBlock block = encode_items(items, &n, kListV1Items, kListV1ItemSize, measure, write);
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

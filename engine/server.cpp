// The engine's window procedure, its one validation gate for records, and
// the reply encoders. A reply is made in one block of its exact size: a
// first pass over the items (on all cores) measures each item's data, a
// second writes header, item records and data in place.
#include "engine/server.h"

#include <sys/mman.h>

#include <bit>
#include <cstdlib>
#include <new>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/log.h"
#include "engine/parallel.h"
#include "engine/run_counts.h"
#include "engine/search.h"
#include "engine/sort.h"
#include "engine/text_convert.h"
#include "ipc/protocol.h"

static_assert(std::endian::native == std::endian::little,
              "the wire is little-endian and the encoder copies UTF-16 units as they are in memory");

namespace {

constexpr uint64_t kBlockMax = 0xFFFFFFFFu;  // a copy-data size and every offset are 32 bits
constexpr unsigned kMaxQueryThreads = 256;

uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Reads the UTF-16 text that starts at byte `at` of a record up to its
// terminator; false when no 16-bit zero lies inside the record.
bool read_text(const uint8_t* data, uint32_t size, uint32_t at, std::u16string* out) {
  if (at > size) return false;
  size_t units = (size - at) / 2;
  const uint8_t* p = data + at;
  for (size_t k = 0; k < units; ++k) {
    if (p[2 * k] == 0 && p[2 * k + 1] == 0) {
      out->resize(k);
      if (k) std::memcpy(out->data(), p, 2 * k);
      return true;
    }
  }
  return false;
}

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
  put32(p, static_cast<uint32_t>(units));
  return put_text(p + 4, text, units);
}

// Memory for a reply block. A large one is asked for in huge pages: the
// encoder threads write it all at once, and thousands of small page faults
// taken side by side wait on each other in the kernel.
uint8_t* reply_memory(size_t size) {
  constexpr size_t kHuge = size_t{2} << 20;
  void* p = nullptr;
  if (size >= 4 * kHuge) {
    p = std::aligned_alloc(kHuge, (size + kHuge - 1) / kHuge * kHuge);
    if (p) madvise(p, (size + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
  }
  if (!p) p = std::malloc(size ? size : 1);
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
    std::vector<std::thread> threads;
    for (size_t c = 1; c < chunks; ++c) threads.emplace_back(f, c);
    f(size_t{0});
    for (auto& t : threads) t.join();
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

// --- the running server ---

struct ServerState {
  std::mutex mutex;
  std::condition_variable loaded;
  IndexPtr index;
  std::atomic<uint32_t> pending_fields{0};
  std::atomic<unsigned> query_threads{0};
  WindowHandle window = 0;
};

ServerState& server() {
  static ServerState* s = new ServerState();  // never destroyed: query threads may outlive main
  return *s;
}

void answer_in_thread(Query query) {
  ServerState& s = server();
  IndexPtr index;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.loaded.wait(lock, [&] { return s.index != nullptr; });
    index = s.index;
  }
  ReplyBlock reply = query_answer(*index, query);
  CopyData copy{query.reply_id, static_cast<uint32_t>(reply.size), reply.data.get()};
  window_send(query.reply_window, WM_COPYDATA, s.window, reinterpret_cast<int64_t>(&copy));
  s.query_threads.fetch_sub(1);
}

int64_t server_window_proc(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  ServerState& s = server();
  if (message == WM_USER) {
    IndexPtr index = server_index();
    return probe_answer(index.get(), s.pending_fields.load(), wparam, lparam);
  }
  if (message != WM_COPYDATA || lparam == 0) return window_default_proc(window, message, wparam, lparam);
  const CopyData* copy = reinterpret_cast<const CopyData*>(lparam);
  if (copy->id == kCopyDataQueryV1 || copy->id == kCopyDataQueryV2) {
    Query query;
    if (!query_decode(copy->id, copy->data, copy->size, &query)) return 0;
    // A text that does not parse is answered at once, so the client can say
    // so instead of showing an empty list.
    std::string error;
    Search* search = search_compile(query.text, query.flags, &error);
    if (!search) {
      log_line("search \"%s\" refused: %s", utf8_of(query.text).c_str(), error.c_str());
      return kQueryInvalidSearch;
    }
    search_free(search);
    if (s.query_threads.fetch_add(1) >= kMaxQueryThreads) {
      s.query_threads.fetch_sub(1);
      log_line("query refused: %u queries are being answered", kMaxQueryThreads);
      return 0;
    }
    try {
      std::thread(answer_in_thread, std::move(query)).detach();
    } catch (const std::system_error&) {
      s.query_threads.fetch_sub(1);
      return 0;
    }
    return 1;
  }
  if (copy->id == kCopyDataGetRunCount || copy->id == kCopyDataSetRunCount || copy->id == kCopyDataIncRunCount) {
    RunCountCommand command;
    if (!run_count_decode(copy->id, copy->data, copy->size, &command)) return 0;
    IndexPtr index = server_index();
    if (command.id == kCopyDataGetRunCount) return run_counts_get(command.name);
    if (command.id == kCopyDataSetRunCount) run_counts_set(command.name, command.count, index.get());
    else run_counts_increment(command.name, file_time_now(), index.get());
    return 1;
  }
  return window_default_proc(window, message, wparam, lparam);
}

}  // namespace

void FreeBlock::operator()(uint8_t* p) const { std::free(p); }

bool query_decode(uint64_t copy_data_id, const void* data, uint32_t size, Query* out) {
  if (copy_data_id != kCopyDataQueryV1 && copy_data_id != kCopyDataQueryV2) return false;
  if (!data) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bool v2 = copy_data_id == kCopyDataQueryV2;
  uint32_t text_at = v2 ? kQueryV2Text : kQueryV1Text;
  if (size < text_at + 2) return false;
  Query q;
  q.version = v2 ? 2 : 1;
  q.reply_window = get32(p + kQueryV2ReplyWindow);
  q.reply_id = get32(p + kQueryV2ReplyId);
  q.flags = get32(p + kQueryV2Flags);
  q.offset = get32(p + kQueryV2Offset);
  q.max_results = get32(p + kQueryV2MaxResults);
  if (v2) {
    q.fields = get32(p + kQueryV2Fields);
    q.sort = get32(p + kQueryV2Sort);
  }
  if (!read_text(p, size, text_at, &q.text)) return false;
  *out = std::move(q);
  return true;
}

bool run_count_decode(uint64_t copy_data_id, const void* data, uint32_t size, RunCountCommand* out) {
  if (!data) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  RunCountCommand c;
  c.id = copy_data_id;
  uint32_t text_at = 0;
  if (copy_data_id == kCopyDataSetRunCount) {
    if (size < 4) return false;
    c.count = get32(p);
    text_at = 4;
  } else if (copy_data_id != kCopyDataGetRunCount && copy_data_id != kCopyDataIncRunCount) {
    return false;
  }
  if (!read_text(p, size, text_at, &c.name)) return false;
  *out = std::move(c);
  return true;
}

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
    put32(item, index_is_folder(index, e) ? kItemV2Folder : 0);
    put32(item + 4, static_cast<uint32_t>(data_offset));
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
    if (fields & kFieldSize) put64(p, index.size[e]), p += 8;
    if (fields & kFieldDateCreated) put64(p, index.date_created[e]), p += 8;
    if (fields & kFieldDateModified) put64(p, index.date_modified[e]), p += 8;
    if (fields & kFieldDateAccessed) put64(p, index.date_accessed[e]), p += 8;
    if (fields & kFieldAttributes) put32(p, index.attributes[e]), p += 4;
    if (fields & kFieldFileListName) {
      std::u16string_view v = index_file_list_name(index, e);
      p = put_string(p, v.data(), v.size());
    }
    if (fields & kFieldRunCount) put32(p, index_run_count(index, e)), p += 4;
    if (fields & kFieldDateRun) put64(p, index_date_run(index, e)), p += 8;
    if (fields & kFieldDateRecentlyChanged) put64(p, index.date_changed[e]), p += 8;
    for (uint32_t f : kMarkedFields) {
      if (!(fields & f)) continue;
      std::u16string_view v = next_marked(s);
      p = put_string(p, v.data(), v.size());
    }
  };
  size_t n = items.size();
  ReplyBlock block = encode_items(items, &n, kListV2Items, kListV2ItemSize, measure, write);
  uint8_t* h = block.data.get();
  put32(h + kListV2TotalCount, total);
  put32(h + kListV2ItemCount, static_cast<uint32_t>(n));
  put32(h + kListV2Offset, offset);
  put32(h + kListV2FieldMask, fields);
  put32(h + kListV2Sort, sort_id);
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
    put32(item, 0);
    put32(item + 4, static_cast<uint32_t>(data_offset));
    put32(item + 8, static_cast<uint32_t>(data_offset + 2 * (name.size() + 1)));
    p = put_text(p, name.data(), name.size());
    put_text(p, s->path.text.data(), s->path.path_length);
  };
  size_t n = items.size();
  ReplyBlock block = encode_items(items, &n, kListV1Items, kListV1ItemSize, measure, write);
  uint32_t reply_folders = 0;
  for (size_t k = 0; k < n; ++k) reply_folders += index_is_folder(index, items[k]) ? 1 : 0;
  uint8_t* h = block.data.get();
  put32(h + kListV1TotalFolders, total_folders);
  put32(h + kListV1TotalFiles, total - total_folders);
  put32(h + kListV1TotalCount, total);
  put32(h + kListV1ReplyFolders, reply_folders);
  put32(h + kListV1ReplyFiles, static_cast<uint32_t>(n) - reply_folders);
  put32(h + kListV1ItemCount, static_cast<uint32_t>(n));
  put32(h + kListV1Offset, offset);
  return block;
}

ReplyBlock query_answer(const Index& index, const Query& query) {
  std::string error;
  Search* search = search_compile(query.text, query.flags, &error);
  if (!search) {
    log_line("search \"%s\" matches nothing: %s", utf8_of(query.text).c_str(), error.c_str());
  }
  std::vector<uint32_t> matches;
  search_collect(index, search, &matches);
  const uint32_t total = static_cast<uint32_t>(matches.size());
  ReplyBlock reply;
  if (query.version == 2) {
    uint32_t sort_id = sort_id_used(query.sort);
    sort_matches(index, sort_id, &matches, query.offset, query.max_results);
    reply = encode_reply_v2(index, search, matches, total, query.offset,
                            query.fields & index.available_fields, sort_id);
  } else {
    uint32_t folders = 0;
    for (uint32_t e : matches) folders += index_is_folder(index, e) ? 1 : 0;
    sort_matches(index, 1, &matches, query.offset, query.max_results);
    reply = encode_reply_v1(index, matches, total, folders, query.offset);
  }
  search_free(search);
  return reply;
}

int64_t probe_answer(const Index* index, uint32_t pending_fields, uint64_t wparam, int64_t lparam) {
  switch (wparam) {
    case kProbeVersionMajor: return 1;
    case kProbeVersionMinor: return 0;
    case kProbeDatabaseLoaded: return index ? 1 : 0;
    case kProbeFieldAvailable: {
      uint32_t available = index ? index->available_fields : pending_fields;
      uint32_t bit = lparam == kFieldCodeSize           ? kFieldSize
                     : lparam == kFieldCodeDateCreated  ? kFieldDateCreated
                     : lparam == kFieldCodeDateModified ? kFieldDateModified
                     : lparam == kFieldCodeAttributes   ? kFieldAttributes
                                                        : 0;
      return (available & bit) ? 1 : 0;
    }
    default: return 0;
  }
}

WindowHandle server_create(const char16_t* class_name) {
  ServerState& s = server();
  s.window = window_create(class_name, server_window_proc);
  return s.window;
}

void server_set_index(IndexPtr index) {
  ServerState& s = server();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.index = std::move(index);
  }
  s.loaded.notify_all();
}

IndexPtr server_index() {
  ServerState& s = server();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.index;
}

void server_set_pending_fields(uint32_t fields) { server().pending_fields.store(fields); }

void server_run(const std::atomic<bool>* stop) {
  while (!stop->load()) {
    Message m;
    int r = message_get(&m);
    if (r <= 0) break;
    message_dispatch(&m);
  }
}

// The engine's window: its procedure, its one validation gate for records,
// the probes, and the answer to a query (search, sort, reply encoder).
#include "engine/server.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/log.h"
#include "engine/query_cancel.h"
#include "engine/query_watch.h"
#include "engine/reply_budget.h"
#include "engine/run_counts.h"
#include "engine/search.h"
#include "engine/sort.h"
#include "engine/text_convert.h"
#include "ipc/protocol.h"
#include "platform/path_form.h"

namespace {

constexpr unsigned kMaxQueryThreads = 256;  // queries searched or encoded at once
constexpr unsigned kMaxDeliveries = 768;     // replies waiting at once for their windows to take them
constexpr int kReplyTakeMs = 30000;     // a reply not taken within this is given up
constexpr int kUpkeepMs = 500;          // the loop wakes at least this often
constexpr uint64_t kRestoreMs = 2000;   // how often the window's files are checked
constexpr uint64_t kSweepMs = 60000;    // how often stale window records are removed
// A query whose search reads at most this many entries (the gram filter's
// few candidate blocks) and finds at most this many matches is answered on
// the window thread itself: searching, ordering and encoding it costs a few
// tens of microseconds, less than starting a thread for it.
constexpr uint32_t kAtOnceEntries = 16384;
constexpr size_t kAtOnceMatches = 256;
// ... while the replies being made or delivered hold less than this, so
// that its block never waits for room (reply_budget.h).
constexpr size_t kAtOnceBudgetInUse = size_t{64} << 20;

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

// A search text for the log: cut to a few hundred characters, so that a
// query of thousands of terms does not fill the log.
std::string logged_text(std::u16string_view text) {
  constexpr size_t kLoggedUnits = 300;
  if (text.size() <= kLoggedUnits) return utf8_of(text);
  size_t cut = kLoggedUnits;
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;  // keep a surrogate pair whole
  return utf8_of(text.substr(0, cut)) + "...";
}

// --- the running server ---

struct ServerState {
  std::mutex mutex;
  std::condition_variable loaded;
  IndexPtr index;
  std::atomic<uint32_t> pending_fields{0};
  std::atomic<unsigned> query_threads{0};  // searching or encoding
  std::atomic<unsigned> delivering{0};     // waiting for a reply window to take its reply
  WindowHandle window = 0;
};

ServerState& server() {
  static ServerState* s = new ServerState();  // never destroyed: query threads may outlive main
  return *s;
}

// Delivers a made reply, counted in delivering, and waits for its window to
// take it: a reply not taken within kReplyTakeMs is given up, so that a
// client that stopped reading holds neither the thread nor the reply's
// memory for long.
void deliver_waiting(uint32_t reply_window, uint32_t reply_id, ReplyBlock reply) {
  ServerState& s = server();
  CopyData copy{reply_id, static_cast<uint32_t>(reply.size), reply.data.get()};
  auto started = std::chrono::steady_clock::now();
  int64_t taken = window_send_limited(reply_window, WM_COPYDATA, s.window, reinterpret_cast<int64_t>(&copy),
                                      kReplyTakeMs);
  if (taken == 0 && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(kReplyTakeMs))
    log_line("reply to window %08x not taken within %d s: given up", reply_window, kReplyTakeMs / 1000);
  s.delivering.fetch_sub(1);
}

// The end of a reply sent from the window thread without waiting.
void reply_sent_ended(WindowHandle reply_window, int64_t, bool timed_out) {
  if (timed_out)
    log_line("reply to window %08x not taken within %d s: given up", reply_window, kReplyTakeMs / 1000);
  server().delivering.fetch_sub(1);
}

// The matches of a bounded search that found too many to answer on the
// window thread, passed on with the index they are of, so that the query's
// thread does not search again.
struct Found {
  IndexPtr index;  // null: nothing found yet
  std::vector<uint32_t> matches;
};

// Answers a cheap query on the window thread and sends its reply without
// waiting for the client to take it, so that the reply already waits at the
// client's window when the query's result reaches it: no thread is started
// and the client is woken once. A reply the window cannot take at once goes
// to a thread that waits for it. False when the query is not cheap (or no
// index is served yet): nothing was sent, and the caller answers it from a
// thread of its own, with what *found holds.
bool answer_at_once(const Query& query, const Search* search, Found* found) {
  ServerState& s = server();
  if (reply_budget_in_use() >= kAtOnceBudgetInUse) return false;
  IndexPtr index = server_index();
  if (!index) return false;
  std::vector<uint32_t> matches;
  if (!search_collect_within(*index, search, kAtOnceEntries, &matches)) return false;
  if (matches.size() > kAtOnceMatches) {
    *found = {std::move(index), std::move(matches)};
    return false;
  }
  ReplyBlock reply = query_answer_matches(*index, query, search, std::move(matches));
  if (!reply.data) return false;
  s.delivering.fetch_add(1);
  CopyData copy{query.reply_id, static_cast<uint32_t>(reply.size), reply.data.get()};
  int sent = window_send_nowait(query.reply_window, s.window, &copy, kReplyTakeMs, reply_sent_ended);
  if (sent == 0) s.delivering.fetch_sub(1);  // the reply window is gone
  if (sent >= 0) return true;
  try {
    std::thread(deliver_waiting, query.reply_window, query.reply_id, std::move(reply)).detach();
  } catch (const std::system_error&) {
    s.delivering.fetch_sub(1);
    return false;
  }
  return true;
}

// Answers a query and delivers its reply. The query is abandoned as soon as
// its reply window is gone (while it waits for the index, searches, encodes
// or waits for reply memory).
void answer_in_thread(Query query, Search* search, Found found) {
  ServerState& s = server();
  std::shared_ptr<WatchedQuery> watched = query_watch_start(query.reply_window);
  query_cancel_set(&watched->abandoned);
  IndexPtr index = found.index;
  if (!index) {
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.index && !watched->abandoned.load()) s.loaded.wait_for(lock, std::chrono::milliseconds(100));
    index = s.index;
  }
  ReplyBlock reply;
  if (found.index) reply = query_answer_matches(*index, query, search, std::move(found.matches));
  else if (index) reply = query_answer_search(*index, query, search);
  search_free(search);
  bool abandoned = watched->abandoned.load() || !reply.data;
  if (abandoned) log_line("query abandoned: its reply window %08x is gone", query.reply_window);
  if (!abandoned) {
    // A client that does not read holds this thread in its delivery, not a
    // place among the queries being answered.
    s.delivering.fetch_add(1);
    s.query_threads.fetch_sub(1);
    deliver_waiting(query.reply_window, query.reply_id, std::move(reply));
  } else {
    s.query_threads.fetch_sub(1);
  }
  query_cancel_set(nullptr);
  query_watch_end(watched);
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
      log_line("search \"%s\" refused: %s", logged_text(query.text).c_str(), error.c_str());
      return kQueryInvalidSearch;
    }
    if (s.query_threads.fetch_add(1) >= kMaxQueryThreads || s.delivering.load() >= kMaxDeliveries) {
      s.query_threads.fetch_sub(1);
      search_free(search);
      log_line("query refused: at most %u queries are answered and %u replies delivered at once",
               kMaxQueryThreads, kMaxDeliveries);
      return 0;
    }
    Found found;
    if (answer_at_once(query, search, &found)) {
      s.query_threads.fetch_sub(1);
      search_free(search);
      return 1;
    }
    try {
      std::thread(answer_in_thread, std::move(query), search, std::move(found)).detach();
    } catch (const std::system_error&) {
      s.query_threads.fetch_sub(1);
      search_free(search);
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

bool query_decode(uint64_t copy_data_id, const void* data, uint32_t size, Query* out) {
  if (copy_data_id != kCopyDataQueryV1 && copy_data_id != kCopyDataQueryV2) return false;
  if (!data) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bool v2 = copy_data_id == kCopyDataQueryV2;
  uint32_t text_at = v2 ? kQueryV2Text : kQueryV1Text;
  if (size < text_at + 2) return false;
  Query q;
  q.version = v2 ? 2 : 1;
  q.reply_window = get_le<uint32_t>(p + kQueryV2ReplyWindow);
  q.reply_id = get_le<uint32_t>(p + kQueryV2ReplyId);
  q.flags = get_le<uint32_t>(p + kQueryV2Flags);
  q.offset = get_le<uint32_t>(p + kQueryV2Offset);
  q.max_results = get_le<uint32_t>(p + kQueryV2MaxResults);
  if (v2) {
    q.fields = get_le<uint32_t>(p + kQueryV2Fields);
    q.sort = get_le<uint32_t>(p + kQueryV2Sort);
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
    c.count = get_le<uint32_t>(p);
    text_at = 4;
  } else if (copy_data_id != kCopyDataGetRunCount && copy_data_id != kCopyDataIncRunCount) {
    return false;
  }
  if (!read_text(p, size, text_at, &c.name)) return false;
  inside_path_units(c.name.data(), c.name.size());
  *out = std::move(c);
  return true;
}

ReplyBlock query_answer(const Index& index, const Query& query) {
  std::string error;
  Search* search = search_compile(query.text, query.flags, &error);
  if (!search) {
    log_line("search \"%s\" matches nothing: %s", logged_text(query.text).c_str(), error.c_str());
  }
  ReplyBlock reply = query_answer_search(index, query, search);
  search_free(search);
  return reply;
}

ReplyBlock query_answer_search(const Index& index, const Query& query, const Search* search) {
  std::vector<uint32_t> matches;
  search_collect(index, search, &matches);
  if (query_cancelled(query_cancel_flag())) return {};
  return query_answer_matches(index, query, search, std::move(matches));
}

ReplyBlock query_answer_matches(const Index& index, const Query& query, const Search* search,
                                std::vector<uint32_t> matches) {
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
    sort_matches(index, SortNameAscending, &matches, query.offset, query.max_results);
    reply = encode_reply_v1(index, matches, total, folders, query.offset);
  }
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
  search_set_served(index.get());  // what is still being made for the one before is given up
  // What the scan reads besides the index is made at once, beside the
  // queries, so that the first of them does not wait for it.
  if (index) {
    try {
      std::thread([index] { search_prepare(*index); }).detach();
    } catch (const std::system_error&) {
      // The first query makes it instead.
    }
  }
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
  using Clock = std::chrono::steady_clock;
  auto ms = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  };
  uint64_t restored = ms(), swept = ms();
  while (!stop->load()) {
    Message m;
    int r = message_get_timeout(&m, kUpkeepMs);
    if (r <= 0) break;
    message_dispatch(&m);
    // Upkeep between messages: run counts reach their file about once a
    // second, the window's own files come back if somebody removed them, and
    // the records of dead windows do not pile up.
    uint64_t now = ms();
    run_counts_save_due(now);
    if (now - restored >= kRestoreMs) {
      static bool failed = false;  // logged once per failure, not every time
      bool ok = window_restore(server().window);
      if (!ok && !failed) log_line("cannot put the window's files back");
      failed = !ok;
      restored = now;
    }
    if (now - swept >= kSweepMs) {
      windows_sweep_stale();
      swept = now;
    }
  }
}

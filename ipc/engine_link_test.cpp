/*
 * Plays the engine for the link's sending side and checks what it is sent, byte for byte or as a
 * short trace. The engine's window lives on the test's own thread: its procedure records each
 * message in sent and returns what answer decides. An accepting answer delivers the reply before
 * it returns, so the quit is already waiting when query_engine starts to pump, and the call ends
 * without a second process. Options, search text, the recorded messages and the output row are
 * globals, which the fixture sets up anew for each test. Only the test of foreign replies sends
 * from a second thread.
 */
#include "ipc/engine_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/console_writer.h"
#include "base/run_decisions.h"
#include "base/run_options.h"
#include "base/search_text.h"
#include "ipc/protocol.h"
#include "ipc/reply.h"
#include "output/results.h"
#include "platform/messaging.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One message as the engine got it. id and payload are filled for WM_COPYDATA only; for a probe
// they stay 0 and empty.
struct Sent {
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
  uint64_t id;
  Bytes payload;
};

// A stand-in engine on the test's own thread: a send to it calls its
// procedure directly, so the whole loop runs without another process.
std::vector<Sent> sent;
// Decides the result of each message. It must be set before the engine is sent anything, as
// calling an empty function throws; SetUp gives it an engine that is ready and accepts.
std::function<int64_t(const Sent&)> answer;

int64_t engine_proc(WindowHandle, uint32_t message, uint64_t wparam, int64_t lparam) {
  Sent s{message, wparam, lparam, 0, {}};
  if (message == WM_COPYDATA) {
    auto* copy = reinterpret_cast<const CopyData*>(lparam);
    s.id = copy->id;
    auto* p = static_cast<const uint8_t*>(copy->data);
    // Copied because the tests look at the bytes after the send has returned, when the sender's
    // buffer may be gone.
    s.payload.assign(p, p + copy->size);
  }
  sent.push_back(s);
  // The answer gets a reference into sent. It may send to the reply window, but a send to the
  // engine from within it would add to sent and could leave the reference dangling.
  return answer(sent.back());
}

bool is_query(const Sent& s) {
  return s.message == WM_COPYDATA && (s.id == kCopyDataQueryV1 || s.id == kCopyDataQueryV2);
}

// Accepts a query as an engine does: answers it and sends an empty reply list.
int64_t accept_with_empty_reply() {
  static const uint8_t empty_list[20] = {};
  CopyData copy{kCopyDataReplyV2, sizeof empty_list, empty_list};
  // Runs the reply window's procedure to its end before the query itself is answered, so the reply
  // is handled while the sender still waits for its 1.
  window_send(reply_window, WM_COPYDATA, 0, reinterpret_cast<int64_t>(&copy));
  return 1;
}

// What the engine was sent, one word per message: the probe number (411 with
// its field code), Q2 or Q1 for a query.
std::string trace() {
  // An attempt with all probes and an accepted version 2 query reads "0 1 401 Q2"; a probe for
  // field 4 reads "411:4".
  std::string out;
  for (const Sent& s : sent) {
    if (!out.empty()) out += ' ';
    if (s.message == WM_USER) {
      out += std::to_string(s.wparam);
      if (s.wparam == kProbeFieldAvailable) out += ":" + std::to_string(s.lparam);
    } else if (is_query(s)) {
      out += s.id == kCopyDataQueryV2 ? "Q2" : "Q1";
    } else {
      out += "?";
    }
  }
  return out;
}

// Widens char by char, so it is right for ASCII only.
std::u16string text_of(const char* ascii) { return std::u16string(ascii, ascii + strlen(ascii)); }

class EngineLink : public ::testing::Test {
 public:
  std::string dir;
  // Owns the text that search_text points to; change it through set_search, since an assignment
  // may move the characters.
  std::u16string search;
  WindowHandle engine = 0;
  Cell sink[80];

  void SetUp() override {
    char pattern[] = "/tmp/kwlXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // Each test gets a new folder, set before its first window is made, so windows of other runs
    // do not come into its lookups.
    setenv("KESTRIN_WINDOW_DIR", dir.c_str(), 1);
    run_options_reset();
    set_search("");
    sent.clear();
    // The default engine: major version 1, minor 0, database loaded, no field available, and each
    // query accepted.
    answer = [](const Sent& s) -> int64_t {
      if (s.message == WM_USER) return s.wparam == kProbeVersionMajor || s.wparam == kProbeDatabaseLoaded;
      return is_query(s) ? accept_with_empty_reply() : 0;
    };
    ASSERT_NE(create_reply_window(reply_window_proc), 0u);
    row_buffer = sink;  // what a reply prints stays out of the test's output
    row_cursor = 0;
  }
  void TearDown() override {
    // sink goes with the fixture, so the global must not keep pointing at it.
    row_buffer = nullptr;
    row_cursor = 0;
    window_destroy(engine);
    window_destroy(reply_window);
    search_text = nullptr;
    // Switched off here too, so that a test that stops half way does not leave later ones refusing
    // their peers.
    window_fake_foreign_peers(false);
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  void set_search(const char* ascii) {
    search = text_of(ascii);
    search_text = search.data();
  }
  void start_engine(const char16_t* cls = u"KESTRIN_TASKBAR_NOTIFICATION") {
    engine = window_create(cls, engine_proc);
    ASSERT_NE(engine, 0u);
    // query_engine looks the window up itself, but the tests that call send_query_v1,
    // send_query_v2 or send_field_probes directly rely on this.
    engine_window = engine;
  }
  void use_columns(std::initializer_list<int32_t> ids) {
    // Emptied first, since column_add works on the list as it stands: it moves a column already
    // there to the end.
    run_options.columns.count = 0;
    for (int32_t id : ids) column_add(id);
  }
};

// Least significant byte first: 0x11223344 becomes 44 33 22 11.
Bytes le32(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

// The zero is written before the loop tests for it, so the terminator is part of the result: "abc"
// gives 8 bytes and "" gives 2.
Bytes utf16z(const char* ascii) {
  Bytes out;
  for (const char* p = ascii;; p++) {
    out.push_back(static_cast<uint8_t>(*p));
    out.push_back(0);
    if (!*p) break;
  }
  return out;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(EngineLink, QueryRecordsAreLaidOutByteForByte) {
  start_engine();
  constexpr uint32_t kReply = 0x11223344;
  // The seven words of version 2 are the reply window, 1, search flags, offset, most results,
  // fields and sort, then the text. The first row makes 28 bytes of words and 8 of text, the 36 of
  // its name. Version 1 has five words and neither fields nor sort.
  struct Row {
    const char* name;
    std::function<void(EngineLink*)> arrange;
    bool v2;
    Bytes expected;
  } rows[] = {
      {"the 36-byte example",
       [](EngineLink* t) {
         t->set_search("abc");
         run_options.match_case = 1;
         run_options.match_path = 1;
         run_options.max_results = 100;
         t->use_columns({Filename, Size});
       },
       true,
       cat(le32({kReply, 1, 0x05, 0, 100, 0x14, 1}), utf16z("abc"))},
      {"empty text, defaults, version 2", [](EngineLink*) {}, true,
       cat(le32({kReply, 1, 0, 0, 0xFFFFFFFF, 0, 1}), utf16z(""))},
      {"empty text, defaults, version 1", [](EngineLink*) {}, false,
       cat(le32({kReply, 0, 0, 0, 0xFFFFFFFF}), utf16z(""))},
      {"every search flag, offset and sort", [](EngineLink* t) {
         t->set_search("x");
         // The first row's case and path flags give 0x05; with whole word and diacritics added the
         // word is 0x17.
         run_options.match_case = run_options.match_whole_word = 1;
         run_options.match_path = run_options.match_diacritics = 1;
         run_options.offset = 7;
         run_options.sort = 14;
         t->use_columns({Filename});
       },
       true, cat(le32({kReply, 1, 0x17, 7, 0xFFFFFFFF, 0x0004, 14}), utf16z("x"))},
      {"version 1 carries no offset", [](EngineLink*) { run_options.offset = 7; }, false,
       cat(le32({kReply, 0, 0, 0, 0xFFFFFFFF}), utf16z(""))},
      {"fields of highlighted filename, size and run count", [](EngineLink* t) {
         t->use_columns({HighlightedFilename, Size, RunCount});
       },
       true, cat(le32({kReply, 1, 0, 0, 0xFFFFFFFF, 0x8410, 1}), utf16z(""))},
      {"count only keeps offset and sort", [](EngineLink* t) {
         // Asking for the count alone sets the most results and the fields to 0 although columns
         // are chosen; offset and sort go out as given.
         run_options.get_result_count = 1;
         run_options.offset = 3;
         run_options.sort = 6;
         t->use_columns({Filename, Size});
       },
       true, cat(le32({kReply, 1, 0, 3, 0, 0, 6}), utf16z(""))},
      {"count only, version 1", [](EngineLink*) { run_options.get_result_count = 1; }, false,
       cat(le32({kReply, 0, 0, 0, 0}), utf16z(""))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run_options_reset();
    set_search("");
    sent.clear();
    row.arrange(this);
    // Comes after arrange and before the send, so that the record is built from the settled
    // options.
    settle_run_decisions();
    if (row.v2) send_query_v2(kReply);
    else send_query_v1(kReply);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, WM_COPYDATA);
    EXPECT_EQ(sent[0].wparam, kReply);
    EXPECT_EQ(sent[0].id, row.v2 ? kCopyDataQueryV2 : kCopyDataQueryV1);
    EXPECT_EQ(sent[0].payload, row.expected);
    Message m;
    // Each accepted query leaves a quit behind, which would end the pump of a later query too
    // early. The peek comes first because message_get would wait on an empty queue; the quit
    // itself gives 0 and ends the loop.
    while (message_peek() && message_get(&m) == 1) {  // the reply's quit
    }
  }
}

TEST_F(EngineLink, CountOnlyRefusedVersion2LeavesVersion1AskingForNone) {
  start_engine();
  run_options.get_result_count = 1;
  settle_run_decisions();
  // Refusing version 2 makes query_engine try version 1 in the same attempt, without a pause or
  // new probes.
  answer = [](const Sent& s) -> int64_t { return s.id == kCopyDataQueryV1 ? accept_with_empty_reply() : 0; };
  query_engine(reply_window);
  EXPECT_EQ(trace(), "Q2 Q1");
  // The fifth word, the most results, is 0 here as well, so falling back does not turn a count
  // into a full listing.
  EXPECT_EQ(sent[1].payload, cat(le32({reply_window, 0, 0, 0, 0}), utf16z("")));
}

TEST_F(EngineLink, OnlyAResultOfExactlyOneAccepts) {
  start_engine();
  // 0x100000001 has 1 in its lower 32 bits, so the result must be compared in full width: cut to
  // 32 bits it would pass as accepted.
  struct Row {
    int64_t result;
    bool accepted;
  } rows[] = {{1, true}, {0, false}, {2, false}, {-1, false}, {0x100000001, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    answer = [&](const Sent&) { return row.result; };
    EXPECT_EQ(send_query_v2(reply_window), row.accepted);
    EXPECT_EQ(send_query_v1(reply_window), row.accepted);
  }
}

TEST_F(EngineLink, AttemptsSendProbesOnlyUnderATimeOut) {
  // Without a time-out the first attempt is also the last and skips the probes. A major version of
  // 0 counts as ready without being asked 401. After a refusal the probes are sent again, as every
  // attempt with time left asks whether the engine is ready.
  struct Row {
    const char* name;
    uint32_t timeout;
    uint32_t versions;
    int64_t major;           // answer to probe 0
    int refused_attempts;    // attempts whose queries are all refused first
    std::string expected;
  } rows[] = {
      {"no time-out", 0, 0xFFFFFFFF, 1, 0, "Q2"},
      {"time-out, engine of version 1", 1000, 0xFFFFFFFF, 1, 0, "0 1 401 Q2"},
      {"time-out, engine of version 0", 1000, 0xFFFFFFFF, 0, 0, "0 1 Q2"},
      {"version 1 only", 0, 1, 1, 0, "Q1"},
      {"refused, then accepted in a later attempt", 1000, 0xFFFFFFFF, 1, 1, "0 1 401 Q2 Q1 0 1 401 Q2"},
      {"version 2 only, refused once", 1000, 2, 1, 1, "0 1 401 Q2 0 1 401 Q2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run_options_reset();
    run_options.timeout = row.timeout;
    run_options.ipc_versions = row.versions;
    sent.clear();
    start_engine();
    int refusals = row.refused_attempts;
    int64_t major = row.major;
    answer = [&](const Sent& s) -> int64_t {
      if (s.message == WM_USER) return s.wparam == kProbeVersionMajor ? major : s.wparam == kProbeDatabaseLoaded;
      if (!is_query(s)) return 0;
      // Refusals are counted by attempt, not by query: an attempt ends with the version 1 query,
      // or with version 2 when version 1 is not allowed.
      bool last_of_attempt = s.id == kCopyDataQueryV1 || !(run_options.ipc_versions & 1);
      if (refusals > 0) {
        if (last_of_attempt) refusals--;
        return 0;
      }
      return accept_with_empty_reply();
    };
    query_engine(reply_window);
    EXPECT_EQ(trace(), row.expected);
    window_destroy(engine);
    // Forgotten once destroyed, so that TearDown does not destroy the same handle again.
    engine = 0;
  }
}

TEST_F(EngineLink, WaitForTheDatabaseEndsWithTheTimeOut) {
  start_engine();
  // Each attempt finds the database not loaded and sleeps 10 ms until the 40 ms are used up. A
  // sleep may take longer, so the number of rounds is not fixed and only the start and the end of
  // the trace are compared.
  run_options.timeout = 40;
  answer = [](const Sent& s) -> int64_t {
    if (s.message == WM_USER) return s.wparam == kProbeVersionMajor;  // never loaded
    return is_query(s) ? accept_with_empty_reply() : 0;
  };
  query_engine(reply_window);
  std::string t = trace();
  // Attempts of "0 1 401" in 10 ms steps, then a last one without probes.
  ASSERT_GE(t.size(), 12u);
  EXPECT_EQ(t.substr(0, 8), "0 1 401 ");
  EXPECT_EQ(t.substr(t.size() - 7), " 401 Q2");
  // No query may go out while the database is loading; the single one belongs to the last attempt,
  // which no longer asks.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), is_query), 1);
}

TEST_F(EngineLink, KflExportProbesFieldsOncePerRunAndAddsTheirColumns) {
  start_engine();
  // The time-out is needed for the second attempt: without one, the first refusal would end the
  // run with Error 7.
  run_options.timeout = 1000;
  run_options.output_mode = OutputKfl;
  use_columns({Filename, Size});
  int refusals = 1;
  answer = [&](const Sent& s) -> int64_t {
    if (s.message == WM_USER) {
      if (s.wparam == kProbeFieldAvailable) return s.lparam == kFieldCodeDateModified || s.lparam == kFieldCodeDateCreated;
      return s.wparam == kProbeVersionMajor || s.wparam == kProbeDatabaseLoaded;
    }
    if (!is_query(s)) return 0;
    if (refusals > 0) {
      if (s.id == kCopyDataQueryV1) refusals--;
      return 0;
    }
    return accept_with_empty_reply();
  };
  query_engine(reply_window);
  // The field probes come once, before the first query, and are not repeated in the second
  // attempt, while 0, 1 and 401 are.
  EXPECT_EQ(trace(), "0 1 401 411:1 411:4 411:3 411:6 Q2 Q1 0 1 401 Q2");
  ASSERT_EQ(run_options.columns.count, 4);
  EXPECT_EQ(std::vector<int32_t>(run_options.columns.ids, run_options.columns.ids + 4),
            (std::vector<int32_t>{Filename, Size, DateModified, DateCreated}));
  const Bytes& q2 = sent.back().payload;
  // The fields word is the sixth, bytes 20 to 23. 0x74 is 0x14 for filename and size, as in the
  // byte layout test, and 0x60 for the two dates, so the added columns are still there in the
  // second attempt.
  EXPECT_EQ(Bytes(q2.begin() + 20, q2.begin() + 24), le32({0x0074}));
}

TEST_F(EngineLink, FieldProbesMoveAvailableColumnsToTheEnd) {
  start_engine();
  use_columns({Attributes, Filename, Size});
  // Size is asked first and is at the end already; attributes, asked last, then moves from the
  // front to behind it.
  answer = [](const Sent& s) -> int64_t { return s.lparam == kFieldCodeSize || s.lparam == kFieldCodeAttributes; };
  send_field_probes();
  EXPECT_EQ(trace(), "411:1 411:4 411:3 411:6");
  EXPECT_EQ(std::vector<int32_t>(run_options.columns.ids, run_options.columns.ids + run_options.columns.count),
            (std::vector<int32_t>{Filename, Size, Attributes}));
}

TEST_F(EngineLink, NoFieldProbesOutsideKfl) {
  start_engine();
  for (int32_t mode : {OutputConsole, OutputCsv, OutputTxt, OutputM3u, OutputM3u8}) {
    SCOPED_TRACE(mode);
    sent.clear();
    run_options.output_mode = mode;
    query_engine(reply_window);
    EXPECT_EQ(trace(), "Q2");
  }
}

TEST_F(EngineLink, EngineClassCarriesTheInstanceCutTo259Units) {
  std::u16string long_instance(300, u'x');
  // The name up to the bracket takes 30 units, so 229 units of the instance fit into the 259 and
  // the closing bracket is cut off.
  std::u16string long_class = u"KESTRIN_TASKBAR_NOTIFICATION_(" + long_instance;
  long_class.resize(259);
  struct Row {
    std::u16string instance;
    std::u16string window_class;
  } rows[] = {
      {u"", u"KESTRIN_TASKBAR_NOTIFICATION"},
      {u"beta", u"KESTRIN_TASKBAR_NOTIFICATION_(beta)"},
      {long_instance.substr(0, 259), long_class},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.window_class.begin(), row.window_class.end()));
    // The rest of the array is zeroed, or the tail of an earlier, longer instance would stay in
    // the name.
    for (size_t i = 0; i < kShortText; i++) run_options.instance[i] = i < row.instance.size() ? row.instance[i] : 0;
    // Nothing may be found before the window exists, which shows that the match below is due to
    // this window and not to one left from the row before.
    EXPECT_EQ(find_engine_window(), 0u);
    WindowHandle w = window_create(row.window_class.c_str(), engine_proc);
    EXPECT_EQ(find_engine_window(), w);
    window_destroy(w);
  }
  // An uncut name is another class.
  run_options.instance[0] = 0;
  WindowHandle other = window_create(u"KESTRIN_TASKBAR_NOTIFICATION_()", engine_proc);
  EXPECT_EQ(find_engine_window(), 0u);
  window_destroy(other);
}

TEST_F(EngineLink, ReplyFromAnotherUserNeverReachesTheProcedure) {
  static const uint8_t list[20] = {5, 0, 0, 0};  // total count 5, no items
  CopyData copy{kCopyDataReplyV2, sizeof list, list};
  Cell* cells = sink;
  run_options.get_result_count = 1;
  for (bool foreign : {true, false}) {
    SCOPED_TRACE(foreign);
    window_fake_foreign_peers(foreign);
    // A value neither case returns, so the checks show that the send has set it.
    int64_t result = -7;
    // Has to come from another thread: a send from this one would call the procedure directly and
    // not pass through message_get, which serves it here.
    std::thread engine_thread([&] { result = window_send(reply_window, WM_COPYDATA, 0, reinterpret_cast<int64_t>(&copy)); });
    Message m;
    int got = message_get(&m);
    // result is written by the other thread and may be read only after the join.
    engine_thread.join();
    if (foreign) {
      EXPECT_EQ(got, 1);
      EXPECT_EQ(result, 0);
      EXPECT_FALSE(message_peek());
      EXPECT_EQ(row_cursor, 0);
    } else {
      EXPECT_EQ(got, 0);  // the count was written and the quit posted
      EXPECT_EQ(result, 1);
      EXPECT_EQ(std::u16string(u"5\r\n"), std::u16string({cells[0].ch, cells[1].ch, cells[2].ch}));
    }
  }
}

using EngineLinkDeath = EngineLink;

TEST_F(EngineLinkDeath, NoEngineIsError8AndRefusalIsError7) {
  // fatal_error ends the process, so the call runs in a child of the death test. Without a
  // time-out the first attempt is the last: no window gives Error 8 at once.
  EXPECT_EXIT(query_engine(reply_window), ::testing::ExitedWithCode(8),
              "Error 8: Kestrin IPC window not found. Please make sure Kestrin is running.");
  start_engine();
  // 2 is not 1 and so counts as a refusal; with both versions refused and no time left the run
  // ends with Error 7.
  answer = [](const Sent&) -> int64_t { return 2; };
  EXPECT_EXIT(query_engine(reply_window), ::testing::ExitedWithCode(7), "Error 7");
}

}  // namespace

/*
 * Drives the messaging layer from both ends: hand-made sockets play the foreign process and check
 * the exact bytes, while real windows made on the test's thread are served by calling message_get.
 * Each test gets a fresh directory through an environment variable, so no window of another test
 * can be found. A window is served only while its own thread is inside a messaging call, so
 * whatever waits for that window's answer normally runs on a second thread. Procedures and
 * completion callbacks leave their findings in file-level variables, which the tests reset before
 * use and read after serving.
 */
#include "platform/messaging.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap.h"

namespace {

constexpr uint32_t kCopy = 0x004A;
constexpr uint32_t kUser = 0x0400;

using Bytes = std::vector<uint8_t>;

// Appends the low width bytes of value, lowest first, whatever the machine's byte order; higher
// bytes are dropped. 401 is 0x191, so width 8 gives 91 01 and six zeros.
void le(Bytes* out, uint64_t value, int width) {
  for (int i = 0; i < width; i++) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Builds what a sender puts on the wire: a 40-byte header, then the payload. The offsets are magic
// 0, message 4, wparam 8, lparam 16, id 24, payload size 32 and four zero bytes at 36. Tests that
// pass kCopy give lparam 0, since a pointer means nothing to another process; id and size carry
// the CopyData fields instead.
Bytes request_frame(uint32_t message, uint64_t wparam, int64_t lparam, uint64_t id, const Bytes& payload) {
  Bytes f = {'K', 'W', 'M', '1'};
  le(&f, message, 4);
  le(&f, wparam, 8);
  le(&f, static_cast<uint64_t>(lparam), 8);
  le(&f, id, 8);
  le(&f, payload.size(), 4);
  le(&f, 0, 4);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The answer is always 16 bytes: magic, four zero bytes, then the result as a signed 64-bit value
// in two's complement, so -5 begins with FB and continues with FF.
Bytes result_frame(int64_t result) {
  Bytes f = {'K', 'W', 'R', '1', 0, 0, 0, 0};
  le(&f, static_cast<uint64_t>(result), 8);
  return f;
}

// Makes one send and does not loop, so a partial write counts as failure; the frames passed here
// are small. MSG_NOSIGNAL turns a peer that has already closed into a false return instead of a
// SIGPIPE that would end the whole test program.
bool write_all(int fd, const Bytes& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Blocks until the other side closes. A read error ends the loop just as end of stream does, so a
// reset connection yields whatever arrived before it.
Bytes read_until_eof(int fd) {
  Bytes all;
  uint8_t chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) all.insert(all.end(), chunk, chunk + got);
  return all;
}

// Blocks until n bytes are in, collecting short reads. If the peer closes early the vector is cut
// to what came, so a comparison fails with the partial bytes instead of hanging.
Bytes read_exactly(int fd, size_t n) {
  Bytes all(n);
  size_t have = 0;
  while (have < n) {
    ssize_t got = read(fd, all.data() + have, n - have);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  all.resize(have);
  return all;
}

// Eight lower-case digits with leading zeros, as the layer names its files: 0xabc becomes
// 00000abc.
std::string hex(WindowHandle h) {
  char b[16];
  snprintf(b, sizeof b, "%08x", h);
  return b;
}

// What recording_proc saw: calls counts every run, the other fields describe the latest one. There
// is no lock because the windows that receive messages through it belong to the test's own thread,
// which also reads these fields.
struct Received {
  int calls = 0;
  WindowHandle window = 0;
  uint32_t message = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  uint64_t id = 0;
  Bytes payload;
};
Received received;

int64_t recording_proc(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  received.calls++;
  received.window = window;
  received.message = message;
  received.wparam = wparam;
  received.lparam = lparam;
  // Only for kCopy is lparam an address. The payload is copied out here because the tests look at
  // it after the procedure has returned, when that address is no longer valid.
  if (message == kCopy) {
    auto* copy = reinterpret_cast<const CopyData*>(lparam);
    received.id = copy->id;
    auto* p = static_cast<const uint8_t*>(copy->data);
    received.payload.assign(p, p + copy->size);
  }
  // Eight different bytes, so a result that was truncated or had its bytes swapped on the way back
  // cannot compare equal.
  return 0x0102030405060708;
}

class Messaging : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<WindowHandle> windows;

  void SetUp() override {
    char pattern[] = "/tmp/kwmXXXXXX";
    // mkdtemp writes the chosen name into its argument, so the pattern must be a writable array
    // and not a string literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The layer follows this variable while the process runs: tests change it between two calls
    // and expect the next window_find to look in the new place.
    setenv("KESTRIN_WINDOW_DIR", dir.c_str(), 1);
    received = Received{};
  }
  void TearDown() override {
    // Windows go first, while their directory may still exist, and on this thread because it
    // created them. Some tests have already removed the files by now, so window_destroy also meets
    // windows whose files are gone.
    for (WindowHandle w : windows) window_destroy(w);
    // Both hooks are process-wide. A test that stops at a failed assertion skips its own reset,
    // and the next test would then have its peers or its allocations refused.
    window_fake_foreign_peers(false);
    heap_fail_nth(0);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // Registers the window for TearDown, so use it only on the test's thread. Windows made on other
  // threads, or destroyed within the test, call window_create directly.
  WindowHandle create(const char16_t* cls, WindowProc proc = recording_proc) {
    WindowHandle w = window_create(cls, proc);
    if (w) windows.push_back(w);
    return w;
  }
  std::string path(WindowHandle h, const char* suffix) const { return dir + "/" + hex(h) + suffix; }
  // lstat looks at the name itself, so a symbolic link counts as existing even when its target
  // does not.
  bool exists(const std::string& p) const {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  // An unreadable file yields a marker text, which makes a failed comparison say what happened.
  std::string read_file(const std::string& p) const {
    std::string s;
    FILE* f = fopen(p.c_str(), "rb");
    if (!f) return "<missing>";
    // An int keeps EOF apart from the byte 0xFF, which a char could confuse with it.
    int c;
    while ((c = fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    fclose(f);
    return s;
  }
  void write_file(const std::string& p, const std::string& content) const {
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  // Built from the fixture's dir and not from the environment variable, so the raw helpers keep to
  // that directory even when a test points the layer elsewhere.
  sockaddr_un address(WindowHandle h) const {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path(h, ".sock").c_str());
    return a;
  }
  // A hand-made window: the socket listening (or only bound) and its record.
  int raw_window(WindowHandle h, const std::string& cls, bool listening = true) {
    // The caller owns the returned descriptor. A socket that is bound but not listening refuses
    // connections, which is how the file of an ended process behaves, so listening = false makes a
    // dead window without ending a process.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(h);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (listening) {
      EXPECT_EQ(listen(fd, 8), 0);
    }
    write_file(path(h, ".class"), cls);
    return fd;
  }
  // A connect succeeds as soon as the listener's backlog has room, before anyone accepts. That
  // lets a test connect to a window of its own thread and serve it afterwards.
  int raw_connect(WindowHandle h) const {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(h);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // Sends a user message (5, 6) to w from a thread of its own and serves this
  // thread's windows until the procedure has had it; result: what the sender got.
  void send_and_serve(WindowHandle w, int64_t* result) {
    // received.calls must be 0 on entry. Otherwise the loop below would serve nothing, and the
    // join would wait for an answer that only this thread can give.
    std::atomic<int64_t> answer{0};
    std::thread sender([&] { answer = window_send(w, kUser, 5, 6); });
    Message m;
    while (received.calls == 0) ASSERT_EQ(message_get(&m), 1);
    sender.join();
    *result = answer.load();
  }
};

TEST_F(Messaging, SendWritesTheRequestFrameAndReadsTheResultFrame) {
  // The zero bytes inside and at the end show that the size field, not a terminator, decides how
  // much is sent.
  const Bytes payload = {'a', 0, 'b', 0, 0, 0};
  CopyData copy{18, static_cast<uint32_t>(payload.size()), payload.data()};
  // The expected bytes are written out by hand rather than taken from request_frame, so an error
  // shared by helper and layer cannot hide. In the first row the lparam bytes are zero although
  // the caller passed a pointer; in the second, lparam -2 travels as FE followed by seven FF.
  struct Row {
    const char* name;
    uint32_t message;
    uint64_t wparam;
    int64_t lparam;
    Bytes expected;
    int64_t result;
  } rows[] = {
      {"copy data", kCopy, 0x1122334455667788ull, reinterpret_cast<int64_t>(&copy),
       {'K', 'W', 'M', '1', 0x4A, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
        0, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0,
        'a', 0, 'b', 0, 0, 0},
       1},
      {"probe", kUser, 401, -2,
       {'K', 'W', 'M', '1', 0x00, 0x04, 0, 0, 0x91, 0x01, 0, 0, 0, 0, 0, 0,
        0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0},
       -5},
  };
  WindowHandle target = 0x00abcdef;
  int listener = raw_window(target, "Target");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // 99 is no row's result, so it remains visible if the send never stores its answer.
    std::atomic<int64_t> answer{99};
    // Sent from a thread that has no window of its own.
    std::thread sender([&] { answer = window_send(target, row.message, row.wparam, row.lparam); });
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_exactly(peer, row.expected.size()), row.expected);
    ASSERT_TRUE(write_all(peer, result_frame(row.result)));
    sender.join();
    close(peer);
    EXPECT_EQ(answer.load(), row.result);
  }
  close(listener);
}

TEST_F(Messaging, ResultIsZeroWhenTheTargetIsGoneOrAnswersBadly) {
  EXPECT_EQ(window_send(0x12345678, kUser, 0, 0), 0);  // no socket
  WindowHandle target = 0x00000abc;
  int listener = raw_window(target, "Target");
  // The last two rows carry a 7 where the result begins: 9 bytes of the 16 needed, and a full 16
  // with a wrong third magic byte. A sender that skipped either check would return 7 instead of 0.
  struct Row {
    const char* name;
    Bytes answer;
  } rows[] = {
      {"closed without result", {}},
      {"short result", {'K', 'W', 'R', '1', 0, 0, 0, 0, 7}},
      {"wrong magic", {'K', 'W', 'X', '1', 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<int64_t> answer{99};
    std::thread sender([&] { answer = window_send(target, kUser, 0, 0); });
    int peer = accept(listener, nullptr, nullptr);
    // 40 bytes are the entire frame of a message without payload. Reading them before the close
    // matters: closing a Unix socket with unread data resets the connection, and the sender would
    // meet an error instead of a plain end of stream.
    read_exactly(peer, 40);
    write_all(peer, row.answer);
    close(peer);
    sender.join();
    EXPECT_EQ(answer.load(), 0);
  }
  close(listener);
}

TEST_F(Messaging, ReceivedFrameReachesTheProcedureAndItsResultGoesBack) {
  WindowHandle w = create(u"Receiver");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(read_file(path(w, ".class")), "Receiver");
  const Bytes payload = {1, 2, 3, 4, 5};
  Bytes answer;
  // The client needs its own thread, because it blocks until the layer closes the connection, and
  // that happens only while this thread is inside message_get.
  std::thread client([&] {
    int fd = raw_connect(w);
    write_all(fd, request_frame(kCopy, 77, 0, 1, payload));
    answer = read_until_eof(fd);
    close(fd);
  });
  Message m;
  while (received.calls == 0) ASSERT_EQ(message_get(&m), 1);
  client.join();
  EXPECT_EQ(received.window, w);
  EXPECT_EQ(received.message, kCopy);
  EXPECT_EQ(received.wparam, 77u);
  EXPECT_EQ(received.id, 1u);
  EXPECT_EQ(received.payload, payload);
  EXPECT_EQ(answer, result_frame(0x0102030405060708));
}

TEST_F(Messaging, HostileOrBrokenConnectionsNeverReachTheProcedure) {
  WindowHandle w = create(u"Guarded");
  ASSERT_NE(w, 0u);
  // arrange runs just before the client connects and sets up faults that bytes alone cannot
  // express. The cut frames are 20 bytes of a 40-byte header, and a header announcing 100 payload
  // bytes followed by 99.
  struct Row {
    const char* name;
    Bytes frame;
    std::function<void()> arrange;
  } rows[] = {
      {"peer of another user", request_frame(kUser, 1, 0, 0, {}), [] { window_fake_foreign_peers(true); }},
      {"wrong magic", [] { Bytes f = request_frame(kUser, 1, 0, 0, {}); f[3] = '2'; return f; }(), [] {}},
      {"probe of a finder", {}, [] {}},
      {"half a header", [] { Bytes f = request_frame(kUser, 1, 0, 0, {}); f.resize(20); return f; }(), [] {}},
      {"payload cut short", [] { Bytes f = request_frame(kCopy, 0, 0, 1, Bytes(100, 7)); f.pop_back(); return f; }(), [] {}},
      {"payload that cannot be allocated", request_frame(kCopy, 0, 0, 1, Bytes(100, 7)), [] { heap_fail_nth(1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    // Starts non-empty, so an empty answer proves that the client read to the end and received
    // nothing.
    Bytes answer = {'?'};
    std::thread client([&] {
      int fd = raw_connect(w);
      write_all(fd, row.frame);
      // Ends only the client's sending side. The layer then sees that the rest of the frame will
      // not come and need not wait for its time limit, while the client can still read an answer
      // if one were wrongly sent.
      shutdown(fd, SHUT_WR);
      answer = read_until_eof(fd);
      close(fd);
    });
    Message m;
    // One call is enough for each row: dropping a bad connection counts as having served
    // something, so message_get returns a null message and does not go on waiting.
    ASSERT_EQ(message_get(&m), 1);
    client.join();
    EXPECT_TRUE(answer.empty());
    EXPECT_EQ(received.calls, 0);
    window_fake_foreign_peers(false);
    heap_fail_nth(0);
  }
  // The window still serves a sound message afterwards.
  int64_t result = 0;
  send_and_serve(w, &result);
  EXPECT_EQ(result, 0x0102030405060708);
  EXPECT_EQ(received.lparam, 6);
}

// Connections that send nothing, stop halfway or trickle their frame sit
// beside a sound message, which is dispatched while they are all still open;
// the trickled frame is put together whole, and the stalled connections are
// closed without a result once their time is up.
struct Slow {
  // The wparam of every dispatched message in order; it doubles as the sender's name: 1 the half
  // frame, 5 the sound message, 7 the trickled one.
  std::vector<uint64_t> wparams;
  Bytes trickled_payload;
  int stalled = -1;  // the client side of the half frame
  bool stalled_open_at_sound = false;
};
Slow slow;

// A zero-timeout poll that reports nothing means the connection is open and silent. Data and a
// close both make the descriptor ready, so either one gives false.
bool open_without_answer(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

int64_t slow_proc(WindowHandle, uint32_t message, uint64_t wparam, int64_t lparam) {
  slow.wparams.push_back(wparam);
  // Tested inside the procedure, because only at this moment can it be shown that the sound
  // message got through while the half frame was still pending.
  if (wparam == 5) slow.stalled_open_at_sound = open_without_answer(slow.stalled);
  if (message == kCopy) {
    auto* copy = reinterpret_cast<const CopyData*>(lparam);
    auto* p = static_cast<const uint8_t*>(copy->data);
    slow.trickled_payload.assign(p, p + copy->size);
  }
  return 9;
}

TEST_F(Messaging, SlowOrSilentSendersHoldUpNoOtherMessage) {
  slow = Slow{};
  WindowHandle w = create(u"Patient", slow_proc);
  ASSERT_NE(w, 0u);
  std::vector<int> idle;
  // This thread is also the one that serves w, so nothing is accepted during the loop. All these
  // connections and the stalled one must fit in the window's backlog; a blocking connect to a full
  // one would never return.
  for (int i = 0; i < 200; i++) idle.push_back(raw_connect(w));
  Bytes half = request_frame(kUser, 1, 0, 0, {});
  half.resize(20);
  slow.stalled = raw_connect(w);
  ASSERT_TRUE(write_all(slow.stalled, half));

  const Bytes payload = {1, 2, 3, 4, 5, 6};
  Bytes trickle_answer;
  std::atomic<bool> trickled{false};
  std::thread trickler([&] {
    int fd = raw_connect(w);
    // 46 bytes (40 of header, 6 of payload) with 20 ms after each take at least 920 ms, so the
    // frame is spread over many rounds of the serving loop.
    for (uint8_t byte : request_frame(kCopy, 7, 0, 1, payload)) {
      write_all(fd, {byte});
      usleep(20000);
    }
    trickle_answer = read_until_eof(fd);
    close(fd);
    trickled = true;
  });
  std::atomic<int64_t> sound{0};
  std::thread sender([&] { sound = window_send(w, kUser, 5, 6); });

  // Serve until the stalled connection has been given up and the trickler has
  // had its answer; a generous limit only guards against a hang.
  Message m;
  // Both conditions must be met before the loop ends: the trickler has its answer and the stalled
  // connection was closed. 600 rounds of at most 100 ms of waiting bound it at about a minute.
  for (int rounds = 0; rounds < 600 && (!trickled || open_without_answer(slow.stalled)); rounds++)
    ASSERT_EQ(message_get_timeout(&m, 100), 1);
  sender.join();
  trickler.join();
  EXPECT_EQ(sound.load(), 9);
  EXPECT_TRUE(slow.stalled_open_at_sound);
  EXPECT_EQ(trickle_answer, result_frame(9));
  EXPECT_EQ(slow.trickled_payload, payload);
  EXPECT_TRUE(read_until_eof(slow.stalled).empty());
  // 5 comes before 7 because the trickled frame needs nearly a second to arrive. No 1 appears, so
  // the half frame was not dispatched.
  EXPECT_EQ(slow.wparams, (std::vector<uint64_t>{5, 7}));
  for (int fd : idle) {
    EXPECT_TRUE(read_until_eof(fd).empty());  // given up too
    close(fd);
  }
  close(slow.stalled);
}

TEST_F(Messaging, LimitedSendGivesUpOnATargetThatNeverAnswers) {
  WindowHandle target = 0x00000def;
  int listener = raw_window(target, "Hung");  // listens, never accepts
  // 4 MiB. The small message fits in the socket buffer and its sender waits only for the result;
  // this one blocks in the write itself, so the two rows test the limit at different stages.
  Bytes big(4 << 20, 'x');  // more than the socket takes without a reader
  CopyData copy{18, static_cast<uint32_t>(big.size()), big.data()};
  struct Row {
    const char* name;
    uint32_t message;
    int64_t lparam;
  } rows[] = {{"probe waits for a result", kUser, 0},
              {"payload waits for a reader", kCopy, reinterpret_cast<int64_t>(&copy)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(window_send_limited(target, row.message, 401, row.lparam, 200), 0);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 50 ms below the limit of 200 for timer rounding, but still catches a
    // send that fails at once. The upper bound only has to tell giving up from hanging, so it is
    // wide enough for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  close(listener);

  // A target that answers within the limit is heard as with window_send.
  WindowHandle w = create(u"Quick");
  ASSERT_NE(w, 0u);
  std::atomic<int64_t> answer{0};
  std::thread sender([&] { answer = window_send_limited(w, kUser, 5, 6, 60000); });
  Message m;
  while (received.calls == 0) ASSERT_EQ(message_get(&m), 1);
  sender.join();
  EXPECT_EQ(answer.load(), 0x0102030405060708);
}

// SendDone takes no context argument, so the callback can report only through a variable like this
// one. It runs inside the sending thread's messaging calls, here the test's thread, so no lock is
// needed.
struct SendEnd {
  int calls = 0;
  WindowHandle target = 0;
  int64_t result = 0;
  bool timed_out = false;
};
SendEnd send_end;

void record_send_end(WindowHandle target, int64_t result, bool timed_out) {
  // Counted rather than flagged, so that a second call for the same send would show.
  send_end.calls++;
  send_end.target = target;
  send_end.result = result;
  send_end.timed_out = timed_out;
}

// Serves the calling thread's messaging until its send without waiting has
// ended, for at most a minute.
void serve_until_send_ends() {
  // Each round waits at most 100 ms, so the deadline is checked even when nothing arrives.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Message m;
  while (send_end.calls == 0 && std::chrono::steady_clock::now() < until) ASSERT_EQ(message_get_timeout(&m, 100), 1);
}

TEST_F(Messaging, SendWithoutWaitingWritesItsFrameAtOnceAndHearsItsResultInTheLoop) {
  ASSERT_NE(create(u"Sender"), 0u);  // the engine's case: a thread that serves a window
  WindowHandle target = 0x00000bcd;
  int listener = raw_window(target, "Reader");  // listens; accepts only once the send has returned
  const Bytes payload = {'r', 0, 'e', 0, 0, 0};
  struct Row {
    const char* name;
    Bytes answer;
    int64_t result;
  } rows[] = {
      {"answered", result_frame(-7), -7},
      {"closed without a result", {}, 0},
      {"wrong magic", {'K', 'W', 'X', '1', 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    send_end = SendEnd{};
    {
      Bytes copied = payload;  // the send keeps its own copy
      CopyData copy{19, static_cast<uint32_t>(copied.size()), copied.data()};
      ASSERT_EQ(window_send_nowait(target, 0x55, &copy, 60000, record_send_end), 1);
      copied.assign(copied.size(), 'x');
    }
    // The callback may run before window_send_nowait returns, but not here: nobody has accepted
    // the connection, so there is neither a result nor a close to report.
    EXPECT_EQ(send_end.calls, 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // The whole frame is there before anybody serves the sender's loop.
    EXPECT_EQ(read_exactly(peer, 40 + payload.size()), request_frame(kCopy, 0x55, 0, 19, payload));
    write_all(peer, row.answer);
    // Closed before the sender's loop is served, so the sender finds the answer and the end of the
    // stream together. It must read the buffered result before it treats the close as the end.
    close(peer);
    serve_until_send_ends();
    EXPECT_EQ(send_end.calls, 1);
    EXPECT_EQ(send_end.target, target);
    EXPECT_EQ(send_end.result, row.result);
    // A result of 0 alone is ambiguous; this flag separates a target that closed without answering
    // from one that let the limit pass.
    EXPECT_FALSE(send_end.timed_out);
  }
  close(listener);
}

TEST_F(Messaging, SendWithoutWaitingGivesUpATargetThatNeverAnswers) {
  ASSERT_NE(create(u"Sender"), 0u);
  WindowHandle target = 0x00000cde;
  int listener = raw_window(target, "Deaf");  // never accepts
  send_end = SendEnd{};
  CopyData copy{19, 2, "hi"};
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(window_send_nowait(target, 0, &copy, 200, record_send_end), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // it returned, not waited
  serve_until_send_ends();
  EXPECT_EQ(send_end.calls, 1);
  EXPECT_TRUE(send_end.timed_out);
  // Measured from before the send, so it covers the whole limit of 200 ms, less some slack. The
  // callback must not report a time-out early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  close(listener);
}

TEST_F(Messaging, SendWithoutWaitingRefusesWhatWouldWaitAndSendsNothing) {
  WindowHandle own = create(u"Own");
  ASSERT_NE(own, 0u);
  WindowHandle full = 0x00000def;
  // Left unlistening so that the next line can choose the backlog; raw_window itself would listen
  // with room for 8.
  int listener = raw_window(full, "Full", /*listening=*/false);
  ASSERT_EQ(listen(listener, 0), 0);
  int queued = raw_connect(full);  // the one connection a backlog of 0 holds
  // One byte over the limit, 65537, to test the boundary itself.
  Bytes big(kSendNowaitMax + 1, 'x');
  CopyData small{19, 2, "hi"};
  CopyData large{19, static_cast<uint32_t>(big.size()), big.data()};
  send_end = SendEnd{};
  EXPECT_EQ(window_send_nowait(0x12345678, 0, &small, 1000, record_send_end), 0);  // gone
  EXPECT_EQ(window_send_nowait(own, 0, &small, 1000, record_send_end), -1);
  EXPECT_EQ(window_send_nowait(full, 0, &small, 1000, record_send_end), -1);
  close(queued);
  WindowHandle reader = 0x00000fed;
  int open_listener = raw_window(reader, "Reader");
  EXPECT_EQ(window_send_nowait(reader, 0, &large, 1000, record_send_end), -1);
  EXPECT_EQ(received.calls, 0);
  // A refused send must not call done either, or a caller that falls back to window_send would
  // handle the same message twice.
  EXPECT_EQ(send_end.calls, 0);
  // A listening socket is readable while a connection waits to be accepted, so a poll result of 0
  // shows that the oversized send was refused before it connected.
  pollfd waiting{open_listener, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "a refused send connected anyway";
  close(open_listener);
  close(listener);
}

// A sends to B; B's procedure sends to A before it answers. A's thread is
// blocked in its send and must serve that message meanwhile.
WindowHandle window_a = 0;
// Needs no lock although two threads take part: proc_a and the test body both append on the test's
// thread, and proc_b does not touch it.
std::vector<std::string> events;

int64_t proc_a(WindowHandle, uint32_t, uint64_t wparam, int64_t) {
  events.push_back("A got " + std::to_string(wparam));
  return 3;
}

// Called with 41, it sends 42 to A, gets 3 back and answers 13. The send happens while A's thread
// still waits for this very answer, so both would wait for ever if a waiting send did not serve
// its own windows.
int64_t proc_b(WindowHandle, uint32_t, uint64_t wparam, int64_t) {
  int64_t back = window_send(window_a, kUser, wparam + 1, 0);
  // Lets the loop on B's thread end: once this message has been answered, message_get returns 0
  // and the thread destroys its window.
  message_post_quit(0);
  return back + 10;
}

TEST_F(Messaging, SendServesAMessageSentBackBeforeItsResult) {
  events.clear();
  window_a = create(u"A", proc_a);
  ASSERT_NE(window_a, 0u);
  std::atomic<WindowHandle> window_b{0};
  std::thread serving_b([&] {
    // Created inside the thread because a window is served, and can be destroyed, only by its
    // creator. The test's thread learns that B is ready by polling window_find.
    window_b = window_create(u"B", proc_b);
    Message m;
    while (message_get(&m) > 0) message_dispatch(&m);
    window_destroy(window_b);
  });
  while (window_find(u"B") == 0) usleep(1000);
  int64_t result = window_send(window_find(u"B"), kUser, 41, 0);
  events.push_back("send returned " + std::to_string(result));
  serving_b.join();
  EXPECT_EQ(events, (std::vector<std::string>{"A got 42", "send returned 13"}));
}

// No second thread and no serving loop: the result comes from the direct call, with the caller's
// own CopyData behind lparam.
TEST_F(Messaging, SendToAWindowOfTheSameThreadCallsItsProcedure) {
  WindowHandle w = create(u"Self");
  CopyData copy{9, 2, "hi"};
  EXPECT_EQ(window_send(w, kCopy, 1, reinterpret_cast<int64_t>(&copy)), 0x0102030405060708);
  EXPECT_EQ(received.id, 9u);
  EXPECT_EQ(received.payload, (Bytes{'h', 'i'}));
}

TEST_F(Messaging, FindComparesClassNamesIgnoringAsciiCase) {
  WindowHandle w = create(u"Kestrin_Bar");
  WindowHandle accented = create(u"\u00c4rger");
  ASSERT_NE(w, 0u);
  ASSERT_NE(accented, 0u);
  EXPECT_EQ(read_file(path(accented, ".class")), "\xc3\x84rger");
  // Kestrin_Ba and Kestrin_Barr show that whole names are compared, not prefixes. The record holds
  // UTF-8, where the two forms of the accented letter are C3 84 and C3 A4; folding leaves both
  // alone, so only the spelling with the same accented letter matches.
  struct Row {
    const char16_t* lookup;
    WindowHandle expected;
  } rows[] = {
      {u"Kestrin_Bar", w},     {u"KESTRIN_BAR", w}, {u"kestrin_bar", w},
      {u"Kestrin_Ba", 0},      {u"Kestrin_Barr", 0}, {u"", 0},
      {u"\u00c4RGER", accented}, {u"\u00e4rger", 0},  // only A-Z fold
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.expected));
    EXPECT_EQ(window_find(row.lookup), row.expected);
  }
}

TEST_F(Messaging, FindPrefersTheNewestLiveWindow) {
  WindowHandle first = create(u"Twin");
  WindowHandle second = create(u"twin");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // Sets the time of the record file, by which window_find judges what is newest. Two windows
  // created back to back could carry nearly equal times, so the test spaces them out itself.
  auto age = [&](WindowHandle h, time_t seconds_ago) {
    timespec times[2] = {{time(nullptr) - seconds_ago, 0}, {time(nullptr) - seconds_ago, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(h, ".class").c_str(), times, 0), 0);
  };
  age(first, 100);
  age(second, 10);
  EXPECT_EQ(window_find(u"TWIN"), second);
  // The first window is now 5 seconds old and the second 10, so the answer flips. Neither the
  // order of creation nor the handle's value decides.
  age(first, 5);
  EXPECT_EQ(window_find(u"TWIN"), first);
}

TEST_F(Messaging, FindRemovesTheRecordsOfDeadWindows) {
  WindowHandle live = create(u"Engine");
  int bound_only = raw_window(0x00000001, "Engine", /*listening=*/false);
  // Spelled in lower case on purpose: dead records are matched with the same case folding as live
  // ones, so this one must be removed too.
  write_file(path(0x00000002, ".class"), "engine");  // no socket at all
  int other_class = raw_window(0x00000003, "Other", /*listening=*/false);
  EXPECT_EQ(window_find(u"ENGINE"), live);
  for (WindowHandle dead : {0x00000001u, 0x00000002u}) {
    EXPECT_FALSE(exists(path(dead, ".class")));
    EXPECT_FALSE(exists(path(dead, ".sock")));
  }
  EXPECT_TRUE(exists(path(0x00000003, ".class")));  // another class is not looked at
  EXPECT_TRUE(exists(path(live, ".sock")));
  // The live window was probed (connect, close) and is not disturbed by it.
  Message m;
  // window_find only left its probe in the live window's backlog. It therefore counts as waiting
  // until message_get accepts it, finds no frame and drops it without calling the procedure.
  ASSERT_TRUE(message_peek());
  ASSERT_EQ(message_get(&m), 1);
  EXPECT_EQ(received.calls, 0);
  close(bound_only);
  close(other_class);
}

// The sweep removes dead windows of every class; live windows, and the
// files of a window still being made, stay.
TEST_F(Messaging, SweepRemovesTheRecordsOfDeadWindowsOfEveryClass) {
  WindowHandle live = create(u"Engine");
  int dead_a = raw_window(0x00000001, "Engine", /*listening=*/false);
  int dead_b = raw_window(0x00000002, "IPCTEST", /*listening=*/false);
  int making = raw_window(0x00000003, "Other", /*listening=*/false);
  // A window being made has its socket before its record. A sweep that took such a socket for dead
  // would break a window another process is just creating.
  unlink(path(0x00000003, ".class").c_str());  // bound, record not written yet
  write_file(path(0x00000004, ".class.tmp"), "Half");
  write_file(path(0x00000005, ".class.77.0.tmp"), "Half");
  // A record half written long ago, by a writer that was killed.
  write_file(path(0x00000006, ".class.78.0.tmp"), "Half");
  // The three temporary records differ in age: the two fresh ones may still have a writer and
  // stay, while this one gets a time in 2001, past any reasonable age limit, and must go.
  timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path(0x00000006, ".class.78.0.tmp").c_str(), long_ago, 0), 0);
  windows_sweep_stale();
  for (WindowHandle dead : {0x00000001u, 0x00000002u}) {
    EXPECT_FALSE(exists(path(dead, ".class")));
    EXPECT_FALSE(exists(path(dead, ".sock")));
  }
  EXPECT_TRUE(exists(path(0x00000003, ".sock")));
  EXPECT_TRUE(exists(path(0x00000004, ".class.tmp")));
  EXPECT_TRUE(exists(path(0x00000005, ".class.77.0.tmp")));
  EXPECT_FALSE(exists(path(0x00000006, ".class.78.0.tmp")));
  EXPECT_TRUE(exists(path(live, ".class")));
  EXPECT_TRUE(exists(path(live, ".sock")));
  close(dead_a);
  close(dead_b);
  close(making);
}

// A window whose files were removed, directory included, gets them back and
// is found and reached again.
TEST_F(Messaging, RestoredWindowIsFoundAndReachedAgain) {
  WindowHandle w = create(u"Kept");
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(window_restore(w));  // nothing missing
  std::string command = "rm -rf '" + dir + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  // The window still exists and its socket still listens, but others reach it only by path, so
  // without the files it cannot be found.
  EXPECT_EQ(window_find(u"Kept"), 0u);
  ASSERT_TRUE(window_restore(w));
  EXPECT_EQ(read_file(path(w, ".class")), "Kept");
  EXPECT_EQ(window_find(u"Kept"), w);
  // Takes the probe left by window_find out of the backlog, so that send_and_serve begins with an
  // empty queue.
  while (message_peek()) {  // the finder's probe
    Message m;
    ASSERT_EQ(message_get(&m), 1);
  }
  int64_t result = 0;
  send_and_serve(w, &result);
  EXPECT_EQ(result, 0x0102030405060708);
}

TEST_F(Messaging, UnsafeWindowDirectoryIsRefused) {
  std::string target = dir + "/real";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  std::string link = dir + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string open_dir = dir + "/open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask; chmod sets the exact bits whatever the umask is.
  ASSERT_EQ(chmod(open_dir.c_str(), 0750), 0);
  std::string file = dir + "/file";
  write_file(file, "");
  struct Row {
    std::string path;
  } rows[] = {{link}, {open_dir}, {file}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    setenv("KESTRIN_WINDOW_DIR", row.path.c_str(), 1);
    EXPECT_EQ(window_create(u"X", recording_proc), 0u);
  }
  // A live window becomes unreachable once its directory is opened to others.
  setenv("KESTRIN_WINDOW_DIR", target.c_str(), 1);
  WindowHandle w = create(u"X");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(window_find(u"X"), w);
  // Even the single search bit for others is enough for refusal. The directory is judged again at
  // each lookup, not just when the window was created.
  ASSERT_EQ(chmod(target.c_str(), 0701), 0);
  EXPECT_EQ(window_find(u"X"), 0u);
  setenv("KESTRIN_WINDOW_DIR", link.c_str(), 1);
  EXPECT_EQ(window_find(u"X"), 0u);
  ASSERT_EQ(chmod(target.c_str(), 0700), 0);
  setenv("KESTRIN_WINDOW_DIR", target.c_str(), 1);
  // Being found again shows that the failed lookups removed nothing: an unusable directory is not
  // treated as one full of dead windows.
  EXPECT_EQ(window_find(u"X"), w);
  if (geteuid() == 0) {  // only root can give a directory away
    ASSERT_EQ(chown(target.c_str(), 12345, 12345), 0);
    EXPECT_EQ(window_find(u"X"), 0u);
    EXPECT_EQ(window_create(u"Y", recording_proc), 0u);
    ASSERT_EQ(chown(target.c_str(), 0, 0), 0);
  }
  setenv("KESTRIN_WINDOW_DIR", dir.c_str(), 1);
}

TEST_F(Messaging, MissingWindowDirectoryIsCreatedPrivate) {
  std::string fresh = dir + "/fresh";
  setenv("KESTRIN_WINDOW_DIR", fresh.c_str(), 1);
  // With this mask a plain mkdir of mode 0700 would give 0500, and the owner could not create
  // files in it. The test passes only if the layer sets the mode itself.
  mode_t old = umask(0277);  // would take the owner's own bits away
  WindowHandle w = window_create(u"X", recording_proc);
  // The mask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  umask(old);
  ASSERT_NE(w, 0u);
  struct stat st;
  ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(window_find(u"x"), w);
  window_destroy(w);
  setenv("KESTRIN_WINDOW_DIR", dir.c_str(), 1);
}

TEST_F(Messaging, SocketPathThatDoesNotFitFailsTheWindow) {
  // The fixture's path has 14 characters, so with the slash this one has 115, more than the 108
  // bytes a Unix socket address holds on Linux, even before the file name. The directory itself is
  // valid and private, leaving the length as the only reason to fail.
  std::string deep = dir + "/" + std::string(100, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  setenv("KESTRIN_WINDOW_DIR", deep.c_str(), 1);
  EXPECT_EQ(window_create(u"X", recording_proc), 0u);
  setenv("KESTRIN_WINDOW_DIR", dir.c_str(), 1);
}

TEST_F(Messaging, EndpointsAreRemovedOnDestroyAndAtExit) {
  WindowHandle w = window_create(u"Gone", recording_proc);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(exists(path(w, ".sock")));
  window_destroy(w);
  EXPECT_FALSE(exists(path(w, ".sock")));
  EXPECT_FALSE(exists(path(w, ".class")));

  WindowHandle mine = create(u"Mine");
  std::atomic<WindowHandle> theirs{0};
  // The creating thread has ended before the removal, so nobody could still call window_destroy
  // for this window. windows_remove_all has to reach it from another thread.
  std::thread other([&] { theirs = window_create(u"Theirs", recording_proc); });
  other.join();
  ASSERT_NE(theirs.load(), 0u);
  windows_remove_all();
  for (WindowHandle h : {mine, theirs.load()}) {
    EXPECT_FALSE(exists(path(h, ".sock")));
    EXPECT_FALSE(exists(path(h, ".class")));
  }
  EXPECT_EQ(window_find(u"Mine"), 0u);
}

TEST_F(Messaging, QueueReportsQuitAndWaitingConnections) {
  Message m{};
  EXPECT_EQ(message_get(&m), -1);  // no window, nothing posted: nothing can come
  WindowHandle w = create(u"Queue");
  EXPECT_FALSE(message_peek());
  EXPECT_FALSE(message_wait_timeout(20));
  // Peek and both waits see this one connection in turn: they report readiness without accepting
  // anything. Only message_get takes it, and it can still do so after the client has closed.
  int fd = raw_connect(w);
  EXPECT_TRUE(message_peek());
  EXPECT_TRUE(message_wait_timeout(-1));
  message_wait();
  close(fd);
  ASSERT_EQ(message_get(&m), 1);  // the empty connection is dropped
  EXPECT_EQ(m.message, 0u);
  EXPECT_FALSE(message_peek());

  // The same holds for quit: peek and a wait with a zero limit report it and leave it pending, and
  // message_get then consumes it.
  message_post_quit(3);
  EXPECT_TRUE(message_peek());
  EXPECT_TRUE(message_wait_timeout(0));
  ASSERT_EQ(message_get(&m), 0);
  EXPECT_EQ(m.message, kMessageQuit);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_FALSE(message_peek());

  // A wake from another thread ends the wait even with the window's files gone.
  std::string command = "rm -f '" + dir + "'/*";
  ASSERT_EQ(system(command.c_str()), 0);
  std::thread waker([] {
    // Gives this thread time to block in message_get first, so that the wake has to end a wait
    // already in progress.
    usleep(50000);
    message_wake();
  });
  ASSERT_EQ(message_get(&m), 1);
  EXPECT_EQ(m.message, 0u);
  waker.join();
}

}  // namespace

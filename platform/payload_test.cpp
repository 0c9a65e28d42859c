// Payload blocks and the memory-file form of a message: what a sender puts on
// the wire, and what a receiving window accepts.
#include "platform/payload.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/messaging.h"

namespace {

constexpr uint32_t kCopy = 0x004A;
using Bytes = std::vector<uint8_t>;

// The low byte goes first whatever the host's own order: 0x004A in four bytes comes out as 4A 00
// 00 00.
void le(Bytes* out, uint64_t value, int width) {
  for (int i = 0; i < width; i++) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The fields add up to 40 bytes, with the id at offset 24, size at 32 and form at 36. Form 1 puts
// the payload in a memory file, form 0 in the stream after the header. The size counts payload
// bytes in both, not the length of the file.
Bytes header(uint32_t message, uint32_t size, uint32_t form) {
  Bytes f = {'K', 'W', 'M', '1'};
  le(&f, message, 4);
  le(&f, 0, 8);
  le(&f, 0, 8);
  le(&f, 9, 8);  // copy-data id
  le(&f, size, 4);
  le(&f, form, 4);
  return f;
}

// A memory file holding bytes, sealed against shrinking when sealed.
int memory_file(const Bytes& bytes, size_t file_size, bool sealed) {
  int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(file_size)), 0);
  // The bytes must not be longer than file_size, because a write past the end would make the file
  // grow.
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  if (sealed) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  }
  return fd;
}

// Sends frame with the descriptors as SCM_RIGHTS on its first byte.
void send_with_files(int socket_fd, const Bytes& frame, const std::vector<int>& files) {
  iovec part{const_cast<uint8_t*>(frame.data()), frame.size()};
  msghdr out{};
  out.msg_iov = &part;
  out.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * files.size()));
  // Without files the control pointer stays null, so the frame carries no control data at all
  // instead of an empty SCM_RIGHTS record.
  if (!files.empty()) {
    out.msg_control = control.data();
    out.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&out);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * files.size());
    std::memcpy(CMSG_DATA(c), files.data(), sizeof(int) * files.size());
  }
  ASSERT_EQ(sendmsg(socket_fd, &out, MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
}

// A read error ends the loop just as the end of the stream does, so an empty result means that no
// answer byte arrived.
Bytes read_until_eof(int fd) {
  Bytes all;
  uint8_t chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) all.insert(all.end(), chunk, chunk + got);
  return all;
}

// The descriptor that opendir itself holds is counted too. It adds one to each count, so the
// difference between two counts is still exact.
size_t open_descriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

int calls = 0;
Bytes seen;
// Every message is counted, not just kCopy, so a test that expects no call notices the others as
// well. The payload is copied out because the tests compare it after the call has returned.
int64_t keeping_proc(WindowHandle, uint32_t message, uint64_t, int64_t lparam) {
  ++calls;
  if (message == kCopy) {
    auto* copy = reinterpret_cast<const CopyData*>(lparam);
    auto* p = static_cast<const uint8_t*>(copy->data);
    seen.assign(p, p + copy->size);
  }
  return 7;
}

// Each test has a socket directory of its own, set in the environment before it creates a window.
// The counters are globals because the window procedure is a plain function, so SetUp has to reset
// them.
class Payload : public ::testing::Test {
 protected:
  std::string dir;
  WindowHandle window = 0;
  void SetUp() override {
    char pattern[] = "/tmp/kwpXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    setenv("KESTRIN_WINDOW_DIR", dir.c_str(), 1);
    calls = 0;
    seen.clear();
  }
  void TearDown() override {
    if (window) window_destroy(window);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  int connect_to(WindowHandle h) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The socket is named by the handle in eight hex digits: 0x00abcdef gives 00abcdef.sock.
    snprintf(a.sun_path, sizeof a.sun_path, "%s/%08x.sock", dir.c_str(), h);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // Sends a frame with stream bytes after it and files beside it to the
  // window, serves it, and returns what came back.
  Bytes exchange(const Bytes& frame, const Bytes& stream, const std::vector<int>& files) {
    // Starts non-empty, so an empty answer can only be one that the client really read.
    Bytes answer = {'?'};
    // The client needs its own thread: message_get serves the window on this one while the client
    // waits for the answer.
    std::thread client([&] {
      int fd = connect_to(window);
      Bytes all = frame;
      all.insert(all.end(), stream.begin(), stream.end());
      send_with_files(fd, all, files);
      // Ends the stream towards the window but leaves the other direction open for the answer.
      shutdown(fd, SHUT_WR);
      answer = read_until_eof(fd);
      close(fd);
    });
    Message m;
    EXPECT_EQ(message_get(&m), 1);
    client.join();
    return answer;
  }
};

TEST_F(Payload, MemoryFilePayloadReachesTheProcedure) {
  window = window_create(u"Mapped", keeping_proc);
  ASSERT_NE(window, 0u);
  const Bytes payload = {1, 2, 3, 4, 5, 6};
  // Both rows announce 6 bytes, so the second shows that the header's size decides how much is
  // delivered, not the 1 MiB file.
  struct Row {
    const char* name;
    size_t file_size;
  } rows[] = {{"file of the payload's size", 6}, {"larger file", 1 << 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    calls = 0;
    int file = memory_file(payload, row.file_size, true);
    size_t before = open_descriptors();
    Bytes answer = exchange(header(kCopy, 6, 1), {}, {file});
    close(file);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, payload);
    EXPECT_EQ(answer.size(), 16u);
    EXPECT_EQ(open_descriptors(), before - 1);  // the window closed its copy
  }
  // A descriptor that comes with a stream frame is closed unused.
  calls = 0;
  int file = memory_file(payload, 6, true);
  size_t before = open_descriptors();
  // The stream's 8 and 9 must arrive, not the first bytes of the file, because form 0 makes the
  // stream the payload.
  Bytes answer = exchange(header(kCopy, 2, 0), {8, 9}, {file});
  close(file);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, (Bytes{8, 9}));
  EXPECT_EQ(answer.size(), 16u);
  EXPECT_EQ(open_descriptors(), before - 1);
}

TEST_F(Payload, BadMemoryFileFramesAreClosedWithoutAResult) {
  window = window_create(u"Strict", keeping_proc);
  ASSERT_NE(window, 0u);
  const Bytes payload(64, 3);
  struct Row {
    const char* name;
    Bytes frame;
    Bytes stream;
    size_t file_size;  // 0: no descriptor
    bool sealed;
    int files;
  } rows[] = {
      {"file smaller than the payload", header(kCopy, 64, 1), {}, 32, true, 1},
      {"file not sealed against shrinking", header(kCopy, 64, 1), {}, 64, false, 1},
      {"no descriptor", header(kCopy, 64, 1), {}, 0, true, 0},
      {"stream payload as well", header(kCopy, 64, 1), payload, 64, true, 1},
      {"two descriptors", header(kCopy, 64, 1), {}, 64, true, 2},
      {"unknown payload form", header(kCopy, 64, 2), {}, 64, true, 1},
      {"memory file with a message that carries no payload", header(0x0400, 64, 1), {}, 64, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<int> files;
    // The contents are cut to the file's size. Writing all 64 bytes into the 32-byte file would
    // stretch it to 64, and the row would no longer test a short file.
    for (int k = 0; k < row.files && row.file_size; ++k)
      files.push_back(memory_file(Bytes(payload.begin(), payload.begin() + std::min<size_t>(64, row.file_size)),
                                  row.file_size, row.sealed));
    size_t before = open_descriptors();
    Bytes answer = exchange(row.frame, row.stream, files);
    EXPECT_TRUE(answer.empty());
    // The count is not reset between rows, so one wrong delivery fails the later rows too.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(open_descriptors(), before);  // nothing passed in stays open
    for (int f : files) close(f);
  }
}

// The test plays the receiving window on a bare socket, to see the bytes that window_send puts
// out. The sizes are 262144, the first to travel as a file, and 262143, the last to go in the
// stream.
TEST_F(Payload, SendPassesALargeBlockAsItsMemoryFileAndASmallOneInTheStream) {
  WindowHandle target = 0x00abcdef;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s/%08x.sock", dir.c_str(), target);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  for (size_t size : {kPayloadFileMin, kPayloadFileMin - 1}) {
    SCOPED_TRACE(size);
    const bool large = size >= kPayloadFileMin;
    uint8_t* block = payload_block_alloc(size);
    ASSERT_NE(block, nullptr);
    for (size_t k = 0; k < size; ++k) block[k] = static_cast<uint8_t>(k * 7);
    CopyData copy{5, static_cast<uint32_t>(size), block};
    std::atomic<int64_t> answer{0};
    // window_send returns the result that this thread sends back further down, so it has to run
    // beside it.
    std::thread sender([&] { answer = window_send(target, kCopy, 0, reinterpret_cast<int64_t>(&copy)); });
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    uint8_t head[40];
    iovec part{head, sizeof head};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr in{};
    in.msg_iov = &part;
    in.msg_iovlen = 1;
    in.msg_control = control;
    in.msg_controllen = sizeof control;
    // Takes exactly the header, which leaves a small payload in the stream for the recv below. A
    // descriptor arrives with the first byte and so is picked up here.
    ASSERT_EQ(recvmsg(peer, &in, MSG_WAITALL | MSG_CMSG_CLOEXEC), 40);
    cmsghdr* c = CMSG_FIRSTHDR(&in);
    EXPECT_EQ(head[36], large ? 1 : 0);
    Bytes got(size);
    if (large) {
      ASSERT_NE(c, nullptr);
      int file;
      std::memcpy(&file, CMSG_DATA(c), sizeof file);
      EXPECT_TRUE(fcntl(file, F_GET_SEALS) & F_SEAL_SHRINK);
      // The block's file is a whole multiple of 2 MiB, so only its first size bytes are the
      // payload.
      EXPECT_EQ(pread(file, got.data(), size, 0), static_cast<ssize_t>(size));
      close(file);
    } else {
      EXPECT_EQ(c, nullptr);
      EXPECT_EQ(recv(peer, got.data(), size, MSG_WAITALL), static_cast<ssize_t>(size));
    }
    EXPECT_EQ(std::memcmp(got.data(), block, size), 0);
    // A reply is 16 bytes: the mark, four zero bytes, then the result in eight bytes, low byte
    // first, here 3.
    Bytes result = {'K', 'W', 'R', '1', 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(send(peer, result.data(), result.size(), MSG_NOSIGNAL), 16);
    sender.join();
    EXPECT_EQ(answer.load(), 3);
    close(peer);
    // The block may be freed only after the join, as a freed block can be handed out again at
    // once.
    payload_block_free(block);
  }
  close(listener);
}

TEST_F(Payload, FreedBlocksAreReusedWithTheirPagesAndFewAreKept) {
  const size_t size = 3 * kPayloadFileMin;
  uint8_t* first = payload_block_alloc(size);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x5A, size);
  payload_block_free(first);
  // Both requests round up to 2 MiB, so the freed block fits without growing.
  uint8_t* again = payload_block_alloc(size - 100);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[size - 1], 0x5A);  // not cleared
  // A larger request grows a kept block instead of making another.
  size_t held = payload_blocks_held();
  payload_block_free(again);
  // This asks for 3 MiB, which rounds up to 4 MiB and exceeds the kept block. Growing may move the
  // mapping, so the test checks the count and the old contents, not the address.
  uint8_t* larger = payload_block_alloc(4 * size);
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(payload_blocks_held(), held);
  EXPECT_EQ(larger[size - 1], 0x5A);
  payload_block_free(larger);

  std::vector<uint8_t*> many;
  for (int k = 0; k < 5; ++k) many.push_back(payload_block_alloc(size));
  EXPECT_GE(payload_blocks_held(), 5u);
  for (uint8_t* b : many) payload_block_free(b);
  // The first two frees find fewer than two other free blocks and keep theirs; the remaining three
  // find two and drop theirs.
  EXPECT_LE(payload_blocks_held(), 2u);
}

}  // namespace

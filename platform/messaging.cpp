// Window messaging over Unix-domain stream sockets. One connection carries one
// request frame and its result frame:
//   request: "KWM1", u32 message, u64 wparam, i64 lparam, u64 copy-data id,
//            u32 payload size, u32 payload form, then the payload (form 0);
//   result:  "KWR1", u32 reserved (0), i64 result.
// All little-endian. In form 1 the payload is not in the stream: it lies at
// the start of a memory file sealed against shrinking, whose descriptor comes
// with the frame's first byte (SCM_RIGHTS).
#include "platform/messaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/little_endian.h"
#include "platform/payload.h"
#include "platform/text.h"
#include "platform/window_dir.h"

namespace {

constexpr uint32_t kCopyDataMessage = 0x004A;
constexpr size_t kRequestHeader = 40;
constexpr uint32_t kFormStream = 0;
constexpr uint32_t kFormMemoryFile = 1;
constexpr uint64_t kFrameMs = 5000;      // a connection's whole frame must arrive within this
constexpr size_t kMaxConnections = 256;  // open connections of one thread, waiting for their frames
constexpr size_t kResultFrame = 16;
constexpr size_t kSocketPathMax = sizeof(sockaddr_un::sun_path);
constexpr size_t kDirMax = 4096;
constexpr off_t kClassRecordMax = 65536;

struct Window {
  WindowHandle handle;
  int listen_fd;
  WindowProc proc;
  int slot;                // in the process-wide endpoint table
  std::string class_name;  // as the record holds it, to write it again
};

// A connection whose request frame is still arriving.
struct Connection {
  int fd;
  WindowHandle window;
  int64_t deadline_ms;   // monotonic; closed without a result when reached
  uint8_t header[kRequestHeader];
  size_t have;           // bytes of the frame received, header included
  uint8_t* payload;      // allocated once the header is whole (stream form)
  uint32_t payload_size;
  uint32_t stream_size;  // payload bytes that follow the header in the stream
  int file;              // the first descriptor that came with the frame, or -1
  size_t files;          // how many came
};

// A message sent without waiting (window_send_nowait): its request frame
// goes out as the socket takes it, then its result frame is read as it
// comes, both beside the thread's windows.
struct Outgoing {
  int fd;
  WindowHandle target;
  int64_t deadline_ms;        // monotonic; given up unanswered when reached
  std::vector<uint8_t> frame; // the whole request frame, payload included
  size_t sent;
  uint8_t result[kResultFrame];
  size_t have;                // bytes of the result frame received
  SendDone done;
};

struct ThreadState {
  std::vector<Window> windows;
  std::vector<Connection> connections;  // oldest first
  std::vector<Outgoing> outgoing;
  bool quit_pending = false;
  int quit_code = 0;
};

thread_local ThreadState state;

// Every endpoint of the process, whichever thread made it, so that any exit can
// remove them all. Plain arrays and atomics only: windows_remove_all may run in
// a signal handler. The table is zero from the start and only its first
// endpoints_reached slots are ever looked at, so a process that makes one
// window touches one page of it, not all of them.
struct Endpoint {
  std::atomic<bool> used;
  char socket_path[kSocketPathMax];
  char class_path[kSocketPathMax + 1];
};
constexpr int kMaxEndpoints = 1024;
constinit Endpoint endpoints[kMaxEndpoints]{};
std::atomic<int> endpoints_reached{0};
std::mutex endpoints_lock;

std::atomic<bool> fake_foreign_peers{false};

// An eventfd that message_wake signals, so that a loop can be woken from
// inside the process (a signal handler included) without its own socket.
std::atomic<int> wake_descriptor{-1};
std::mutex wake_lock;

// "<dir>/hhhhhhhh<suffix>"; false when it does not fit.
bool window_file(char* out, size_t capacity, const char* dir, WindowHandle handle, const char* suffix) {
  int n = snprintf(out, capacity, "%s/%08x%s", dir, static_cast<unsigned>(handle), suffix);
  return n > 0 && static_cast<size_t>(n) < capacity;
}

bool socket_address(sockaddr_un* address, const char* dir, WindowHandle handle) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  return window_file(address->sun_path, sizeof address->sun_path, dir, handle, ".sock");
}

// A window file name "hhhhhhhh<suffix>" gives its handle, anything else 0.
WindowHandle window_file_handle(const char* name, const char* suffix) {
  WindowHandle handle = 0;
  for (int i = 0; i < 8; i++) {
    char c = name[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return 0;
    handle = (handle << 4) | digit;
  }
  return strcmp(name + 8, suffix) == 0 ? handle : 0;
}

WindowHandle record_handle(const char* name) { return window_file_handle(name, ".class"); }

std::string utf8_of(const char16_t* text) {
  size_t units = text_length(text);
  std::string out(utf16_to_utf8(text, units, nullptr, 0), '\0');
  utf16_to_utf8(text, units, out.data(), out.size());
  return out;
}

bool same_class(const std::string& a, const char* b, size_t b_size) {
  if (a.size() != b_size) return false;
  for (size_t i = 0; i < b_size; i++) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

void remove_files(const char* class_path, const char* socket_path) {
  // Class record first, so that a finder never meets a class without its endpoint.
  unlink(class_path);
  unlink(socket_path);
}

bool read_full(int fd, void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return false;
  return cred.uid == window_user() && !fake_foreign_peers.load();
}

int find_window(WindowHandle handle) {
  for (size_t i = 0; i < state.windows.size(); i++)
    if (state.windows[i].handle == handle) return static_cast<int>(i);
  return -1;
}

// --- receiving ---
//
// Every connection a window accepts stays open beside the others until its
// request frame is whole; poll watches the listening sockets and all of
// these at once, so a peer that sends nothing, or trickles its frame, holds
// up no other connection's message.

// The end of a send's wait on CLOCK_MONOTONIC, in milliseconds; kNoDeadline
// waits for ever.
constexpr int64_t kNoDeadline = -1;

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds left before deadline for poll: -1 for no deadline, 0 once it
// has passed.
int poll_timeout(int64_t deadline) {
  if (deadline == kNoDeadline) return -1;
  int64_t left = deadline - monotonic_ms();
  return left <= 0 ? 0 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

// Takes the descriptors that came as ancillary data with a frame's bytes:
// the first is kept for the memory-file form, any other is closed at once
// (and counted, so that such a frame is refused).
void take_descriptors(msghdr* received, Connection* c) {
  for (cmsghdr* m = CMSG_FIRSTHDR(received); m; m = CMSG_NXTHDR(received, m)) {
    if (m->cmsg_level != SOL_SOCKET || m->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (m->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; i++) {
      int fd;
      memcpy(&fd, CMSG_DATA(m) + i * sizeof(int), sizeof fd);
      if (c->file < 0) c->file = fd;
      else close(fd);
      c->files++;
    }
  }
  if (received->msg_flags & MSG_CTRUNC) c->files++;  // more came than fit: not one file
}

enum class Progress { Partial, Whole, Broken };

// Reads what has arrived on a connection, without blocking. Every byte of a
// frame goes through this one recvmsg, so ancillary data is seen wherever
// in the frame it comes.
Progress receive_some(Connection* c) {
  for (;;) {
    uint8_t* into;
    size_t want;
    if (c->have < kRequestHeader) {
      into = c->header + c->have;
      want = kRequestHeader - c->have;
    } else {
      size_t payload_have = c->have - kRequestHeader;
      if (payload_have == c->stream_size) return Progress::Whole;
      into = c->payload + payload_have;
      want = c->stream_size - payload_have;
    }
    iovec part{into, want};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr in{};
    in.msg_iov = &part;
    in.msg_iovlen = 1;
    in.msg_control = control;
    in.msg_controllen = sizeof control;
    ssize_t got = recvmsg(c->fd, &in, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Partial;
    if (got <= 0) return Progress::Broken;
    take_descriptors(&in, c);
    bool header_before = c->have >= kRequestHeader;
    c->have += static_cast<size_t>(got);
    if (!header_before && c->have == kRequestHeader) {
      if (memcmp(c->header, "KWM1", 4) != 0) return Progress::Broken;
      c->payload_size = get_le<uint32_t>(c->header + 32);
      uint32_t form = get_le<uint32_t>(c->header + 36);
      if (form == kFormMemoryFile) {
        // Only a copy-data message carries a payload; it is read at dispatch.
        if (get_le<uint32_t>(c->header + 4) != kCopyDataMessage) return Progress::Broken;
        continue;
      }
      if (form != kFormStream) return Progress::Broken;
      c->stream_size = c->payload_size;
      if (c->payload_size > 0) {
        c->payload = static_cast<uint8_t*>(heap_alloc(c->payload_size));
        if (!c->payload) return Progress::Broken;
      }
    }
  }
}

void close_connection(Connection* c) {
  heap_free(c->payload);
  c->payload = nullptr;
  if (c->file >= 0) close(c->file);
  c->file = -1;
  close(c->fd);
}

// The payload of a memory-file frame, mapped read-only, once the file has
// shown that it is one memory file, sealed against shrinking and holding the
// payload size, and that no payload bytes follow in the stream as well (a
// frame is one form or the other). nullptr for a bad frame; *mapped tells
// whether there is a mapping to undo.
const void* map_payload_file(const Connection& c, bool* mapped) {
  *mapped = false;
  if (c.file < 0 || c.files != 1) return nullptr;
  int seals = fcntl(c.file, F_GET_SEALS);
  struct stat st{};
  if (seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(c.file, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(c.payload_size))
    return nullptr;
  uint8_t extra;
  ssize_t more;
  do more = recv(c.fd, &extra, 1, MSG_PEEK | MSG_DONTWAIT);
  while (more < 0 && errno == EINTR);
  if (more > 0) return nullptr;
  static const uint8_t empty[1] = {0};
  if (c.payload_size == 0) return empty;
  void* data = mmap(nullptr, c.payload_size, PROT_READ, MAP_SHARED | MAP_POPULATE, c.file, 0);
  if (data == MAP_FAILED) return nullptr;
  *mapped = true;
  return data;
}

// Runs a whole frame through its window's procedure and answers it. The
// connection has left the thread's list already: the procedure may serve
// other connections meanwhile (a send of its own), or destroy windows.
void dispatch_connection(Connection c) {
  int index = find_window(c.window);
  if (index < 0) {
    close_connection(&c);
    return;
  }
  WindowProc proc = state.windows[index].proc;
  uint32_t message = get_le<uint32_t>(c.header + 4);
  uint64_t wparam = get_le<uint64_t>(c.header + 8);
  int64_t lparam = static_cast<int64_t>(get_le<uint64_t>(c.header + 16));
  static const uint8_t empty[1] = {0};
  CopyData copy{get_le<uint64_t>(c.header + 24), c.payload_size, c.payload ? c.payload : empty};
  bool mapped = false;
  if (get_le<uint32_t>(c.header + 36) == kFormMemoryFile) {
    copy.data = map_payload_file(c, &mapped);
    if (!copy.data) {
      close_connection(&c);
      return;
    }
  }
  if (message == kCopyDataMessage) lparam = reinterpret_cast<int64_t>(&copy);

  int64_t result = proc(c.window, message, wparam, lparam);
  if (mapped) munmap(const_cast<void*>(copy.data), copy.size);

  // The result frame is the only thing written on the connection, so it fits
  // its empty send buffer at once.
  uint8_t frame[kResultFrame] = {'K', 'W', 'R', '1', 0, 0, 0, 0};
  put_le<uint64_t>(frame + 8, static_cast<uint64_t>(result));
  ssize_t put;
  do put = send(c.fd, frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (put < 0 && errno == EINTR);
  close_connection(&c);
}

// Takes every connection waiting on the thread's window number index. A peer
// of another user is closed at once, without a result. When the thread holds
// as many open connections as it may, the oldest is given up for the newest.
// With dispatch, what a connection has brought already is read at once (a
// sender writes its frame right after it connects, so it is often there),
// not after one more poll, and a frame found whole is dispatched; the rest of
// the waiting connections are then left to the next poll, since the
// procedure may have changed the thread's windows. Returns how many
// connections ended here.
int accept_waiting(size_t index, bool dispatch) {
  int ended = 0;
  for (;;) {
    int fd = accept4(state.windows[index].listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Out of descriptors: make room, so the listening socket does not stay
      // ready for ever with nobody able to take its connection.
      if ((errno == EMFILE || errno == ENFILE) && !state.connections.empty()) {
        close_connection(&state.connections.front());
        state.connections.erase(state.connections.begin());
        ended++;
        continue;
      }
      return ended;
    }
    if (!peer_is_own_user(fd)) {
      close(fd);
      ended++;
      continue;
    }
    if (state.connections.size() >= kMaxConnections) {
      close_connection(&state.connections.front());
      state.connections.erase(state.connections.begin());
      ended++;
    }
    Connection c{};
    c.fd = fd;
    c.file = -1;
    c.window = state.windows[index].handle;
    c.deadline_ms = monotonic_ms() + kFrameMs;
    if (!dispatch) {
      state.connections.push_back(c);
      continue;
    }
    Progress progress = receive_some(&c);
    if (progress == Progress::Partial) {
      state.connections.push_back(c);
      continue;
    }
    ended++;
    if (progress == Progress::Broken) {
      close_connection(&c);
      continue;
    }
    dispatch_connection(c);
    return ended;
  }
}

// Ends the send under way number k: its connection closed, then its caller
// told.
void end_outgoing(size_t k, int64_t result, bool timed_out) {
  Outgoing o = std::move(state.outgoing[k]);
  state.outgoing.erase(state.outgoing.begin() + static_cast<long>(k));
  close(o.fd);
  if (o.done) o.done(o.target, result, timed_out);
}

// Writes what the socket takes of send k's frame, then (with read) reads
// what has come of its result, without blocking; false once the send has
// ended.
bool progress_outgoing(size_t k, bool read = true) {
  Outgoing& o = state.outgoing[k];
  while (o.sent < o.frame.size()) {
    ssize_t put = send(o.fd, o.frame.data() + o.sent, o.frame.size() - o.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (put <= 0) {
      end_outgoing(k, 0, /*timed_out=*/false);
      return false;
    }
    o.sent += static_cast<size_t>(put);
  }
  if (!read) return true;
  while (o.have < kResultFrame) {
    ssize_t got = recv(o.fd, o.result + o.have, kResultFrame - o.have, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) {
      end_outgoing(k, 0, /*timed_out=*/false);
      return false;
    }
    o.have += static_cast<size_t>(got);
  }
  bool answered = memcmp(o.result, "KWR1", 4) == 0;
  end_outgoing(k, answered ? static_cast<int64_t>(get_le<uint64_t>(o.result + 8)) : 0, /*timed_out=*/false);
  return false;
}

// Closes the connections that have not delivered a whole frame in time, and
// gives up the sends whose results have not come in time; returns how many.
int expire_connections() {
  int64_t now = monotonic_ms();
  int ended = 0;
  for (size_t i = 0; i < state.connections.size();) {
    if (state.connections[i].deadline_ms > now) {
      i++;
      continue;
    }
    close_connection(&state.connections[i]);
    state.connections.erase(state.connections.begin() + static_cast<long>(i));
    ended++;
  }
  for (size_t k = 0; k < state.outgoing.size();) {
    if (state.outgoing[k].deadline_ms > now) {
      k++;
      continue;
    }
    end_outgoing(k, 0, /*timed_out=*/true);
    ended++;
  }
  return ended;
}

// A poll time-out (negative: none) cut short to wake for the first open
// connection's deadline.
int with_connection_deadline(int timeout_ms) {
  if (state.connections.empty() && state.outgoing.empty()) return timeout_ms;
  int64_t first = INT64_MAX;
  for (const Connection& c : state.connections) first = std::min(first, c.deadline_ms);
  for (const Outgoing& o : state.outgoing) first = std::min(first, o.deadline_ms);
  int64_t now = monotonic_ms();
  int until = first <= now ? 0 : static_cast<int>(std::min<int64_t>(first - now, 60000));
  return timeout_ms < 0 ? until : std::min(timeout_ms, until);
}

// The thread's listening sockets, then its open connections, then its sends
// under way.
void add_window_fds(std::vector<pollfd>* fds) {
  for (const Window& w : state.windows) fds->push_back({w.listen_fd, POLLIN, 0});
  for (const Connection& c : state.connections) fds->push_back({c.fd, POLLIN, 0});
  for (const Outgoing& o : state.outgoing)
    fds->push_back({o.fd, static_cast<short>(o.sent < o.frame.size() ? POLLOUT : POLLIN), 0});
}

// Accepts, reads and dispatches whatever poll marked ready in fds[extra..]
// (laid out by add_window_fds), then closes connections past their deadline.
// Returns how many connections ended (dispatched or closed).
int serve_ready(const std::vector<pollfd>& fds, size_t extra) {
  int ended = 0;
  for (size_t i = extra; i < fds.size(); i++) {
    // POLLOUT comes only for a send under way whose frame the socket would
    // not take whole at first.
    if (!(fds[i].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP))) continue;
    // A procedure may have destroyed windows or ended connections meanwhile:
    // look the descriptor up again.
    bool listening = false;
    for (size_t w = 0; w < state.windows.size() && !listening; w++)
      if (state.windows[w].listen_fd == fds[i].fd) {
        listening = true;
        ended += accept_waiting(w, /*dispatch=*/true);
      }
    if (listening) continue;
    bool connection = false;
    for (size_t k = 0; k < state.connections.size() && !connection; k++) {
      if (state.connections[k].fd != fds[i].fd) continue;
      connection = true;
      Progress progress = receive_some(&state.connections[k]);
      if (progress == Progress::Partial) break;
      Connection c = state.connections[k];
      state.connections.erase(state.connections.begin() + static_cast<long>(k));
      if (progress == Progress::Whole) dispatch_connection(c);
      else close_connection(&c);
      ended++;
    }
    if (connection) continue;
    for (size_t k = 0; k < state.outgoing.size(); k++) {
      if (state.outgoing[k].fd != fds[i].fd) continue;
      if (!progress_outgoing(k)) ended++;
      break;
    }
  }
  return ended + expire_connections();
}

// Polls the thread's sockets (and the wake descriptor with wake); a negative
// timeout waits for ever, or until the first connection's deadline. Output
// is written out first whenever the thread may block.
int poll_windows(std::vector<pollfd>* fds, int timeout_ms, bool wake) {
  fds->clear();
  int wake_fd = wake_descriptor.load();
  if (wake) fds->push_back({wake_fd, static_cast<short>(wake_fd >= 0 ? POLLIN : 0), 0});
  add_window_fds(fds);
  int timeout = with_connection_deadline(timeout_ms);
  if (timeout != 0 && !state.windows.empty()) stdout_flush();
  return poll(fds->data(), fds->size(), timeout);
}

// True when the wake descriptor in fds[0] was marked; takes its count.
bool take_wake(const std::vector<pollfd>& fds) {
  if (fds.empty() || !(fds[0].revents & POLLIN)) return false;
  uint64_t count;
  while (read(fds[0].fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  return true;
}

// Waits until fd is ready for events, serving the thread's own windows
// meanwhile. False when poll fails or the deadline passes first.
bool wait_serving(int fd, short events, int64_t deadline) {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({fd, events, 0});
    add_window_fds(&fds);
    if (!state.windows.empty()) stdout_flush();
    int timeout = poll_timeout(deadline);
    int ready = poll(fds.data(), fds.size(), with_connection_deadline(timeout));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents) return true;
    if (ready == 0 && timeout == 0) return false;
    serve_ready(fds, 1);
  }
}

// Fills the 40 bytes of a request frame's header; for a copy-data message
// lparam is its CopyData.
void request_header(uint8_t* header, uint32_t message, uint64_t wparam, int64_t lparam, uint32_t form) {
  memcpy(header, "KWM1", 4);
  put_le<uint32_t>(header + 4, message);
  put_le<uint64_t>(header + 8, wparam);
  const CopyData* copy = message == kCopyDataMessage ? reinterpret_cast<const CopyData*>(lparam) : nullptr;
  put_le<uint64_t>(header + 16, copy ? 0 : static_cast<uint64_t>(lparam));
  put_le<uint64_t>(header + 24, copy ? copy->id : 0);
  put_le<uint32_t>(header + 32, copy && copy->data ? copy->size : 0);
  put_le<uint32_t>(header + 36, form);
}

int64_t send_over(int fd, uint32_t message, uint64_t wparam, int64_t lparam, int64_t deadline) {
  const CopyData* copy = message == kCopyDataMessage ? reinterpret_cast<const CopyData*>(lparam) : nullptr;
  // A large payload in a payload block goes as its memory file.
  int file = copy && copy->data && copy->size ? payload_block_file(copy->data, copy->size) : -1;
  uint8_t header[kRequestHeader];
  request_header(header, message, wparam, lparam, file >= 0 ? kFormMemoryFile : kFormStream);

  iovec parts[2] = {{header, sizeof header}, {nullptr, 0}};
  if (copy && copy->data && copy->size && file < 0) parts[1] = {const_cast<void*>(copy->data), copy->size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  int part = 0;
  while (part < 2) {
    if (parts[part].iov_len == 0) {
      part++;
      continue;
    }
    msghdr out{};
    out.msg_iov = parts + part;
    out.msg_iovlen = 2 - part;
    if (file >= 0 && part == 0 && parts[0].iov_len == sizeof header) {  // with the first byte
      out.msg_control = control;
      out.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&out);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(c), &file, sizeof file);
    }
    ssize_t put = sendmsg(fd, &out, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
      if (!wait_serving(fd, POLLOUT, deadline)) return 0;
      continue;
    }
    size_t left = static_cast<size_t>(put);
    while (part < 2 && left >= parts[part].iov_len) {
      left -= parts[part].iov_len;
      parts[part].iov_len = 0;
      part++;
    }
    if (part < 2) {
      parts[part].iov_base = static_cast<uint8_t*>(parts[part].iov_base) + left;
      parts[part].iov_len -= left;
    }
  }

  uint8_t frame[kResultFrame];
  size_t have = 0;
  while (have < sizeof frame) {
    ssize_t got = recv(fd, frame + have, sizeof frame - have, MSG_DONTWAIT);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
      if (!wait_serving(fd, POLLIN, deadline)) return 0;
      continue;
    }
    have += static_cast<size_t>(got);
  }
  if (memcmp(frame, "KWR1", 4) != 0) return 0;
  return static_cast<int64_t>(get_le<uint64_t>(frame + 8));
}

int claim_endpoint(const char* socket_path, const char* class_path) {
  std::lock_guard<std::mutex> hold(endpoints_lock);
  for (int i = 0; i < kMaxEndpoints; i++) {
    if (endpoints[i].used.load()) continue;
    snprintf(endpoints[i].socket_path, kSocketPathMax, "%s", socket_path);
    snprintf(endpoints[i].class_path, sizeof endpoints[i].class_path, "%s", class_path);
    endpoints[i].used.store(true);
    if (i >= endpoints_reached.load()) endpoints_reached.store(i + 1);
    return i;
  }
  return -1;
}

void release_endpoint(int slot) {
  std::lock_guard<std::mutex> hold(endpoints_lock);
  remove_files(endpoints[slot].class_path, endpoints[slot].socket_path);
  endpoints[slot].used.store(false);
}

// Writes the class record under a temporary name and renames it into place, so
// that a finder sees either no record or the whole one.
bool write_class_record(const std::string& name, const char* class_path) {
  return file_replace_with(class_path, 0600, /*durable=*/false, name);
}

// Reads a class record of at most kClassRecordMax bytes; false when it is not
// a regular file.
bool read_class_record(const char* path, std::string* name, timespec* modified) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kClassRecordMax;
  if (ok) {
    name->resize(static_cast<size_t>(st.st_size));
    ok = st.st_size == 0 || read_full(fd, name->data(), name->size());
    *modified = st.st_mtim;
  }
  close(fd);
  return ok;
}

// A non-blocking socket listening at address, or -1 with errno set.
int listen_at(const sockaddr_un& address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  // The socket file takes its mode from the umask, and a peer needs write
  // permission to connect: a strict umask would make the window unreachable.
  // The directory already keeps everyone else out.
  if (chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    unlink(address.sun_path);
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

enum class Liveness { Alive, Stale, Unknown };

// A socket connected to the window's endpoint, or -1 with the connect error
// in *error (0 when the path does not fit or no socket could be made).
int connect_window(const char* dir, WindowHandle handle, int socket_flags, int* error) {
  *error = 0;
  sockaddr_un address;
  if (!socket_address(&address, dir, handle)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | socket_flags, 0);
  if (fd < 0) return -1;
  int rc;
  do rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  *error = errno;
  close(fd);
  return -1;
}

// Connects and closes at once, with no frame: the window drops such a probe.
Liveness probe_socket(const char* dir, WindowHandle handle) {
  int error;
  int fd = connect_window(dir, handle, SOCK_NONBLOCK, &error);
  if (fd >= 0) {
    close(fd);
    return Liveness::Alive;
  }
  // A full backlog (EAGAIN) still means somebody listens.
  if (error == EAGAIN) return Liveness::Alive;
  if (error == ECONNREFUSED || error == ENOENT) return Liveness::Stale;
  return Liveness::Unknown;
}

// Probes the window and removes its two files when nobody serves it.
Liveness remove_if_stale(const char* dir, WindowHandle handle, const char* class_path) {
  Liveness alive = probe_socket(dir, handle);
  char socket_path[kDirMax + 32];
  if (alive == Liveness::Stale && window_file(socket_path, sizeof socket_path, dir, handle, ".sock"))
    remove_files(class_path, socket_path);
  return alive;
}

// Whether the file was last changed more than seconds ago.
bool older_than(const struct stat& st, time_t seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_mtim.tv_sec > seconds;
}

bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

WindowHandle window_create(const char16_t* class_name, WindowProc proc) {
  if (!class_name || !proc) return 0;
  if (wake_descriptor.load() < 0) {
    std::lock_guard<std::mutex> hold(wake_lock);
    if (wake_descriptor.load() < 0) wake_descriptor.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  }
  char dir[kDirMax];
  if (!window_dir_path(dir, sizeof dir, /*create=*/true)) return 0;
  std::string name = utf8_of(class_name);

  for (int attempt = 0; attempt < 16; attempt++) {
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return 0;
    WindowHandle handle = random & 0x7FFFFFFFu;
    if (handle == 0 || find_window(handle) >= 0) continue;

    sockaddr_un address;
    char class_path[kSocketPathMax + 1];
    if (!socket_address(&address, dir, handle) ||
        !window_file(class_path, sizeof class_path, dir, handle, ".class"))
      return 0;
    int fd = listen_at(address);
    if (fd < 0) {
      if (errno == EADDRINUSE) continue;  // another window holds this handle
      return 0;
    }
    int slot = claim_endpoint(address.sun_path, class_path);
    if (slot < 0 || !write_class_record(name, class_path)) {
      if (slot >= 0) release_endpoint(slot);
      else unlink(address.sun_path);
      close(fd);
      return 0;
    }
    state.windows.push_back({handle, fd, proc, slot, name});
    return handle;
  }
  return 0;
}

void window_destroy(WindowHandle window) {
  int index = find_window(window);
  if (index < 0) return;
  Window w = state.windows[index];
  state.windows.erase(state.windows.begin() + index);
  release_endpoint(w.slot);
  close(w.listen_fd);
}

WindowHandle window_find(const char16_t* class_name) {
  if (!class_name) return 0;
  char dir[kDirMax];
  if (!window_dir_path(dir, sizeof dir, /*create=*/false)) return 0;
  std::string wanted = utf8_of(class_name);
  DIR* listing = opendir(dir);
  if (!listing) return 0;

  WindowHandle best = 0;
  timespec best_time{};
  std::string name;
  while (dirent* entry = readdir(listing)) {
    WindowHandle handle = record_handle(entry->d_name);
    if (handle == 0) continue;
    // A window of this thread is known without its record: one of another
    // class is passed over unread.
    int own = find_window(handle);
    if (own >= 0) {
      const std::string& own_class = state.windows[own].class_name;
      if (!same_class(wanted, own_class.data(), own_class.size())) continue;
    }
    char class_path[kDirMax + 32];
    timespec modified{};
    if (!window_file(class_path, sizeof class_path, dir, handle, ".class") ||
        !read_class_record(class_path, &name, &modified) || !same_class(wanted, name.data(), name.size()))
      continue;
    Liveness alive = remove_if_stale(dir, handle, class_path);
    if (alive == Liveness::Alive && (best == 0 || newer(modified, best_time))) {
      best = handle;
      best_time = modified;
    }
  }
  closedir(listing);
  return best;
}

namespace {

// A connect to a window whose backlog is full blocks (or, non-blocking, fails
// with EAGAIN) until the window accepts: a bounded send retries until its
// deadline instead.
int connect_before(const char* dir, WindowHandle target, int64_t deadline) {
  int error;
  if (deadline == kNoDeadline) return connect_window(dir, target, 0, &error);
  for (;;) {
    int fd = connect_window(dir, target, SOCK_NONBLOCK, &error);
    if (fd >= 0 || error != EAGAIN || poll_timeout(deadline) == 0) return fd;
    poll(nullptr, 0, 5);
  }
}

int64_t send_until(WindowHandle target, uint32_t message, uint64_t wparam, int64_t lparam, int64_t deadline) {
  if (target == 0) return 0;
  int own = find_window(target);
  if (own >= 0) return state.windows[own].proc(target, message, wparam, lparam);

  char dir[kDirMax];
  if (!window_dir_path(dir, sizeof dir, /*create=*/false)) return 0;
  int fd = connect_before(dir, target, deadline);
  if (fd < 0) return 0;
  int64_t result = send_over(fd, message, wparam, lparam, deadline);
  close(fd);
  return result;
}

}  // namespace

bool window_alive(WindowHandle window) {
  if (window == 0) return false;
  if (find_window(window) >= 0) return true;
  char dir[kDirMax];
  if (!window_dir_path(dir, sizeof dir, /*create=*/false)) return false;
  return probe_socket(dir, window) != Liveness::Stale;
}

int64_t window_send(WindowHandle target, uint32_t message, uint64_t wparam, int64_t lparam) {
  return send_until(target, message, wparam, lparam, kNoDeadline);
}

int64_t window_send_limited(WindowHandle target, uint32_t message, uint64_t wparam, int64_t lparam, int limit_ms) {
  if (limit_ms < 0) return window_send(target, message, wparam, lparam);
  return send_until(target, message, wparam, lparam, monotonic_ms() + limit_ms);
}

int window_send_nowait(WindowHandle target, uint64_t wparam, const CopyData* copy, int limit_ms, SendDone done) {
  if (target == 0 || !copy) return 0;
  uint32_t size = copy->data ? copy->size : 0;
  // A window of this thread would have its procedure run here, and a large
  // payload is better sent as its memory file by a send that may wait.
  if (find_window(target) >= 0 || size > kSendNowaitMax) return -1;
  char dir[kDirMax];
  if (!window_dir_path(dir, sizeof dir, /*create=*/false)) return 0;
  int error;
  int fd = connect_window(dir, target, SOCK_NONBLOCK, &error);
  if (fd < 0) return error == EAGAIN ? -1 : 0;  // a full backlog would make the send wait
  Outgoing o{};
  o.fd = fd;
  o.target = target;
  o.deadline_ms = monotonic_ms() + std::max(limit_ms, 0);
  o.frame.resize(kRequestHeader + size);
  request_header(o.frame.data(), kCopyDataMessage, wparam, reinterpret_cast<int64_t>(copy), kFormStream);
  if (size) memcpy(o.frame.data() + kRequestHeader, copy->data, size);
  o.done = done;
  state.outgoing.push_back(std::move(o));
  // No result can have come yet: the loop reads it.
  progress_outgoing(state.outgoing.size() - 1, /*read=*/false);
  return 1;
}

bool window_restore(WindowHandle window) {
  int index = find_window(window);
  if (index < 0) return false;
  char dir[kDirMax];
  if (!window_dir_path(dir, sizeof dir, /*create=*/true)) return false;
  sockaddr_un address;
  char class_path[kSocketPathMax + 1];
  if (!socket_address(&address, dir, window) || !window_file(class_path, sizeof class_path, dir, window, ".class"))
    return false;
  struct stat st;
  if (lstat(address.sun_path, &st) != 0) {
    if (errno != ENOENT) return false;
    int fd = listen_at(address);
    if (fd < 0) return false;
    accept_waiting(static_cast<size_t>(index), /*dispatch=*/false);  // connected before the old file went
    close(state.windows[index].listen_fd);
    state.windows[index].listen_fd = fd;
    unlink(class_path);  // written anew below, so that it is newer than the socket
  }
  if (lstat(class_path, &st) == 0) return true;
  return write_class_record(state.windows[index].class_name, class_path);
}

void windows_sweep_stale() {
  char dir[kDirMax];
  if (!window_dir_path(dir, sizeof dir, /*create=*/false)) return;
  DIR* listing = opendir(dir);
  if (!listing) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) names.push_back(entry->d_name);
  closedir(listing);
  // A window being made has its socket before it listens, and its record
  // under a temporary name until it is whole: such files are left alone
  // until they are older than any creation takes.
  constexpr time_t kMakingSeconds = 60;
  for (const std::string& name : names) {
    char path[kDirMax + 32];
    if (snprintf(path, sizeof path, "%s/%s", dir, name.c_str()) >= static_cast<int>(sizeof path)) continue;
    if (WindowHandle handle = window_file_handle(name.c_str(), ".class")) {
      remove_if_stale(dir, handle, path);
      continue;
    }
    WindowHandle socket_handle = window_file_handle(name.c_str(), ".sock");
    // file_replace writes a record as "hhhhhhhh.class.<unique>.tmp".
    bool temporary = name.size() > 18 && name.compare(8, 7, ".class.") == 0 && name.ends_with(".tmp") &&
                     window_file_handle(name.substr(0, 14).c_str(), ".class") != 0;
    if (!socket_handle && !temporary) continue;
    struct stat st;
    if (lstat(path, &st) != 0 || !older_than(st, kMakingSeconds)) continue;
    if (temporary) {
      unlink(path);
      continue;
    }
    char class_path[kDirMax + 32];
    if (window_file(class_path, sizeof class_path, dir, socket_handle, ".class") && lstat(class_path, &st) != 0 &&
        probe_socket(dir, socket_handle) == Liveness::Stale)
      unlink(path);
  }
}

int window_start_lock() {
  char dir[kDirMax];
  char path[kDirMax + 32];
  if (!window_dir_path(dir, sizeof dir, /*create=*/true) ||
      snprintf(path, sizeof path, "%s/start.lock", dir) >= static_cast<int>(sizeof path))
    return -1;
  // The holder removes the file when it lets go, so a lock taken on a file
  // that is no longer the one at the path is tried again.
  for (;;) {
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int rc;
    do rc = flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    struct stat held, named;
    if (rc == 0 && fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      return fd;
    close(fd);
    if (rc != 0) return -1;
  }
}

void window_start_unlock(int lock) {
  if (lock < 0) return;
  char dir[kDirMax];
  char path[kDirMax + 32];
  if (window_dir_path(dir, sizeof dir, /*create=*/false) &&
      snprintf(path, sizeof path, "%s/start.lock", dir) < static_cast<int>(sizeof path)) {
    struct stat held, named;
    if (fstat(lock, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino) unlink(path);
  }
  close(lock);
}

int64_t window_default_proc(WindowHandle, uint32_t, uint64_t, int64_t) { return 0; }

bool message_peek() {
  if (state.quit_pending) return true;
  std::vector<pollfd> fds;
  return poll_windows(&fds, 0, /*wake=*/true) > 0;
}

int message_get_timeout(Message* out, int timeout_ms) {
  std::vector<pollfd> fds;
  bool served = false;
  int64_t until = timeout_ms < 0 ? 0 : monotonic_ms() + timeout_ms;
  for (;;) {
    if (state.quit_pending) {
      state.quit_pending = false;
      *out = {0, kMessageQuit, static_cast<uint64_t>(static_cast<int64_t>(state.quit_code)), 0};
      return 0;
    }
    *out = {0, 0, 0, 0};
    if (served) return 1;
    if (state.windows.empty() && state.connections.empty() && state.outgoing.empty()) return -1;
    int left = -1;
    if (timeout_ms >= 0) {
      int64_t now = monotonic_ms();
      if (now >= until) return 1;
      left = static_cast<int>(until - now);
    }
    int ready = poll_windows(&fds, left, /*wake=*/true);
    if (ready < 0) {
      if (errno != EINTR) return -1;
      served = true;  // let the caller look at what the signal changed
      continue;
    }
    served = take_wake(fds);
    served = serve_ready(fds, 1) > 0 || served;
  }
}

int message_get(Message* out) { return message_get_timeout(out, -1); }

void message_dispatch(const Message* message) {
  if (!message || message->message == 0 || message->message == kMessageQuit) return;
  int index = find_window(message->window);
  if (index >= 0) state.windows[index].proc(message->window, message->message, message->wparam, message->lparam);
}

bool message_wait_timeout(int timeout_ms) {
  if (state.quit_pending) return true;
  std::vector<pollfd> fds;
  int64_t until = timeout_ms < 0 ? 0 : monotonic_ms() + timeout_ms;
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      int64_t now = monotonic_ms();
      left = now >= until ? 0 : static_cast<int>(until - now);
    }
    int ready = poll_windows(&fds, left, /*wake=*/true);
    if (ready != 0) return ready > 0;
    if (left == 0) return false;
    expire_connections();  // woken for a connection's deadline: wait on
  }
}

void message_wait() { message_wait_timeout(-1); }

void message_wake() {
  int fd = wake_descriptor.load();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t put = write(fd, &one, sizeof one);
  (void)put;  // a full counter already wakes the loop
}

void message_post_quit(int exit_code) {
  state.quit_pending = true;
  state.quit_code = exit_code;
}

void windows_remove_all() {
  const int reached = endpoints_reached.load();
  for (int i = 0; i < reached; i++) {
    if (!endpoints[i].used.load()) continue;
    remove_files(endpoints[i].class_path, endpoints[i].socket_path);
  }
}

void window_fake_foreign_peers(bool on) { fake_foreign_peers.store(on); }

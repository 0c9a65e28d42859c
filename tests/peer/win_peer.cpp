// The scripted engine peer's window on Windows: a window of the class named on
// the command line whose every message goes to standard output as one line,
// answered by the driver (tests/windows/win_e2e.py) on standard input.
//
//   out: READY <handle>
//   out: MSG <message> <wparam> <lparam> <copy id> <payload hex, or ->
//   in:  RESULT <value> <reply count>, then per reply
//        REPLY <before|after> <target window> <copy id> <payload hex, or ->
//   out: SENT <what the target answered>, for every reply sent
//
// A "before" reply goes out from inside the procedure, before the result; an
// "after" reply once the procedure has returned the result.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/messaging.h"

namespace {

constexpr uint32_t kMessageCopyData = 0x004A;
// Posted to the peer's own window: send the replies that wait.
constexpr uint32_t kMessageSendQueued = 0x8001;

struct Reply {
  WindowHandle target;
  uint64_t id;
  std::string payload;
};

WindowHandle own_window = 0;
std::vector<Reply> queued;

std::string to_hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out.empty() ? "-" : out;
}

std::string from_hex(const char* text) {
  std::string out;
  if (std::strcmp(text, "-") == 0) return out;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    out += static_cast<char>(std::strtoul(pair, nullptr, 16));
  }
  return out;
}

std::string read_line() {
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && line.empty()) std::exit(0);
  return line;
}

void send_reply(const Reply& reply) {
  CopyData data{reply.id, static_cast<uint32_t>(reply.payload.size()), reply.payload.data()};
  int64_t result = window_send(reply.target, kMessageCopyData, own_window,
                               reinterpret_cast<int64_t>(&data));
  std::printf("SENT %lld\n", static_cast<long long>(result));
  std::fflush(stdout);
}

int64_t peer_proc(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  if (message == kMessageSendQueued) {
    std::vector<Reply> now;
    now.swap(queued);
    for (const Reply& r : now) send_reply(r);
    return 0;
  }
  if (message != 0x0400 && message != kMessageCopyData)
    return window_default_proc(window, message, wparam, lparam);
  uint64_t id = 0;
  std::string hex = "-";
  if (message == kMessageCopyData) {
    const CopyData* data = reinterpret_cast<const CopyData*>(lparam);
    id = data->id;
    hex = to_hex(data->data, data->size);
    lparam = 0;
  }
  std::printf("MSG %u %llu %lld %llu %s\n", message, static_cast<unsigned long long>(wparam),
              static_cast<long long>(lparam), static_cast<unsigned long long>(id), hex.c_str());
  std::fflush(stdout);

  long long result = 0;
  int count = 0;
  std::sscanf(read_line().c_str(), "RESULT %lld %d", &result, &count);
  bool later = false;
  for (int i = 0; i < count; i++) {
    std::string line = read_line();
    char when[16];
    unsigned long long target = 0, reply_id = 0;
    std::vector<char> hex_payload(line.size() + 1);
    if (std::sscanf(line.c_str(), "REPLY %15s %llu %llu %s", when, &target, &reply_id,
                    hex_payload.data()) != 4)
      continue;
    Reply reply{static_cast<WindowHandle>(target), reply_id, from_hex(hex_payload.data())};
    if (std::strcmp(when, "before") == 0) {
      send_reply(reply);
    } else {
      queued.push_back(reply);
      later = true;
    }
  }
  // Posted, so that the replies go out once the result has reached the sender.
  if (later) PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(own_window)), kMessageSendQueued, 0, 0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: win_peer CLASS\n");
    return 2;
  }
  std::u16string class_name;
  for (const char* p = argv[1]; *p; p++) class_name += static_cast<char16_t>(*p);
  own_window = window_create(class_name.c_str(), peer_proc);
  if (!own_window) {
    std::fprintf(stderr, "win_peer: no window\n");
    return 1;
  }
  std::printf("READY %u\n", own_window);
  std::fflush(stdout);
  Message m;
  while (message_get(&m) > 0) message_dispatch(&m);
  return 0;
}

/*
 * Drives the window layer against real system windows: lookup by class, sends within and across
 * threads, a send with a limit, the start lock and the quit message. The windows share one
 * procedure, which records user and copy-data messages in seen and answers with values a test can
 * predict. A send from another thread is served only while the window's own thread is inside a
 * message call, so it matters which thread creates each window.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/messaging.h"

namespace {

constexpr uint32_t kUser = 0x0400;
constexpr uint32_t kCopyData = 0x004A;

struct Seen {
  uint32_t message = 0;
  uint64_t wparam = 0, id = 0;
  std::string payload;
};
Seen seen;

int64_t recording_proc(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam) {
  if (message != kUser && message != kCopyData) return window_default_proc(window, message, wparam, lparam);
  seen = Seen{message, wparam, 0, ""};
  if (message == kCopyData) {
    const CopyData* data = reinterpret_cast<const CopyData*>(lparam);
    seen.id = data->id;
    // The bytes are copied because the record and its data belong to the sender's call; the
    // explicit size keeps zero bytes inside the payload.
    seen.payload.assign(static_cast<const char*>(data->data), data->size);
    return 77;
  }
  return static_cast<int64_t>(wparam) + lparam;
}

// FindWindowW searches other processes' windows too, so the process id keeps two test runs from
// finding each other's.
std::u16string unique_class(const char16_t* base) {
  std::u16string name = base;
  for (char c : std::to_string(GetCurrentProcessId())) name += static_cast<char16_t>(c);
  return name;
}

}  // namespace

TEST(MessagingWin32, FoundByClassAnyCaseAndServedFromAnotherThread) {
  std::u16string name = unique_class(u"KqTestWindow");
  WindowHandle w = window_create(name.c_str(), recording_proc);
  ASSERT_NE(w, 0u);
  std::u16string upper = name;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  EXPECT_EQ(window_find(upper.c_str()), w);
  EXPECT_TRUE(window_alive(w));

  // A window of the calling thread has its procedure called directly.
  EXPECT_EQ(window_send(w, kUser, 40, 2), 42);

  // A copy-data message from another thread arrives while this one waits
  // for messages, its payload whole.
  std::atomic<int64_t> result{-1};
  std::thread sender([&] {
    const char bytes[] = "a\0b\xff";
    // Size 4 covers a, the zero byte, b and 0xff, and leaves out the literal's closing zero.
    CopyData data{18, 4, bytes};
    result = window_send(w, kCopyData, 5, reinterpret_cast<int64_t>(&data));
  });
  uint32_t start = tick_count();
  Message m;
  while (result == -1 && tick_count() - start < 20000) message_get_timeout(&m, 50);
  sender.join();
  EXPECT_EQ(result, 77);
  EXPECT_EQ(seen.message, kCopyData);
  EXPECT_EQ(seen.wparam, 5u);
  EXPECT_EQ(seen.id, 18u);
  EXPECT_EQ(seen.payload, std::string("a\0b\xff", 4));

  window_destroy(w);
  EXPECT_FALSE(window_alive(w));
  EXPECT_EQ(window_find(name.c_str()), 0u);
  // A served send would return 1 + 1 = 2, so 0 shows that nothing answered.
  EXPECT_EQ(window_send(w, kUser, 1, 1), 0);
}

TEST(MessagingWin32, LimitedSendGivesUpOnATargetThatServesNothing) {
  std::u16string name = unique_class(u"KqTestStuck");
  std::atomic<WindowHandle> stuck{0};
  std::atomic<bool> release{false};
  // The target's thread makes its window, then never looks at its messages.
  std::thread owner([&] {
    stuck = window_create(name.c_str(), recording_proc);
    while (!release) Sleep(10);
    // DestroyWindow works only on the thread that created the window, so the owner does it.
    window_destroy(stuck);
  });
  while (stuck == 0) Sleep(1);
  EXPECT_EQ(window_send_limited(stuck, kUser, 1, 2, 200), 0);
  release = true;
  owner.join();
}

TEST(MessagingWin32, StartLockIsHeldByOneAtATime) {
  int lock = window_start_lock();
  ASSERT_NE(lock, -1);
  std::atomic<bool> taken{false};
  // A system mutex lets its owning thread take it again, so only a second thread can show the lock
  // blocking.
  std::thread other([&] {
    int second = window_start_lock();
    taken = true;
    window_start_unlock(second);
  });
  Sleep(200);
  EXPECT_FALSE(taken);
  window_start_unlock(lock);
  other.join();
  EXPECT_TRUE(taken);
}

TEST(MessagingWin32, QuitEndsTheLoopWithItsCode) {
  std::u16string name = unique_class(u"KqTestQuit");
  WindowHandle w = window_create(name.c_str(), recording_proc);
  ASSERT_NE(w, 0u);
  EXPECT_FALSE(message_peek());
  message_post_quit(9);
  // The peek leaves the quit message queued for message_get below.
  EXPECT_TRUE(message_peek());
  Message m;
  EXPECT_EQ(message_get(&m), 0);
  EXPECT_EQ(m.wparam, 9u);
  // A wake is a null message: nothing to dispatch.
  message_wake();
  EXPECT_EQ(message_get(&m), 1);
  EXPECT_EQ(m.message, 0u);
  window_destroy(w);
}

// Window messaging between processes: windows are listening Unix sockets in a
// per-user directory, found by class name; sends are synchronous and
// re-entrant.
//
// Windows and the posted-message queue belong to the thread that creates or
// posts them, and a window's procedure only ever runs on that thread, inside
// one of its messaging calls (get, or a send in progress). window_send works
// from any thread, also one without windows of its own.
//
// A process that forks after creating windows must end one of the two copies
// without the layer's clean-up (_exit), or that copy removes the endpoints
// the other still serves.
#pragma once
#include <cstddef>
#include <cstdint>

using WindowHandle = uint32_t;  // 0: none

// lParam of a WM_COPYDATA points at one of these while the procedure runs;
// the payload is gone once the procedure returns.
struct CopyData {
  uint64_t id;         // dwData
  uint32_t size;       // cbData
  const void* data;    // lpData
};

using WindowProc = int64_t (*)(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam);

struct Message {
  WindowHandle window;
  uint32_t message;    // 0: nothing to dispatch
  uint64_t wparam;
  int64_t lparam;
};

constexpr uint32_t kMessageQuit = 0x0012;  // WM_QUIT; wparam holds the exit code

// Creates a window of the class served by proc on the calling thread; 0 on
// failure (unusable window directory, socket path too long, no socket).
WindowHandle window_create(const char16_t* class_name, WindowProc proc);
// Why window_create cannot work, in words that name the window directory
// and its fault (owner, mode, a symbolic link, an error); false when the
// directory is usable.
bool window_dir_problem(char* out, size_t capacity);
// Removes the window's class record, then its endpoint. Only the thread that
// created the window can destroy it.
void window_destroy(WindowHandle window);
// Newest live window of the class (A-Z and a-z compared as equal); the records
// of dead windows met on the way are removed. 0 when there is none.
WindowHandle window_find(const char16_t* class_name);
// Whether the window's endpoint still takes connections (the connection test
// of window_find): false once its process has ended or its files are gone.
// A window that is slow or stopped is alive.
bool window_alive(WindowHandle window);
// Synchronous send; 0 when the target is gone or closes without a result. For
// WM_COPYDATA lparam is a const CopyData*. While it waits, the calling thread
// serves the messages sent to its own windows. A window of the calling thread
// has its procedure called directly.
int64_t window_send(WindowHandle target, uint32_t message, uint64_t wparam, int64_t lparam);
// As window_send, but a send that has no result within limit_ms (connect,
// write and the wait for the result together) gives up and returns 0, so a
// stopped or hung target cannot hold the caller. A negative limit waits for
// ever.
int64_t window_send_limited(WindowHandle target, uint32_t message, uint64_t wparam, int64_t lparam, int limit_ms);
// How a window_send_nowait ended: its result, 0 when the target closed
// without a whole result frame or the limit passed first (timed_out).
using SendDone = void (*)(WindowHandle target, int64_t result, bool timed_out);
// The largest payload window_send_nowait takes.
constexpr uint32_t kSendNowaitMax = 65536;
// A WM_COPYDATA send to another process's window that never blocks the
// calling thread: it connects and writes the request frame as far as the
// socket takes it at once; the rest of the frame and the wait for its result
// go on inside the thread's later messaging calls (get, wait, peek, a send),
// which call done once it has ended, within limit_ms. The payload is copied:
// it need not outlive the call. Returns 1 when the send is under way (done is
// called exactly once, maybe before the return), 0 when the target is gone,
// and -1 when the send cannot start without waiting or here (the target's
// backlog is full, the target is a window of this thread, the payload is
// larger than kSendNowaitMax): nothing was sent then, and a window_send may
// take it.
int window_send_nowait(WindowHandle target, uint64_t wparam, const CopyData* copy, int limit_ms, SendDone done);
int64_t window_default_proc(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam);

// The calling thread's message queue.
// True when quit is pending or a message waits on one of the thread's windows.
bool message_peek();
// 0 on quit (out->wparam the exit code), -1 on failure (also: the thread has
// no windows and nothing is posted, so nothing could ever arrive). Otherwise
// blocks until messages sent to the thread's windows have been served, or a
// signal arrived, and returns 1 with a null message (message 0), so that a
// loop can look at its own flags between messages.
int message_get(Message* out);
// As message_get, but also returns 1 with a null message once timeout_ms
// have passed with nothing served (negative: no limit).
int message_get_timeout(Message* out, int timeout_ms);
// Runs a message returned by message_get through its window's procedure.
void message_dispatch(const Message* message);
// Blocks until quit is pending or one of the thread's sockets is ready.
void message_wait();
// As message_wait, at most timeout_ms (negative: no limit); false on time-out
// or when a signal interrupted the wait.
bool message_wait_timeout(int timeout_ms);
void message_post_quit(int exit_code);
// Wakes the thread blocked in message_get or message_wait (its get returns 1
// with a null message), whatever became of its windows' files; safe in a
// signal handler and from any thread. Does nothing before the process has
// created a window.
void message_wake();

// Puts the window's files back when they have gone (the window directory
// included), with a new socket at the same path: a long-running process
// calls this now and then, so that a clean-up of the directory does not make
// it unreachable. False when they could not be made.
bool window_restore(WindowHandle window);
// Removes the records of dead windows of every class, and files left over
// from windows that were never finished.
void windows_sweep_stale();
// An exclusive lock of the window directory, held around "is one running?"
// and "create the window", so that two processes started at once cannot
// both create a window of one class; -1 when the directory is unusable.
int window_start_lock();
void window_start_unlock(int lock);

// Removes every endpoint this process created, on every thread (called at
// every exit; safe in a signal handler).
void windows_remove_all();

// Test hook: with on, the peer check takes every peer for another user's.
void window_fake_foreign_peers(bool on);

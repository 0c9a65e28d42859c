// Window messaging between processes (see the wire format in the design of
// the platform layer): windows are listening Unix sockets in a per-user
// directory, found by class name; sends are synchronous and re-entrant.
#pragma once
#include <cstdint>

using WindowHandle = uint32_t;  // 0: none

// lParam of a WM_COPYDATA points at one of these while the procedure runs.
struct CopyData {
  uint64_t id;         // dwData
  uint32_t size;       // cbData
  const void* data;    // lpData
};

using WindowProc = int64_t (*)(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam);

struct Message {
  WindowHandle window;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};

// Creates a window of the class served by proc on the calling thread; 0 on failure.
WindowHandle window_create(const char16_t* class_name, WindowProc proc);
void window_destroy(WindowHandle window);
// Newest live window of the class (case-insensitive); stale records removed.
WindowHandle window_find(const char16_t* class_name);
// Synchronous send; 0 when the target is gone. For WM_COPYDATA lparam is a
// const CopyData*. Serves the calling thread's own windows while it waits.
int64_t window_send(WindowHandle target, uint32_t message, uint64_t wparam, int64_t lparam);
int64_t window_default_proc(WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam);

// The calling thread's message queue.
bool message_peek();                  // a posted message, quit, or a waiting connection
int message_get(Message* out);        // 0 on quit, -1 on failure, else 1 (sent messages dispatched inside)
void message_dispatch(const Message* message);
void message_wait();                  // blocks until one of the thread's sockets is ready
// As message_wait, at most timeout_ms; false on time-out.
bool message_wait_timeout(int timeout_ms);
void message_post_quit(int exit_code);

// Removes every endpoint this process created (called at every exit).
void windows_remove_all();
